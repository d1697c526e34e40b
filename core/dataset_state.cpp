// ZDataSet: the saved-state stack, copying values between datasets and
// record structures, taking over another dataset's definition, rows as
// arrays and hashes, and the list of linked controls.
#include "dataset_members.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/ops.h"

namespace ts::dataset {

namespace {

// --- the state stack ------------------------------------------------------------------

bool forwardOnly(const Item& self) {
    Item type = member(self, g_slot.nCursorType);
    return type.isNumeric() && type.asDouble() == 0;
}

Item saveState(const Item& self, Args args) {
    if (!args[0].isNil()) setMember(self, g_slot.lUpdLinked, Item::logical(!args[0].asBool()));
    if (forwardOnly(self)) return Item::logical(false);
    Item entry = Array::of({call(self, TS_MSG("Recno")), call(self, TS_MSG("Filter"))});
    Item stack = member(self, g_slot.aState);
    if (!stack.isArray()) {
        stack = Array::make();
        setMember(self, g_slot.aState, stack);
    }
    stack.arr().push(entry);
    return Item::logical(true);
}

Item restoreState(const Item& self, Args args) {
    Item linked = member(self, g_slot.lUpdLinked);
    Item stack = member(self, g_slot.aState);
    if (!stack.isArray() || stack.arr().size() == 0 || forwardOnly(self)) return Item::logical(false);
    Item entry = stack.arr().items.back();
    setMember(self, g_slot.lUpdLinked, false);
    const Item& recno = entry.arr()[0];
    call(self, TS_MSG("Filter"), entry.arr()[1], false, false, true);
    if (recno.asDouble() > 0 && recno.asDouble() <= call(self, TS_MSG("RecCount")).asDouble())
        call(self, TS_MSG("GoTo"), recno);
    else
        call(self, TS_MSG("GoTop"));
    // Handlers may have pushed or popped meanwhile: drop this very entry.
    auto& items = stack.arr().items;
    for (size_t i = items.size(); i-- > 0;)
        if (items[i].sameRef(entry)) {
            items.erase(items.begin() + long(i));
            break;
        }
    setMember(self, g_slot.lUpdLinked, linked);
    if (!args[0].isNil()) setMember(self, g_slot.lUpdLinked, args[0]);
    return Item::logical(true);
}

Item releaseState(const Item& self, Args args) {
    Item stack = member(self, g_slot.aState);
    if (!stack.isArray() || stack.arr().size() == 0) return Item::logical(false);
    stack.arr().items.pop_back();
    if (!args[0].isNil()) setMember(self, g_slot.lUpdLinked, args[0]);
    return Item::logical(true);
}

// --- copying values ----------------------------------------------------------------------

Item getRecord(const Item& self, Args) {
    Item record = call(callFunction("TEXSTRUCT", {}), TS_MSG("New"));
    int64_t k = 0;
    for (const Item& f : itemsOf(member(self, g_slot.aFields))) {
        ++k;
        call(record, TS_MSG("AddMember"), call(f, TS_MSG("cName")), call(f, TS_MSG("cType")),
             call(self, TS_MSG("FieldGet"), Item::integer(k)), call(f, TS_MSG("nLen")));
    }
    return record;
}

void assignByName(const Item& self, const Item& name, const Item& value) {
    Item field = call(self, TS_MSG("oFieldByName"), name);
    if (field.isObject()) call(field, TS_MSG("_Value"), value);
}

Item initFrom(const Item& self, Args args) {
    for (const Item& f : itemsOf(call(args[0], TS_MSG("aFields"))))
        assignByName(self, call(f, TS_MSG("cName")), call(f, TS_MSG("Value")));
    return Item();
}

Item saveFrom(const Item& self, Args args) {
    const Item& source = args[0];
    if (call(source, TS_MSG("IsKindOf"), "Tdataset").asBool()) return initFrom(self, args);
    int64_t n = call(source, TS_MSG("Len")).asInt();
    for (int64_t i = 1; i <= n; ++i)
        assignByName(self, call(source, TS_MSG("GetName"), Item::integer(i)),
                     call(source, TS_MSG("GetValue"), Item::integer(i)));
    return Item();
}

Item assign(const Item& self, Args args) {
    const Item& source = args[0];
    if (className(self) != call(source, TS_MSG("ClassName")).str()) {
        newError(self, "TDataset:Assign(): Dataset should be exactly the same type");
        return Item::logical(false);
    }
    if (call(source, TS_MSG("odata_source")).isNil()) {
        newError(self, "TDataset:Assign(): Dataset:odata_source member can not be NIL");
        return Item::logical(false);
    }
    call(self, TS_MSG("Close"));
    freeFields(self);
    Item records = engine(self);
    if (!records.isNil()) call(records, TS_MSG("ResetRecord"));
    renewWordList(self);

    for (const char* m : {"cProcess", "cName"}) send(self, std::string("_") + m, {send(source, m)});
    for (const Item& u : itemsOf(call(source, TS_MSG("aUserFields"))))
        call(self, TS_MSG("AddCalcField"), call(u, TS_MSG("cName")), call(u, TS_MSG("bGetValue")));
    for (const char* m : {"aSQLParams", "nCursorLocation", "nCursorType", "nLockType", "nMaxRecords",
                          "lDisplayErrors", "lUpdLinked", "lReadOnly", "odata_source", "lOpen"})
        send(self, std::string("_") + m, {send(source, m)});

    if (flag(self, g_slot.lOpen)) {
        Item filter = call(source, TS_MSG("Filter"));
        if (!isEmpty(filter)) call(self, TS_MSG("SetFilter"), filter);
        call(self, TS_MSG("GoTo"), call(source, TS_MSG("Recno")));
    }
    return Item::logical(true);
}

// --- rows --------------------------------------------------------------------------------------

Item getRows(const Item& self, Args) { return call(engine(self), TS_MSG("GetRows")); }

Item getRow(const Item& self, Args args) { return call(engine(self), TS_MSG("GetRow"), args[0], args[1]); }

std::vector<Item> fieldNames(const Item& self) {
    std::vector<Item> names;
    int64_t n = call(self, TS_MSG("FieldCount")).asInt();
    names.reserve(size_t(std::max<int64_t>(n, 0)));
    for (int64_t k = 1; k <= n; ++k) names.push_back(call(self, TS_MSG("FieldName"), Item::integer(k)));
    return names;
}

Item rowHash(const std::vector<Item>& names, const Array& row, bool copyValues) {
    Item h = Hash::make();
    Hash& hash = h.hsh();
    size_t n = std::min(names.size(), row.size());
    for (size_t k = 0; k < n; ++k) {
        if (!Hash::validKey(names[k])) continue;
        const Item& v = row[k];
        hash.set(names[k], copyValues && (v.isArray() || v.isHash()) ? cloneDeep(v) : v);
    }
    return h;
}

Item getRowsHash(const Item& self, Args) {
    Item rows = call(self, TS_MSG("GetRows"));
    std::vector<Item> names = fieldNames(self);
    Item result = Array::make();
    if (!rows.isArray()) return result;
    Array& out = result.arr();
    out.items.reserve(rows.arr().size());
    // The rows are the engine's: values that are arrays or hashes go out as
    // copies, so that changing a row hash leaves the engine alone.
    for (const Item& row : rows.arr().items)
        out.push(row.isArray() ? rowHash(names, row.arr(), true) : cloneDeep(row));
    return result;
}

Item getRowHash(const Item& self, Args args) {
    Item row = call(self, TS_MSG("GetRow"), args[0]);
    if (!row.isArray()) return row;
    return rowHash(fieldNames(self), row.arr(), false);
}

// --- linked controls ---------------------------------------------------------------------------

bool sameControl(const Item& a, const Item& b) {
    if (a.isObject() || b.isObject()) return a.sameRef(b);
    return ops::identical(a, b);
}

long indexOf(const Item& list, const Item& control) {
    if (!list.isArray()) return -1;
    const auto& items = list.arr().items;
    for (size_t i = 0; i < items.size(); ++i)
        if (sameControl(items[i], control)) return long(i);
    return -1;
}

Item addLinkedControl(const Item& self, Args args) {
    Item list = member(self, g_slot.aLinkedControls);
    if (indexOf(list, args[0]) >= 0) return Item::logical(false);
    if (!list.isArray()) {
        list = Array::make();
        setMember(self, g_slot.aLinkedControls, list);
    }
    list.arr().push(args[0]);
    return Item::logical(true);
}

Item delLinkedControl(const Item& self, Args args) {
    Item list = member(self, g_slot.aLinkedControls);
    long i = indexOf(list, args[0]);
    if (i < 0) return Item::logical(false);
    list.arr().items.erase(list.arr().items.begin() + i);
    return Item::logical(true);
}

// A control whose Handle() is 0 has lost its window.
Item delTempControls(const Item& self, Args) {
    Item list = member(self, g_slot.aLinkedControls);
    for (const Item& c : itemsOf(list)) {
        if (c.isNil()) continue;
        Item handle = call(c, TS_MSG("Handle"));
        if (!handle.isNumeric() || handle.asDouble() != 0) continue;
        call(c, TS_MSG("_odataset"), Item());
        long i = indexOf(list, c);
        if (i >= 0) list.arr().items.erase(list.arr().items.begin() + i);
    }
    return Item();
}

Item updDataControlValue(const Item& self, Args args) {
    Item fields = member(self, g_slot.aFields);
    int64_t n = args[0].asInt();
    if (!fields.isArray() || n < 1 || size_t(n) > fields.arr().size()) return Item();
    Item field = fields.arr()[size_t(n - 1)];
    if (!field.isObject()) return Item();
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls))) {
        if (c.isNil()) continue;
        Item shown = call(c, TS_MSG("odata_field"));
        if (shown.isObject() && shown.sameRef(field)) {
            call(c, TS_MSG("_Value"), args[1]);
            break;
        }
    }
    return Item();
}

}  // namespace

void declareState(ClassBuilder& b) {
    b.method("SaveState", &saveState);
    b.method("RestoreState", &restoreState);
    b.method("ReleaseState", &releaseState);
    b.method("GetRecord", &getRecord);
    b.method("InitFrom", &initFrom);
    b.method("SaveFrom", &saveFrom);
    b.method("Assign", &assign);
    b.method("GetRows", &getRows);
    b.method("GetRow", &getRow);
    b.method("GetRowsHash", &getRowsHash);
    b.method("GetRowHash", &getRowHash);
    b.method("AddLinkedControl", &addLinkedControl);
    b.method("DelLinkedControl", &delLinkedControl);
    b.method("DelTempControls", &delTempControls);
    b.method("UpdDataControlValue", &updDataControlValue);
}

}  // namespace ts::dataset
