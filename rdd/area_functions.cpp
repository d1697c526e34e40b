// Work areas by number and alias, opening, creating and closing tables:
// Select() ... dbCloseAll(), dbCreate(), dbStruct().
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

std::string text(const Item& v) { return v.isString() ? v.toStdString() : std::string(); }

}  // namespace

TS_FUNCTION(SELECT) {
    if (args[0].isString()) return num::newInt(findAlias(args[0].str()));
    if (args[0].isNumeric()) return num::newInt(args[0].asInt());
    return num::newInt(currentAreaNumber());
}

TS_FUNCTION(ALIAS) {
    int n = args[0].isNumeric() ? int(args[0].asInt()) : currentAreaNumber();
    WorkArea* a = areaAt(n);
    return Item(a ? a->alias() : std::string());
}

TS_FUNCTION(USED) { return Item::logical(currentArea() != nullptr); }

TS_FUNCTION(NETERR) {
    bool old = netErr();
    if (args[0].isLogical()) setNetErr(args[0].asBool());
    return Item::logical(old);
}

TS_FUNCTION(DBSELECTAREA) {
    const Item& x = args[0];
    if (x.isNumeric()) {
        int64_t n = x.asInt();
        if (n == 0) n = freeArea();
        if (n < 1 || n > kMaxAreas) return argError(1001, "DBSELECTAREA", args);
        selectArea(int(n));
        return Item();
    }
    if (x.isString()) {
        int n = findAlias(x.str());
        if (n == 0) {
            raise(DriverError{"BASE", EG_NOALIAS, 1002, {}, x.str()});
            return Item();
        }
        selectArea(n);
        return Item();
    }
    return argError(1001, "DBSELECTAREA", args);
}

// dbUseArea(lNew, cDriver, cFile, cAlias, lShared, lReadOnly)
TS_FILE_FUNCTION(DBUSEAREA) {
    if (!args[2].isString()) return argError(1001, "DBUSEAREA", args);
    UseOptions o;
    o.newArea = args.logical(0, false);
    o.driver = text(args[1]);
    o.file = text(args[2]);
    o.alias = text(args[3]);
    if (args[4].isLogical()) o.shared = args[4].asBool();
    o.readOnly = args.logical(5, false);
    useArea(o);
    return Item();
}

TS_FUNCTION(DBCLOSEAREA) {
    closeArea(currentAreaNumber());
    return Item();
}

TS_FUNCTION(DBCLOSEALL) {
    closeAllAreas();
    selectArea(1);
    return Item();
}

// dbCreate(cFile, aStruct, cDriver, lKeepOpen, cAlias): with lKeepOpen .T.
// the new table opens in a free area, with .F. in the current one.
TS_FILE_FUNCTION(DBCREATE) {
    if (!args[0].isString() || !args[1].isArray()) return argError(1001, "DBCREATE", args);
    std::vector<FieldDef> fields;
    for (const Item& row : args[1].arr().items) {
        const Item& r = row.deref();
        if (!r.isArray() || r.arr().size() < 4 || !r.arr()[0].isString() || !r.arr()[1].isString() ||
            !r.arr()[2].isNumeric() || !r.arr()[3].isNumeric())
            return argError(1014, "DBCREATE", args);
        fields.push_back(FieldDef{r.arr()[0].toStdString(), r.arr()[1].toStdString(), r.arr()[2].asInt(), r.arr()[3].asInt()});
    }
    if (!createTable(args[0].str(), fields, text(args[2]))) return Item::logical(false);
    if (args[3].isLogical()) {
        UseOptions o;
        o.newArea = args[3].asBool();
        o.driver = text(args[2]);
        o.file = args[0].toStdString();
        o.alias = text(args[4]);
        o.shared = false;
        return Item::logical(useArea(o));
    }
    return Item::logical(true);
}

TS_FUNCTION(DBSTRUCT) {
    Item out = Array::make();
    WorkArea* a = currentArea();
    if (!a) return out;
    for (const auto& f : a->table().layout().fields) {
        out.arr().push(Array::of({Item(f.name), Item(std::string(1, f.type)), num::newInt(f.len), num::newInt(f.dec)}));
    }
    return out;
}

}  // namespace ts::rdd
