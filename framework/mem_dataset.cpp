// TMemDataSet, the framework's memory dataset: a dataset over rows held in
// memory by the memory record engine, with no data source of its own.
//
//   ds := TMemDataSet():Create()
//   ds:Open({{1, "Ann"}, {2, "Bob"}})        // or GetStructFrom(oQuery) first
//
// A dataset bound to a data source gets its engine from it and opens through
// it; a memory dataset keeps the engine it made, with its rows, when it is
// bound to one, and opens without one, so its Open does what the dataset's
// Open does less the data-source checks. Errors go to a data source when one
// is bound, else they are shown or logged by the dataset itself.
#include <iterator>
#include <string>
#include <vector>

#include "core/include/storage_contract.h"
#include "memory/memory_records.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/ops.h"

namespace ts {

namespace {

Item get(const Item& obj, const char* msg) { return send(obj, msg); }
void put(const Item& obj, const std::string& msg, Item v) { send(obj, msg, {std::move(v)}); }
bool vetoed(const Item& r) { return r.isLogical() && !r.asBool(); }

// The properties a field takes from a field-info row, in the row's order
// from its second item; cType goes before nLen, whose setter reads it.
constexpr const char* kInfoProperties[] = {"nSQLType", "cType",     "nSQLLen",  "nLen",        "nSQLDec", "nDec",
                                           "lAllowsNull", "lEditable", "DefValue", "lAutoInc", "lPrimaryKey",
                                           "cTable"};

// One field object per column the engine describes.
void createFields(const Item& self, const Item& engine) {
    int64_t n = get(engine, "FieldCount").asInt();
    for (int64_t i = 1; i <= n; ++i) {
        Item info = send(engine, "FieldInfo", {Item::integer(i)});
        auto item = [&](size_t k) { return info.isArray() && k < info.arr().size() ? info.arr()[k] : Item(); };
        Item field = send(self, "AddField", {item(0)});
        Item name = get(field, "cName");
        put(field, "_cDisplayName", name);
        put(field, "_cDbfName", callFunction("STRPATTERN", {name, " :,.$!%&?*-:;{}", false}));
        for (size_t k = 1; k <= std::size(kInfoProperties); ++k)
            put(field, std::string("_") + kInfoProperties[k - 1], item(k));
        Item table = get(field, "cTable");
        put(field, "_cFullname", isEmpty(table) ? name : ops::add(ops::add(table, "."), name));
    }
    send(engine, "CreateRecord", {Item::integer(n)});
}

// The field objects of the dataset freed and its name list made anew.
void dropFields(const Item& self) {
    for (const char* list : {"aFields", "aUserFields"}) {
        for (const Item& f : itemsOf(get(self, list)))
            if (f.isObject()) send(f, "Free");
    }
    put(self, "_aFields", Array::make());
    send(self, "_aUserFields", {Array::make()});
    Item words = get(self, "hFieldsList");
    if (!isEmpty(words)) callFunction("TS_WLFREE", {words});
    put(self, "_hFieldsList", callFunction("TS_WLCREATE", {}));
}

Item create(const Item& self, Args args) {
    // The engine comes first: Create opens the dataset when an Open was asked
    // for while it was being built.
    put(self, "_oRecords", send(callFunction("ZMEMRECORDS", {}), "Create", {self}));
    return callSuper(self, "Create", args);
}

Item setDataSource(const Item& self, Args args) { return dataset::bindDataSource(self, args, true); }

// Open([aRows], [lEvents]): the rows become the engine's data, then the
// dataset opens. New rows for an open dataset close it first.
Item open(const Item& self, Args args) {
    bool hasRows = args[0].isArray();
    bool events = args.logical(hasRows ? 1 : 0, true);
    Item engine = get(self, "oRecords");
    if (hasRows) {
        if (get(self, "FlOpen").asBool() && !send(self, "Close", {events}).asBool()) return Item::logical(false);
        memrecords::setRows(engine, args[0]);
    }
    if (!get(self, "lCreated").asBool()) {
        put(self, "_FlOpen", true);
        return Item::logical(true);
    }
    if (get(self, "FlOpen").asBool()) {
        send(self, "NewError", {ops::add("Tdataset ", callFunction("LT", {32875}))});
        return Item::logical(true);
    }
    if (!engine.isObject()) return Item::logical(false);
    if (events && vetoed(send(self, "OnOpen"))) return Item::logical(false);
    if (!send(engine, "Open").asBool()) return Item::logical(false);
    Item source = get(self, "odata_source");
    if (source.isObject()) send(source, "OnOpened", {self});
    Item fields = get(self, "aFields");
    if (!fields.isArray() || fields.arr().size() == 0) createFields(self, engine);
    put(self, "_FlOpen", true);
    for (const Item& c : itemsOf(get(self, "aLinkedControls")))
        if (!c.isNil()) send(c, "SetFieldObject");
    Item browse = get(self, "oDBBrowse");
    if (!isEmpty(browse)) put(browse, "_odataset", self);
    send(self, "GoTop", {false});
    send(self, "Load");
    if (events) send(self, "OnPostOpen");
    return Item::logical(true);
}

// GetStructFrom(oDataSet): the columns of another dataset, described as it
// describes them, for rows taken from it.
Item getStructFrom(const Item& self, Args args) {
    static const char* const kNames[] = {"cDisplayName", "cDbfName", "cFullname"};
    const Item& other = args[0];
    if (!other.isObject()) return Item::logical(false);
    send(self, "Close");
    if (!itemsOf(get(self, "aFields")).empty() || !itemsOf(get(self, "aUserFields")).empty()) dropFields(self);
    Item engine = get(self, "oRecords");
    if (engine.isObject()) send(engine, "Close");
    for (const Item& f : itemsOf(get(other, "aFields"))) {
        if (!f.isObject()) continue;
        Item g = send(self, "AddField", {get(f, "cName")});
        for (const char* m : kInfoProperties) put(g, std::string("_") + m, get(f, m));
        for (const char* m : kNames) put(g, std::string("_") + m, get(f, m));
    }
    return Item::logical(true);
}

Class* buildTMemDataSet() {
    ClassBuilder b("TMemDataSet", {"Tdataset"});
    b.data("cCommand", "");
    // A data source that fills the dataset tells whether its rows came from a table.
    b.data("lIsTable", false);
    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Open", &open);
    b.method("SetDataSource", &setDataSource, kScopeProtected);
    b.method("GetStructFrom", &getStructFrom);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TMEMDATASET, buildTMemDataSet);

}  // namespace ts
