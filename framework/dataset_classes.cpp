// The framework's public classes over the dataset core, each the least the
// library needs: Tdataset, Tdata_field and TRecords add nothing to the
// classes they derive from; TExStruct is the record structure a dataset
// copies its current record into (GetRecord) and takes values from (SaveFrom).
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"

namespace ts {

namespace {

Class* buildTdataset() { return ClassBuilder("Tdataset", {"ZDataSet"}).create(); }
Class* buildTdata_field() { return ClassBuilder("Tdata_field", {"ZDataField"}).create(); }
Class* buildTRecords() { return ClassBuilder("TRecords", {"ZRecords"}).create(); }

// --- TExStruct: named members, each {name, type, value, length} ---------------------

uint32_t g_membersSlot;

Item& members(const Item& self) {
    Item& m = self.obj().slot(g_membersSlot);
    if (!m.isArray()) m = Array::make();
    return m;
}

// Member n (1-based), or NIL after the bound error of a position outside.
Item memberAt(const Item& self, const Item& n, size_t item) {
    Item list = members(self);
    int64_t i = n.asInt();
    if (!n.isNumeric() || i < 1 || size_t(i) > list.arr().size()) {
        ArgList a{list, n};
        errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
        return Item();
    }
    return list.arr()[size_t(i - 1)].arr()[item];
}

Item structNew(const Item& self, Args) {
    self.obj().slot(g_membersSlot) = Array::make();
    return self;
}

// AddMember(cName, cType, xValue, nLen)
Item addMember(const Item& self, Args args) {
    Item list = members(self);
    list.arr().push(Array::of({args[0], args[1], args[2], args[3]}));
    return Item();
}

Item structLen(const Item& self, Args) { return Item::integer(int64_t(members(self).arr().size())); }
Item getName(const Item& self, Args args) { return memberAt(self, args[0], 0); }
Item getValue(const Item& self, Args args) { return memberAt(self, args[0], 2); }

Class* buildTExStruct() {
    ClassBuilder b("TExStruct");
    b.data("aMembers", Array::make());
    b.method("New", &structNew, kScopeExported | kScopeCtor);
    b.method("AddMember", &addMember);
    b.method("Len", &structLen);
    b.method("GetName", &getName);
    b.method("GetValue", &getValue);
    g_membersSlot = uint32_t(b.slot("aMembers"));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TDATASET, buildTdataset);
TS_CLASS_FUNCTION(TDATA_FIELD, buildTdata_field);
TS_CLASS_FUNCTION(TRECORDS, buildTRecords);
TS_CLASS_FUNCTION(TEXSTRUCT, buildTExStruct);

}  // namespace ts
