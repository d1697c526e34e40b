// ZDataSource: the base of every data source. It holds the connection text
// and state, the datasets bound to it grouped by process name, and the list of
// errors reported through it with the switches that decide whether an error
// is shown, logged or raised. The storage-specific work is declared virtual
// and answered by the subclasses. The module also keeps the process-wide list
// of data sources (DATASOURCES, DATASOURCECLOSEALL, DATASOURCEEXITPROC).
#include <string>
#include <vector>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "sources/sql_statement.h"

namespace ts {

namespace {

// --- the process-wide list ------------------------------------------------------------

Item& processList() {
    // The list is allocated once and never freed, so it is still usable from DATASOURCEEXITPROC
    // and DATASOURCECLOSEALL late in the process's life.
    static Item* list = new Item(Array::make());
    return *list;
}

// Matches by identity (sameRef), not by value, so two equal-looking objects are told apart; gives
// -1 when the list is no array or does not hold o.
long indexOf(const Item& list, const Item& o) {
    if (!list.isArray()) return -1;
    for (size_t i = 0; i < list.arr().size(); ++i)
        if (list.arr()[i].sameRef(o)) return long(i);
    return -1;
}

void appendToProcessList(const Item& source) {
    // DATASOURCES can replace the list with any value, even NIL, so a new array is put in place
    // before appending.
    if (!processList().isArray()) processList() = Array::make();
    processList().arr().push(source);
}

void removeAt(const Item& list, long i) {
    // A negative index is ignored, so a miss from indexOf can be passed straight in.
    if (i >= 0) list.arr().items.erase(list.arr().items.begin() + i);
}

// --- helpers --------------------------------------------------------------------------------

Item get(const Item& obj, const char* msg) { return send(obj, msg); }
void put(const Item& obj, const char* msg, Item v) { send(obj, msg, {std::move(v)}); }

// Makes sure aDataSet is an array, storing a fresh one when it is not; callers push into the
// returned array and rely on it being the stored one.
Item datasets(const Item& self) {
    Item list = get(self, "aDataSet");
    if (!list.isArray()) {
        list = Array::make();
        put(self, "_aDataSet", list);
    }
    return list;
}

// Strings pass through unchanged; any other value goes through toString.
std::string text(const Item& v) { return v.isString() ? std::string(v.str()) : toString(v); }
std::string upper(const Item& v) { return std::string(callFunction("UPPER", {Item::string(text(v))}).str()); }
std::string lt(int id) { return text(callFunction("LT", {Item::integer(id)})); }
std::string ntos(const Item& n) { return n.isNumeric() ? num::ntos(n) : text(n); }
bool isDebug() { return callFunction("ISDEBUG", {}).asBool(); }
// Only a logical false counts as a veto; NIL or any other result lets the step go on.
bool vetoed(const Item& r) { return r.isLogical() && !r.asBool(); }

// The process name to work on: the argument, or the class-wide cProcess.
std::string processName(const Item& self, const Item& name) { return upper(name.isNil() ? get(self, "cProcess") : name); }

// The dataset's cProcess is compared as stored, without upper-casing, against an already
// upper-cased name, so it only matches when it is stored in upper case.
bool inProcess(const Item& ds, const std::string& process) {
    Item p = get(ds, "cProcess");
    return p.isString() && p.str() == process;
}

// Where an error was reported: the innermost routine that is not part of the
// data layer (its name holds none of DATA, RECORDS, TSQL).
std::string errorPlace() {
    // Walks outward from level 0 and stops at the first routine whose upper-cased name holds none
    // of the three words; e.g. with ZDATASOURCE:NEWERROR, TDATASET:OPEN, then MAIN on the stack,
    // MAIN and its line are reported.
    uint32_t level = 0;
    std::string name;
    for (;; ++level) {
        name = callStack().procName(level);
        std::string up = upper(Item::string(name));
        if (up.find("DATA") == std::string::npos && up.find("RECORDS") == std::string::npos &&
            up.find("TSQL") == std::string::npos)
            break;
    }
    // The result reads as a localised label, the routine name, a second label and the line number
    // of that same level.
    return lt(32903) + ": " + name + " " + lt(32904) + ": " + std::to_string(callStack().procLine(level));
}

// With lAbortOnErrors: an error object to OnError and, unless it vetoes, to
// the error block.
void raiseAbort(const Item& self, const Item& code, const Item& description, const Item& operation,
                const Item& ds) {
    Item err = errorNew();
    put(err, "_SubSystem", "TESMAR");
    // The sub-code is left unset when the code is empty.
    if (!isEmpty(code)) put(err, "_SubCode", code);
    put(err, "_Severity", Item::integer(ES_ERROR));
    if (!description.isNil()) put(err, "_Description", description);
    if (!operation.isNil()) put(err, "_Operation", operation);
    // OnError gets the error and the dataset first; the global error block runs unless OnError
    // returns a logical false.
    if (!vetoed(send(self, "OnError", {err, ds}))) evalBlock(errorBlock(), {err, ds});
}

bool displays(const Item& self, const Item& ds) {
    // The source's own lDisplayErrors wins; otherwise the dataset's switch is asked, but only when
    // a dataset object was given.
    return get(self, "lDisplayErrors").asBool() || (ds.isObject() && get(ds, "lDisplayErrors").asBool());
}

// --- construction and destruction ------------------------------------------------------------

Item newMethod(const Item& self, Args args) {
    // args[0] is the owner passed to the parent class, args[1] an optional connection text.
    callSuper(self, "New", {args[0]});
    if (!args[1].isNil()) put(self, "_cConnect", args[1]);
    // New appends without checking, while Create checks first, since New may have put the object
    // in the list already.
    appendToProcessList(self);
    if (!args[0].isNil()) send(args[0], "InsertComponent", {self});
    return self;
}

Item create(const Item& self, Args args) {
    // A second Create on an already created source changes nothing and returns it.
    if (get(self, "lCreated").asBool()) return self;
    callSuper(self, "Create", {args[0]});
    if (!args[1].isNil()) put(self, "_cConnect", args[1]);
    if (indexOf(processList(), self) < 0) appendToProcessList(self);
    if (!args[0].isNil()) send(args[0], "InsertComponent", {self});
    send(self, "OnCreate");
    return self;
}

Item destroy(const Item& self, Args args) {
    // The release flag (default false) is handed on to every dataset's Destroy and to the parent's
    // Destroy.
    Item release = Item::logical(args.logical(0, false));
    if (get(self, "lConnected").asBool()) send(self, "DisConnect");
    // Destroying a dataset unbinds it from this list: walk a copy.
    for (const Item& ds : itemsOf(get(self, "aDataSet"))) {
        if (!ds.isObject() || !get(ds, "lCreated").asBool()) continue;
        // In debug mode datasets still alive are only logged, not destroyed, so they remain bound
        // to nothing once the list is cleared below.
        if (isDebug())
            logDebug({Item::string("Object " + text(get(ds, "ClassName")) + " (" + text(get(ds, "cName")) +
                                   ") not destroyed correctly.")});
        else
            send(ds, "Destroy", {release});
    }
    // The list is emptied regardless of what the datasets' Destroy did to it.
    put(self, "_aDataSet", Array::make());
    removeAt(processList(), indexOf(processList(), self));
    Item parent = get(self, "oParent");
    if (!parent.isNil()) send(parent, "RemoveComponent", {self});
    return callSuper(self, "Destroy", {release});
}

// --- connection ------------------------------------------------------------------------------

Item setConnect(const Item& self, Args args) {
    // The value goes straight into the field, so this setter itself does not connect or
    // disconnect.
    put(self, "_FcConnect", args[0]);
    // Datasets named relative to the connection resolve their names again.
    for (const Item& ds : itemsOf(get(self, "aDataSet"))) {
        if (!ds.isObject()) continue;
        Item name = get(ds, "cName");
        // Assigning cName its own value runs the dataset's name setter again; names holding a
        // backslash are taken as full paths and skipped.
        if (name.isString() && name.str().find('\\') == std::string_view::npos) put(ds, "_cName", name);
    }
    return Item();
}

Item setConnected(const Item& self, Args args) {
    // lConnected is a property whose setter drives the connection: true runs Connect, false
    // DisConnect, whatever their result, and the assigned value is returned as given.
    send(self, args[0].asBool() ? "Connect" : "DisConnect");
    return args[0];
}

Item connect(const Item& self, Args) {
    send(self, "OnConnect");
    // The flag is set between the two events, so OnConnect sees the source still unconnected and
    // OnConnected sees it connected; the base version always reports success.
    put(self, "_FlConnected", true);
    send(self, "OnConnected");
    return Item::logical(true);
}

Item disconnect(const Item& self, Args) {
    send(self, "OnDisconnect");
    put(self, "_FlConnected", false);
    return send(self, "OnDisconnected");
}

// --- datasets and processes -------------------------------------------------------------------

Item addDataset(const Item& self, Args args) {
    datasets(self).arr().push(args[0]);
    return Item();
}

Item delDataset(const Item& self, Args args) {
    Item list = datasets(self);
    long i = indexOf(list, args[0]);
    // A dataset that is not bound here gives false and is left untouched.
    if (i < 0) return Item::logical(false);
    // By default (args[1] true) the dataset is sent End rather than taken out of the list here;
    // with false it is only unbound, not ended.
    if (args.logical(1, true))
        send(args[0], "End");
    else
        removeAt(list, i);
    return Item::logical(true);
}

Item getDataset(const Item& self, Args args) {
    std::string name = upper(args[0]);
    bool byProcess = !args[1].isNil();
    std::string process = byProcess ? upper(args[1]) : std::string();
    for (const Item& ds : itemsOf(get(self, "aDataSet"))) {
        // Names match exactly, case-insensitively; the first dataset that matches is returned, NIL
        // when none does.
        if (!ds.isObject() || upper(get(ds, "cName")) != name) continue;
        // The process filter applies only when a process name is passed.
        if (byProcess && !inProcess(ds, process)) continue;
        return ds;
    }
    return Item();
}

Item newDataset(const Item& self, Args args) {
    // An empty name gives NIL and creates nothing.
    if (isEmpty(args[0])) return Item();
    // cProcess is class data, so a process given here is assigned for the whole class, not just
    // this source.
    if (!args[1].isNil()) put(self, "_cProcess", args[1]);
    // A dataset is only created on a connected source; Connect is run first when needed.
    if (!get(self, "lConnected").asBool()) send(self, "Connect");
    Item process = Item::string(upper(get(self, "cProcess")));
    return send(callFunction("TDATASET", {}), "Create", {get(self, "oParent"), self, args[0], process});
}

Item newProcess(const Item& self, Args args) {
    put(self, "_cProcess", args[0]);
    return args[0];
}

Item openProcess(const Item& self, Args args) {
    std::string process = processName(self, args[0]);
    for (const Item& ds : itemsOf(get(self, "aDataSet")))
        if (ds.isObject() && inProcess(ds, process) && !send(ds, "Open").asBool()) return Item::logical(false);
    return Item::logical(true);
}

Item closeProcess(const Item& self, Args args) {
    std::string process = processName(self, args[0]);
    for (const Item& ds : itemsOf(get(self, "aDataSet")))
        if (ds.isObject() && inProcess(ds, process)) send(ds, "Close");
    return Item();
}

Item delProcess(const Item& self, Args args) {
    std::string process = processName(self, args[0]);
    int64_t count = 0;
    // Each round looks the list up afresh, ends the first dataset of the process through
    // Deldataset and then unbinds it explicitly in case ending did not, so each round leaves one
    // dataset fewer; the count tells how many were ended.
    for (;;) {
        Item ds;
        for (const Item& d : itemsOf(get(self, "aDataSet")))
            if (d.isObject() && inProcess(d, process)) {
                ds = d;
                break;
            }
        if (ds.isNil()) break;
        send(self, "Deldataset", {ds, true});
        Item list = datasets(self);
        removeAt(list, indexOf(list, ds));
        ++count;
    }
    return Item::integer(count);
}

// --- queries through the subclasses ------------------------------------------------------------

Item runProcDirect(const Item& self, Args args) {
    // A single value, including NIL, is wrapped into a one-element parameter list.
    Item params = args[1].isArray() ? args[1] : Array::of({args[1]});
    Item proc = send(callFunction("TSQLPROC", {}), "Create");
    put(proc, "_cName", args[0]);
    put(proc, "_odata_source", self);
    for (size_t i = 0; i < params.arr().size(); ++i)
        send(proc, "AddParam", {Item::string("v_" + std::to_string(i + 1)), 1, Item(), Item(), params.arr()[i]});
    Item result;
    // The result stays NIL when Run fails; the procedure object is ended either way.
    if (send(proc, "Run").asBool()) result = send(proc, "ReturnValue");
    send(proc, "End");
    return result;
}

Item queryMemDataset(const Item& self, Args args) {
    // args[2] is an existing memory dataset to fill; when it is empty a new one is made, but only
    // once the query has opened.
    Item memory = args[2];
    bool makeOne = isEmpty(memory);
    Item query = send(self, "Query", {args[0], args[1]});
    // A data source without queries of its own gives nothing to open.
    if (!query.isObject()) return memory;
    // Cursor location, lock type and read-only are set before Open, since they shape how the query
    // opens.
    put(query, "_nCursorLocation", 3);
    put(query, "_nLockType", 1);
    put(query, "_lReadOnly", true);
    // When Open fails, the memory dataset passed in, or the empty value, comes back unchanged.
    if (send(query, "Open").asBool()) {
        Item rows = send(query, "GetRows");
        if (makeOne) memory = send(callFunction("TMEMDATASET", {}), "Create");
        put(memory, "_cCommand", args[0]);
        put(memory, "_lIsTable", get(get(query, "oRecords"), "lIsTable"));
        send(memory, "GetStructFrom", {query});
        send(memory, "Open", {rows});
    }
    send(query, "End");
    return memory;
}

// --- errors ----------------------------------------------------------------------------------------

Item newError(const Item& self, Args args) {
    Item error = args[0];
    // A missing code becomes 0 and is written back into the caller's by-reference argument.
    Item code = args[1].isNil() ? Item::integer(0) : args[1];
    if (args[1].isNil()) args.setRef(1, code);
    const Item& ds = args[2];
    bool quiet = args.logical(4, false);
    Item source = args[3];
    // Without a named source the dataset's cName is used; with neither the entry gets a localised
    // placeholder in brackets.
    if (source.isNil() && ds.isObject()) source = get(ds, "cName");
    if (ds.isObject()) {
        // The dataset keeps its own copy of the last error text and code.
        put(ds, "_cLastError", error);
        put(ds, "_nLastError", code);
    }
    std::string place = errorPlace();
    std::string sourceName = source.isNil() ? "[" + lt(32902) + "]" : text(source);
    Item list = get(self, "aErrors");
    if (!list.isArray()) {
        list = Array::make();
        put(self, "_aErrors", list);
    }
    // Every entry has four fields in this order: source, description, code, place;
    // ShowMasiveError, ShowErrorList and LastError read them by position.
    list.arr().push(Array::of({Item::string(sourceName), error, code, Item::string(place)}));
    // A quiet call (args[4] true) only records the error: no message, no log and no abort.
    if (quiet) return Item();

    std::string message = sourceName + "\r\n     " + text(error) + " [# " + ntos(code) + "]\r\n     " + place;
    // When errors are not displayed, the message is logged only while a debugger is attached and
    // debug mode is on; otherwise it goes nowhere.
    if (displays(self, ds))
        callFunction("MSGALERT", {Item::string(message), "Tesmar: DataControls error"});
    else if (callFunction("ISDEBUGGERPRESENT", {}).asBool() && isDebug())
        logDebug({Item::string(message)});
    // The source name becomes the error's operation.
    if (get(self, "lAbortOnErrors").asBool()) raiseAbort(self, code, error, Item::string(sourceName), ds);
    return Item();
}

Item showMasiveError(const Item& self, Args args) {
    const Item& ds = args[0];
    std::vector<Item> entries = itemsOf(get(self, "aErrors"));
    std::string all;
    for (const Item& e : entries) {
        // Entries with fewer than four fields are skipped.
        if (!e.isArray() || e.arr().size() < 4) continue;
        const Array& a = e.arr();
        // Entries are separated by a blank line, and each entry's own fields by blank lines as
        // well.
        if (!all.empty()) all += "\r\n\r\n";
        all += text(a[0]) + "\r\n\r\n" + text(a[1]) + " [# " + ntos(a[2]) + "]\r\n\r\n" + text(a[3]);
    }
    // Unlike NewError, the text is logged whenever it is not displayed, debug mode or not.
    if (displays(self, ds))
        callFunction("MSGALERT", {Item::string(all), "Tesmar: DataControls error"});
    else
        logDebug({Item::string(all)});
    if (get(self, "lAbortOnErrors").asBool()) {
        // With an empty list the error object carries no entry's values.
        Item code, description, operation;
        // The error object takes its code, description and operation from the last entry only.
        if (!entries.empty() && entries.back().isArray() && entries.back().arr().size() >= 4) {
            const Array& last = entries.back().arr();
            code = last[2];
            description = last[1];
            operation = last[0];
        }
        raiseAbort(self, code, description, operation, ds);
    }
    // The joined text is returned, empty when there were no entries.
    return Item::string(all);
}

Item showErrorList(const Item& self, Args args) {
    // The default title is a localised label followed by the connection text.
    Item title = args[0].isNil() ? Item::string(lt(32873) + ": " + text(get(self, "cConnect"))) : args[0];
    Item errors = get(self, "aErrors");
    // An empty or missing list only shows an information message and opens no window.
    if (!errors.isArray() || errors.arr().size() == 0) {
        callFunction("MSGINFO", {Item::string("TDataSource: " + lt(32874)), title});
        return Item();
    }
    // Without a window system the form classes give no object: nothing to show.
    Item form = callFunction("TFORM", {});
    if (!form.isObject()) return Item();
    Item* app = Application();
    // The form is owned by the application's main form when one exists, else by nothing.
    Item mainForm = app && app->isObject() && hasData(*app, "oMainForm") ? get(*app, "oMainForm") : Item();
    form = send(form, "New", {mainForm});
    send(form, "SetBounds", {0, 0, 600, 440});
    put(form, "_cText", title);
    put(form, "_lCentered", true);
    send(form, "Create");
    Item browse = callFunction("TARRAYBROWSE", {});
    if (browse.isObject()) {
        browse = send(browse, "New", {form});
        put(browse, "_nAlign", 5);
        put(browse, "_nMarqueeStyle", 5);
        put(browse, "_nRowDividerStyle", 4);
        put(browse, "_nColDividerStyle", 4);
        put(browse, "_nDataLines", 4);
        send(browse, "Create");
        // The column headers follow the four fields of each entry.
        send(browse, "SetArray", {errors, Array::of({"Tdataset", "Descrip.", "# Error", "Trace"}), true});
    }
    send(form, "ShowModal");
    return Item();
}

Item isError(const Item& self, Args) {
    Item list = get(self, "aErrors");
    return Item::logical(list.isArray() && list.arr().size() > 0);
}

Item lastError(const Item& self, Args) {
    Item list = get(self, "aErrors");
    // With no entries the result is an empty string, as it is for an entry too short to hold a
    // description.
    if (!list.isArray() || list.arr().size() == 0) return Item::string("");
    const Item& last = list.arr().items.back();
    return last.isArray() && last.arr().size() >= 2 ? last.arr()[1] : Item::string("");
}

Item delErrors(const Item& self, Args) {
    Item list = get(self, "aErrors");
    // The stored array is cleared in place, so the same array handed out earlier through GetErrors
    // becomes empty too.
    if (list.isArray())
        list.arr().items.clear();
    else
        put(self, "_aErrors", Array::make());
    return Item();
}

// Returns the stored list itself, not a copy, so callers see later entries and clearing.
Item getErrors(const Item& self, Args) { return get(self, "aErrors"); }

// --- the class -----------------------------------------------------------------------------------

Class* buildZDataSource() {
    ClassBuilder b("ZDataSource", {"TComponent"});
    // Assigning cConnect runs SetConnect, which re-resolves the names of the bound datasets.
    b.property("cConnect", "").valueClass("C").setter("SetConnect").editor("PE_WideString");
    b.property("nTimeOut", 30).valueClass("N");
    b.property("lAbortOnErrors", false).valueClass("L");
    b.property("lDisplayErrors", true).valueClass("L");
    b.property("lConnected", false).valueClass("L").setter(&setConnected);
    b.data("aDataSet", Array::make());
    b.data("lUseDictionary", false);
    // cProcess is shared by the class, defaulting to "General"; NewProcess and Newdataset change
    // it for all instances.
    b.classData("cProcess", "General");
    b.data("aErrors", Array::make());
    for (const char* e :
         {"OnCreate", "OnConnect", "OnConnected", "OnDisconnect", "OnDisconnected", "OnError", "OnExecute"})
        b.event(e);

    b.method("SetConnect", &setConnect);
    b.method("New", &newMethod, kScopeExported | kScopeCtor);
    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    b.method("Adddataset", &addDataset);
    b.method("Deldataset", &delDataset);
    b.method("NewProcess", &newProcess);
    b.method("OpenProcess", &openProcess);
    b.method("CloseProcess", &closeProcess);
    b.method("DelProcess", &delProcess);
    // EndProcess and DelProcess run the same method.
    b.method("EndProcess", &delProcess);
    b.method("Getdataset", &getDataset);
    b.method("Connect", &connect);
    b.method("DisConnect", &disconnect);
    b.method("BuildSQLSt", &sqlstatement::buildSqlSt);
    b.method("SqlInsert", &sqlstatement::sqlInsert);
    b.method("SqlUpdate", &sqlstatement::sqlUpdate);
    for (const char* v : {"Table", "Query", "QueryReport", "QueryArray", "QueryRow", "QueryValue", "RunProc"})
        b.virtualMethod(v);
    b.method("RunProcDirect", &runProcDirect);
    b.method("QueryMemDataset", &queryMemDataset);
    for (const char* v : {"Execute", "BeginTrans", "CommitTrans", "RollBackTrans", "File", "GetTables", "DelTable",
                          "GetCatalogs"})
        b.virtualMethod(v);
    b.method("DTOSQL", &sqlstatement::dtoSql);
    b.method("GETDATESQL", &sqlstatement::getDateSql);
    b.method("IsError", &isError);
    b.method("LastError", &lastError);
    b.method("DelErrors", &delErrors);
    b.method("GetErrors", &getErrors);
    b.method("ShowErrorList", &showErrorList);
    b.method("NewError", &newError);
    b.method("Newdataset", &newDataset);
    b.method("ShowMasiveError", &showMasiveError);
    for (const char* v : {"OnOpen", "OnOpened", "GetRecords"}) b.virtualMethod(v);
    b.method("sql_quote", &sqlstatement::sqlQuote);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZDATASOURCE, buildZDataSource);

// DATASOURCES([aNew]): the list as it was; an argument, even NIL, replaces it.
TS_FUNCTION(DATASOURCES) {
    Item old = processList();
    if (args.size() >= 1) processList() = args[0];
    return old;
}

// Backwards: ending a data source takes it out of the list.
TS_FUNCTION(DATASOURCECLOSEALL) {
    Item& list = processList();
    // Walks from the end because End takes a source out of the list; the bounds are checked each
    // round since the list may have shrunk by more than one or have stopped being an array.
    for (size_t i = list.isArray() ? list.arr().size() : 0; i >= 1; --i) {
        if (!list.isArray() || i > list.arr().size()) continue;
        Item source = list.arr()[i - 1];
        if (source.isObject()) send(source, "End");
    }
    return Item();
}

TS_FUNCTION(DATASOURCEEXITPROC) {
    Item& list = processList();
    for (size_t i = list.isArray() ? list.arr().size() : 0; i >= 1; --i) {
        if (!list.isArray() || i > list.arr().size()) continue;
        Item source = list.arr()[i - 1];
        if (!source.isObject()) continue;
        int64_t open = 0;
        // Counts the datasets still open; the count is only reported in debug mode, and the source
        // is ended either way.
        for (const Item& ds : itemsOf(get(source, "aDataSet")))
            if (ds.isObject() && get(ds, "lOpen").asBool()) ++open;
        if (open > 0 && isDebug())
            callFunction("MSGALERT", {Item::string("TESMAR " + text(get(source, "ClassName")) + ": " +
                                                   std::to_string(open) + " files not closed correctly")});
        send(source, "End");
    }
    return Item();
}

}  // namespace ts
