// ZDbfDataSet: record and file locks with a timed retry, appending with the
// reuse of deleted records, deleting and recalling.
//
// Waiting is bounded by a budget in seconds (the argument, or the data
// source's nTimeOut); a budget of 0 waits for ever and keeps the user told.
#include "core/include/storage_contract.h"
#include "dbf/dbf_orders.h"
#include "rdd/area_table.h"
#include "runtime/array.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts::dbfds {

namespace {

Item lt(int id) { return dataset::messageText(id); }

// SET DELETED off for the life of a scope, also when an error unwinds it.
class ShowDeleted {
public:
    ShowDeleted() : saved_(settings().deleted) { settings().deleted = false; }
    ~ShowDeleted() { settings().deleted = saved_; }
    ShowDeleted(const ShowDeleted&) = delete;
    ShowDeleted& operator=(const ShowDeleted&) = delete;

private:
    bool saved_;
};

bool lockRecord(const Item& self, const Item& record, const Item& budget) {
    if (!usedArea(self)) return false;
    InArea in(self);
    bool locked = retry(self, budget, [&] { return fn(TS_MSG("DBRLOCK"), record).asBool(); }, 32886, 32885);
    if (!locked) dataset::newError(self, lt(32887));
    return locked;
}

// RecLock(xRecord, nTimeOut): the record (NIL: the current one) locked.
Item recLock(const Item& self, Args args) { return Item::logical(lockRecord(self, args[0], args[1])); }

// RecUnLock(nRecord): unlocked, then read again as the current record.
Item recUnLock(const Item& self, Args args) {
    if (!usedArea(self)) return Item();
    InArea in(self);
    Item record = args.passed(0) ? args[0] : fn(TS_MSG("RECNO"));
    fn(TS_MSG("DBRUNLOCK"), record);
    fn(TS_MSG("DBGOTO"), record);
    return Item();
}

// FilLock(nTimeOut): the whole table locked.
Item filLock(const Item& self, Args args) {
    if (!usedArea(self)) return Item::logical(false);
    InArea in(self);
    bool locked = retry(self, args[0], [&] { return fn(TS_MSG("FLOCK")).asBool(); }, 32889, 32888);
    if (!locked) dataset::newError(self, lt(32890));
    return Item::logical(locked);
}

Item filUnlock(const Item& self, Args) {
    if (!usedArea(self)) return Item();
    InArea in(self);
    return fn(TS_MSG("DBUNLOCK"));
}

// IsRecordLocked(): the current record is locked, by this program or another.
Item isRecordLocked(const Item& self, Args) {
    if (!usedArea(self)) return Item::logical(false);
    InArea in(self);
    Item recno = fn(TS_MSG("RECNO"));
    for (const Item& r : itemsOf(fn(TS_MSG("DBRLOCKLIST"))))
        if (r.asInt() == recno.asInt()) return Item::logical(true);
    if (!fn(TS_MSG("DBRLOCK"), recno).asBool()) return Item::logical(true);
    fn(TS_MSG("DBRUNLOCK"), recno);
    return Item::logical(false);
}

// Recall(): the first record of the controlling order (blank keys sort
// first), with the top scope lifted, taken back into use when it is deleted.
// The recalled record is current and locked.
Item recall(const Item& self, Args) {
    if (!usedArea(self)) return Item::logical(false);
    bool taken = false;
    Item recno;
    Item scope = call(self, TS_MSG("GetScope"));
    bool lifted = scope.isArray() && scope.arr().size() > 0;
    {
        InArea in(self);
        recno = fn(TS_MSG("RECNO"));
        if (lifted) fn(TS_MSG("ORDSCOPE"), Item::integer(0), Item());
    }
    {
        ShowDeleted shown;
        call(self, TS_MSG("GoTop"), false);
        InArea in(self);
        rdd::WorkArea* a = in.area();
        if (a && a->deleted() && !a->eof() && lockRecord(self, Item(), Item())) {
            // Another program may have taken the record back between the
            // look and the lock: only a record still deleted once locked is ours.
            uint32_t r = a->recNo();
            fn(TS_MSG("DBGOTO"), Item::integer(r));
            if (a->deleted()) {
                fn(TS_MSG("DBRECALL"));
                taken = true;
            } else {
                fn(TS_MSG("DBRUNLOCK"), Item::integer(r));
            }
        }
    }
    if (!taken) call(self, TS_MSG("Goto"), recno, false);
    if (lifted) {
        InArea in(self);
        fn(TS_MSG("ORDSCOPE"), Item::integer(0), scope.arr()[0]);
    }
    return Item::logical(taken);
}

// Append(nTimeOut, lReleaseLocks, lEvents): a new blank record (or a deleted
// one taken back), current and locked.
Item append(const Item& self, Args args) {
    if (args.logical(2, true) && dataset::vetoed(call(self, TS_MSG("OnPreAppend")))) return Item::logical(false);
    if (flag(self, g_dbf.lReUseDel) && call(self, TS_MSG("Recall")).asBool()) return Item::logical(true);
    bool release = args.logical(1, true);
    rdd::WorkArea* a = usedArea(self);
    if (!a) return Item::logical(false);
    bool added = retry(
        self, args[0],
        [&] {
            bool ok = a->append(release);
            rdd::setNetErr(!ok);
            return ok;
        },
        32892, 32891);
    if (!added) dataset::newError(self, ops::add(ops::add(lt(32891), " "), member(self, g_dbf.cAlias)));
    return Item::logical(added);
}

// Delete(xRecord, lEvents): the record marked deleted. With the reuse of
// deleted records it is blanked first, so that it sorts first for Recall.
Item deleteRecord(const Item& self, Args args) {
    rdd::WorkArea* a = usedArea(self);
    if (!a) return Item::logical(false);
    const Item& which = args[0];
    bool events = args.logical(1, true);
    Item recno = Item::integer(a->recNo());
    if (events) {
        if (dataset::vetoed(call(self, TS_MSG("OnPreDelete")))) return Item::logical(false);
        changePos(self, kChangeDelete, recno);
    }
    auto done = [&] {
        if (events) {
            updateControls(self, kChangeDelete, Item::integer(a->recNo()), recno);
            call(self, TS_MSG("OnPostDelete"));
        }
        return Item::logical(true);
    };
    if (!flag(self, g_dbf.lReUseDel)) {
        // The phantom record past the end and a read-only table take no mark.
        if (!lockRecord(self, which, Item()) || !a->deleteRecord()) return Item::logical(false);
        if (settings().deleted) {
            InArea in(self);
            fn(TS_MSG("DBSKIP"));
        }
        return done();
    }
    call(self, TS_MSG("Skip"), Item::integer(1), false);
    bool atEnd = call(self, TS_MSG("Eof")).asBool();
    Item reached = Item::integer(a->recNo());
    call(self, TS_MSG("Blank"));
    call(self, TS_MSG("Goto"), recno, false);
    if (!lockRecord(self, which, Item())) return Item::logical(false);
    call(self, TS_MSG("Save"), true, false, false);
    bool marked = a->deleteRecord();
    call(self, TS_MSG("RecUnLock"));
    if (!marked) return Item::logical(false);
    if (atEnd) {
        call(self, TS_MSG("GoBottom"), false);
        call(self, TS_MSG("Skip"), Item::integer(1), false);
    } else {
        call(self, TS_MSG("Goto"), reached, false);
    }
    return done();
}

}  // namespace

void declareLockMessages(ClassBuilder& b) {
    b.method("RecLock", &recLock);
    b.method("RecUnLock", &recUnLock);
    b.method("FilLock", &filLock);
    b.method("FilUnlock", &filUnlock);
    b.method("IsRecordLocked", &isRecordLocked);
    b.method("Append", &append);
    b.method("Recall", &recall);
    b.method("Delete", &deleteRecord);
}

}  // namespace ts::dbfds
