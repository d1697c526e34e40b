// Drivers and table facts: RddSetDefault(), RddName(), RddInfo(), dbInfo(),
// Header(), RecSize(), LUpdate().
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "rdd/table_info.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts::rdd {

TS_FUNCTION(RDDSETDEFAULT) {
    std::string old = defaultDriver().name;
    if (args[0].isString() && !args[0].str().empty()) {
        Driver* d = findDriver(args[0].str());
        if (!d) {
            raise(DriverError{"DBCMD", EG_ARG, kCmdArg, {}, args[0].str()});
            return Item(old);
        }
        setDefaultDriver(*d);
    }
    return Item(old);
}

TS_FUNCTION(RDDNAME) {
    WorkArea* a = currentArea();
    return Item(a ? a->driver().name : std::string());
}

// RddInfo(nCode, xNewValue, cDriver)
TS_FUNCTION(RDDINFO) {
    if (!args[0].isNumeric()) return argError(1003, "RDDINFO", args);
    Driver* d = driverByName(args[2].isString() ? args[2].str() : std::string_view());
    if (!d) return Item();
    return rddInfo(*d, int(args[0].asInt()), args[1]);
}

TS_FUNCTION(DBINFO) {
    if (!args[0].isNumeric()) return argError(1001, "DBINFO", args);
    WorkArea* a = usedArea("DBINFO");
    if (!a) return Item();
    return dbInfo(*a, int(args[0].asInt()), args[1]);
}

TS_FUNCTION(HEADER) {
    WorkArea* a = currentArea();
    return num::newInt(a ? a->table().layout().headerLen : 0);
}

TS_FUNCTION(RECSIZE) {
    WorkArea* a = currentArea();
    return num::newInt(a ? a->table().layout().recordLen : 0);
}

TS_FUNCTION(LUPDATE) {
    WorkArea* a = currentArea();
    if (!a) return Item::date(0);
    return dbInfo(*a, kDbiLastUpdate, Item());
}

}  // namespace ts::rdd
