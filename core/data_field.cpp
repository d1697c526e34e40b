// ZDataField: the field object. One per column of a dataset (aFields) and
// one per user variable or calculated field (aUserFields). It describes the
// column and reaches its value in the current record through the dataset,
// or, for user fields, through handlers of its own (OnGetValue, OnSetValue).
// FValue only caches the last value read or written.
#include "cgi/cgi_shell.h"
#include "dataset_members.h"
#include "runtime/array.h"
#include "runtime/component.h"
#include "runtime/error.h"
#include "runtime/ops.h"

namespace ts {

namespace {

using dataset::call;

struct FieldSlots {
    uint32_t value, lModified, defValue, odataset, cName, cType, nLen, nIndex, lSetNullIfEmpty;
};
FieldSlots g_field;

Item get(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
void put(const Item& self, uint32_t slot, Item v) { self.obj().slot(slot) = std::move(v); }

Symbol* onGetValue() {
    static Symbol* const s = Symbol::intern("OnGetValue");
    return s;
}

Symbol* onSetValue() {
    static Symbol* const s = Symbol::intern("OnSetValue");
    return s;
}

// --- life -----------------------------------------------------------------------------

Item create(const Item& self, Args args) {
    callSuper(self, "Create", {args[0]});
    put(self, g_field.odataset, args[0]);
    put(self, g_field.nIndex, args[1]);
    for (const char* m : {"_cName", "_cDbfName", "_cDisplayName", "_cFullname"}) send(self, m, {args[2]});
    return self;
}

// Drops the references to the dataset and to the handlers, so that a freed
// field holds nothing that could keep its dataset alive.
Item freeField(const Item& self, Args) {
    put(self, g_field.odataset, Item());
    call(self, TS_MSG("_OnGetValue"), Item());
    call(self, TS_MSG("_OnSetValue"), Item());
    return callSuper(self, "Free");
}

// --- the value ----------------------------------------------------------------------------

Item getValue(const Item& self, Args args) {
    Item v = eventAssigned(self, onGetValue())
                 ? call(self, onGetValue(), args[0])
                 : call(get(self, g_field.odataset), TS_MSG("FieldGet"), get(self, g_field.nIndex), args[0]);
    put(self, g_field.value, v);
    return v;
}

Item setValue(const Item& self, Args args) {
    Item v;
    if (eventAssigned(self, onSetValue())) {
        v = call(self, onSetValue(), args[0], args[1]);
    } else {
        Item value = args[0];
        if (get(self, g_field.lSetNullIfEmpty).asBool() && isEmpty(value)) value = Item();
        v = call(get(self, g_field.odataset), TS_MSG("FieldPut"), get(self, g_field.nIndex), value, args[1]);
    }
    put(self, g_field.value, v);
    return v;
}

Item setGetFValue(const Item& self, Args args) {
    if (!args[0].isNil()) put(self, g_field.value, args[0]);
    return get(self, g_field.value);
}

Item load(const Item& self, Args) {
    call(self, TS_MSG("_lModified"), Item());
    return call(self, TS_MSG("Value"));
}

Item blank(const Item& self, Args) {
    call(self, TS_MSG("_lModified"), Item());
    return get(self, g_field.defValue);
}

// The value in the engine's record buffer: as loaded at Edit, or the blank
// value while appending.
Item initValue(const Item& self, Args) {
    Item records = call(get(self, g_field.odataset), TS_MSG("oRecords"));
    Item buffer = call(records, TS_MSG("aRecord"));
    Item index = get(self, g_field.nIndex);
    int64_t i = index.asInt();
    if (!buffer.isArray() || i < 1 || size_t(i) > buffer.arr().size()) {
        ArgList a{buffer, index};
        errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
        return Item();
    }
    return buffer.arr()[size_t(i - 1)];
}

Item fieldGet(const Item& self, Args args) {
    return call(get(self, g_field.odataset), TS_MSG("FieldGet"), get(self, g_field.nIndex), args[0]);
}

Item fieldPut(const Item& self, Args args) {
    return call(get(self, g_field.odataset), TS_MSG("FieldPut"), get(self, g_field.nIndex), args[0], true);
}

Item varGet(const Item& self, Args) {
    logDebug({"TDatafield:Varget() deprecated, use Value", call(self, TS_MSG("Value"))});
    return Item();
}

Item varPut(const Item& self, Args args) {
    Item stored = call(self, TS_MSG("SetValue"), args[0]);
    logDebug({"TDatafield:Varput() deprecated, use Value := ?", stored});
    return Item();
}

// --- modified flag ----------------------------------------------------------------------------

// The kind == compares within: numbers, dates and timestamps together; == of
// two values of different kinds raises instead.
int comparedKind(const Item& v) noexcept {
    if (v.isNumeric()) return 1;
    if (v.isDateTime()) return 2;
    return int(v.type()) + 3;
}

// A value of another type than the buffered one is a change; comparing the
// two with == would raise after the engine has taken the value.
Item hasChanged(const Item& self, Args args) {
    Item initial = call(self, TS_MSG("InitValue"));
    const Item& value = args[0].deref();
    if (!initial.isNil() && !value.isNil() && comparedKind(initial) != comparedKind(value)) return Item::logical(true);
    return Item::logical(!ops::exactEqual(initial, value).asBool());
}

Item getModified(const Item& self, Args) {
    Item explicitFlag = get(self, g_field.lModified);
    if (!explicitFlag.isNil()) return explicitFlag;
    // Values that cannot be compared, or no buffer to compare with, count as modified.
    return guarded([&] { return call(self, TS_MSG("HasChanged"), call(self, TS_MSG("Value"))); },
                   [](Item) { return Item::logical(true); });
}

Item setModified(const Item& self, Args args) {
    put(self, g_field.lModified, args[0]);
    return args[0];
}

// --- type and length -------------------------------------------------------------------------

Item setLen(const Item& self, Args args) {
    if (isEmpty(args[0]) && call(self, TS_MSG("BasicType")).str() == "N")
        call(get(self, g_field.odataset), TS_MSG("NewError"),
             Item::string("Invalid Tdata_field [" + get(self, g_field.cName).toStdString() + "] length"));
    put(self, g_field.nLen, args[0]);
    return args[0];
}

Item basicType(const Item& self, Args) {
    Item c = get(self, g_field.cType);
    if (isEmpty(c)) {
        Item ds = get(self, g_field.odataset);
        Item source = ds.isObject() ? call(ds, TS_MSG("odata_source")) : Item();
        if (source.isObject() && call(source, TS_MSG("IsKindOf"), "TAdsdata_source").asBool()) c = Item("N");
    }
    std::string_view t = c.str();
    for (const char* n : {"INTEGER", "SHORT", "CURDOUBLE", "SHORTINT", "DOUBLE", "AUTOINCREMENT", "AUTOINC"})
        if (c.isString() && t == n) return Item("N");
    if (c.isString() && (t == "TIME" || t == "TIMESTAMP")) return Item("C");
    if (c.isString() && (t == "BINARY" || t == "IMAGE" || t == "RAW" || ops::equal(c, "B").asBool()))
        return Item("M");
    return c;
}

Item valType(const Item& self, Args) {
    Item v = call(self, TS_MSG("Value"));
    if (v.isNil()) return call(self, TS_MSG("BasicType"));
    return Item::string(std::string(1, v.typeLetter()));
}

Class* buildZDataField() {
    ClassBuilder b("ZDataField", {"TComponent"});
    b.property("Value").getter("GetValue").setter("SetValue");
    b.property("Buffer").getter("GetValue").setter("SetValue");
    b.property("lModified").valueClass("L").getter("GetModified").setter("SetModified");
    b.property("DefValue");
    b.property("odataset").valueClass("Tdataset");
    for (const char* name : {"cName", "cDisplayName", "cFullname", "cDbfName", "cType"})
        b.property(name, "").valueClass("C");
    b.property("nSQLType", "");
    b.property("nLen", 10).valueClass("N").setter("SetLen");
    for (const char* name : {"nSQLLen", "nDec", "nSQLDec", "nIndex"}) b.property(name, 0).valueClass("N");
    b.property("lAllowsNull", true).valueClass("L");
    b.property("lEditable", true).valueClass("L");
    b.property("lAutoInc", false).valueClass("L");
    b.property("lPrimaryKey", false).valueClass("L");
    b.property("lSetNullIfEmpty", false).valueClass("L");
    b.property("cTable", "").valueClass("C");
    b.data("bGetValue");
    b.event("OnGetValue");
    b.event("OnSetValue");

    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Free", &freeField);
    b.method("Load", &load);
    b.method("Blank", &blank);
    b.method("InitValue", &initValue);
    b.method("VarGet", &varGet);
    b.method("VarPut", &varPut);
    b.method("FieldGet", &fieldGet);
    b.method("FieldPut", &fieldPut);
    b.method("SetValue", &setValue);
    b.method("GetValue", &getValue);
    b.method("SetGetFValue", &setGetFValue);
    b.method("BasicType", &basicType);
    b.method("ValType", &valType);
    b.method("HasChanged", &hasChanged);
    b.method("SetModified", &setModified, kScopeProtected);
    b.method("GetModified", &getModified, kScopeProtected);
    b.method("SetLen", &setLen, kScopeProtected);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_field = FieldSlots{at("FValue"), at("FlModified"), at("FDefValue"), at("Fodataset"),    at("FcName"),
                         at("FcType"), at("FnLen"),      at("FnIndex"),   at("FlSetNullIfEmpty")};
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZDATAFIELD, buildZDataField);

}  // namespace ts
