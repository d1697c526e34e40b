// ZSQlProcs: the stored procedures of one data source, reached by name as
// if each were a member of the collection: reading the member gives the
// procedure's Value, assigning it sets the Value.
#include <string>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

uint32_t g_procsSlot;

Item& procs(const Item& self) {
    Item& list = self.obj().slot(g_procsSlot);
    if (!list.isArray()) list = Array::make();
    return list;
}

std::string asciiUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

Item byName(const Item& self, std::string_view name) {
    std::string wanted = asciiUpper(name);
    for (const Item& p : itemsOf(procs(self)))
        if (p.isObject() && asciiUpper(send(p, "cName").str()) == wanted) return p;
    return Item();
}

Item create(const Item& self, Args args) {
    callSuper(self, "Create", {args[0]});
    if (!args[1].isNil()) send(self, "_odata_source", {args[1]});
    send(self, "OnCreate");
    if (!args[0].isNil()) send(args[0], "InsertComponent", {self});
    return self;
}

Item destroy(const Item& self, Args args) {
    for (const Item& p : itemsOf(procs(self)))
        if (p.isObject()) send(p, "End");
    procs(self) = Array::make();
    send(self, "_odata_source", {Item()});
    Item parent = send(self, "oParent");
    if (!parent.isNil()) send(parent, "RemoveComponent", {self});
    return callSuper(self, "Destroy", {args[0]});
}

Item addProc(const Item& self, Args args) {
    procs(self).arr().push(args[0]);
    return Item();
}

Item delProc(const Item& self, Args args) {
    ItemVec& list = procs(self).arr().items;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].sameRef(args[0])) {
            list.erase(list.begin() + i);
            break;
        }
    return Item();
}

Item procByName(const Item& self, Args args) { return byName(self, args[0].str()); }

// Any message the class lacks names a procedure: "_NAME" assigns its Value,
// NAME reads it (NAME(3) gives the procedure itself).
Item procMember(const Item& self, Args args) {
    std::string message = currentMessage()->name();
    Item x = args.size() > 0 ? args[0] : Item::integer(0);
    bool assign = !message.empty() && message[0] == '_';
    Item proc = byName(self, assign ? std::string_view(message).substr(1) : std::string_view(message));
    if (proc.isNil()) {
        Item err = errorNew();
        send(err, "_SubSystem", {"TESMAR"});
        send(err, "_SubCode", {Item::integer(assign ? 1005 : 1004)});
        send(err, "_Severity", {Item::integer(ES_ERROR)});
        send(err, "_Description", {"Message or stored procedure not found"});
        send(err, "_Operation", {Item::string(className(self) + ":" + message)});
        send(err, "_Args", {Array::of({x})});
        evalBlock(errorBlock(), {err});
        return Item();
    }
    if (assign) {
        send(proc, "_Value", {x});
        return x;
    }
    return x.isNumeric() && x.asDouble() == 3 ? proc : send(proc, "Value");
}

Class* buildZSQlProcs() {
    ClassBuilder b("ZSQlProcs", {"TComponent"});
    b.property("odata_source").valueClass("TDataSource").editor("PE_Component");
    b.property("aProcs", Array::make(), kScopeExported).valueClass("TSqlProc[]");
    b.event("OnCreate");
    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    b.method("AddProc", &addProc);
    b.method("DelProc", &delProc);
    b.method("ProcByName", &procByName);
    b.onError(&procMember);
    g_procsSlot = uint32_t(b.slot("FaProcs"));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZSQLPROCS, buildZSQlProcs);

}  // namespace ts
