// ZDbfDataSet: the dataset over one DBF table, opened in a work area of its
// own under an alias of its own. Where the abstract dataset asks a record
// engine, this one works the table itself: it moves the work area, reads
// fields from the record buffer and writes them back. Its engine (oRecords)
// is the plain record-engine base, which keeps the values of the current
// record as loaded so that the field objects can tell what changed.
//
// This file holds the class declaration, naming and binding, opening and
// closing, navigation and field access; dbf_editing.cpp holds the editing
// cycle, dbf_orders.cpp and dbf_maintenance.cpp the rest.
#include <string>
#include <vector>

#include "cgi/cgi_shell.h"
#include "dbf/dbf_dataset.h"
#include "rdd/area_table.h"
#include "rdd/dbf_fields.h"
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "rdd/table_info.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/ops.h"
#include "runtime/symbol.h"
#include "sources/dbf_data_source.h"

namespace ts::dbfds {

DbfSlots g_dbf;

namespace {

using dataset::call;
using dataset::g_slot;
using dataset::messageText;
using dataset::newError;
using dataset::vetoed;

std::string text(const Item& v) { return v.isString() ? v.toStdString() : std::string(); }

Item fileNameObject(const Item& self) { return member(self, g_dbf.oFileName); }

std::string tableFile(const Item& self) {
    Item o = fileNameObject(self);
    return o.isObject() ? text(call(o, TS_MSG("cFileName"))) : std::string();
}

// --- naming and binding ---------------------------------------------------------------------

Item create(const Item& self, Args args) {
    if (!args[2].isNil()) call(self, TS_MSG("_cName"), args[2]);
    setMember(self, g_slot.oRecords, call(callFunction("TRECORDS", {}), TS_MSG("Create"), self, true));
    return callSuper(self, "Create", {args[0], args[1], args[2], args[3]});
}

Item destroy(const Item& self, Args) {
    call(self, TS_MSG("Close"));
    return callSuper(self, "Destroy");
}

// SetName(cName): with a data source, the name becomes a file-name object
// with the source's data extension when it has none.
Item setName(const Item& self, Args args) {
    const Item& name = args[0];
    // Before Create, lOpen only records that an open was asked for.
    if (flag(self, g_slot.lOpen) && flag(self, g_slot.lCreated)) call(self, TS_MSG("Close"));
    Item source = member(self, g_slot.oDataSource);
    if (!isEmpty(name) && !source.isNil()) {
        setMember(self, g_slot.cName, name);
        Item file = call(callFunction("TFILENAME", {}), TS_MSG("New"), name);
        if (!call(file, TS_MSG("HasExtension")).asBool())
            call(file, TS_MSG("SetExtension"), call(source, TS_MSG("DefDataExtension")));
        setMember(self, g_dbf.oFileName, file);
        setMember(self, g_slot.cName, call(file, TS_MSG("cFileName")));
    } else {
        setMember(self, g_slot.cName, name);
        setMember(self, g_dbf.oFileName, Item());
    }
    return name;
}

Item setDataSource(const Item& self, Args args) {
    const Item& source = args[0];
    if (!source.isNil() && args.logical(1, true) && !call(source, TS_MSG("IsKindOf"), "TDbfDataSource").asBool())
        dataset::raiseError("TESMAR:SetDataSource", "Incorrect data_source type, should be KindOf('TDbfDataSource') ");
    bool wasOpen = flag(self, g_slot.lOpen);
    call(self, TS_MSG("_lOpen"), false);
    Item old = member(self, g_slot.oDataSource);
    if (!old.isNil()) {
        call(old, TS_MSG("Deldataset"), self, false);
        setMember(self, g_slot.oDataSource, Item());
    }
    if (!source.isNil()) {
        setMember(self, g_slot.oDataSource, source);
        Item name = member(self, g_slot.cName);
        if (!isEmpty(name)) call(self, TS_MSG("SetName"), callFunction("FILEFULLNAME", {name}));
        call(self, TS_MSG("_cProcess"), callFunction("UPPER", {call(source, TS_MSG("cProcess"))}));
        call(source, TS_MSG("Adddataset"), self);
        if (wasOpen) call(self, TS_MSG("_lOpen"), true);
    }
    return Item();
}

Item setPassword(const Item& self, Args args) {
    if (!args[0].isNil()) setMember(self, g_dbf.cPassword, args[0]);
    rdd::WorkArea* area = flag(self, g_slot.lOpen) ? workArea(self) : nullptr;
    return area ? rdd::dbInfo(*area, rdd::kDbiPassword, member(self, g_dbf.cPassword)) : Item();
}

Item forceAlias(const Item& self, Args args) {
    if (!flag(self, g_slot.lOpen)) setMember(self, g_dbf.cAlias, args[0]);
    return Item();
}

// The lReadOnly property shares the member the abstract dataset reads.
Item getReadOnly(const Item& self, Args) { return member(self, g_slot.lReadOnly); }

Item setReadOnly(const Item& self, Args args) {
    setMember(self, g_dbf.lReadOnly, args[0]);
    setMember(self, g_slot.lReadOnly, args[0]);
    return args[0];
}

// --- aliases ------------------------------------------------------------------------------------

// VALIDALIAS(cName, lWithNum): a free alias from a file name: its letters
// and underscores, upper-cased, at most ten; then "0", "1", ... "250" in place
// of its end while the candidate is taken.
std::string validAlias(std::string_view name, bool withNumber) {
    std::string base;
    for (char c : name) {
        char u = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
        if ((u >= 'A' && u <= 'Z') || u == '_') base += u;
    }
    base.resize(std::min<size_t>(base.size(), 10));
    std::string candidate = withNumber ? base.substr(0, 9) + "0" : base;
    for (int counter = withNumber ? 1 : 0; rdd::findAlias(candidate) > 0 && counter < 251; ++counter) {
        std::string suffix = std::to_string(counter);
        candidate = base.substr(0, 10 - suffix.size()) + suffix;
    }
    return candidate;
}

// --- opening and closing ------------------------------------------------------------------------

// A bare table name is placed in the data source's directory.
void placeFile(const Item& self, const Item& source) {
    Item file = fileNameObject(self);
    if (!file.isObject() || call(source, TS_MSG("lUseDictionary")).asBool() || call(file, TS_MSG("HasPath")).asBool())
        return;
    call(file, TS_MSG("SetPath"), dbfsource::tableDirectory(source));
}

// One field object per field of the table, described by its structure.
void createFields(const Item& self, rdd::WorkArea& area) {
    const Item alias = member(self, g_dbf.cAlias);
    const auto& fields = area.table().layout().fields;
    for (const auto& f : fields) {
        Item name = Item::string(f.name);
        Item field = call(self, TS_MSG("AddField"), name);
        call(field, TS_MSG("_cDisplayName"), name);
        call(field, TS_MSG("_cDbfName"), name);
        // cType goes before nLen: the length setter reads the type.
        call(field, TS_MSG("_cType"), Item::string(std::string(1, f.type)));
        call(field, TS_MSG("_nLen"), Item::integer(f.len));
        call(field, TS_MSG("_nDec"), Item::integer(f.dec));
        call(field, TS_MSG("_lAllowsNull"), false);
        call(field, TS_MSG("_lEditable"), true);
        call(field, TS_MSG("_lAutoInc"), false);
        call(field, TS_MSG("_lPrimaryKey"), false);
        call(field, TS_MSG("_DefValue"), callFunction("TS_GETDEFVALUE", {call(field, TS_MSG("BasicType"))}));
        call(field, TS_MSG("_cTable"), alias);
        call(field, TS_MSG("_cFullname"), ops::add(ops::add(alias, "->"), name));
    }
    call(dataset::engine(self), TS_MSG("CreateRecord"), Item::integer(int64_t(fields.size())));
    setMember(self, g_dbf.aRecordEdit, Array::make(fields.size()));
}

// Whether the field objects are those of the table: same names, in order.
bool describes(const Item& fields, rdd::WorkArea& area) {
    const auto& defs = area.table().layout().fields;
    if (fields.arr().size() != defs.size()) return false;
    for (size_t i = 0; i < defs.size(); ++i) {
        const Item& f = fields.arr()[i];
        if (!f.isObject() || !namesEqual(text(call(f, TS_MSG("cName"))), defs[i].name)) return false;
    }
    return true;
}

// Index files named without a directory are in the data source's.
Item indexFile(const Item& source, const Item& entry) {
    if (text(entry).find('/') != std::string::npos) return entry;
    return ops::add(ops::add(call(source, TS_MSG("cConnect")), "/"), entry);
}

// What the work area does not keep across a close: the index files, the
// sort orders, the relations and the controlling order.
void restoreOrders(const Item& self, const Item& source) {
    for (const Item& entry : itemsOf(member(self, g_dbf.aIdxFiles)))
        callFunction("ORDLISTADD", {indexFile(source, entry)});
    Item sortFile = member(self, g_dbf.cSortFile);
    if (!isEmpty(sortFile)) callFunction("ORDLISTADD", {sortFile});
    for (const Item& relation : itemsOf(member(self, g_dbf.aRelations))) {
        if (!relation.isArray() || relation.arr().size() < 2) continue;
        const Item& expr = relation.arr()[1];
        callFunction("DBSETRELATION",
                     {call(relation.arr()[0], TS_MSG("cAlias")), blockOf(text(expr)), expr});
    }
    if (!isEmpty(callFunction("ORDBAGNAME", {1}))) callFunction("ORDSETFOCUS", {1});
}

Item open(const Item& self, Args args) {
    if (!flag(self, g_slot.lCreated)) {
        setMember(self, g_slot.lOpen, true);
        return Item::logical(true);
    }
    Item source = member(self, g_slot.oDataSource);
    if (isEmpty(source)) {
        newError(self, "No data_source, imppossible to continue");
        return Item::logical(false);
    }
    if (isEmpty(member(self, g_slot.cName))) {
        newError(self, "Property cName not assigned, imppossible to continue");
        return Item::logical(false);
    }
    if (flag(self, g_slot.lOpen)) {
        newError(self, ops::add(ops::add(Item::string(tableFile(self)), " "), messageText(32875)));
        return Item::logical(true);
    }
    if (!call(source, TS_MSG("lConnected")).asBool() && !call(source, TS_MSG("Connect")).asBool()) {
        newError(self, "No connection with data_source");
        return Item::logical(false);
    }
    placeFile(self, source);
    bool events = args.logical(0, true);
    if (events && vetoed(call(self, TS_MSG("OnOpen")))) return Item::logical(false);
    std::string alias = text(member(self, g_dbf.cAlias));
    if (alias.empty() || rdd::findAlias(alias) > 0) {
        Item file = fileNameObject(self);
        std::string shortName = file.isObject() ? text(call(file, TS_MSG("ShortName"))) : std::string();
        alias = validAlias(shortName, flag(self, g_dbf.lAliasWithNum));
        setMember(self, g_dbf.cAlias, Item::string(alias));
    }
    call(source, TS_MSG("OnOpen"), self);

    rdd::UseOptions use;
    use.newArea = flag(self, g_dbf.lNew);
    use.driver = text(call(source, TS_MSG("cDriver")));
    use.file = tableFile(self);
    use.alias = alias;
    use.shared = flag(self, g_dbf.lShared);
    use.readOnly = flag(self, g_dbf.lReadOnly);
    // A failed open leaves the selection as it found it, also when the error
    // block carries the failure out of here.
    struct KeepSelection {
        int before = rdd::currentAreaNumber();
        bool opened = false;
        ~KeepSelection() {
            if (!opened) rdd::selectArea(before);
        }
    } selection;
    selection.opened = rdd::useArea(use);
    if (!selection.opened) {
        // A sharing conflict sets NetErr(); any other failure was raised
        // through the error block, and the open ends here when the block
        // returns.
        Item reason = messageText(flag(self, g_dbf.lShared) ? 32877 : 32878);
        newError(self, ops::add(ops::add(Item::string(use.file), " "), reason));
        return Item::logical(false);
    }
    int number = rdd::currentAreaNumber();
    setMember(self, g_dbf.nArea, Item::integer(number));
    setMember(self, g_slot.lOpen, true);
    call(source, TS_MSG("OnOpened"), self);

    rdd::WorkArea* area = rdd::areaAt(number);
    Item fields = member(self, g_slot.aFields);
    if (!fields.isArray() || fields.arr().size() == 0) {
        createFields(self, *area);
    } else if (!describes(fields, *area)) {
        // Renamed to a table of another structure: its own fields replace
        // those of the table before.
        dataset::freeFields(self);
        dataset::renewWordList(self);
        createFields(self, *area);
    }
    rdd::selectArea(number);
    restoreOrders(self, source);
    dataset::tellControls(self, TS_MSG("SetFieldObject"));
    Item browse = member(self, g_slot.oDBBrowse);
    if (!isEmpty(browse)) call(browse, TS_MSG("_odataset"), self);
    call(self, TS_MSG("GoTop"));
    call(self, TS_MSG("Load"));
    if (events) call(self, TS_MSG("OnPostOpen"));
    return Item::logical(true);
}

// The sort orders Sort made ("_" and a number) go with the table.
void dropSortTags(const Item& self) {
    Item sortFile = member(self, g_dbf.cSortFile);
    if (isEmpty(sortFile)) return;
    for (const Item& tag : itemsOf(call(self, TS_MSG("GetTags"), false))) {
        std::string name = text(tag);
        if (name.starts_with("_") && callFunction("VAL", {Item::string(name.substr(1))}).asDouble() > 0)
            call(self, TS_MSG("DeleteTag"), tag, sortFile);
    }
    setMember(self, g_dbf.cSortFile, "");
}

Item close(const Item& self, Args args) {
    if (!flag(self, g_slot.lOpen)) return Item::logical(true);
    bool events = args.logical(0, true);
    if (events && vetoed(call(self, TS_MSG("OnClose")))) return Item::logical(false);
    dropSortTags(self);
    if (int n = rdd::findAlias(text(member(self, g_dbf.cAlias))); n > 0) rdd::closeArea(n);
    setMember(self, g_dbf.nArea, Item::integer(0));
    setMember(self, g_slot.lOpen, false);
    dataset::tellControls(self, TS_MSG("Resetdata_field"));
    Item browse = member(self, g_slot.oDBBrowse);
    if (!browse.isNil())
        for (const Item& col : itemsOf(call(browse, TS_MSG("aCols"))))
            if (!col.isNil()) call(col, TS_MSG("Resetdata_field"));
    if (events) call(self, TS_MSG("OnPostClose"));
    browse = member(self, g_slot.oDBBrowse);
    if (!browse.isNil()) call(browse, TS_MSG("Refresh"), true);
    return Item::logical(true);
}

// --- navigation ----------------------------------------------------------------------------------

Item goTop(const Item& self, Args args) {
    bool notify = notifying(self, args, 0);
    if (notify) changePos(self, kChangeGoTop);
    if (rdd::WorkArea* a = usedArea(self)) a->goTop();
    if (notify) updateControls(self, kChangeGoTop);
    return Item();
}

Item goBottom(const Item& self, Args args) {
    bool notify = notifying(self, args, 0);
    if (notify) changePos(self, kChangeGoBottom);
    if (rdd::WorkArea* a = usedArea(self)) a->goBottom();
    if (notify) updateControls(self, kChangeGoBottom);
    return Item();
}

// dbGoto(nRecord) in the work area: a number outside the table goes to the
// phantom record; anything else is the function's argument error.
void goToRecord(rdd::WorkArea& area, const Item& record) {
    if (!record.isNumeric()) {
        ArgList a{record};
        argError(1001, "DBGOTO", a);
        return;
    }
    int64_t n = record.asInt();
    area.goTo(n < 0 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n));
}

Item goTo(const Item& self, Args args) {
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeGoTo);
    if (rdd::WorkArea* a = usedArea(self)) goToRecord(*a, args[0]);
    if (notify) updateControls(self, kChangeGoTo, args[0]);
    return Item();
}

Item skip(const Item& self, Args args) {
    Item n = args[0].isNumeric() ? args[0] : Item::integer(1);
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeSkip, n);
    if (rdd::WorkArea* a = usedArea(self)) a->skip(n.asInt());
    if (notify) updateControls(self, kChangeSkip, n, n);
    return Item();
}

Item nSkip(const Item& self, Args args) {
    Item n = args[0].isNumeric() ? args[0] : Item::integer(1);
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeSkip, n);
    Item skipped = Item::integer(0);
    if (InArea in(self); in.area()) skipped = callFunction("__DBSKIPPER", {n});
    if (notify) updateControls(self, kChangeSkip, n, skipped);
    return skipped;
}

Item keyGoto(const Item& self, Args args) {
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeKeyGoto);
    Item result;
    if (InArea in(self); in.area()) result = callFunction("ORDKEYGOTO", {args[0]});
    if (notify) updateControls(self, kChangeKeyGoto, args[0]);
    return result;
}

// KeyCount(lExact) and KeyNo(lExact): the index's answer, unless an exact
// answer is asked for and a filter or hidden deleted records make the index
// count records that are not visible; then the visible records are counted.
bool indexCountsVisible(rdd::WorkArea& area) {
    if (!area.filterText().empty()) return false;
    if (!callFunction("SET", {Item::integer(11)}).asBool()) return true;
    std::string forText = text(callFunction("ORDFOR", {}));
    for (char& c : forText)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return forText.find("!DELETED()") != std::string::npos;
}

template <bool Position>
Item keyCountOrNo(const Item& self, Args args) {
    static const char* const kIndexAnswer = Position ? "ORDKEYNO" : "ORDKEYCOUNT";
    bool exact = args.logical(0, flag(self, g_dbf.lKeyExact));
    InArea in(self);
    rdd::WorkArea* area = in.area();
    if (!area) return Item::integer(0);
    if (!exact || indexCountsVisible(*area)) return callFunction(kIndexAnswer, {});
    uint32_t current = area->recNo();
    int64_t n = Position ? 1 : 0;
    for (area->goTop(); !area->eof() && !(Position && area->recNo() == current); area->skip(1)) ++n;
    area->goTo(current);
    return Item::integer(n);
}

// --- what the work area answers -------------------------------------------------------------------

template <class Fn>
Item fromArea(const Item& self, Item none, Fn fn) {
    rdd::WorkArea* a = usedArea(self);
    return a ? fn(*a) : none;
}

Item bof(const Item& self, Args) {
    return fromArea(self, Item::logical(true), [](rdd::WorkArea& a) { return Item::logical(a.bof()); });
}
Item eof(const Item& self, Args) {
    return fromArea(self, Item::logical(true), [](rdd::WorkArea& a) { return Item::logical(a.eof()); });
}
Item recNo(const Item& self, Args) {
    return fromArea(self, Item::integer(0), [](rdd::WorkArea& a) { return Item::integer(a.recNo()); });
}
Item recCount(const Item& self, Args) {
    return fromArea(self, Item::integer(0), [](rdd::WorkArea& a) { return Item::integer(a.recCount()); });
}
Item deleted(const Item& self, Args) {
    return fromArea(self, Item::logical(false), [](rdd::WorkArea& a) { return Item::logical(a.deleted()); });
}
Item found(const Item& self, Args) {
    return fromArea(self, Item::logical(false), [](rdd::WorkArea& a) { return Item::logical(a.found()); });
}

Item selectArea(const Item& self, Args) { return callFunction("DBSELECTAREA", {member(self, g_dbf.cAlias)}); }
Item alias(const Item& self, Args) { return member(self, g_dbf.cAlias); }
Item area(const Item& self, Args) { return callFunction("SELECT", {member(self, g_dbf.cAlias)}); }

Item structure(const Item& self, Args) {
    InArea in(self);
    return in.area() ? callFunction("DBSTRUCT", {}) : Array::make();
}

// --- field access -----------------------------------------------------------------------------------

// aRecordEdit[n] as the language reads it: a bound error outside, and then
// null.
Item* editSlot(const Item& self, const Item& n) {
    Item& buffer = self.obj().slot(g_dbf.aRecordEdit);
    size_t size = buffer.isArray() ? buffer.arr().size() : 0;
    int64_t i = n.isNumeric() ? n.asInt() : 0;
    if (i < 1 || size_t(i) > size) {
        ArgList a{buffer, n};
        errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
        return nullptr;
    }
    return &buffer.arr()[size_t(i - 1)];
}

// The 0-based field of the work area for a field number, -1 for none.
int fieldIndex(rdd::WorkArea& area, const Item& n) {
    if (!n.isNumeric()) return -1;
    int64_t i = n.asInt();
    return i >= 1 && size_t(i) <= area.fieldCount() ? int(i - 1) : -1;
}

Item fieldGet(const Item& self, Args args) {
    const Item& n = args[0];
    bool stored = args[1].isLogical() && args[1].asBool();
    if (!stored && member(self, g_slot.nEditRecord).asInt() != kEditNone) {
        Item* v = editSlot(self, n);
        return v ? *v : Item();
    }
    rdd::WorkArea* a = usedArea(self);
    if (!a) return Item();
    int i = fieldIndex(*a, n);
    return i < 0 ? Item() : a->getField(size_t(i));
}

bool hasControls(const Item& self) {
    const Item& controls = self.obj().slot(g_slot.aLinkedControls);
    return controls.isArray() && controls.arr().size() > 0;
}

// Whether the current record may be written without a refusal of the table.
bool writable(rdd::WorkArea& area) {
    rdd::DbfTable& t = area.table();
    return !t.readOnly() && (!t.shared() || t.fileLocked() || t.recordLocked(t.recNo()));
}

// Writes the table's field; a value the driver refuses is logged, not raised.
// A write the table will take goes straight in, encoded once: only one it
// refuses (and leaves unwritten) pays for the trap that turns the refusal
// into the log line.
void writeField(const Item& self, const Item& n, const Item& value) {
    rdd::WorkArea* a = usedArea(self);
    if (!a) return;
    int i = fieldIndex(*a, n);
    if (i < 0) return;
    if (writable(*a) && a->tryPutField(size_t(i), value) == rdd::PutResult::Ok) return;
    // The trap's two callables each capture one pointer, so that neither
    // allocates on a path taken for every field written.
    struct Write {
        const Item& self;
        const Item& n;
        const Item& value;
        rdd::WorkArea* area;
        size_t index;
    } w{self, n, value, a, size_t(i)};
    const Write* p = &w;
    guarded([p] { return Item::logical(p->area->putField(p->index, p->value)); },
            [p](Item err) {
                Item field = dataset::fieldAt(p->self, p->n);
                std::string line = "TESMAR Fieldput error: " + errorDescription(err) + " on field '" +
                                   text(call(field, TS_MSG("cName"))) + "'. Expected type '" +
                                   text(call(field, TS_MSG("cType"))) + "', got type '" +
                                   text(callFunction("VALTYPE", {p->value})) + "' (" +
                                   text(callFunction("ALLTRIM", {Item::string(toString(p->value))})) + ")";
                logDebug({Item::string(line)});
                return Item::logical(false);
            });
}

// FieldPut's work, shared by the message and by ds:NAME := x, which
// reaches it without building the message's arguments.
Item putField(const Item& self, const Item& n, const Item& value, bool quiet) {
    bool fast = flag(self, g_slot.lFast);
    bool updating = flag(self, g_slot.lOnUpdate);
    if (self.obj().slot(g_slot.nEditRecord).asInt() != kEditNone && !updating && !fast) {
        if (Item* v = editSlot(self, n)) *v = value;
    } else {
        writeField(self, n, value);
    }
    // Only linked controls show a value: without them there is nobody to tell.
    if (!fast && !updating && !quiet && hasControls(self)) call(self, TS_MSG("UpdDataControlValue"), n, value);
    return value;
}

Item fieldPut(const Item& self, Args args) { return putField(self, args[0], args[1], args.logical(2, false)); }

// Whether the object's class answers msg with this class's own method: a
// field reached by name then goes straight to it, unless a subclass answers
// FieldGet or FieldPut itself.
bool answersOwn(const Item& self, Symbol* msg, Method own) noexcept {
    const Message* m = self.obj().cls->lookup(msg);
    return m && m->kind == MsgKind::Method && m->method == own;
}

// Messages the class lacks name a field (ds:NAME, ds:NAME(nMode),
// ds:NAME := x) or a user field; anything else is "Message not found".
Item messageError(const Item& self, int subCode, std::string_view name, const Item& x) {
    Item err = errorNew();
    call(err, TS_MSG("_SubSystem"), "BASE");
    call(err, TS_MSG("_SubCode"), Item::integer(subCode));
    call(err, TS_MSG("_Severity"), Item::integer(ES_ERROR));
    call(err, TS_MSG("_Description"), "Message not found");
    call(err, TS_MSG("_Operation"), Item::string(className(self) + ":" + std::string(name)));
    call(err, TS_MSG("_Args"), Array::of({x}));
    evalBlock(errorBlock(), {err});
    return Item();
}

Item fieldMessage(const Item& self, Args args) {
    Symbol* sym = currentMessage();
    std::string_view name = sym ? std::string_view(sym->name()) : std::string_view();
    const Item& x = args[0];
    bool assignment = name.starts_with("_");
    if (assignment) name.remove_prefix(1);
    WordList* words = dataset::wordList(self);
    // The field's name as a symbol: NAME for both ds:NAME and ds:_NAME.
    const Symbol* field = sym && assignment ? sym->dataSymbol() : sym;
    int32_t k = !words ? 0 : field ? words->search(field) : words->search(name);
    auto userField = [&] { return itemsOf(member(self, g_slot.aUserFields)).at(size_t(-k - 1)); };
    if (assignment) {
        if (k > 0) {
            Item n = Item::integer(k);
            if (answersOwn(self, TS_MSG("FieldPut"), &fieldPut)) return putField(self, n, x, false);
            Item put[] = {n, x};
            return send(self, TS_MSG("FieldPut"), Args(put, 2));
        }
        if (k < 0) return call(userField(), TS_MSG("_Value"), x);
        return messageError(self, 1005, name, x);
    }
    int64_t mode = x.isNil() ? 0 : x.isNumeric() && x.asDouble() == double(x.asInt()) ? x.asInt() : -1;
    if (k == 0 || mode < 0 || mode > 3) return messageError(self, 1004, name, x);
    if (k > 0) {
        if (mode == 3) return dataset::fieldAt(self, Item::integer(k));
        Item get[] = {Item::integer(k), Item::logical(mode == 1)};
        Args a(get, mode == 0 ? 1 : 2);
        return answersOwn(self, TS_MSG("FieldGet"), &fieldGet) ? fieldGet(self, a) : send(self, TS_MSG("FieldGet"), a);
    }
    return mode == 3 ? userField() : call(userField(), TS_MSG("Value"));
}

// --- the loaded record ----------------------------------------------------------------------------------

void copyLoadedRecord(const Item& self) {
    Item loaded = call(dataset::engine(self), TS_MSG("aRecord"));
    Item copy = Array::make();
    for (const Item& v : itemsOf(loaded)) copy.arr().push(v);
    setMember(self, g_dbf.aRecordEdit, copy);
}

Item load(const Item& self, Args) {
    call(self, TS_MSG("Goto"), call(self, TS_MSG("Recno")), false);
    callSuper(self, "Load");
    copyLoadedRecord(self);
    return Item();
}

Item blank(const Item& self, Args) {
    callSuper(self, "Blank");
    copyLoadedRecord(self);
    return Item();
}

Item refresh(const Item& self, Args args) {
    updateControls(self, args.logical(0, false) ? kChangeRefreshFull : kChangeRefresh);
    return Item();
}

Item refreshCurrent(const Item& self, Args) {
    updateControls(self, kChangeRefreshCurrent);
    return Item();
}

Item canBrowse(const Item&, Args) { return Item::logical(true); }

// --- the class ----------------------------------------------------------------------------------------

Class* buildZDbfDataSet() {
    ClassBuilder b("ZDbfDataSet", {"Tdataset"});
    b.property("aIdxFiles", Array::make()).valueClass("A").editor("PE_StringList");
    b.property("cName", "").valueClass("C").setter("SetName").editor("PE_dbf_datasetName");
    b.property("cPassword", "").valueClass("C").setter("SetPassword");
    b.property("lShared", true).valueClass("L");
    b.property("lNew", true).valueClass("L");
    b.property("lReUseDel", false).valueClass("L");
    b.property("lKeyExact", false).valueClass("L");
    b.property("lReadOnly", false).valueClass("L").getter(&getReadOnly).setter(&setReadOnly);
    b.property("lOpen", false).valueClass("L");
    b.event("OnPreAppend");
    b.event("OnPostAppend");

    b.data("cAlias", "", kScopeExported | kScopeReadOnly);
    b.data("aRelations", Array::make(), kScopeExported | kScopeReadOnly);
    b.data("aRecordEdit");
    b.data("lAliasWithNum", false);
    b.property("nCursorLocation", 3, kScopeProtected);
    b.property("nCursorType", 3, kScopeProtected);
    b.property("nLockType", -1, kScopeProtected);
    b.property("nMaxRecords", 0, kScopeProtected);
    b.data("lDateAsString", false, kScopeProtected);
    b.data("oFileName", Item(), kScopeProtected);
    b.data("aState", Array::make(), kScopeProtected);
    b.data("aScopes", Array::make(), kScopeProtected);
    b.data("cSortFile", "", kScopeProtected);
    b.data("lIsTable", true, kScopeProtected);
    // The number of the work area the table is open in; cAlias names it.
    b.data("nArea", 0, kScopeHidden);

    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    b.method("Open", &open);
    b.method("Close", &close);
    declareEditing(b);
    b.method("FieldGet", &fieldGet);
    b.method("FieldPut", &fieldPut);
    b.method("GoTop", &goTop);
    b.method("GoBottom", &goBottom);
    b.method("Goto", &goTo);
    b.method("Skip", &skip);
    b.method("nSkip", &nSkip);
    b.method("Bof", &bof);
    b.method("Eof", &eof);
    b.method("Recno", &recNo);
    b.method("RecCount", &recCount);
    b.method("KeyCount", &keyCountOrNo<false>);
    b.method("KeyNo", &keyCountOrNo<true>);
    b.method("KeyGoto", &keyGoto);
    b.method("Deleted", &deleted);
    b.method("Found", &found);
    b.method("Select", &selectArea);
    b.method("Alias", &alias);
    b.method("Area", &area);
    b.method("Struct", &structure);
    b.method("Load", &load);
    b.method("Blank", &blank);
    declareMaintenanceMessages(b);
    declareOrderMessages(b);
    b.method("SetDataSource", &setDataSource);
    b.method("SetPassword", &setPassword);
    b.method("ForceAlias", &forceAlias);
    b.method("CanBrowse", &canBrowse);
    b.method("Refresh", &refresh);
    b.method("RefreshCurrent", &refreshCurrent);
    b.onError(&fieldMessage);
    b.method("SetName", &setName, kScopeProtected);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_dbf = DbfSlots{at("FaIdxFiles"),  at("FcPassword"),    at("FlShared"),      at("FlNew"),
                     at("FlReUseDel"),  at("FlKeyExact"),    at("FlReadOnly"),    at("cAlias"),
                     at("aRelations"),  at("aRecordEdit"),   at("lAliasWithNum"), at("lDateAsString"),
                     at("oFileName"),   at("aScopes"),       at("cSortFile"),     at("nArea")};
    return b.create();
}

Class* buildTDbfDataSet() { return ClassBuilder("TDbfDataSet", {"ZDbfDataSet"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(ZDBFDATASET, buildZDbfDataSet);
TS_CLASS_FUNCTION(TDBFDATASET, buildTDbfDataSet);

// --- helpers of the dataset's files ----------------------------------------------------------------------

rdd::WorkArea* workArea(const Item& self) noexcept {
    rdd::WorkArea* a = rdd::areaAt(int(self.obj().slot(g_dbf.nArea).asInt()));
    if (!a) return nullptr;
    // The area may have been closed behind the dataset's back and its number
    // reused: it is the dataset's while it carries the dataset's alias.
    const Item& alias = self.obj().slot(g_dbf.cAlias);
    if (!alias.isString()) return nullptr;
    return a->alias() == alias.str() || namesEqual(a->alias(), alias.str()) ? a : nullptr;
}

rdd::WorkArea* usedArea(const Item& self) {
    rdd::WorkArea* a = workArea(self);
    if (!a) rdd::raise(rdd::DriverError{"BASE", EG_NOALIAS, 1002, {}, text(member(self, g_dbf.cAlias))});
    return a;
}

InArea::InArea(const Item& self) noexcept : saved_(rdd::currentAreaNumber()), area_(workArea(self)) {
    if (area_) rdd::selectArea(area_->number());
}

InArea::~InArea() { rdd::selectArea(saved_); }

// Whether a change would reach nobody: ChangePos and UpdateControls answer
// as the dataset core does, no handler is set on OnPreChange or OnPostChange,
// and no control or browse is linked. A walk through the table then costs no
// announcements.
bool unheard(const Item& self) {
    // What a class answers is fixed once it is built: it is looked up once
    // for the class last asked about.
    struct Answers {
        const Class* cls = nullptr;
        bool plain = false;
        uint32_t pre = 0, post = 0;  // slots of the event handlers
    };
    static Answers known;
    Object& o = self.obj();
    if (known.cls != o.cls) {
        static const Class* const core = Class::find("ZDataSet");
        Answers a{o.cls, true};
        for (Symbol* msg : {TS_MSG("ChangePos"), TS_MSG("UpdateControls")}) {
            const Message* m = o.cls->lookup(msg);
            a.plain = a.plain && m && m->owner == core;
        }
        const Message* pre = o.cls->lookup(TS_MSG("OnPreChange"));
        const Message* post = o.cls->lookup(TS_MSG("OnPostChange"));
        a.plain = a.plain && pre && pre->kind == MsgKind::Event && post && post->kind == MsgKind::Event;
        if (a.plain) {
            a.pre = pre->index;
            a.post = post->index;
        }
        known = a;
    }
    if (!known.plain || !o.slot(known.pre).isNil() || !o.slot(known.post).isNil()) return false;
    const Item& controls = o.slot(g_slot.aLinkedControls);
    return (!controls.isArray() || controls.arr().size() == 0) && o.slot(g_slot.oDBBrowse).isNil();
}

void changePos(const Item& self, int code, const Item& param) {
    if (!unheard(self)) call(self, TS_MSG("ChangePos"), Item::integer(code), param);
}

void updateControls(const Item& self, int code, const Item& p1, const Item& p2) {
    if (!unheard(self)) call(self, TS_MSG("UpdateControls"), Item::integer(code), p1, p2);
}

bool fieldTakes(rdd::WorkArea& area, size_t index, const Item& value) {
    const rdd::TableLayout& layout = area.table().layout();
    const rdd::FieldDesc& f = layout.fields[index];
    switch (f.type) {
        case 'M': case 'W': case 'P': case 'G': return value.isString();
        case 'V': return true;
        default: break;
    }
    // A field is written at its own offset (and, for varchar, its null flag):
    // the scratch record need not hold the current one.
    static thread_local std::vector<uint8_t> scratch;
    if (scratch.size() < layout.recordLen) scratch.resize(layout.recordLen);
    return rdd::encodeField(layout, f, scratch.data(), value, nullptr) == rdd::PutResult::Ok;
}

Item blockOf(std::string_view text) { return macro::compileBlock(text); }

bool retry(const Item& self, const Item& budget, const std::function<bool()>& attempt, int alertText,
           int alertTitle) {
    auto timeOut = [&] { return call(member(self, g_slot.oDataSource), TS_MSG("nTimeOut")).asDouble(); };
    double left = budget.isNumeric() ? budget.asDouble() : timeOut();
    bool forEver = left == 0;
    while (forEver || left > 0) {
        if (attempt()) return true;
        callFunction("SLEEP", {500});
        left -= 0.5;
        if (forEver && left <= 0) {
            callFunction("MSGALERT", {messageText(alertText),
                                      ops::add(ops::add(messageText(alertTitle), " "), member(self, g_dbf.cAlias))});
            left = timeOut();
        }
    }
    return false;
}

}  // namespace ts::dbfds
