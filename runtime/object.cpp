/*
 * Implements the class registry, per-object slot storage, each class's message table and the send
 * path. Class::create copies each parent's slot initial values and messages in order, shifting
 * slot indices past the slots already laid out. setMessage keeps an open-addressing table from
 * symbol to index in messages_ in step with that vector, rebuilding it before it passes half full.
 * send dereferences the receiver, looks the symbol up in the object's class and checks scope when
 * a guarded flag is set; dispatch then switches on the message kind. A message that is not found
 * goes to ClassName, the class's error handler or a runtime error.
 */
#include "runtime/object.h"

#include <unordered_map>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

// Keyed by the symbolCase form of the name, so create and find agree on case; a later create under
// the same name replaces the entry.
std::unordered_map<std::string, Class*>& registry() {
    static auto* r = new std::unordered_map<std::string, Class*>();  // classes live for the process
    return *r;
}

// An assignment symbol (one with a dataSymbol) reports the member's name with subcode 1005; any
// other message reports its own name with 1004. The error's arguments are Self followed by each
// argument, so a call with one argument 3 gives {self, 3}.
Item missingMessage(const Item& self, Symbol* msg, Args args) {
    ErrorInfo e;
    Symbol* data = msg->dataSymbol();
    if (data) {
        e.genCode = EG_NOVARMETHOD;
        e.subCode = 1005;
        e.operation = data->name();
    } else {
        e.genCode = EG_NOMETHOD;
        e.subCode = 1004;
        e.operation = msg->name();
    }
    e.canSubstitute = true;
    Item a = Array::make();
    a.arr().push(self);
    for (size_t i = 0; i < args.size(); ++i) a.arr().push(args[i]);
    e.args = a;
    return launchError(makeError(e));
}

// Only messages carrying one of these flags go through scopeAllows; all others skip the call-stack
// check in send and sendSuper.
constexpr uint16_t kScopeGuarded = kScopeProtected | kScopeHidden | kScopeReadOnly;

// Whether the method running may use m on an object of class cls. Read-only
// restricts assignments only; other messages that carry the flag pass.
bool scopeAllows(const Class* cls, const Message& m) noexcept {
    // A message flagged only read-only passes here unless it is an assignment. A getter never
    // reaches this point because addMemberMessages strips the flag from it.
    if (!(m.scope & (kScopeProtected | kScopeHidden)) && !m.sym->dataSymbol()) return true;
    const Class* caller = callStack().currentClass();
    // Hidden: only methods whose frame class is exactly the declaring class pass, so a subclass's
    // method fails.
    if (m.scope & kScopeHidden) return caller == m.owner;
    // Protected or read-only assignment: the running class must descend from the declaring class,
    // or the object's class must descend from the running class. With no running class, the check
    // fails.
    return caller && (caller->isKindOf(m.owner) || cls->isKindOf(caller));
}

Item scopeViolation(const Item& self, const Message& m, Args args) {
    ErrorInfo e;
    e.genCode = EG_NOMETHOD;
    // When a message is both hidden and protected, it is reported as hidden (41).
    if (m.scope & kScopeHidden) {
        e.subCode = 41;
        e.description = "Scope violation (hidden)";
    } else {
        e.subCode = 42;
        e.description = (m.scope & kScopeProtected) ? "Scope violation (protected)" : "Scope violation (readonly)";
    }
    e.operation = className(self) + ":" + m.sym->name();
    e.canSubstitute = true;
    Item a = Array::make();
    a.arr().push(self);
    for (size_t i = 0; i < args.size(); ++i) a.arr().push(args[i]);
    e.args = a;
    return launchError(makeError(e));
}

// Evaluates a codeblock with Self in front of the arguments.
Item evalWithSelf(const Item& block, const Item& self, Args args) {
    constexpr size_t kInline = 8;  // events and inline methods rarely take more
    // Self plus up to seven arguments fit the eight-item array; eight or more arguments take the
    // heap vector.
    if (args.size() < kInline) {
        Item all[kInline];
        all[0] = self;
        for (size_t i = 0; i < args.size(); ++i) all[i + 1] = *args.raw(i);
        return evalBlock(block, Args(all, args.size() + 1));
    }
    std::vector<Item> all;
    all.reserve(args.size() + 1);
    all.push_back(self);
    for (size_t i = 0; i < args.size(); ++i) all.push_back(*args.raw(i));
    return evalBlock(block, Args(all));
}

}  // namespace

// --- Object ------------------------------------------------------------------------

Object::Object(Class* c) : cls(c) {}

// New entries are default Items, so a member added after this object was made reads NIL rather
// than the class's initial value.
Item& Object::grow(uint32_t i) {
    slots.resize(i + 1);
    return slots[i];
}

void Object::traverse(Visit visit, void* ctx) {
    for (Item& v : slots)
        if (GcObject* g = v.gc()) visit(g, ctx);
}

// Swapping into a local frees the slots' storage on return and leaves the vector empty with no
// capacity.
void Object::clear() {
    std::vector<Item> drop;
    drop.swap(slots);
}

// --- Class -------------------------------------------------------------------------

Class* Class::create(std::string_view name, const std::vector<Class*>& parents) {
    // The class is never deleted; the registry holds it for the process.
    auto* c = new Class(symbolCase(name));
    c->parents_ = parents;
    // Slots of every parent are appended in order. Every message of the first parent is copied,
    // but a later parent adds only names not yet present.
    bool primary = true;
    for (Class* p : parents) {
        c->inherit(p, primary);
        primary = false;
    }
    registry()[c->name_] = c;
    return c;
}

Class* Class::find(std::string_view name) noexcept {
    auto it = registry().find(symbolCase(name));
    return it == registry().end() ? nullptr : it->second;
}

void Class::inherit(Class* parent, bool primary) {
    // With parents A (2 slots) and B (3 slots), B's offset is 2, so B's slot 0 becomes slot 2
    // here.
    uint32_t offset = uint32_t(init_.size());
    for (size_t i = 0; i < parent->init_.size(); ++i) {
        init_.push_back(parent->init_[i]);
        slotNames_.push_back(parent->slotNames_[i]);
    }
    for (const Message& pm : parent->messages_) {
        if (!primary && lookup(pm.sym)) continue;  // the first parent wins
        Message m = pm;
        // Only kinds that index instance slots are shifted; class-data messages keep their index
        // and their owner, so they still read the parent's classData.
        if (m.kind == MsgKind::GetData || m.kind == MsgKind::SetData || m.kind == MsgKind::Event ||
            m.kind == MsgKind::SetEvent)
            m.index += offset;
        setMessage(m);
    }
    if (parent->onError_ || parent->onErrorBlock_.isBlock()) {
        // The first parent's error handler is always taken; a later parent's handler is taken only
        // if none has been set yet.
        if (primary || (!onError_ && !onErrorBlock_.isBlock())) {
            onError_ = parent->onError_;
            onErrorBlock_ = parent->onErrorBlock_;
        }
    }
}

// A recursive depth-first walk over every ancestor; a class counts as its own kind.
bool Class::isKindOf(const Class* other) const noexcept {
    if (this == other) return true;
    for (const Class* p : parents_)
        if (p->isKindOf(other)) return true;
    return false;
}

bool Class::isKindOf(std::string_view name) const noexcept {
    const Class* c = find(name);
    return c && isKindOf(c);
}

// The size is the smallest power of two, at least 16, that is at least 2n+2. The table stays under
// half full and always keeps an empty entry, which stops the probe loops. For example, 20 messages
// need 42, so the size is 64.
void Class::rehash() {
    uint32_t size = 16;
    while (size < messages_.size() * 2 + 2) size <<= 1;
    table_.assign(size, Slot{nullptr, 0});
    mask_ = size - 1;
    for (uint32_t i = 0; i < messages_.size(); ++i) {
        uint32_t h = hashOf(messages_[i].sym) & mask_;
        while (table_[h].sym) h = (h + 1) & mask_;
        table_[h] = Slot{messages_[i].sym, i};
    }
}

void Class::setMessage(Message m) {
    // Copied messages keep the owner they already have, so an inherited method is still owned by
    // the class that declared it.
    if (!m.owner) m.owner = this;
    // A zero mask means no table has been built yet, so there is nothing to replace.
    if (mask_) {
        uint32_t h = hashOf(m.sym) & mask_;
        for (;;) {
            Slot& s = table_[h];
            if (s.sym == m.sym) {
                // Replacing in place keeps the message's index, so its table entry stays valid.
                messages_[s.msg] = std::move(m);
                return;
            }
            if (!s.sym) break;
            h = (h + 1) & mask_;
        }
    }
    messages_.push_back(std::move(m));
    // The first message grows the empty table to 16 entries. A table of 16 holds 7 messages (2·7+2
    // = 16); the 8th rebuilds it to 32.
    if (messages_.size() * 2 + 2 > table_.size()) {
        rehash();
        return;
    }
    uint32_t i = uint32_t(messages_.size() - 1);
    uint32_t h = hashOf(messages_[i].sym) & mask_;
    while (table_[h].sym) h = (h + 1) & mask_;
    table_[h] = Slot{messages_[i].sym, i};
}

const Message* Class::lookup(std::string_view name) const noexcept {
    // A name that has no symbol cannot be in any table, so the result is nullptr.
    Symbol* s = Symbol::find(name);
    return s ? lookup(s) : nullptr;
}

int Class::dataSlot(std::string_view name) const noexcept {
    const Message* m = lookup(name);
    // Only instance data counts; class data and events give -1.
    return m && m->kind == MsgKind::GetData ? int(m->index) : -1;
}

uint32_t Class::addData(std::string_view name, Item init, uint16_t scope) {
    Symbol* sym = Symbol::intern(name);
    const Message* old = lookup(sym);
    uint32_t slot;
    // Redeclaring a data member keeps its slot and replaces only the initial value, which objects
    // already made do not see.
    if (old && old->kind == MsgKind::GetData) {
        slot = old->index;
        init_[slot] = std::move(init);
    } else {
        slot = uint32_t(init_.size());
        init_.push_back(std::move(init));
        slotNames_.push_back(sym->name());
    }
    addMemberMessages(sym, MsgKind::GetData, MsgKind::SetData, slot, scope);
    return slot;
}

// NAME reads the member, _NAME assigns it; read-only restricts the assignment only.
void Class::addMemberMessages(Symbol* sym, MsgKind get, MsgKind set, uint32_t index, uint16_t scope) {
    Message m;
    m.sym = sym;
    m.kind = get;
    // Read-only is removed from the getter only; the setter keeps every flag.
    m.scope = uint16_t(scope & ~kScopeReadOnly);
    m.index = index;
    setMessage(m);
    m.sym = sym->assignSymbol();
    m.kind = set;
    m.scope = scope;
    setMessage(m);
}

uint32_t Class::addClassData(std::string_view name, Item init, uint16_t scope) {
    Symbol* sym = Symbol::intern(name);
    // Each call appends a new index, even for a name already declared, and the two messages are
    // repointed to it.
    uint32_t idx = uint32_t(classData_.size());
    classData_.push_back(std::move(init));
    addMemberMessages(sym, MsgKind::GetClassData, MsgKind::SetClassData, idx, scope);
    return idx;
}

void Class::addMethod(std::string_view name, Method fn, uint16_t scope) {
    Message m;
    m.sym = Symbol::intern(name);
    m.kind = MsgKind::Method;
    m.scope = scope;
    m.method = fn;
    setMessage(m);
}

void Class::addInline(std::string_view name, Item block, uint16_t scope) {
    Message m;
    m.sym = Symbol::intern(name);
    m.kind = MsgKind::Block;
    m.scope = scope;
    m.block = std::move(block);
    setMessage(m);
}

// Dispatching a virtual message yields NIL. A subclass's own declaration replaces the message in
// that subclass's table.
void Class::addVirtual(std::string_view name, uint16_t scope) {
    Message m;
    m.sym = Symbol::intern(name);
    m.kind = MsgKind::Virtual;
    m.scope = scope;
    setMessage(m);
}

uint32_t Class::addEvent(std::string_view name, uint16_t scope) {
    Symbol* sym = Symbol::intern(name);
    const Message* old = lookup(sym);
    uint32_t slot;
    // Redeclaring an event keeps its handler slot, and the new slot's initial handler is a default
    // Item.
    if (old && old->kind == MsgKind::Event) {
        slot = old->index;
    } else {
        slot = uint32_t(init_.size());
        init_.emplace_back();
        slotNames_.push_back(sym->name());
    }
    Message raise;
    raise.sym = sym;
    raise.kind = MsgKind::Event;
    raise.scope = scope;
    raise.index = slot;
    setMessage(raise);
    // The assignment message copies the raising message's slot and scope unchanged, read-only
    // included.
    Message assign = raise;
    assign.sym = sym->assignSymbol();
    assign.kind = MsgKind::SetEvent;
    setMessage(assign);
    return slot;
}

Item Class::instantiate() {
    auto* o = new Object(this);
    Item r = Item::object(o);
    o->slots.reserve(init_.size());
    // Deep copies keep instances from sharing arrays and hashes; other values are copied as Items.
    for (const Item& v : init_) o->slots.push_back(v.isArray() || v.isHash() ? cloneDeep(v) : v);
    // Collection may run only after every slot is filled.
    gc::maybeCollect();
    return r;
}

// --- dispatch ----------------------------------------------------------------------

Item dispatch(const Item& self, const Message& m, Args args) {
    switch (m.kind) {
        case MsgKind::GetData:
            // slot() grows the vector for members added to the class after this object was made.
            return self.obj().slot(m.index);
        case MsgKind::SetData: {
            const Item& v = args[0];
            self.obj().slot(m.index) = v;
            // An assignment returns the value assigned.
            return v;
        }
        case MsgKind::Method: {
            CallFrame frame(m.sym, m.owner);
            return m.method(self, args);
        }
        case MsgKind::Block: {
            CallFrame frame(m.sym, m.owner);
            return evalWithSelf(m.block, self, args);
        }
        case MsgKind::Forward: {
            // The target runs with the privileges of the class that declared
            // the forward (a property setter naming a protected method).
            CallFrame frame(m.sym, m.owner);
            // Going through send applies the scope check again, now with the declaring class as
            // the running frame.
            return send(self, m.target, args);
        }
        case MsgKind::GetClassData:
            // The owner is the declaring class, so subclasses read and write that class's shared
            // value.
            return const_cast<Class*>(m.owner)->classData()[m.index];
        case MsgKind::SetClassData: {
            const Item& v = args[0];
            const_cast<Class*>(m.owner)->classData()[m.index] = v;
            return v;
        }
        case MsgKind::Virtual:
            return Item();
        case MsgKind::Event: {
            Item handler = self.obj().slot(m.index);
            // An event with no block handler does nothing and yields NIL.
            if (!handler.isBlock()) return Item();
            return evalWithSelf(handler, self, args);
        }
        case MsgKind::SetEvent: {
            const Item& v = args[0];
            // A non-block clears the handler, but the argument is still returned as given.
            self.obj().slot(m.index) = v.isBlock() ? v : Item();
            return v;
        }
    }
    return Item();
}

namespace {

Symbol* classNameSymbol() {
    static Symbol* const s = Symbol::intern("CLASSNAME");
    return s;
}

// An object lacking msg: ClassName, else its class's handler, else the error.
Item lackingMessage(const Item& self, Symbol* msg, Args args) {
    // ClassName is answered only when the class has no message of that name, and before any error
    // handler runs.
    Class* cls = self.obj().cls;
    if (msg == classNameSymbol()) return Item::string(cls->name());
    if (Method onError = cls->onError()) {
        // The frame carries the missing message with the object's class, which is what
        // currentMessage reports inside the handler.
        CallFrame frame(msg, cls);
        return onError(self, args);
    }
    if (cls->onErrorBlock().isBlock()) {
        CallFrame frame(msg, cls);
        return evalWithSelf(cls->onErrorBlock(), self, args);
    }
    return missingMessage(self, msg, args);
}

}  // namespace

Item send(const Item& selfIn, Symbol* msg, Args args) {
    // Dereferencing lets a by-reference receiver answer as the value it refers to.
    const Item& self = selfIn.deref();
    if (self.isObject()) {
        Class* cls = self.obj().cls;
        if (const Message* m = cls->lookup(msg)) {
            if ((m->scope & kScopeGuarded) && !scopeAllows(cls, *m)) [[unlikely]]
                return scopeViolation(self, *m, args);
            return dispatch(self, *m, args);
        }
        return lackingMessage(self, msg, args);
    }
    static Symbol* const sEval = Symbol::intern("EVAL");
    // Apart from objects, only blocks answer Eval, and every value answers ClassName.
    if (msg == sEval && self.isBlock()) return evalBlock(self, args);
    if (msg == classNameSymbol()) return Item::string(className(self));
    return missingMessage(self, msg, args);
}

Item send(const Item& self, std::string_view msg, Args args) { return send(self, Symbol::intern(msg), args); }

Item sendSuper(const Item& selfIn, const Class* from, Symbol* msg, Args args) {
    const Item& self = selfIn.deref();
    // Direct parents are searched in order, and each parent's table already holds its inherited
    // messages. The first parent that answers wins.
    for (const Class* p : from->parents()) {
        if (const Message* m = p->lookup(msg)) {
            // The scope check runs only for objects, against the object's own class.
            if ((m->scope & kScopeGuarded) && self.isObject() && !scopeAllows(self.obj().cls, *m)) [[unlikely]]
                return scopeViolation(self, *m, args);
            return dispatch(self, *m, args);
        }
    }
    return missingMessage(self, msg, args);
}

Item sendSuper(const Item& self, const Class* from, std::string_view msg, std::initializer_list<Item> args) {
    ArgList a(args);
    return sendSuper(self, from, Symbol::intern(msg), a);
}

bool hasMessage(const Item& selfIn, std::string_view name) noexcept {
    const Item& self = selfIn.deref();
    // Non-objects give false here, even though send lets them answer ClassName.
    return self.isObject() && self.obj().cls->lookup(name) != nullptr;
}

bool hasData(const Item& selfIn, std::string_view name) noexcept {
    const Item& self = selfIn.deref();
    if (!self.isObject()) return false;
    const Message* m = self.obj().cls->lookup(name);
    // Class data counts as a data member here too.
    return m && (m->kind == MsgKind::GetData || m->kind == MsgKind::GetClassData);
}

bool addDataToObject(const Item& selfIn, std::string_view name) {
    const Item& self = selfIn.deref();
    // A name already taken by any message is refused. Otherwise the member joins the class, so
    // every instance gains it, and existing ones read NIL.
    if (!self.isObject() || hasMessage(self, name)) return false;
    self.obj().cls->addData(name);
    return true;
}

std::string className(const Item& vIn) {
    const Item& v = vIn.deref();
    switch (v.type()) {
        case Type::Nil: return "NIL";
        case Type::Logical: return "LOGICAL";
        case Type::Integer:
        case Type::Double: return "NUMERIC";
        case Type::Date: return "DATE";
        case Type::Timestamp: return "TIMESTAMP";
        case Type::String: return "CHARACTER";
        case Type::Array: return "ARRAY";
        case Type::Hash: return "HASH";
        case Type::Block: return "BLOCK";
        case Type::Object: return v.obj().cls->name();
        case Type::Pointer: return "POINTER";
        case Type::Symbol: return "SYMBOL";
        // A reference after deref is reported as NIL.
        case Type::Ref: return "NIL";
    }
    return "NIL";
}

Symbol* currentMessage() noexcept {
    CallStack& cs = callStack();
    // Returns the symbol of the first frame, in the call stack's order, that carries both a class
    // and a message.
    for (uint32_t k = 0; k < cs.depth(); ++k) {
        const Frame* f = cs.at(k);
        if (f->cls && f->sym) return const_cast<Symbol*>(f->sym);
    }
    return nullptr;
}

}  // namespace ts
