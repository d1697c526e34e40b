#include "rdd/rdd_error.h"

#include <string>

#include "runtime/object.h"

namespace ts::rdd {

Item raise(const DriverError& e) {
    ErrorInfo info;
    info.subSystem = std::string(e.subSystem);
    info.genCode = e.genCode;
    info.subCode = e.subCode;
    info.fileName = std::string(e.fileName);
    info.operation = std::string(e.operation);
    info.osCode = e.osCode;
    info.canDefault = e.canDefault;
    info.canRetry = e.canRetry;
    Item err = makeError(info);
    if (e.tries) err.obj().slots[kErrTries] = Item::integer(e.tries);
    return launchError(err);
}

OsFile openTableFile(std::string_view subSystem, int subCode, const std::string& path, bool readWrite, bool exclusive,
                     int* osCode) {
    for (int tries = 1;; ++tries) {
        int err = 0;
        OsFile f = OsFile::open(path, readWrite, &err);
        if (f.valid() && f.lockWhole(exclusive)) return f;
        *osCode = f.valid() ? 32 : err;
        f.close();
        Item again = raise(DriverError{subSystem, EG_OPEN, subCode, path, {}, *osCode, true, true, tries});
        if (!again.isLogical() || !again.asBool()) return OsFile();
    }
}

}  // namespace ts::rdd
