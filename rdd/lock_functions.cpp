// Record and file locks of shared tables: dbRLock() ... dbUnlockAll().
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

uint32_t recordArg(const Item& v) {
    if (!v.isNumeric()) return 0;
    int64_t n = v.asInt();
    return n < 1 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n);
}

}  // namespace

// dbRLock(): releases the other record locks and locks the current record;
// dbRLock(n) adds record n to the locks held, the current record for 0 or
// anything that is not a number.
TS_FUNCTION(DBRLOCK) {
    WorkArea* a = usedArea("DBRLOCK");
    if (!a) return Item::logical(false);
    if (args[0].isNil()) return Item::logical(a->lockRecord(0, true));
    if (!args[0].isNumeric() || args[0].asInt() == 0) return Item::logical(a->lockRecord(0, false));
    uint32_t r = recordArg(args[0]);
    return Item::logical(r != 0 && a->lockRecord(r, false));
}

TS_FUNCTION(RLOCK) {
    WorkArea* a = usedArea("RLOCK");
    return Item::logical(a && a->lockRecord(0, true));
}

TS_FUNCTION(DBRUNLOCK) {
    WorkArea* a = usedArea("DBRUNLOCK");
    if (!a) return Item();
    if (args.passed(0))
        a->unlockRecord(recordArg(args[0]));
    else
        a->unlockAll();
    return Item();
}

TS_FUNCTION(DBRLOCKLIST) {
    Item list = Array::make();
    WorkArea* a = currentArea();
    if (a)
        for (uint32_t r : a->table().lockedRecords()) list.arr().push(num::newInt(r));
    return list;
}

TS_FUNCTION(FLOCK) {
    WorkArea* a = usedArea("FLOCK");
    return Item::logical(a && a->lockFile());
}

TS_FUNCTION(DBUNLOCK) {
    if (WorkArea* a = usedArea("DBUNLOCK")) a->unlockAll();
    return Item();
}

TS_FUNCTION(DBUNLOCKALL) {
    forEachArea([](WorkArea& a) { a.unlockAll(); });
    return Item();
}

}  // namespace ts::rdd
