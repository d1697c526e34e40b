#include "runtime/component.h"

#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

bool eventAssigned(const Item& objIn, Symbol* event) noexcept {
    const Item& obj = objIn.deref();
    if (!obj.isObject() || !event) return false;
    const Message* m = obj.obj().cls->lookup(event);
    if (!m || m->kind != MsgKind::Event) return false;
    const auto& slots = obj.obj().slots;
    return m->index < slots.size() && slots[m->index].isBlock();
}

bool eventAssigned(const Item& obj, std::string_view event) noexcept {
    return eventAssigned(obj, Symbol::find(event));
}

namespace {

// --- HBObject ----------------------------------------------------------------------

Item objClassName(const Item& self, Args) { return Item::string(className(self)); }

Item objClassH(const Item& self, Args) { return Item::integer(classHandle(self.obj().cls)); }

Item objIsKindOf(const Item& self, Args args) {
    const Item& other = args[0];
    const Class* cls = self.obj().cls;
    if (other.isString()) return Item::logical(cls->isKindOf(other.str()));
    if (other.isObject()) return Item::logical(cls->isKindOf(other.obj().cls));
    return Item::logical(false);
}

Class* buildHBObject() {
    ClassBuilder b("HBObject");
    b.method("ClassName", &objClassName);
    b.method("ClassH", &objClassH);
    b.method("IsKindOf", &objIsKindOf);
    b.method("IsDerivedFrom", &objIsKindOf);
    return b.create();
}

// --- TComponent --------------------------------------------------------------------
//
// The methods reach members by message, not by slot, so that they work the
// same in a class that has TComponent as a second parent.

struct Members {
    Symbol* oParent = Symbol::intern("OPARENT");
    Symbol* lCreated = Symbol::intern("LCREATED");
    Symbol* aComponents = Symbol::intern("ACOMPONENTS");
    Symbol* properties = Symbol::intern("FAPROPERTIES");
    Symbol* destroy = Symbol::intern("DESTROY");
    Symbol* free = Symbol::intern("FREE");
};

const Members& members() {
    static const Members m;
    return m;
}

Item get(const Item& self, Symbol* member) { return send(self, member, Args()); }

void put(const Item& self, Symbol* member, Item value) {
    ArgList a{std::move(value)};
    send(self, member->assignSymbol(), a);
}

Item compCreate(const Item& self, Args args) {
    put(self, members().oParent, args[0]);
    put(self, members().lCreated, Item::logical(true));
    return self;
}

Item compNew(const Item& self, Args args) {
    put(self, members().oParent, args[0]);
    return self;
}

Item compDestroy(const Item& self, Args) {
    Object& o = self.obj();
    for (const Message& m : o.cls->messages())
        if (m.kind == MsgKind::Event) o.slot(m.index).clear();
    put(self, members().aComponents, Array::make());
    put(self, members().oParent, Item());
    put(self, members().lCreated, Item::logical(false));
    return Item();
}

Item compFree(const Item& self, Args) {
    ArgList a{Item::logical(true)};
    return send(self, members().destroy, a);
}

Item compEnd(const Item& self, Args) { return send(self, members().free, Args()); }

long indexOf(const Item& list, const Item& o) {
    if (!list.isArray()) return -1;
    const Array& a = list.arr();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].sameRef(o)) return long(i);
    return -1;
}

Item compInsertComponent(const Item& self, Args args) {
    const Item& child = args[0];
    if (!child.isObject()) return Item();
    Item list = get(self, members().aComponents);
    if (!list.isArray()) {
        list = Array::make();
        put(self, members().aComponents, list);
    }
    if (indexOf(list, child) < 0) list.arr().push(child);
    return Item();
}

Item compRemoveComponent(const Item& self, Args args) {
    Item list = get(self, members().aComponents);
    long i = indexOf(list, args[0]);
    if (i >= 0) list.arr().items.erase(list.arr().items.begin() + i);
    return Item();
}

Item compEventAssigned(const Item& self, Args args) {
    return Item::logical(args[0].isString() && eventAssigned(self, args[0].str()));
}

Item compProperties(const Item& self, Args) {
    Item rows = get(self, members().properties);
    if (rows.isNil()) {
        rows = cloneDeep(classProperties(self.obj().cls));
        put(self, members().properties, rows);
    }
    return rows;
}

Item compSetProperties(const Item& self, Args args) {
    put(self, members().properties, args[0]);
    return args[0];
}

Class* buildTComponent() {
    ClassBuilder b("TComponent");
    b.data("oParent");
    b.data("lCreated", false);
    b.data("aComponents", Array::make());
    b.data("FaProperties", Item(), kScopeHidden);
    b.method("Create", &compCreate, kScopeExported | kScopeCtor);
    b.method("New", &compNew, kScopeExported | kScopeCtor);
    b.method("Destroy", &compDestroy);
    b.method("Free", &compFree);
    b.method("End", &compEnd);
    b.method("InsertComponent", &compInsertComponent);
    b.method("RemoveComponent", &compRemoveComponent);
    b.method("EventAssigned", &compEventAssigned);
    b.method("aProperties", &compProperties);
    b.method("_aProperties", &compSetProperties);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(HBOBJECT, buildHBObject);
TS_CLASS_FUNCTION(TCOMPONENT, buildTComponent);

}  // namespace ts
