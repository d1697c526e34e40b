#include "runtime/class_builder.h"

#include <map>
#include <unordered_map>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

// What the builder knows of a class beyond its message table.
struct ClassInfo {
    Item rows;                 // property rows, inherited ones first
    uint32_t handle = 0;
    bool instantiated = false; // InitClass goes to the first instance only
};

// Every table lives for the process, as the classes do.
struct Registry {
    std::unordered_map<const Class*, ClassInfo> infos;
    std::vector<Class*> byHandle;  // handle - 1
    std::unordered_map<std::string, ClassBuild> builders;
    std::map<ClassBuild, Class*> built;
};

Registry& registry() {
    static auto* r = new Registry();
    return *r;
}

enum PropertyRow : size_t {
    kRowName, kRowInit, kRowClass, kRowScope, kRowReadOnly, kRowGetter, kRowSetter, kRowReserved,
    kRowEditor, kRowEnum, kRowLast, kRowSize
};

long findRow(const Item& rows, std::string_view name) {
    std::string key = symbolCase(name);
    const Array& a = rows.arr();
    for (size_t i = 0; i < a.size(); ++i)
        if (symbolCase(a[i].arr()[kRowName].str()) == key) return long(i);
    return -1;
}

ClassInfo& infoOf(const Class* cls) {
    Registry& r = registry();
    auto it = r.infos.find(cls);
    if (it != r.infos.end()) return it->second;
    ClassInfo info;
    info.rows = Array::make();
    for (const Class* p : cls->parents()) {
        const Item& inherited = infoOf(p).rows;
        for (const Item& row : inherited.arr().items)
            if (findRow(info.rows, row.arr()[kRowName].str()) < 0) info.rows.arr().push(row);
    }
    r.byHandle.push_back(const_cast<Class*>(cls));
    info.handle = uint32_t(r.byHandle.size());
    return r.infos.emplace(cls, std::move(info)).first->second;
}

// A codeblock that calls a function of the function table with Self first.
Item functionBlock(Symbol* fn) {
    return makeBlock([fn](NativeBlock&, Args a) { return callFunction(fn, a); });
}

}  // namespace

// --- Accessor ----------------------------------------------------------------------

Accessor::Accessor(std::string_view message) : kind_(Kind::Message), target_(Symbol::intern(message)) {}

Accessor::Accessor(const Item& vIn) {
    const Item& v = vIn.deref();
    if (v.isBlock()) {
        kind_ = Kind::Block;
        block_ = v;
    } else if (v.isSymbol()) {
        kind_ = Kind::Function;
        target_ = v.asSymbol();
        block_ = functionBlock(target_);
    } else if (v.isString() && v.strLen()) {
        kind_ = Kind::Message;
        target_ = Symbol::intern(v.str());
    }
}

Message Accessor::message(Symbol* sym, uint16_t scope) const {
    Message m;
    m.sym = sym;
    m.scope = scope;
    switch (kind_) {
        case Kind::None:
            break;
        case Kind::Message:
            m.kind = MsgKind::Forward;
            m.target = target_;
            break;
        case Kind::Method:
            m.kind = MsgKind::Method;
            m.method = fn_;
            break;
        case Kind::Block:
        case Kind::Function:
            m.kind = MsgKind::Block;
            m.block = block_;
            break;
    }
    return m;
}

Item Accessor::describe() const {
    switch (kind_) {
        case Kind::None: return Item();
        case Kind::Message: return Item::string(target_->name());
        case Kind::Method: return Item::pointer(reinterpret_cast<void*>(fn_));
        case Kind::Block: return block_;
        case Kind::Function: return Item::symbol(target_);
    }
    return Item();
}

// --- ClassBuilder --------------------------------------------------------------------

namespace {

std::vector<Class*> resolveParents(std::initializer_list<std::string_view> names) {
    std::vector<Class*> parents;
    for (std::string_view n : names)
        if (Class* c = classNamed(n)) parents.push_back(c);
    return parents;
}

}  // namespace

ClassBuilder::ClassBuilder(std::string_view name, std::initializer_list<std::string_view> parents)
    : ClassBuilder(name, resolveParents(parents)) {}

ClassBuilder::ClassBuilder(std::string_view name, const std::vector<Class*>& parents) {
    std::vector<Class*> all = parents;
    if (all.empty() && symbolCase(name) != "HBOBJECT") {
        if (Class* root = classNamed("HBObject")) all.push_back(root);
    }
    cls_ = Class::create(name, all);
    infoOf(cls_);
}

ClassBuilder::ClassBuilder(Class* cls) : cls_(cls) { infoOf(cls_); }

ClassBuilder::Property ClassBuilder::property(std::string_view name, Item init, uint16_t scope) {
    PropertyDecl p;
    p.name = std::string(name);
    p.init = std::move(init);
    p.scope = scope;
    props_.push_back(std::move(p));
    apply(props_.back());
    return Property(this, props_.size() - 1);
}

void ClassBuilder::apply(const PropertyDecl& p) {
    ClassInfo& info = infoOf(cls_);
    Symbol* sym = Symbol::intern(p.name);
    Symbol* assign = sym->assignSymbol();
    long row = findRow(info.rows, p.name);
    uint32_t slot = cls_->addData("F" + p.name, p.init, kScopeExported);

    // A re-declaration keeps the accessors already in place unless it names new ones.
    const Message* oldGet = row >= 0 ? cls_->lookup(sym) : nullptr;
    const Message* oldSet = row >= 0 ? cls_->lookup(assign) : nullptr;
    bool keepGet = p.getter.empty() && oldGet && oldGet->kind != MsgKind::GetData;
    bool keepSet = p.setter.empty() && oldSet && oldSet->kind != MsgKind::SetData;
    uint16_t getScope = uint16_t(p.scope & ~kScopeReadOnly);
    uint16_t setScope = uint16_t(p.readOnly ? (p.scope | kScopeReadOnly) : p.scope);

    Message get;
    if (keepGet) {
        get = *oldGet;
        get.scope = getScope;
    } else if (!p.getter.empty()) {
        get = p.getter.message(sym, getScope);
    } else {
        get.sym = sym;
        get.kind = MsgKind::GetData;
        get.scope = getScope;
        get.index = slot;
    }
    Message set;
    if (keepSet) {
        set = *oldSet;
        set.scope = setScope;
    } else if (!p.setter.empty()) {
        set = p.setter.message(assign, setScope);
    } else {
        set.sym = assign;
        set.kind = MsgKind::SetData;
        set.scope = setScope;
        set.index = slot;
    }
    Item oldRow = row >= 0 ? info.rows.arr()[size_t(row)] : Item();
    cls_->setMessage(std::move(get));
    cls_->setMessage(std::move(set));

    Item r = Array::make(kRowSize);
    Array& a = r.arr();
    a[kRowName] = Item::string(p.name);
    a[kRowInit] = p.init;
    if (!p.valueClass.empty()) a[kRowClass] = Item::string(p.valueClass);
    a[kRowScope] = Item::integer(p.scope);
    a[kRowReadOnly] = Item::logical(p.readOnly);
    a[kRowGetter] = keepGet ? oldRow.arr()[kRowGetter] : p.getter.describe();
    a[kRowSetter] = keepSet ? oldRow.arr()[kRowSetter] : p.setter.describe();
    if (!p.editor.empty()) a[kRowEditor] = Item::string(p.editor);
    a[kRowEnum] = p.enumeration;
    a[kRowLast] = Item::logical(false);
    if (row >= 0)
        info.rows.arr()[size_t(row)] = std::move(r);
    else
        info.rows.arr().push(std::move(r));
}

ClassBuilder::Property& ClassBuilder::Property::getter(Accessor a) {
    b_->props_[i_].getter = std::move(a);
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder::Property& ClassBuilder::Property::setter(Accessor a) {
    b_->props_[i_].setter = std::move(a);
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder::Property& ClassBuilder::Property::readOnly(bool on) {
    b_->props_[i_].readOnly = on;
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder::Property& ClassBuilder::Property::valueClass(std::string_view cls) {
    b_->props_[i_].valueClass = std::string(cls);
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder::Property& ClassBuilder::Property::editor(std::string_view name) {
    b_->props_[i_].editor = std::string(name);
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder::Property& ClassBuilder::Property::enumeration(Item pairs) {
    b_->props_[i_].enumeration = std::move(pairs);
    b_->apply(b_->props_[i_]);
    return *this;
}

ClassBuilder& ClassBuilder::data(std::string_view name, Item init, uint16_t scope) {
    cls_->addData(name, std::move(init), scope);
    return *this;
}

ClassBuilder& ClassBuilder::data(std::initializer_list<std::string_view> names, Item init, uint16_t scope) {
    for (std::string_view n : names) cls_->addData(n, init, scope);
    return *this;
}

ClassBuilder& ClassBuilder::classData(std::string_view name, Item init, uint16_t scope) {
    cls_->addClassData(name, std::move(init), scope);
    return *this;
}

ClassBuilder& ClassBuilder::classData(std::initializer_list<std::string_view> names, Item init, uint16_t scope) {
    for (std::string_view n : names) cls_->addClassData(n, init, scope);
    return *this;
}

ClassBuilder& ClassBuilder::method(std::string_view name, Method fn, uint16_t scope) {
    cls_->addMethod(name, fn, scope);
    return *this;
}

ClassBuilder& ClassBuilder::inlineMethod(std::string_view name, Item block, uint16_t scope) {
    cls_->addInline(name, std::move(block), scope);
    return *this;
}

ClassBuilder& ClassBuilder::functionMethod(std::string_view name, Symbol* function, uint16_t scope) {
    cls_->addInline(name, functionBlock(function), scope);
    return *this;
}

ClassBuilder& ClassBuilder::virtualMethod(std::string_view name, uint16_t scope) {
    cls_->addVirtual(name, scope);
    return *this;
}

ClassBuilder& ClassBuilder::event(std::string_view name, uint16_t scope) {
    cls_->addEvent(name, scope);
    return *this;
}

ClassBuilder& ClassBuilder::onError(Method fn) {
    cls_->setOnError(fn);
    return *this;
}

ClassBuilder& ClassBuilder::onError(const Item& handlerIn) {
    const Item& handler = handlerIn.deref();
    if (handler.isSymbol())
        cls_->setOnErrorBlock(functionBlock(handler.asSymbol()));
    else if (handler.isBlock())
        cls_->setOnErrorBlock(handler);
    return *this;
}

Class* ClassBuilder::create() { return cls_; }

// --- classes by name -----------------------------------------------------------------

Class* classNamed(std::string_view name) {
    if (Class* c = Class::find(name)) return c;
    Registry& r = registry();
    auto it = r.builders.find(symbolCase(name));
    if (it != r.builders.end()) return buildClass(it->second);
    // Any function that returns an object names that object's class.
    Item o = callFunction(name, {});
    return o.isObject() ? o.obj().cls : nullptr;
}

Item newInstance(Class* cls) {
    Item o = cls->instantiate();
    ClassInfo& info = infoOf(cls);
    if (!info.instantiated) {
        info.instantiated = true;
        // The class's own call: InitClass may be protected or hidden.
        static Symbol* const sInitClass = Symbol::intern("INITCLASS");
        if (const Message* m = cls->lookup(sInitClass)) dispatch(o, *m, Args());
    }
    return o;
}

Item newObject(std::string_view className) {
    Class* cls = classNamed(className);
    return cls ? newInstance(cls) : Item();
}

Class* buildClass(ClassBuild build) {
    auto& built = registry().built;
    auto it = built.find(build);
    if (it != built.end()) return it->second;  // nullptr while a parent cycle is being built
    built[build] = nullptr;
    Class* c = build();
    built[build] = c;
    return c;
}

void registerClassFunction(std::string_view name, Function fn, ClassBuild build) {
    registerFunction(name, fn);
    registry().builders[symbolCase(name)] = build;
}

const Item& classProperties(const Class* cls) { return infoOf(cls).rows; }

uint32_t classHandle(const Class* cls) { return cls ? infoOf(cls).handle : 0; }

Class* classFromHandle(uint32_t handle) noexcept {
    auto& all = registry().byHandle;
    return handle >= 1 && handle <= all.size() ? all[handle - 1] : nullptr;
}

Item callSuper(const Item& self, std::string_view msg, Args args) {
    // Outside any method, the parents of the object's own class answer.
    const Class* from = callStack().currentClass();
    const Item& obj = self.deref();
    if (!from && obj.isObject()) from = obj.obj().cls;
    if (!from) return send(self, msg, args);
    return sendSuper(self, from, Symbol::intern(msg), args);
}

Item callSuper(const Item& self, std::string_view msg, std::initializer_list<Item> args) {
    ArgList a(args);
    return callSuper(self, msg, Args(a));
}

// --- TSClass: the builder as a class of the language ---------------------------------
//
// TSClass():New(cName, aParents, xSelf) starts a class whose parents are given
// as class functions (symbols), class names, class handles or instances; the
// Add... messages declare into it as ClassBuilder does; Create() returns the
// class handle and Instance() a new object. Method functions are functions of
// the function table (symbols or names), called with Self first, or codeblocks.

namespace {

Item builderError(const char* op, Args args) {
    std::string operation = std::string("TSCLASS:") + op;
    return argError(3101, operation, args);
}

// The class a TSClass object is building, or nullptr (after the error) when
// New has not run.
Class* building(const Item& self, const char* op, Args args) {
    static Symbol* const sHandle = Symbol::intern("HCLASS");
    Class* cls = classFromHandle(uint32_t(send(self, sHandle, Args()).asInt()));
    if (!cls) builderError(op, args);
    return cls;
}

uint16_t scopeArg(Args args, size_t i, uint16_t def) {
    return args[i].isNumeric() ? uint16_t(args[i].asInt()) : def;
}

Class* parentOf(const Item& v) {
    const Item& p = v.deref();
    if (p.isSymbol()) return classNamed(p.asSymbol()->name());
    if (p.isString()) return classNamed(p.str());
    if (p.isNumeric()) return classFromHandle(uint32_t(p.asInt()));
    if (p.isObject()) return p.obj().cls;
    return nullptr;
}

// Members declared with a value class but no initial value start empty of
// that kind, as the language's class builder does, unless lNoInit says not to.
Item typedInit(const Item& type, const Item& init, bool noInit) {
    if (noInit || !init.isNil() || !type.isString() || type.strLen() == 0) return init;
    switch (type.str()[0]) {
        case 'L': case 'l': return Item::logical(false);
        case 'N': case 'n': case 'I': case 'i': return Item::integer(0);
        case 'D': case 'd': return Item::date(0);
        case 'T': case 't': return Item::timestamp(0, 0);
        default: return init;
    }
}

Item tsNew(const Item& self, Args args) {
    if (!args[0].isString() || args[0].strLen() == 0) return builderError("NEW", args);
    std::vector<Class*> parents;
    if (args[1].isArray()) {
        for (const Item& p : args[1].arr().items) {
            Class* c = parentOf(p);
            if (!c) return builderError("NEW", args);
            parents.push_back(c);
        }
    } else if (!args[1].isNil()) {
        Class* c = parentOf(args[1]);
        if (!c) return builderError("NEW", args);
        parents.push_back(c);
    }
    ClassBuilder b(args[0].str(), parents);
    send(self, "_HCLASS", {Item::integer(classHandle(b.cls()))});
    return self;
}

// AddProperty(cName, xInit, cClass, nScope, lReadOnly, xGet, xSet, NIL, cEditor, aEnum, .F.)
Item tsAddProperty(const Item& self, Args args) {
    Class* cls = building(self, "ADDPROPERTY", args);
    if (!cls) return Item();
    const Item& getter = args[5];
    const Item& setter = args[6];
    bool accessorsOk = (getter.isNil() || getter.isBlock() || getter.isSymbol() || getter.isString()) &&
                       (setter.isNil() || setter.isBlock() || setter.isSymbol() || setter.isString());
    if (!args[0].isString() || args[0].strLen() == 0 || !accessorsOk) return builderError("ADDPROPERTY", args);
    ClassBuilder b(cls);
    auto p = b.property(args[0].str(), args[1], scopeArg(args, 3, kScopePublished));
    if (args[2].isString()) p.valueClass(args[2].str());
    if (args[4].isLogical()) p.readOnly(args[4].asBool());
    if (!getter.isNil()) p.getter(Accessor(getter));
    if (!setter.isNil()) p.setter(Accessor(setter));
    if (args[8].isString()) p.editor(args[8].str());
    if (!args[9].isNil()) p.enumeration(args[9]);
    return Item();
}

// AddMultiData(cClass, xInit, nScope, aNames, lNoInit), and the shared form.
Item addMultiData(const Item& self, Args args, bool shared) {
    const char* op = shared ? "ADDMULTICLSDATA" : "ADDMULTIDATA";
    Class* cls = building(self, op, args);
    if (!cls) return Item();
    if (!args[3].isArray()) return builderError(op, args);
    for (const Item& n : args[3].arr().items)
        if (!n.isString() || n.strLen() == 0) return builderError(op, args);
    Item init = typedInit(args[0], args[1], args.logical(4, false));
    uint16_t scope = scopeArg(args, 2, kScopeExported);
    ClassBuilder b(cls);
    for (const Item& n : args[3].arr().items) {
        if (shared)
            b.classData(n.str(), init, scope);
        else
            b.data(n.str(), init, scope);
    }
    return Item();
}

Item tsAddMultiData(const Item& self, Args args) { return addMultiData(self, args, false); }
Item tsAddMultiClsData(const Item& self, Args args) { return addMultiData(self, args, true); }

Item tsAddMethod(const Item& self, Args args) {
    Class* cls = building(self, "ADDMETHOD", args);
    if (!cls) return Item();
    const Item& fn = args[1];
    if (!args[0].isString() || args[0].strLen() == 0) return builderError("ADDMETHOD", args);
    uint16_t scope = scopeArg(args, 2, kScopeExported);
    ClassBuilder b(cls);
    if (fn.isBlock())
        b.inlineMethod(args[0].str(), fn, scope);
    else if (fn.isSymbol())
        b.functionMethod(args[0].str(), fn.asSymbol(), scope);
    else if (fn.isString() && fn.strLen())
        b.functionMethod(args[0].str(), Symbol::intern(fn.str()), scope);
    else
        return builderError("ADDMETHOD", args);
    return Item();
}

Item tsAddInline(const Item& self, Args args) {
    Class* cls = building(self, "ADDINLINE", args);
    if (!cls) return Item();
    if (!args[0].isString() || args[0].strLen() == 0 || !args[1].isBlock()) return builderError("ADDINLINE", args);
    ClassBuilder(cls).inlineMethod(args[0].str(), args[1], scopeArg(args, 2, kScopeExported));
    return Item();
}

Item tsAddVirtual(const Item& self, Args args) {
    Class* cls = building(self, "ADDVIRTUAL", args);
    if (!cls) return Item();
    if (!args[0].isString() || args[0].strLen() == 0) return builderError("ADDVIRTUAL", args);
    ClassBuilder(cls).virtualMethod(args[0].str(), scopeArg(args, 1, kScopeExported));
    return Item();
}

// AddEvent(cName, nScope, cParams): the parameter text documents the handler only.
Item tsAddEvent(const Item& self, Args args) {
    Class* cls = building(self, "ADDEVENT", args);
    if (!cls) return Item();
    if (!args[0].isString() || args[0].strLen() == 0) return builderError("ADDEVENT", args);
    ClassBuilder(cls).event(args[0].str(), scopeArg(args, 1, kScopePublished));
    return Item();
}

Item tsSetOnError(const Item& self, Args args) {
    Class* cls = building(self, "SETONERROR", args);
    if (!cls) return Item();
    const Item& fn = args[0];
    if (fn.isBlock() || fn.isSymbol())
        ClassBuilder(cls).onError(fn);
    else if (fn.isString() && fn.strLen())
        ClassBuilder(cls).onError(Item::symbol(Symbol::intern(fn.str())));
    else
        return builderError("SETONERROR", args);
    return Item();
}

Item tsCreate(const Item& self, Args args) {
    Class* cls = building(self, "CREATE", args);
    return cls ? Item::integer(classHandle(ClassBuilder(cls).create())) : Item();
}

Item tsInstance(const Item& self, Args args) {
    Class* cls = building(self, "INSTANCE", args);
    return cls ? newInstance(cls) : Item();
}

Class* buildTSClass() {
    ClassBuilder b("TSClass");
    b.data("hClass", Item::integer(0));
    b.method("New", &tsNew, kScopeExported | kScopeCtor);
    b.method("AddPropInit", &tsAddProperty);
    b.method("AddProperty", &tsAddProperty);
    b.method("AddMultiData", &tsAddMultiData);
    b.method("AddMultiClsData", &tsAddMultiClsData);
    b.method("AddMethod", &tsAddMethod);
    b.method("AddInline", &tsAddInline);
    b.method("AddVirtual", &tsAddVirtual);
    b.method("AddEvent", &tsAddEvent);
    b.method("SetOnError", &tsSetOnError);
    b.method("Create", &tsCreate);
    b.method("Instance", &tsInstance);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TSCLASS, buildTSClass);

}  // namespace ts
