// ZRecords: the base of every record engine. It fixes the messages an engine
// answers, gives the harmless answers of an engine with no rows, keeps the
// record buffer aRecord (the new record while appending, the record as
// loaded while editing) and the field-info rows of aStruct.
#include "core/include/storage_contract.h"
#include "dataset_members.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/ops.h"

namespace ts {

namespace {

using dataset::call;

struct RecordsSlots {
    uint32_t odataSource, odataset, aStruct, lIsTable, aRecord;
};
RecordsSlots g_rec;

Item get(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
void put(const Item& self, uint32_t slot, Item v) { self.obj().slot(slot) = std::move(v); }

Item boundError(const Item& array, const Item& index) {
    ArgList a{array, index};
    errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
    return Item();
}

// The buffer as an array, made one when it is not.
Item buffer(const Item& self) {
    Item a = get(self, g_rec.aRecord);
    if (!a.isArray()) {
        a = Array::make();
        put(self, g_rec.aRecord, a);
    }
    return a;
}

// --- life ---------------------------------------------------------------------------------

Item create(const Item& self, Args args) {
    const Item& ds = args[0];
    put(self, g_rec.odataSource, ds.isObject() ? call(ds, TS_MSG("odata_source")) : Item());
    put(self, g_rec.odataset, ds);
    put(self, g_rec.lIsTable, Item::logical(args.logical(1, false)));
    return self;
}

Item destroy(const Item& self, Args args) {
    bool release = args.logical(0, false);
    call(self, TS_MSG("Close"));
    if (release) {
        put(self, g_rec.odataset, Item());
        put(self, g_rec.odataSource, Item());
    }
    return callSuper(self, "Destroy", {Item::logical(release)});
}

// --- the field-structure array and the record buffer --------------------------------------------

Item fieldInfo(const Item& self, Args args) {
    Item structs = get(self, g_rec.aStruct);
    int64_t n = args[0].asInt();
    if (!structs.isArray() || !args[0].isNumeric() || n < 1 || size_t(n) > structs.arr().size())
        return boundError(structs, args[0]);
    Item row = structs.arr()[size_t(n - 1)];
    if (!row.isArray() || row.arr().size() < kFieldInfoSize) return boundError(row, Item::integer(kFieldInfoSize));
    Item copy = Array::make(kFieldInfoSize);
    for (size_t k = 0; k < kFieldInfoSize; ++k) copy.arr()[k] = row.arr()[k];
    if (isEmpty(args[1])) return copy;
    int64_t i = args[1].asInt();
    if (i < 1 || size_t(i) > kFieldInfoSize) return boundError(copy, args[1]);
    return copy.arr()[size_t(i - 1)];
}

Item createRecord(const Item& self, Args args) {
    put(self, g_rec.aRecord, Array::make(size_t(std::max<int64_t>(args[0].asInt(), 0))));
    return Item();
}

Item resetRecord(const Item& self, Args) {
    put(self, g_rec.aRecord, Array::make());
    return Item();
}

Item loadRecord(const Item& self, Args args) {
    std::vector<Item> fields = itemsOf(args[0]);
    if (buffer(self).arr().size() != fields.size()) call(self, TS_MSG("CreateRecord"), Item::integer(int64_t(fields.size())));
    for (size_t k = 0; k < fields.size(); ++k) {
        Item value = call(fields[k], TS_MSG("Load"));
        Item record = buffer(self);
        if (k >= record.arr().size()) return boundError(record, Item::integer(int64_t(k + 1)));
        record.arr()[k] = std::move(value);
    }
    return Item();
}

Item blankRecord(const Item& self, Args args) {
    std::vector<Item> fields = itemsOf(args[0]);
    for (size_t k = 0; k < fields.size(); ++k) {
        Item value = call(fields[k], TS_MSG("Blank"));
        Item record = buffer(self);
        if (k >= record.arr().size()) return boundError(record, Item::integer(int64_t(k + 1)));
        record.arr()[k] = std::move(value);
    }
    return Item();
}

Item initValue(const Item& self, Args args) {
    Item record = buffer(self);
    int64_t n = args[0].asInt();
    if (n < 1 || size_t(n) > record.arr().size()) return boundError(record, args[0]);
    return record.arr()[size_t(n - 1)];
}

// --- record identity -------------------------------------------------------------------------------

// A row matches an id when every one of its items equals the id's item at
// that position; a shorter id never matches.
bool matches(const Array& row, const Array& id) {
    if (id.size() < row.size()) return false;
    for (size_t i = 0; i < row.size(); ++i)
        if (!ops::identical(row[i], id[i])) return false;
    return true;
}

Item recordID(const Item& self, Args args) {
    const Item& id = args[0];
    if (id.isNil()) return cloneDeep(call(self, TS_MSG("GetRow")));
    if (!id.isArray()) return id;
    Item rows = call(self, TS_MSG("GetRows"));
    for (size_t i = 0; rows.isArray() && i < rows.arr().size(); ++i) {
        const Item& row = rows.arr()[i];
        if (row.isArray() && matches(row.arr(), id.arr())) {
            call(self, TS_MSG("Goto"), Item::integer(int64_t(i + 1)));
            break;
        }
    }
    return id;
}

// --- the harmless defaults ------------------------------------------------------------------------

template <bool V>
Item logicalAnswer(const Item&, Args) {
    return Item::logical(V);
}

Item zero(const Item&, Args) { return Item::integer(0); }
Item emptyArray(const Item&, Args) { return Array::make(); }
Item emptyText(const Item&, Args) { return Item::string(""); }

Item fieldCount(const Item& self, Args) {
    Item record = get(self, g_rec.aRecord);
    return Item::integer(record.isArray() ? int64_t(record.arr().size()) : 0);
}

Item hasChanged(const Item&, Args args) { return call(args[0], TS_MSG("HasChanged"), args[1]); }

Class* buildZRecords() {
    ClassBuilder b("ZRecords", {"TComponent"});
    b.data("odata_source", Item(), kScopeExported | kScopeReadOnly);
    b.data("odataset");
    b.data("aStruct", Array::make());
    b.data("lIsTable", false);
    b.data("aRecord", Array::make());

    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    for (const char* m : {"Open", "Close", "AddNew", "Edit", "Cancel", "Delete", "FieldGet", "FieldPut", "GoTop",
                          "GoBottom", "Goto", "Skip", "KeyGoto", "Refresh", "RefreshCurrent", "Locate", "Filter",
                          "Sort", "Clone", "Commit"})
        b.virtualMethod(m);

    b.method("Save", &logicalAnswer<true>);
    b.method("Update", &logicalAnswer<false>);
    b.method("CanEdit", &logicalAnswer<false>);
    b.method("CanBrowse", &logicalAnswer<true>);
    b.method("FieldCount", &fieldCount);
    for (const char* m : {"Recno", "RecCount", "nSkip", "KeyCount", "KeyNo"}) b.method(m, &zero);
    b.method("Eof", &logicalAnswer<true>);
    b.method("Bof", &logicalAnswer<true>);
    b.method("AutoSeek", &logicalAnswer<false>);
    b.method("Deleted", &logicalAnswer<false>);
    b.method("GetRows", &emptyArray);
    b.method("GetRow", &emptyArray);
    b.method("CreateRecord", &createRecord);
    b.method("ResetRecord", &resetRecord);
    b.method("InitValue", &initValue);
    b.method("GetFilterExp", &emptyText);
    b.method("GetSeekExp", &emptyText);
    b.method("RecLock", &logicalAnswer<true>);
    b.method("RecUnLock", &logicalAnswer<true>);
    b.method("HasChanged", &hasChanged);

    b.method("FieldInfo", &fieldInfo);
    b.method("LoadRecord", &loadRecord);
    b.method("BlankRecord", &blankRecord);
    b.method("RecordID", &recordID);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_rec = RecordsSlots{at("odata_source"), at("odataset"), at("aStruct"), at("lIsTable"), at("aRecord")};
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZRECORDS, buildZRecords);

}  // namespace ts
