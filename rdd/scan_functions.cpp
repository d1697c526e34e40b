// Filters, relations, locate/continue, dbEval and the table maintenance
// commands PACK and ZAP.
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "runtime/block.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

// A condition given as a block, or as text compiled into one.
Item blockOf(const Item& block, const Item& text) {
    if (block.isBlock()) return block;
    if (text.isString() && !text.str().empty()) return macro::compileBlock(text.str());
    return Item();
}

Scope scopeFrom(Args args, size_t first) {
    Scope s;
    s.forBlock = args[first].isBlock() ? args[first] : Item();
    s.whileBlock = args[first + 1].isBlock() ? args[first + 1] : Item();
    if (args[first + 2].isNumeric()) s.next = args[first + 2].asInt();
    if (args[first + 3].isNumeric() && args[first + 3].asInt() > 0) s.record = uint32_t(args[first + 3].asInt());
    s.rest = args.logical(first + 4, false);
    return s;
}

}  // namespace

TS_FUNCTION(DBSETFILTER) {
    WorkArea* a = usedArea("DBSETFILTER");
    if (!a) return Item();
    Item block = blockOf(args[0], args[1]);
    if (!block.isBlock()) return argError(1001, "DBSETFILTER", args);
    a->setFilter(block, args[1].isString() ? args[1].toStdString() : std::string());
    return Item();
}

TS_FUNCTION(DBCLEARFILTER) {
    if (WorkArea* a = usedArea("DBCLEARFILTER")) a->clearFilter();
    return Item();
}

TS_FUNCTION(DBFILTER) {
    WorkArea* a = currentArea();
    return Item(a ? a->filterText() : std::string());
}

// dbSetRelation(xChild, bKey, cKey, lScoped): the child by alias or number.
TS_FUNCTION(DBSETRELATION) {
    WorkArea* a = usedArea("DBSETRELATION");
    if (!a) return Item();
    int child = 0;
    if (args[0].isNumeric())
        child = int(args[0].asInt());
    else if (args[0].isString())
        child = findAlias(args[0].str());
    if (!areaAt(child) || child == a->number()) {
        raise(DriverError{"DBCMD", EG_NOALIAS, 1002, {}, args[0].isString() ? args[0].str() : "DBSETRELATION"});
        return Item();
    }
    Item key = blockOf(args[1], args[2]);
    if (!key.isBlock()) return argError(1001, "DBSETRELATION", args);
    a->addRelation(Relation{child, key, args[2].isString() ? args[2].toStdString() : std::string(), args.logical(3, false)});
    return Item();
}

TS_FUNCTION(DBCLEARREL) {
    if (WorkArea* a = usedArea("DBCLEARREL")) a->clearRelations();
    return Item();
}

// dbRelation(n): the key text of relation n; dbRSelect(n): its child area.
TS_FUNCTION(DBRELATION) {
    WorkArea* a = currentArea();
    int64_t n = args[0].isNumeric() ? args[0].asInt() : 1;
    if (!a || n < 1 || size_t(n) > a->relations().size()) return Item("");
    return Item(a->relations()[size_t(n - 1)].text);
}

TS_FUNCTION(DBRSELECT) {
    WorkArea* a = currentArea();
    int64_t n = args[0].isNumeric() ? args[0].asInt() : 1;
    if (!a || n < 1 || size_t(n) > a->relations().size()) return num::newInt(0);
    return num::newInt(a->relations()[size_t(n - 1)].child);
}

TS_FUNCTION(__DBLOCATE) {
    WorkArea* a = usedArea("__DBLOCATE");
    if (!a) return Item();
    a->locate(scopeFrom(args, 0));
    return Item();
}

TS_FUNCTION(__DBCONTINUE) {
    if (WorkArea* a = usedArea("__DBCONTINUE")) a->continueLocate();
    return Item();
}

TS_FUNCTION(DBEVAL) {
    WorkArea* a = usedArea("DBEVAL");
    if (!a) return Item();
    if (!args[0].isBlock()) return argError(2019, "DBEVAL", args);
    a->eval(args[0], scopeFrom(args, 1));
    return Item();
}

TS_FUNCTION(__DBPACK) {
    if (WorkArea* a = usedArea("__DBPACK")) a->pack();
    return Item();
}

TS_FUNCTION(__DBZAP) {
    if (WorkArea* a = usedArea("__DBZAP")) a->zap();
    return Item();
}

}  // namespace ts::rdd
