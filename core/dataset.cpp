// ZDataSet: the abstract dataset. This file holds the class declaration, its
// lifecycle (create, destroy, binding to a data source, open, close), error
// reporting and change notification; navigation, field access, the state
// stack and the editing cycle live in the dataset_*.cpp files beside it.
//
// The dataset decides and the engine (oRecords) stores and moves: every
// record operation is a message to the engine, while the dataset keeps the
// edit state, raises the events, reports errors and owns the field objects
// and their word list.
#include <string>

#include "cgi/cgi_shell.h"
#include "core/include/storage_contract.h"
#include "dataset_members.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/ops.h"

namespace ts {

namespace dataset {

// Implements the dataset's lifecycle: creation, destruction, binding to a data source, opening,
// closing, field creation, error reporting and change notification, plus helpers the other dataset
// files call. The class is built once by buildZDataSet, which also fills g_slot with the slot
// index of every member the code reads, so no method may run before that build. A data source
// hands over the engine (oRecords), and Open then asks the engine to open, builds one field object
// per column and loads the first record. Create, Open, Close and Destroy coordinate through the
// lOpen flag, and errors flow through NewError to the data source or to the dataset's own alert,
// log or error block.
Slots g_slot;

// Detaches the dataset from its current source and attaches the given one; ownEngine true keeps
// the current engine and open state. args[1] defaults to true, so a DBF-kind source is refused
// unless the caller passes false there.
Item bindDataSource(const Item& self, Args args, bool ownEngine) {
    const Item& source = args[0];
    if (!source.isNil() && args.logical(1, true) &&
        call(source, TS_MSG("IsKindOf"), "TDbfDataSource").asBool())
        raiseError("TESMAR:SetDataSource", "Incorrect data_source type, should NOT be KindOf('TDbfDataSource') ");

    // A dataset with an engine of its own stays open over it: closing the
    // dataset would empty the engine.
    bool wasOpen = flag(self, g_slot.lOpen);
    // Setting lOpen false goes through setOpen and so Close, which returns at once on a closed
    // dataset.
    if (!ownEngine) call(self, TS_MSG("_lOpen"), false);
    Item old = member(self, g_slot.oDataSource);
    if (!old.isNil()) {
        // The old source is told to forget this dataset before the slot is cleared, so it never
        // keeps a reference to a dataset bound elsewhere.
        call(old, TS_MSG("Deldataset"), self, false);
        setMember(self, g_slot.oDataSource, Item());
    }
    if (!source.isNil()) {
        setMember(self, g_slot.oDataSource, source);
        // The process name is taken from the source and stored upper-cased.
        call(self, TS_MSG("_cProcess"), callFunction("UPPER", {call(source, TS_MSG("cProcess"))}));
        call(source, TS_MSG("Adddataset"), self);
        if (!ownEngine) {
            // The engine of the previous source is dropped, not destroyed: it
            // may still serve whoever else holds it.
            setMember(self, g_slot.oRecords,
                      call(source, TS_MSG("GetRecords"), self, member(self, g_slot.lIsTable)));
            // The dataset reopens only if it was open before the switch, now over the new source's
            // engine.
            if (wasOpen) call(self, TS_MSG("_lOpen"), true);
        }
    }
    // Always NIL; failures surface through raiseError or the calls made.
    return Item();
}

}  // namespace dataset

namespace {

using namespace dataset;

// --- construction and destruction ----------------------------------------------------

Item create(const Item& self, Args args) {
    // An Open asked for while the object was not created yet is carried out at
    // the end. It is taken aside first: binding the data source below would
    // otherwise try to close a dataset that never opened, over no engine.
    bool pendingOpen = flag(self, g_slot.lOpen);
    // With lOpen false, binding the data source below closes nothing, and Open is replayed only at
    // the end.
    setMember(self, g_slot.lOpen, false);
    // The parent class's Create runs before any member below is set.
    callSuper(self, "Create", {args[0]});
    if (!args[1].isNil()) call(self, TS_MSG("_odata_source"), args[1]);
    if (!args[2].isNil()) call(self, TS_MSG("_cName"), args[2]);
    if (!args[3].isNil()) call(self, TS_MSG("_cProcess"), args[3]);
    // Every dataset starts with a fresh word list, even one whose Create received no name.
    renewWordList(self);
    if (pendingOpen) call(self, TS_MSG("Open"));
    // OnCreate fires after any pending Open, so its handler sees an open dataset when one was
    // asked for.
    call(self, TS_MSG("OnCreate"));
    Item parent = member(self, g_slot.oParent);
    if (!parent.isNil()) call(parent, TS_MSG("InsertComponent"), self);
    return self;
}

// Tears the dataset down; args[0] (default false) also destroys the engine and unbinds the data
// source.
Item destroy(const Item& self, Args args) {
    bool release = args.logical(0, false);
    // Closing comes first, while the field objects and engine the close touches still exist.
    call(self, TS_MSG("Close"));
    call(self, TS_MSG("DelTempControls"));
    freeFields(self);
    int64_t h = member(self, g_slot.hFieldsList).asInt();
    if (h != 0) {
        WordList::release(h);
        // The handle is zeroed so wordList() returns nullptr from now on.
        setMember(self, g_slot.hFieldsList, Item::integer(0));
    }
    if (release) {
        Item records = engine(self);
        if (!records.isNil()) call(records, TS_MSG("Destroy"), release);
        setMember(self, g_slot.oRecords, Item());
        // Unbinding through the setter makes the source drop this dataset too.
        call(self, TS_MSG("_odata_source"), Item());
    }
    Item parent = member(self, g_slot.oParent);
    if (!parent.isNil()) call(parent, TS_MSG("RemoveComponent"), self);
    setMember(self, g_slot.oDBBrowse, Item());
    // The release flag is passed on to the parent class's Destroy.
    return callSuper(self, "Destroy", {Item::logical(release)});
}

// --- binding and naming ---------------------------------------------------------------

// The class code of every dataset calls the backing member of odata_source
// FoDataSource; reading the property gives it.
Item getDataSource(const Item& self, Args) { return member(self, g_slot.oDataSource); }

// Binding through the property replaces the engine with the new source's one.
Item setDataSource(const Item& self, Args args) { return bindDataSource(self, args, false); }

// Renaming an already named dataset closes it and discards its fields, since they described the
// old table; naming it for the first time (stored name empty) or with an equal name only stores
// the value.
Item setName(const Item& self, Args args) {
    const Item& name = args[0];
    Item stored = member(self, g_slot.cName);
    if (!isEmpty(stored) && ops::notEqual(name, stored).asBool()) {
        call(self, TS_MSG("Close"));
        freeFields(self);
        // A word list is rebuilt only when one exists, so the name-to-position map starts empty
        // for the new fields.
        if (member(self, g_slot.hFieldsList).asInt() != 0) renewWordList(self);
    }
    setMember(self, g_slot.cName, name);
    return name;
}

// The flag changes only while a data source is bound, and then the data is refreshed to show it;
// with no source the call returns the old value unchanged.
Item setUtfToAnsi(const Item& self, Args args) {
    if (!member(self, g_slot.oDataSource).isNil()) {
        setMember(self, g_slot.lUtfToAnsi, args[0]);
        call(self, TS_MSG("Refresh"));
    }
    return member(self, g_slot.lUtfToAnsi);
}

// Setting the property opens or closes the dataset; the requested value is returned even if Open
// or Close fails.
Item setOpen(const Item& self, Args args) {
    if (args[0].asBool())
        call(self, TS_MSG("Open"));
    else
        call(self, TS_MSG("Close"));
    return args[0];
}

// --- opening and closing --------------------------------------------------------------

Item fieldInfoItem(const Item& row, size_t i) {
    // Reads entry i (0-based) of a field-info row; a non-array row or an index past its end gives
    // NIL, so short rows leave later setters with NIL.
    return row.isArray() && i < row.arr().size() ? row.arr()[i] : Item();
}

// One field object per column of the engine, described by its field-info row.
void createFields(const Item& self, const Item& records) {
    // Columns are numbered from 1 to FieldCount; zero columns creates no fields but still creates
    // an empty record.
    int64_t n = call(records, TS_MSG("FieldCount")).asInt();
    for (int64_t i = 1; i <= n; ++i) {
        Item info = call(records, TS_MSG("FieldInfo"), Item::integer(i));
        Item field = call(self, TS_MSG("AddField"), fieldInfoItem(info, kInfoName));
        Item name = call(field, TS_MSG("cName"));
        call(field, TS_MSG("_cDisplayName"), name);
        // The DBF-style name is the column name passed through STRPATTERN with that set of
        // punctuation characters.
        call(field, TS_MSG("_cDbfName"), callFunction("STRPATTERN", {name, " :,.$!%&?*-:;{}", false}));
        // cType goes before nLen: the length setter reads the type.
        static const char* const kSetters[] = {"_nSQLType", "_cType",  "_nSQLLen",    "_nLen",
                                               "_nSQLDec",  "_nDec",   "_lAllowsNull", "_lEditable",
                                               "_DefValue", "_lAutoInc", "_lPrimaryKey", "_cTable"};
        // Info entry k feeds setter k - 1, so the table starts at the info index after the name;
        // the order of kSetters is the order the setters run.
        for (size_t k = kInfoSQLType; k < kFieldInfoSize; ++k)
            send(field, kSetters[k - 1], {fieldInfoItem(info, k)});
        Item table = call(field, TS_MSG("cTable"));
        // A column with table "ORDERS" and name "ID" gets full name "ORDERS.ID"; with an empty
        // table it is just "ID".
        Item full = isEmpty(table) ? name : ops::add(ops::add(table, "."), name);
        call(field, TS_MSG("_cFullname"), full);
    }
    // The engine's record buffer is sized to the column count once every field exists.
    call(records, TS_MSG("CreateRecord"), Item::integer(n));
}

// Opens the dataset, returning logical true on success; args[0] (default true) says whether OnOpen
// and OnPostOpen fire.
Item open(const Item& self, Args args) {
    if (!flag(self, g_slot.lCreated)) {
        // Before creation this only records the request; create() reads lOpen back and runs Open
        // then.
        setMember(self, g_slot.lOpen, true);
        return Item::logical(true);
    }
    Item source = member(self, g_slot.oDataSource);
    if (isEmpty(source)) {
        newError(self, "No data_source, impossible to continue");
        return Item::logical(false);
    }
    if (flag(self, g_slot.lOpen)) {
        newError(self, ops::add("Tdataset ", messageText(32875)));
        // Opening an open dataset reports an error but still answers true, since the dataset is
        // open.
        return Item::logical(true);
    }
    // Connect is tried only when the source is not connected yet.
    if (!call(source, TS_MSG("lConnected")).asBool() && !call(source, TS_MSG("Connect")).asBool()) {
        newError(self, "No connection with data_source");
        return Item::logical(false);
    }
    bool events = args.logical(0, true);
    // A vetoed OnOpen stops the open before the engine is touched.
    if (events && vetoed(call(self, TS_MSG("OnOpen")))) return Item::logical(false);
    Item records = engine(self);
    if (!call(records, TS_MSG("Open")).asBool()) return Item::logical(false);
    call(source, TS_MSG("OnOpened"), self);
    Item fields = member(self, g_slot.aFields);
    // Fields are built only when none exist; Close keeps them, so a reopen reuses the same field
    // objects and their linked controls.
    if (!fields.isArray() || fields.arr().size() == 0) createFields(self, records);
    // lOpen is set before the controls and browse are told, so they see an open dataset.
    setMember(self, g_slot.lOpen, true);
    tellControls(self, TS_MSG("SetFieldObject"));
    Item browse = member(self, g_slot.oDBBrowse);
    if (!isEmpty(browse)) call(browse, TS_MSG("_odataset"), self);
    // The cursor goes to the first record without events, then Load copies that record into the
    // fields.
    call(self, TS_MSG("GoTop"), false);
    call(self, TS_MSG("Load"));
    if (events) call(self, TS_MSG("OnPostOpen"));
    return Item::logical(true);
}

// Closing a closed dataset succeeds with nothing done; args[0] (default true) enables OnClose and
// OnPostClose.
Item close(const Item& self, Args args) {
    if (!flag(self, g_slot.lOpen)) return Item::logical(true);
    bool events = args.logical(0, true);
    if (events && vetoed(call(self, TS_MSG("OnClose")))) return Item::logical(false);
    // The flag drops before controls reset their field links, so nothing reads through a closing
    // engine.
    setMember(self, g_slot.lOpen, false);
    tellControls(self, TS_MSG("Resetdata_field"));
    Item browse = member(self, g_slot.oDBBrowse);
    if (!browse.isNil()) {
        for (const Item& col : itemsOf(call(browse, TS_MSG("aCols"))))
            if (!col.isNil()) call(col, TS_MSG("Resetdata_field"));
        // The browse's saved filter is cleared with its columns.
        call(browse, TS_MSG("_cOrgFilter"), Item());
    }
    call(engine(self), TS_MSG("Close"));
    if (events) call(self, TS_MSG("OnPostClose"));
    // Read again because the OnPostClose handler may have changed the browse.
    browse = member(self, g_slot.oDBBrowse);
    if (!browse.isNil()) call(browse, TS_MSG("Refresh"), true);
    return Item::logical(true);
}

// Appends a field object at the next 1-based position: with 3 fields the new one is number 4, and
// the word list maps its name to 4.
Item addField(const Item& self, Args args) {
    const Item& name = args[0];
    Item fields = member(self, g_slot.aFields);
    int64_t n = fields.isArray() ? int64_t(fields.arr().size()) + 1 : 1;
    if (WordList* words = wordList(self); words && name.isString()) words->add(name.str(), int32_t(n));
    // The clash warning is only logged under a debugger; the field is still created.
    if (!isEmpty(name) && name.isString() && hasMessage(self, name.str()) &&
        callFunction("ISDEBUGGERPRESENT", {}).asBool())
        logDebug({ops::add(ops::add("TESMAR: Warning! TDataset:Field value: ", name), " conflicts with a TDataset member.")});
    // The field object is made by the TDATA_FIELD class, given the dataset, its position and its
    // name.
    Item field = call(callFunction("TDATA_FIELD", {}), TS_MSG("Create"), self, Item::integer(n), name);
    // aFields is created here when it is not an array yet.
    if (!fields.isArray()) {
        fields = Array::make();
        setMember(self, g_slot.aFields, fields);
    }
    fields.arr().push(field);
    return field;
}

// Whether browsing is possible is up to the engine.
Item canBrowse(const Item& self, Args) { return call(engine(self), TS_MSG("CanBrowse")); }

// --- errors ---------------------------------------------------------------------------

Item newErrorMethod(const Item& self, Args args) {
    Item text = args[0];
    Item code = args[1];
    Item source = member(self, g_slot.oDataSource);
    if (!source.isNil()) {
        // The data source records, shows or raises the error, and may change
        // both values (a NIL code comes back as 0).
        RefCell* textCell = new RefCell();
        // Both values go to the source by reference, and the possibly changed values are read back
        // from the cells after the call.
        Item textRef = Item::ref(textCell);
        textCell->value = text;
        RefCell* codeCell = new RefCell();
        Item codeRef = Item::ref(codeCell);
        codeCell->value = code;
        call(source, TS_MSG("NewError"), textRef, codeRef, self);
        text = textCell->value;
        code = codeCell->value;
    } else {
        if (flag(self, g_slot.lDisplayErrors))
            callFunction("MSGALERT", {text, "Tesmar: DataControls error"});
        else
            logDebug({text});
        // With lAbortOnErrors the text and code become an error object passed to the current error
        // block, which may not return.
        if (flag(self, g_slot.lAbortOnErrors)) {
            Item err = errorNew();
            send(err, "_SubSystem", {"TESMAR"});
            if (!isEmpty(code)) send(err, "_SubCode", {code});
            send(err, "_Severity", {Item::integer(ES_ERROR)});
            send(err, "_Description", {text});
            evalBlock(errorBlock(), {err});
        }
    }
    setMember(self, g_slot.cLastError, text);
    // A NIL code is stored as 0, so nLastError is always numeric.
    setMember(self, g_slot.nLastError, code.isNil() ? Item::integer(0) : code);
    return Item();
}

// Resets the last error to an empty text and code 0, the values errorSinceEditBegan treats as "no
// error".
Item delError(const Item& self, Args) {
    setMember(self, g_slot.cLastError, "");
    setMember(self, g_slot.nLastError, Item::integer(0));
    return Item();
}

// --- change notification --------------------------------------------------------------

bool browseHasWindow(const Item& browse) {
    // A browse counts only once it has a window handle; drawing before that would have nothing to
    // paint.
    return !browse.isNil() && !isEmpty(call(browse, TS_MSG("Handle")));
}

// Tells OnPreChange about a coming change, args[0] the kind and args[1] the record, then redraws
// the browse's current line; nothing happens while lUpdLinked is false.
Item changePos(const Item& self, Args args) {
    if (!flag(self, g_slot.lUpdLinked)) return Item();
    call(self, TS_MSG("OnPreChange"), args[0], args[1]);
    Item browse = member(self, g_slot.oDBBrowse);
    if (browseHasWindow(browse)) call(browse, TS_MSG("DrawLine"));
    return Item();
}

Item updateControls(const Item& self, Args args) {
    const Item& operation = args[0];
    // A NIL operation is a general refresh and is sent even when lUpdLinked is false.
    if (operation.isNil()) {
        tellControls(self, TS_MSG("Refresh"), Item(), Item::integer(kChangeGeneral));
        Item browse = member(self, g_slot.oDBBrowse);
        if (browseHasWindow(browse)) call(browse, TS_MSG("DsNavigate"), Item::integer(kChangeGeneral));
        return Item();
    }
    if (!flag(self, g_slot.lUpdLinked)) return Item();
    // OnPostChange, the controls and the browse all get the same operation and two record
    // arguments.
    call(self, TS_MSG("OnPostChange"), operation, args[1], args[2]);
    tellControls(self, TS_MSG("Refresh"), Item(), operation, args[1], args[2]);
    Item browse = member(self, g_slot.oDBBrowse);
    if (browseHasWindow(browse)) call(browse, TS_MSG("DsNavigate"), operation, args[1], args[2]);
    return Item();
}

// --- the class --------------------------------------------------------------------------

Item pairs(std::initializer_list<std::pair<const char*, int>> list) {
    // Builds the enumeration array for a property: each label becomes a {label, value} pair.
    Item a = Array::make();
    for (const auto& [label, value] : list) a.arr().push(Array::of({label, value}));
    return a;
}

// Declares the class and then resolves every slot index into g_slot; the Slots initializer must
// list them in the order the Slots type declares.
Class* buildZDataSet() {
    ClassBuilder b("ZDataSet", {"TComponent"});
    b.property("cName", "", kScopeExported).valueClass("C").setter("SetName");
    b.data("FoDataSource");
    b.property("odata_source").valueClass("TDataSource").getter(&getDataSource).setter("SetDataSource");
    b.property("cProcess", "").valueClass("C");
    b.property("nCursorLocation", 3)
        .valueClass("N")
        .enumeration(pairs({{"adUseClient", 3}, {"adUseServer", 2}, {"adUseNone", 1}}));
    b.property("nCursorType", 3)
        .valueClass("N")
        .enumeration(pairs({{"adOpenForwardOnly", 0}, {"adOpenKeySet", 1}, {"adOpenDynamic", 2}, {"adOpenStatic", 3}}));
    // Lock type 1 (adLockReadOnly) makes IsReadOnly answer true.
    b.property("nLockType", -1)
        .valueClass("N")
        .enumeration(pairs({{"adLockBatchOptimistic", 4}, {"adLockOptimistic", 3}, {"adLockPessimistic", 2},
                            {"adLockReadOnly", 1}, {"adLockUnspecified", -1}}));
    b.property("nMaxRecords", 0).valueClass("N");
    b.property("lDisplayErrors", true).valueClass("L");
    // Setting lOpen opens or closes; create() and open() write the slot directly to skip that.
    b.property("lOpen", false).valueClass("L").setter(&setOpen);
    b.property("aFields", Array::make(), kScopeExported).valueClass("A");
    b.property("aUserFields", Array::make(), kScopeExported).valueClass("A").setter("SetUserFields");
    b.property("lUtfToAnsi", Item(), kScopeExported).valueClass("L").setter("SetUtfToAnsi");
    b.property("lAbortOnErrors", false, kScopeProtected).valueClass("L");

    b.data("oRecords");
    b.data("aLinkedControls", Array::make());
    b.data("cLastError", "");
    b.data("nLastError", 0);
    b.data("lReadOnly", false);
    b.data("lUpdLinked", true);
    b.data("lFast", false);
    b.data("lOnUpdate", false);
    b.data("oDBBrowse");
    b.data("aSQLParams", Array::make());
    b.data("aState", Array::make(), kScopeProtected);
    b.data("lIsTable", false, kScopeProtected);
    b.data("nEditRecord", 0);
    // Holds a WordList handle; 0 means none.
    b.data("hFieldsList", 0);

    for (const char* e : {"OnCreate", "OnPreDelete", "OnPostDelete", "OnPreSave", "OnPostSave", "OnPreChange",
                          "OnPostChange", "OnOpen", "OnPostOpen", "OnClose", "OnPostClose", "OnAddNew", "OnEdit",
                          "OnUpdate", "OnCancel", "OnRecordLoad"})
        b.event(e);

    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    b.method("SetDataSource", &setDataSource, kScopeProtected);
    b.method("SetName", &setName, kScopeProtected);
    b.method("SetUtfToAnsi", &setUtfToAnsi);
    b.method("Open", &open);
    b.method("Close", &close);
    b.method("AddField", &addField);
    b.method("CanBrowse", &canBrowse);
    b.method("NewError", &newErrorMethod);
    b.method("DelError", &delError);
    b.method("ChangePos", &changePos, kScopeProtected);
    b.method("UpdateControls", &updateControls);
    // The other dataset files register their methods here, on the same builder.
    declareEditing(b);
    declareNavigation(b);
    declareFieldAccess(b);
    declareState(b);
    // Raised by the DBF dataset only.
    b.event("OnPreAppend", kScopeExported);
    b.event("OnPostAppend", kScopeExported);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    // Properties are reached through their F-prefixed backing slots; lCreated and oParent are not
    // declared here and are looked up among inherited slots.
    g_slot = Slots{at("FcName"), at("FoDataSource"), at("FnCursorType"), at("FnLockType"),
                   at("FlDisplayErrors"), at("FlOpen"), at("FaFields"), at("FaUserFields"), at("FlUtfToAnsi"),
                   at("FlAbortOnErrors"), at("oRecords"), at("aLinkedControls"), at("cLastError"),
                   at("nLastError"), at("lReadOnly"), at("lUpdLinked"), at("lFast"), at("lOnUpdate"),
                   at("oDBBrowse"), at("aSQLParams"), at("aState"), at("lIsTable"), at("nEditRecord"),
                   at("hFieldsList"), at("lCreated"), at("oParent")};
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZDATASET, buildZDataSet);

// --- helpers shared by the dataset's files ------------------------------------------------

namespace dataset {

// Looks up a message text by number through LT.
Item messageText(int id) { return callFunction("LT", {Item::integer(id)}); }

// Goes through the NewError message, so a subclass's override handles it.
void newError(const Item& self, Item text, Item code) { call(self, TS_MSG("NewError"), std::move(text), std::move(code)); }

// Raises at once with error severity; launchError does not hand a value back.
void raiseError(std::string_view subSystem, std::string_view description, std::string_view operation) {
    ErrorInfo e;
    e.subSystem = std::string(subSystem);
    e.severity = ES_ERROR;
    e.description = std::string(description);
    e.operation = std::string(operation);
    launchError(makeError(e));
}

WordList* wordList(const Item& self) {
    // Reads the slot straight from the object; a handle of 0 gives nullptr.
    int64_t h = self.obj().slot(g_slot.hFieldsList).asInt();
    return h ? WordList::fromHandle(h) : nullptr;
}

void renewWordList(const Item& self) {
    int64_t h = member(self, g_slot.hFieldsList).asInt();
    // The old list is released before a new one is created, so each dataset holds at most one.
    if (h != 0) WordList::release(h);
    setMember(self, g_slot.hFieldsList, Item::integer(WordList::create()));
}

void freeFields(const Item& self) {
    // Frees every object in both field arrays and leaves each slot an empty array; non-object
    // entries are skipped.
    for (uint32_t slot : {g_slot.aFields, g_slot.aUserFields}) {
        for (const Item& f : itemsOf(member(self, slot)))
            if (f.isObject()) call(f, TS_MSG("Free"));
        setMember(self, slot, Array::make());
    }
}

// Returns field n, counted from 1, from aFields.
Item fieldAt(const Item& self, const Item& n) {
    Item fields = member(self, g_slot.aFields);
    size_t size = fields.isArray() ? fields.arr().size() : 0;
    if (!n.isNumeric()) {
        ArgList a{fields, n};
        // A non-numeric index gives whatever errorSubst returns as the substitute value.
        return errorSubst(EG_ARG, 1068, genCodeText(EG_ARRACCESS), a);
    }
    int64_t i = n.asInt();
    // With 3 fields, n = 0 or n = 4 raises a bound error and yields NIL.
    if (i < 1 || size_t(i) > size) {
        ArgList a{fields, n};
        errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
        return Item();
    }
    return fields.arr()[size_t(i - 1)];
}

// Marks the application busy for as long as the scope lives; with no application object it does
// nothing.
BusyScope::BusyScope() {
    if (Item* app = Application(); app && app->isObject()) send(*app, "_lBusy", {true});
}

BusyScope::~BusyScope() {
    // Also reached while an error unwinds the search: nothing may escape here.
    try {
        if (Item* app = Application(); app && app->isObject()) send(*app, "_lBusy", {false});
    } catch (...) {
    }
}

}  // namespace dataset

}  // namespace ts
