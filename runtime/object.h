// Classes, objects and message dispatch.
//
// A Class owns a table from message symbol to Message. Data members live in
// numbered slots of each Object; a class lays out its first parent's slots
// first, so a parent's methods reach the same slots in a child. Dispatch is an
// open-addressing probe on the symbol id, then a switch on the message kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/item.h"
#include "runtime/symbol.h"

namespace ts {

class Symbol;
class Class;

// The runtime's class-type flags, as scopes of messages and members.
enum Scope : uint16_t {
    kScopeExported = 1,
    kScopeProtected = 2,
    kScopeHidden = 4,
    kScopeCtor = 8,
    kScopeReadOnly = 16,
    kScopeShared = 32,
    kScopePersistent = 256,
    kScopeBuilder = 32768,
    kScopePublished = 33025,  // builder flag + persistent + exported
};

enum class MsgKind : uint8_t {
    Method,        // a C++ method
    Block,         // a codeblock evaluated with Self and the arguments
    Forward,       // sends another message to Self with the same arguments
    GetData,       // reads an instance slot
    SetData,       // assigns an instance slot
    GetClassData,  // reads a member shared by all instances
    SetClassData,
    Virtual,       // NIL until a subclass defines it
    Event,         // evaluates the handler in a slot with Self first
    SetEvent,      // assigns the handler of an event
};

struct Message {
    Symbol* sym = nullptr;
    MsgKind kind = MsgKind::Virtual;
    uint16_t scope = kScopeExported;
    uint32_t index = 0;       // slot or class-data index
    Method method = nullptr;  // Method
    Item block;               // Block
    Symbol* target = nullptr; // Forward
    const Class* owner = nullptr;
};

class Object final : public GcObject {
public:
    Class* cls;
    std::vector<Item> slots;

    explicit Object(Class* c);
    Item& slot(uint32_t i) {
        if (i < slots.size()) [[likely]]
            return slots[i];
        return grow(i);
    }

    void traverse(Visit visit, void* ctx) override;
    void clear() override;

private:
    // The slot of a member added to the class after the object was made.
    Item& grow(uint32_t i);
};

class Class {
public:
    // Creates a class deriving from parents (first parent first). Classes live
    // for the whole process, registered by name.
    static Class* create(std::string_view name, const std::vector<Class*>& parents = {});
    static Class* find(std::string_view name) noexcept;

    const std::string& name() const noexcept { return name_; }
    const std::vector<Class*>& parents() const noexcept { return parents_; }
    bool isKindOf(const Class* other) const noexcept;
    bool isKindOf(std::string_view name) const noexcept;

    // --- declarations -------------------------------------------------------
    // A data member: messages NAME and _NAME over a new slot (kScopeReadOnly
    // guards only _NAME). Returns the slot.
    uint32_t addData(std::string_view name, Item init = Item(), uint16_t scope = kScopeExported);
    // A member shared by every instance. Returns its class-data index.
    uint32_t addClassData(std::string_view name, Item init = Item(), uint16_t scope = kScopeExported);
    void addMethod(std::string_view name, Method fn, uint16_t scope = kScopeExported);
    void addInline(std::string_view name, Item block, uint16_t scope = kScopeExported);
    void addVirtual(std::string_view name, uint16_t scope = kScopeExported);
    // An event: sending NAME raises it, _NAME assigns its handler.
    uint32_t addEvent(std::string_view name, uint16_t scope = kScopeExported);
    // Low level: defines or replaces one message.
    void setMessage(Message m);
    // The handler run for messages the class lacks: a C++ method, or a
    // codeblock called with Self and the message's arguments (one replaces
    // the other). __GetMessage() names the message inside it.
    void setOnError(Method fn) noexcept {
        onError_ = fn;
        onErrorBlock_.clear();
    }
    void setOnErrorBlock(Item block) {
        onError_ = nullptr;
        onErrorBlock_ = std::move(block);
    }
    Method onError() const noexcept { return onError_; }
    const Item& onErrorBlock() const noexcept { return onErrorBlock_; }

    // --- lookup -------------------------------------------------------------
    const Message* lookup(const Symbol* sym) const noexcept {
        if (mask_ == 0) return nullptr;
        uint32_t h = hashOf(sym) & mask_;
        for (;;) {
            const Slot& s = table_[h];
            if (s.sym == sym) return &messages_[s.msg];
            if (s.sym == nullptr) return nullptr;
            h = (h + 1) & mask_;
        }
    }
    const Message* lookup(std::string_view name) const noexcept;
    const std::vector<Message>& messages() const noexcept { return messages_; }
    // Slot of a data member by name, or -1.
    int dataSlot(std::string_view name) const noexcept;

    uint32_t slotCount() const noexcept { return uint32_t(init_.size()); }
    std::vector<Item>& classData() noexcept { return classData_; }

    // A new instance with every slot set to its initial value (arrays and
    // hashes copied, so instances never share them).
    Item instantiate();

private:
    struct Slot {
        const Symbol* sym;
        uint32_t msg;
    };
    explicit Class(std::string name) : name_(std::move(name)) {}
    static uint32_t hashOf(const Symbol* s) noexcept { return s->id() * 2654435761u; }
    void inherit(Class* parent, bool primary);
    void addMemberMessages(Symbol* sym, MsgKind get, MsgKind set, uint32_t index, uint16_t scope);
    void rehash();

    std::string name_;
    std::vector<Class*> parents_;
    std::vector<Message> messages_;
    std::vector<Slot> table_;
    uint32_t mask_ = 0;
    std::vector<Item> init_;        // initial value per slot
    std::vector<std::string> slotNames_;
    std::vector<Item> classData_;
    Method onError_ = nullptr;
    Item onErrorBlock_;
};

// Sends a message; a missing message goes to the class's error handler, or is
// the runtime error "No exported method" (BASE/13/1004), or for an assignment
// "No exported variable" (BASE/16/1005). Every value answers ClassName, and
// codeblocks Eval.
//
// Scopes are enforced against the class of the method running (the call
// stack's currentClass()): a hidden message only from methods of the class
// that declared it, a protected one only from methods of a class related to
// the object's, and the assignment of a read-only member the same way. A
// violation is the runtime error "Scope violation" (BASE/13/41 hidden, 42
// protected or read-only).
Item send(const Item& self, Symbol* msg, Args args);
Item send(const Item& self, std::string_view msg, Args args);
inline Item send(const Item& self, std::string_view msg, std::initializer_list<Item> args = {}) {
    ArgList a(args);
    return send(self, msg, Args(a));
}
// Sends msg as the parent classes of `from` answer it (Super:msg() in a method of `from`).
Item sendSuper(const Item& self, const Class* from, Symbol* msg, Args args);
Item sendSuper(const Item& self, const Class* from, std::string_view msg, std::initializer_list<Item> args = {});

// Runs one message entry directly (after a lookup done by the caller; no
// scope check).
Item dispatch(const Item& self, const Message& m, Args args);

// Whether the object (or value) answers a message / has a data member.
bool hasMessage(const Item& self, std::string_view name) noexcept;
bool hasData(const Item& self, std::string_view name) noexcept;
// Adds a data member to the object's class (__objAddData).
bool addDataToObject(const Item& self, std::string_view name);

// The class name of any value ("ARRAY", "CHARACTER", the object's class...).
std::string className(const Item& v);

// Message that __GetMessage() reports for the innermost method.
Symbol* currentMessage() noexcept;

inline Object& Item::obj() const noexcept { return *static_cast<Object*>(gcUnchecked()); }

}  // namespace ts
