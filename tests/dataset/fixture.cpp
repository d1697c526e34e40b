#include "fixture.h"

#include <algorithm>

#include "cgi/cgi_shell.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/ops.h"
#include "runtime/symbol.h"

namespace ts::testing {

namespace {

Item get(const Item& self, std::string_view member) { return send(self, member, {}); }
void set(const Item& self, std::string_view member, Item v) { send(self, "_" + std::string(member), {std::move(v)}); }
int64_t num(const Item& self, std::string_view member) { return get(self, member).asInt(); }
bool yes(const Item& self, std::string_view member) { return get(self, member).asBool(); }

std::string joined(Args args, size_t from) {
    std::string out;
    for (size_t i = from; i < args.size(); ++i) {
        if (i > from) out += ',';
        out += text(args[i]);
    }
    return out;
}

// --- TTestRecords: rows in memory, conditions over the row v ----------------------------

void logCall(const Item& self, const std::string& what) { get(self, "aCalls").arr().push(Item::string(what)); }

int64_t count(const Item& self) { return int64_t(get(self, "aWork").arr().size()); }

Item currentRow(const Item& self) {
    int64_t r = num(self, "nRecNo");
    Item work = get(self, "aWork");
    return r >= 1 && r <= count(self) ? work.arr()[size_t(r - 1)] : Item();
}

void place(const Item& self, int64_t recno, bool bof, bool eof) {
    set(self, "nRecNo", Item::integer(recno));
    set(self, "lBof", bof);
    set(self, "lEof", eof);
}

Item recGoto(const Item& self, Args args) {
    int64_t n = args[0].asInt();
    int64_t c = count(self);
    if (n >= 1 && n <= c) place(self, n, false, false);
    else if (n == c + 1) place(self, n, false, true);
    return Item();
}

Item recGoTop(const Item& self, Args) {
    if (count(self) == 0) place(self, 1, false, true);
    else place(self, 1, false, false);
    return Item();
}

Item recGoBottom(const Item& self, Args) { return recGoto(self, ArgList{Item::integer(count(self))}); }

Item recSkip(const Item& self, Args args) {
    int64_t n = args.integer(0, 1);
    int64_t r = num(self, "nRecNo");
    int64_t c = count(self);
    if (r + n < 1) place(self, 1, true, c == 0);
    else if (r + n > c) place(self, c + 1, false, true);
    else place(self, r + n, false, false);
    return get(self, "nRecNo");
}

Item recNSkip(const Item& self, Args args) {
    int64_t n = args.integer(0, 1);
    int64_t old = num(self, "nRecNo");
    if (old + n > count(self)) n = count(self) - old;
    recSkip(self, ArgList{Item::integer(n)});
    return Item::integer(num(self, "nRecNo") - old);
}

Item recOpen(const Item& self, Args) {
    logCall(self, "Open");
    if (!yes(self, "lOpenResult")) return false;
    set(self, "aWork", get(self, "aData"));
    recGoTop(self, Args());
    return true;
}

Item recClose(const Item& self, Args) {
    logCall(self, "Close");
    return true;
}

Item recFieldCount(const Item& self, Args) { return Item::integer(int64_t(get(self, "aStruct").arr().size())); }

Item recFieldGet(const Item& self, Args args) {
    int64_t n = args[0].asInt();
    if (n < 1 || n > int64_t(get(self, "aStruct").arr().size())) return Item();
    Item row = yes(self, "lAppending") && !args.logical(1, false) ? get(self, "aRecord") : currentRow(self);
    return row.isArray() && size_t(n) <= row.arr().size() ? row.arr()[size_t(n - 1)] : Item();
}

Item recFieldPut(const Item& self, Args args) {
    size_t n = size_t(args[0].asInt() - 1);
    Item target = yes(self, "lAppending") ? get(self, "aRecord") : currentRow(self);
    if (target.isArray() && n < target.arr().size()) target.arr()[n] = args[1];
    return args[1];
}

Item recAddNew(const Item& self, Args) {
    logCall(self, "AddNew");
    set(self, "lAppending", true);
    return Item();
}

Item recEdit(const Item& self, Args) {
    logCall(self, "Edit");
    return Item();
}

Item recCancel(const Item& self, Args) {
    logCall(self, "Cancel");
    if (yes(self, "lAppending")) {
        set(self, "lAppending", false);
        return Item();
    }
    Item row = currentRow(self);
    Item buffer = get(self, "aRecord");
    if (row.isArray())
        for (size_t k = 0; k < buffer.arr().size() && k < row.arr().size(); ++k) row.arr()[k] = buffer.arr()[k];
    return Item();
}

Item recSave(const Item& self, Args) {
    logCall(self, "Save");
    return get(self, "lSaveResult");
}

Item recUpdate(const Item& self, Args) {
    logCall(self, "Update");
    if (!yes(self, "lUpdateResult")) return false;
    if (yes(self, "lAppending")) {
        Item row = cloneDeep(get(self, "aRecord"));
        Item data = get(self, "aData");
        Item work = get(self, "aWork");
        data.arr().push(row);
        if (!work.sameRef(data)) work.arr().push(row);
        place(self, count(self), false, false);
        set(self, "lAppending", false);
    }
    return true;
}

Item recDelete(const Item& self, Args) {
    logCall(self, "Delete");
    if (!yes(self, "lDeleteResult")) return false;
    Item row = currentRow(self);
    for (const char* list : {"aData", "aWork"}) {
        auto& items = get(self, list).arr().items;
        auto it = std::find_if(items.begin(), items.end(), [&](const Item& r) { return r.sameRef(row); });
        if (it != items.end()) items.erase(it);
    }
    if (num(self, "nRecNo") > count(self)) set(self, "lEof", true);
    return true;
}

// A condition as a block {|v| cond} over a row; NIL when it does not compile.
Item condition(const Item& text) {
    return guarded([&] { return macro::compileBlockLiteral("{|v| " + text.toStdString() + "}"); },
                   [](Item) { return Item(); });
}

Item recFilter(const Item& self, Args args) {
    Item old = get(self, "cFilter");
    if (args[0].isNil()) return old;
    bool shown = yes(get(self, "odata_source"), "lDisplayErrors");
    logCall(self, shown ? "Filter with errors shown" : "Filter with errors hidden");
    set(self, "cFilter", args[0]);
    Item data = get(self, "aData");
    Item current = currentRow(self);
    Item work = data;
    if (args[0].strLen() > 0) {
        work = guarded(
            [&] {
                Item block = condition(args[0]);
                if (!block.isBlock()) breakWith(Item());
                Item kept = Array::make();
                for (const Item& row : data.arr().items)
                    if (evalBlock(block, {row}).asBool()) kept.arr().push(row);
                return kept;
            },
            [&](Item) {
                logCall(self, "FilterError");
                return data;
            });
    }
    set(self, "aWork", work);
    int64_t at = 1;
    for (size_t i = 0; i < work.arr().size(); ++i)
        if (work.arr()[i].sameRef(current)) at = int64_t(i + 1);
    recGoto(self, ArgList{Item::integer(at)});
    if (count(self) == 0) place(self, 1, false, true);
    return old;
}

Item recSort(const Item& self, Args args) {
    int64_t column = args[0].isNumeric() ? args[0].asInt() : 0;
    if (column < 1 || column > int64_t(get(self, "aStruct").arr().size())) return false;
    Item work = Array::make();
    work.arr().items = get(self, "aWork").arr().items;
    std::stable_sort(work.arr().items.begin(), work.arr().items.end(), [&](const Item& a, const Item& b) {
        return ops::less(a.arr()[size_t(column - 1)], b.arr()[size_t(column - 1)]).asBool();
    });
    set(self, "aWork", work);
    return true;
}

Item recLocate(const Item& self, Args args) {
    Item block = condition(args[0]);
    if (!block.isBlock()) return false;
    Item work = get(self, "aWork");
    int64_t from = args.logical(1, false) ? num(self, "nRecNo") + 1 : 1;
    for (int64_t i = from; i <= count(self); ++i) {
        if (evalBlock(block, {work.arr()[size_t(i - 1)]}).asBool()) {
            set(self, "nRecNo", Item::integer(i));
            return true;
        }
    }
    return false;
}

Item recGetRows(const Item& self, Args) { return get(self, "aWork"); }

Item recGetRow(const Item& self, Args args) {
    int64_t n = args.passed(0) ? args[0].asInt() : num(self, "nRecNo");
    if (args.logical(1, true)) recGoto(self, ArgList{Item::integer(n)});
    Item work = get(self, "aWork");
    return n >= 1 && n <= count(self) ? work.arr()[size_t(n - 1)] : Item();
}

Item recRefresh(const Item& self, Args) {
    logCall(self, "Refresh");
    return Item();
}

Class* buildTTestRecords() {
    ClassBuilder b("TTestRecords", {"TRecords"});
    b.data({"aData", "aWork", "aCalls"}, Array::make());
    b.data("nRecNo", 1);
    b.data({"lBof", "lEof"}, true);
    b.data("lAppending", false);
    b.data("cFilter", "");
    b.data({"lOpenResult", "lSaveResult", "lUpdateResult", "lDeleteResult"}, true);
    b.method("Open", &recOpen);
    b.method("Close", &recClose);
    b.method("FieldCount", &recFieldCount);
    b.method("RecNo", [](const Item& self, Args) { return get(self, "nRecNo"); });
    b.method("RecCount", [](const Item& self, Args) { return Item::integer(count(self)); });
    b.method("Eof", [](const Item& self, Args) { return get(self, "lEof"); });
    b.method("Bof", [](const Item& self, Args) { return get(self, "lBof"); });
    b.method("Goto", &recGoto);
    b.method("KeyGoto", &recGoto);
    b.method("GoTop", &recGoTop);
    b.method("GoBottom", &recGoBottom);
    b.method("Skip", &recSkip);
    b.method("nSkip", &recNSkip);
    b.method("FieldGet", &recFieldGet);
    b.method("FieldPut", &recFieldPut);
    b.method("AddNew", &recAddNew);
    b.method("Edit", &recEdit);
    b.method("Cancel", &recCancel);
    b.method("Save", &recSave);
    b.method("Update", &recUpdate);
    b.method("Delete", &recDelete);
    b.method("CanEdit", [](const Item&, Args) { return Item::logical(true); });
    b.method("Filter", &recFilter);
    b.method("Sort", &recSort);
    b.method("Locate", &recLocate);
    b.method("GetRows", &recGetRows);
    b.method("GetRow", &recGetRow);
    b.method("Refresh", &recRefresh);
    return b.create();
}

// --- TTestSource ------------------------------------------------------------------------

Item srcGetRecords(const Item& self, Args args) {
    Item engine = send(callFunction("TTESTRECORDS", {}), "Create", {args[0], args[1]});
    set(engine, "aData", cloneDeep(get(self, "aNextRows")));
    set(engine, "aStruct", cloneDeep(get(self, "aNextStruct")));
    return engine;
}

// The data source base, with engines of the test's own and a connection
// that can be told to fail.
Class* buildTTestSource() {
    ClassBuilder b("TTestSource", {"TDataSource"});
    b.data({"aNextRows", "aNextStruct"}, Array::make());
    b.data("lConnectResult", true);
    b.method("GetRecords", &srcGetRecords);
    b.method("Connect", [](const Item& self, Args) {
        if (!yes(self, "lConnectResult")) return Item::logical(false);
        return callSuper(self, "Connect");
    });
    return b.create();
}

// --- TTestControl -----------------------------------------------------------------------

Item controlLogs(const Item& self, Args args) {
    Symbol* m = currentMessage();
    get(self, "aLog").arr().push(Item::string(m->name() + "(" + joined(args, 0) + ")"));
    return Item();
}

Class* buildTTestControl() {
    ClassBuilder b("TTestControl");
    b.data("aLog", Array::make());
    b.data("nHandle", 1);
    b.data({"odata_field", "odataset"});
    b.method("Handle", [](const Item& self, Args) { return get(self, "nHandle"); });
    b.onError(&controlLogs);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TTESTRECORDS, buildTTestRecords);
TS_CLASS_FUNCTION(TTESTSOURCE, buildTTestSource);
TS_CLASS_FUNCTION(TTESTCONTROL, buildTTestControl);

Item infoRow(const char* name, const char* type, int len, int dec, Item defValue) {
    return Array::of({name, 0, type, len, len, dec, dec, true, true, std::move(defValue), false, false, ""});
}

Item sampleStructure() {
    return Array::of({infoRow("ID", "N", 5, 0, 0), infoRow("NAME", "C", 20, 0, ""),
                      infoRow("AMOUNT", "N", 10, 2, 0), infoRow("MOREDATA", "M", 10, 0, "")});
}

Item sampleRows() {
    const char* names[] = {"Ann", "Bob", "Cid", "Dan", "Eve", "Fay"};
    Item rows = Array::make();
    for (int i = 0; i < 6; ++i)
        rows.arr().push(Array::of({i + 1, names[i], Item::number((i + 1) * 10.5, 10, 2), i == 1 ? R"({"SIZE":"L"})" : ""}));
    return rows;
}

Item newSource(Item rows, Item structure) {
    Item source = callFunction("TTESTSOURCE", {});
    set(source, "aNextRows", std::move(rows));
    set(source, "aNextStruct", std::move(structure));
    return source;
}

Item newDataset(const Item& source, const char* name) {
    return send(callFunction("TDATASET", {}), "Create", {Item(), source, name});
}

Item openDataset(const Item& source) {
    Item ds = newDataset(source);
    EXPECT_TRUE(send(ds, "Open", {}).asBool());
    return ds;
}

Item newControl(const Item& field, int handle) {
    Item c = callFunction("TTESTCONTROL", {});
    set(c, "odata_field", field);
    set(c, "nHandle", Item::integer(handle));
    return c;
}

std::vector<std::string> controlLog(const Item& control) {
    std::vector<std::string> out;
    for (const Item& line : get(control, "aLog").arr().items) out.push_back(line.toStdString());
    return out;
}

void clearLog(const Item& control) { set(control, "aLog", Array::make()); }

void recordEvents(const Item& obj, std::initializer_list<const char*> events, std::vector<std::string>& log,
                  Item result) {
    for (const char* event : events) {
        std::string name = event;
        Item handler = makeBlock(
            [&log, name](NativeBlock& self, Args args) {
                log.push_back(name + "(" + joined(args, 1) + ")");
                return self.captured[0];
            },
            {result});
        send(obj, "_" + name, {handler});
    }
}

void onEvent(const Item& obj, const char* event, Item result) {
    Item handler = makeBlock([](NativeBlock& self, Args) { return self.captured[0]; }, {std::move(result)});
    send(obj, std::string("_") + event, {handler});
}

CollectErrors::CollectErrors() : errors_(std::make_shared<std::vector<Item>>()) {
    auto sink = errors_;
    saved_ = setErrorBlock(makeBlock([sink](NativeBlock&, Args args) {
        sink->push_back(args[0]);
        return Item();
    }));
}

CollectErrors::~CollectErrors() { setErrorBlock(saved_); }

std::vector<std::string> CollectErrors::texts() const {
    std::vector<std::string> out;
    for (const Item& e : *errors_)
        out.push_back(send(e, "SubSystem", {}).toStdString() + "/" + std::to_string(send(e, "SubCode", {}).asInt()) +
                      ":" + send(e, "Description", {}).toStdString());
    return out;
}

std::string text(const Item& v) {
    if (v.isArray()) {
        std::string out = "{";
        for (size_t i = 0; i < v.arr().size(); ++i) out += (i ? "," : "") + text(v.arr()[i]);
        return out + "}";
    }
    if (v.isObject()) return className(v);
    return toString(v);
}

}  // namespace ts::testing
