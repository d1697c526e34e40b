// The language's functions for moving through a table and reading and
// changing its records: dbGoTop() ... dbCommitAll(), FieldGet()/FieldPut().
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

Item logical(bool v) { return Item::logical(v); }

// Field position from a number argument: 0-based, or -1.
int fieldArg(WorkArea& a, const Item& n) {
    if (!n.isNumeric()) return -1;
    int64_t i = n.asInt();
    return (i >= 1 && size_t(i) <= a.fieldCount()) ? int(i - 1) : -1;
}

}  // namespace

TS_FUNCTION(DBGOTOP) {
    if (WorkArea* a = usedArea("DBGOTOP")) a->goTop();
    return Item();
}

TS_FUNCTION(DBGOBOTTOM) {
    if (WorkArea* a = usedArea("DBGOBOTTOM")) a->goBottom();
    return Item();
}

TS_FUNCTION(DBGOTO) {
    WorkArea* a = usedArea("DBGOTO");
    if (!a) return Item();
    const Item& r = args[0];
    if (!r.isNumeric()) return argError(1001, "DBGOTO", args);
    int64_t n = r.asInt();
    a->goTo(n < 0 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n));
    return Item();
}

TS_FUNCTION(DBSKIP) {
    if (WorkArea* a = usedArea("DBSKIP")) a->skip(args[0].isNumeric() ? args[0].asInt() : 1);
    return Item();
}

// Skips as a browse does: stops at either end and says how far it got.
TS_FUNCTION(__DBSKIPPER) {
    WorkArea* a = currentArea();
    if (!a) return num::newInt(0);
    int64_t want = args[0].isNumeric() ? args[0].asInt() : 1;
    int64_t done = 0;
    if (want == 0) {
        a->skip(0);
    } else if (want > 0) {
        while (done < want) {
            a->skip(1);
            if (a->eof()) {
                a->skip(-1);
                break;
            }
            ++done;
        }
    } else {
        while (done > want) {
            a->skip(-1);
            if (a->bof()) break;
            --done;
        }
    }
    return num::newInt(done);
}

TS_FUNCTION(RECNO) {
    WorkArea* a = currentArea();
    return num::newInt(a ? a->recNo() : 0);
}

TS_FUNCTION(RECCOUNT) {
    WorkArea* a = currentArea();
    return num::newInt(a ? a->recCount() : 0);
}

TS_FUNCTION(LASTREC) {
    WorkArea* a = currentArea();
    return num::newInt(a ? a->recCount() : 0);
}

TS_FUNCTION(BOF) {
    WorkArea* a = currentArea();
    return logical(a ? a->bof() : true);
}

TS_FUNCTION(EOF) {
    WorkArea* a = currentArea();
    return logical(a ? a->eof() : true);
}

TS_FUNCTION(FOUND) {
    WorkArea* a = currentArea();
    return logical(a && a->found());
}

TS_FUNCTION(DELETED) {
    WorkArea* a = currentArea();
    return logical(a && a->deleted());
}

TS_FUNCTION(DBAPPEND) {
    WorkArea* a = usedArea("DBAPPEND");
    if (!a) return Item();
    bool ok = a->append(args.logical(0, true));
    setNetErr(!ok);
    return logical(ok);
}

TS_FUNCTION(DBDELETE) {
    if (WorkArea* a = usedArea("DBDELETE")) a->deleteRecord();
    return Item();
}

TS_FUNCTION(DBRECALL) {
    if (WorkArea* a = usedArea("DBRECALL")) a->recall();
    return Item();
}

TS_FUNCTION(DBCOMMIT) {
    if (WorkArea* a = usedArea("DBCOMMIT")) a->commit();
    return Item();
}

TS_FUNCTION(DBCOMMITALL) {
    forEachArea([](WorkArea& a) { a.commit(); });
    return Item();
}

TS_FUNCTION(FIELDGET) {
    WorkArea* a = currentArea();
    if (!a) return Item();
    int i = fieldArg(*a, args[0]);
    return i < 0 ? Item() : a->getField(size_t(i));
}

TS_FUNCTION(FIELDPUT) {
    WorkArea* a = currentArea();
    if (!a) return Item();
    int i = fieldArg(*a, args[0]);
    if (i < 0) return Item();
    return a->putField(size_t(i), args[1]) ? args[1] : Item();
}

TS_FUNCTION(FIELDPOS) {
    WorkArea* a = currentArea();
    if (!a || !args[0].isString()) return num::newInt(0);
    return num::newInt(a->fieldIndex(args[0].str()) + 1);
}

TS_FUNCTION(FIELDNAME) {
    WorkArea* a = currentArea();
    if (!a) return Item("");
    int i = fieldArg(*a, args[0]);
    return i < 0 ? Item("") : Item(a->table().layout().fields[size_t(i)].name);
}

TS_FUNCTION(FCOUNT) {
    WorkArea* a = currentArea();
    return num::newInt(a ? int64_t(a->fieldCount()) : 0);
}

}  // namespace ts::rdd
