// ZDataSet: field values and descriptions, user variables and calculated
// fields, and fields reached as if they were members of the dataset
// (ds:NAME, ds:NAME := x, and the DF_ messages into the "moredata" column).
//
// Every name goes through the word list: column k maps to k, user field k to
// -k. A dynamic field message walks the bytes of the message's own symbol
// name, so reaching a field by name allocates nothing.
#include "cgi/cgi_shell.h"
#include "core/include/storage_contract.h"
#include "dataset_members.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/ops.h"

namespace ts::dataset {

namespace {

int32_t lookup(const Item& self, std::string_view name) {
    WordList* words = wordList(self);
    return words ? words->search(name) : 0;
}

int32_t lookupItem(const Item& self, const Item& name) { return name.isString() ? lookup(self, name.str()) : 0; }

size_t sizeOf(const Item& array) { return array.isArray() ? array.arr().size() : 0; }

// --- writing values -------------------------------------------------------------------------

Item fieldPut(const Item& self, Args args) {
    const Item& position = args[0];
    Item value = args[1];
    if (member(self, g_slot.nEditRecord).asInt() == kEditNone)
        raiseError("TESMAR:FieldPut()", "Not in Edit or AddNew mode. FieldPut() not allowed");
    Item fields = member(self, g_slot.aFields);
    int64_t n = position.isNumeric() ? position.asInt() : 0;
    if (n < 1 || size_t(n) > sizeOf(fields)) {
        raiseError("TESMAR:FieldPut()", "Parameter <nField> out of range: " + toString(position));
        return Item();  // a put outside the fields reaches neither the engine nor the field list
    }
    value = call(engine(self), TS_MSG("FieldPut"), position, value);
    Item field = fields.arr()[size_t(n - 1)];
    Item modified = member(self, g_slot.nEditRecord).asInt() == kEditAppend
                        ? Item::logical(true)
                        : call(field, TS_MSG("HasChanged"), value);
    call(field, TS_MSG("_lModified"), modified);
    if (!flag(self, g_slot.lFast) && !flag(self, g_slot.lOnUpdate) && !args.logical(2, false))
        call(self, TS_MSG("UpdDataControlValue"), position, value);
    return value;
}

Item varGet(const Item& self, Args args) { return call(self, TS_MSG("FieldGet"), args[0]); }

Item varPut(const Item& self, Args args) { return call(self, TS_MSG("FieldPut"), args[0], args[1]); }

// --- names and descriptions -------------------------------------------------------------------

Item fieldPos(const Item& self, Args args) { return Item::integer(std::max(lookupItem(self, args[0]), 0)); }

Item fieldExist(const Item& self, Args args) { return Item::logical(lookupItem(self, args[0]) > 0); }

Item fieldGetByName(const Item& self, Args args) {
    return call(self, TS_MSG("FieldGet"), Item::integer(std::max(lookupItem(self, args[0]), 0)));
}

Item fieldByName(const Item& self, int32_t k) {
    if (k == 0) return Item();
    Item list = member(self, k > 0 ? g_slot.aFields : g_slot.aUserFields);
    size_t i = size_t(k > 0 ? k : -k);
    return i <= sizeOf(list) ? list.arr()[i - 1] : Item();
}

Item oFieldByName(const Item& self, Args args) { return fieldByName(self, lookupItem(self, args[0])); }

Item fieldNames(const Item& self, Args) {
    Item names = Array::make();
    for (const Item& f : itemsOf(member(self, g_slot.aFields))) names.arr().push(call(f, TS_MSG("cName")));
    return names;
}

// FieldName(n), FieldType(n)...: the member of that name of aFields[n].
template <const char* Member>
Item describe(const Item& self, Args args) {
    static Symbol* const sym = Symbol::intern(Member);
    Item field = fieldAt(self, args[0]);
    return field.isObject() ? send(field, sym, Args()) : Item();
}

constexpr char kName[] = "cName";
constexpr char kDisplayName[] = "cDisplayName";
constexpr char kType[] = "cType";
constexpr char kSQLType[] = "nSQLType";
constexpr char kLen[] = "nLen";
constexpr char kDec[] = "nDec";

Item fieldCount(const Item& self, Args) { return Item::integer(int64_t(sizeOf(member(self, g_slot.aFields)))); }

// --- user variables and calculated fields ----------------------------------------------------

// Adds name to the word list as user field k and warns when a member of the
// dataset hides it.
void addUserName(const Item& self, const Item& name, int64_t k, const char* kind) {
    if (WordList* words = wordList(self); words && name.isString()) words->add(name.str(), int32_t(-k));
    if (name.isString() && hasMessage(self, name.str()))
        logDebug({Item::string("TESMAR: Warning! TDataset:" + std::string(kind) + " value: " + name.toStdString() +
                               " conflicts with a TDataset member.")});
}

Item newField(const Item& self, int64_t k, const Item& name) {
    return call(callFunction("TDATA_FIELD", {}), TS_MSG("Create"), self, Item::integer(k), name);
}

void appendUserField(const Item& self, const Item& field) {
    Item list = member(self, g_slot.aUserFields);
    if (!list.isArray()) {
        list = Array::make();
        setMember(self, g_slot.aUserFields, list);
    }
    list.arr().push(field);
}

// The handlers get the field as sender, so they hold no reference to it.
Item userVarGet(NativeBlock&, Args args) { return call(args[0], TS_MSG("SetGetFValue")); }
Item userVarSet(NativeBlock&, Args args) { return call(args[0], TS_MSG("SetGetFValue"), args[1]); }
Item senderItself(NativeBlock&, Args args) { return args[0]; }

// A calculated field without a codeblock (a user variable copied by Assign
// becomes one) has no value: read through the dataset it would give the
// column of the same position, which has nothing to do with it.
Item noCalculation(NativeBlock&, Args args) {
    std::string name = toString(call(args[0], TS_MSG("cName")));
    raiseError("TESMAR:" + name, "Calculated field " + name + " has no codeblock to compute its value");
    return Item();
}

Item addUserVar(const Item& self, Args args) {
    const Item& name = args[0];
    int64_t k = int64_t(sizeOf(member(self, g_slot.aUserFields))) + 1;
    addUserName(self, name, k, "UserVar");
    Item field = newField(self, k, name);
    static const Item* const getter = new Item(makeBlock(&userVarGet));  // kept for the process
    static const Item* const setter = new Item(makeBlock(&userVarSet));
    call(field, TS_MSG("_OnGetValue"), *getter);
    call(field, TS_MSG("_OnSetValue"), *setter);
    call(field, TS_MSG("SetGetFValue"), args[1]);
    appendUserField(self, field);
    return field;
}

// A control or browse column that names a field not found yet looks again.
void relinkByName(const Item& holder) {
    Item named = call(holder, TS_MSG("odata_field"));
    if (named.isString()) call(holder, TS_MSG("_odata_field"), named);
}

Item addCalcField(const Item& self, Args args) {
    const Item& name = args[0];
    const Item& block = args[1];
    int64_t k = int64_t(sizeOf(member(self, g_slot.aUserFields))) + 1;
    addUserName(self, name, k, "CalcField");
    Item field = newField(self, k, name);
    call(field, TS_MSG("_bGetValue"), block);
    static const Item* const missing = new Item(makeBlock(&noCalculation));  // kept for the process
    call(field, TS_MSG("_OnGetValue"), block.isBlock() ? block : *missing);
    static const Item* const readOnly = new Item(makeBlock(&senderItself));  // kept for the process
    call(field, TS_MSG("_OnSetValue"), *readOnly);
    appendUserField(self, field);
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls)))
        if (c.isObject()) relinkByName(c);
    Item browse = member(self, g_slot.oDBBrowse);
    if (!browse.isNil())
        for (const Item& col : itemsOf(call(browse, TS_MSG("aCols"))))
            if (col.isObject()) relinkByName(col);
    return field;
}

Item setUserFields(const Item& self, Args args) {
    const Item& fields = args[0];
    setMember(self, g_slot.aUserFields, fields);
    WordList* words = wordList(self);
    int64_t k = 0;
    for (const Item& f : itemsOf(fields)) {
        ++k;
        Item name = call(f, TS_MSG("cName"));
        if (words && name.isString()) words->add(name.str(), int32_t(-k));
    }
    return Item();
}

// --- the "moredata" column ---------------------------------------------------------------------

Item gesMoreData(const Item& self, Args args) {
    const Item& name = args[0];
    int32_t k = lookup(self, "moredata");
    if (k <= 0) {
        newError(self, Item::string("TDataset:!" + toString(name) +
                                    ": Field <MoreData> not found on Dataset. Impossible to continue."));
        return Item::logical(false);
    }
    const Item& value = args[1];
    Item text = call(self, TS_MSG("FieldGet"), Item::integer(k));
    Item h = callFunction("HB_JSONDECODE", {text});
    bool blank = !text.isString() || text.str().find_first_not_of(" \t\r\n") == std::string_view::npos;
    if (!h.isHash() && !blank && !value.isNil()) {
        // Writing would replace what the column holds, which is not an object.
        newError(self, Item::string("TDataset:!" + toString(name) +
                                    ": Field <MoreData> does not hold a JSON object. Impossible to continue."));
        return Item::logical(false);
    }
    if (isEmpty(h) || !h.isHash()) {
        h = Hash::make();
    } else {
        RefCell* cell = new RefCell();
        Item ref = Item::ref(cell);
        cell->value = h;
        callFunction("TS_HASHFIXDATETIME", {ref});
        h = cell->value;
    }
    Hash& hash = h.hsh();
    hash.autoAdd = Hash::kAutoAddAssign;
    hash.setCaseMatch(false);
    if (value.isNil()) {
        if (const Item* found = hash.get(name)) args.setRef(1, *found);
        return Item::logical(true);
    }
    hash.set(name, value);
    call(self, TS_MSG("FieldPut"), Item::integer(k), callFunction("HB_JSONENCODE", {h, true}));
    return Item::logical(true);
}

// --- fields as messages ------------------------------------------------------------------------

Item nameError(const Item& self, int subCode, std::string_view name, const Item& x) {
    ErrorInfo e;
    e.subSystem = "BASE";
    e.subCode = subCode;
    e.severity = ES_ERROR;
    e.description = "Message or field name not found";
    e.operation = className(self) + ":" + std::string(name);
    e.args = Array::of({x});
    launchError(makeError(e));
    return Item();
}

Item fieldMessage(const Item& self, Args args) {
    Symbol* sym = currentMessage();
    // Symbol names live for the process: the view stays valid throughout.
    std::string_view name = sym ? std::string_view(sym->name()) : std::string_view();
    const Item& x = args[0];
    bool assignment = !name.empty() && name[0] == '_';
    if (assignment) name.remove_prefix(1);
    // Symbol names are upper case.
    bool moreData = name.starts_with("DF_");
    if (moreData) name.remove_prefix(3);
    int32_t k = lookup(self, name);

    if (assignment) {
        if (k > 0) return call(self, TS_MSG("FieldPut"), Item::integer(k), x);
        if (k < 0) return call(fieldByName(self, k), TS_MSG("_Value"), x);
        if (moreData && !x.isNil() &&
            call(self, TS_MSG("GesMoreData"), Item::string(name), x).asBool())
            return x;
        return nameError(self, 1005, name, x);
    }

    if (k != 0) {
        int64_t how = x.isNil() ? 0 : x.isNumeric() ? x.asInt() : -1;
        if (x.isNumeric() && x.asDouble() != double(how)) how = -1;
        if (how == 3) return fieldByName(self, k);
        if (how < 0 || how > 2) return nameError(self, 1004, name, x);
        if (k > 0) return call(self, TS_MSG("FieldGet"), Item::integer(k), how == 1);
        return call(fieldByName(self, k), TS_MSG("Value"));
    }
    if (moreData) {
        RefCell* cell = new RefCell();
        Item ref = Item::ref(cell);
        if (call(self, TS_MSG("GesMoreData"), Item::string(name), ref).asBool()) return cell->value;
    }
    return nameError(self, 1004, name, x);
}

}  // namespace

void declareFieldAccess(ClassBuilder& b) {
    b.method("FieldPut", &fieldPut);
    b.method("VarGet", &varGet);
    b.method("VarPut", &varPut);
    b.method("FieldGetByName", &fieldGetByName);
    b.method("FieldPos", &fieldPos);
    b.method("FieldExist", &fieldExist);
    b.method("oFieldByName", &oFieldByName);
    b.method("FieldNames", &fieldNames);
    b.method("FieldName", &describe<kName>);
    b.method("FieldDisplayName", &describe<kDisplayName>);
    b.method("FieldType", &describe<kType>);
    b.method("FieldSQLType", &describe<kSQLType>);
    b.method("FieldLen", &describe<kLen>);
    b.method("FieldDec", &describe<kDec>);
    b.method("FieldCount", &fieldCount);
    b.method("FCount", &fieldCount);
    b.method("AddUserVar", &addUserVar);
    b.method("AddCalcField", &addCalcField);
    b.method("SetUserFields", &setUserFields);
    b.method("GesMoreData", &gesMoreData);
    b.onError(&fieldMessage);
}

}  // namespace ts::dataset
