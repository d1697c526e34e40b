// The compiled form of an expression: a tree of nodes, each evaluating itself
// with a virtual call. Names are resolved and symbols interned when the tree is
// built; evaluating allocates nothing of its own on the common paths (call
// arguments live in a buffer on the C++ stack, block parameters in a frame
// array).
#pragma once

#include <bit>
#include <cstdint>
#include <new>
#include <string_view>

#include "runtime/args.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/item.h"
#include "runtime/ops.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts {
class Symbol;
}

namespace ts::macro {

class Program;
struct BlockDef;

// What one evaluation sees: the parameters of the block being run (by-reference
// ones are Ref items) and how many arguments it was given. Arguments passed
// beyond the parameters are read where the caller holds them (rest).
struct Env {
    Item* params = nullptr;
    uint32_t count = 0;
    uint32_t passed = 0;
    const Item* rest = nullptr;
    // Argument i (from 0) of those passed.
    const Item& arg(uint32_t i) const noexcept { return (i < count ? params[i] : rest[i - count]).deref(); }
};

enum class Kind : uint8_t { Other, Const, Param, Var, Index, ParamIndex, Call, Send, Macro, Array, Spread };

// Assignment and its compound forms, and the increments.
enum class Update : uint8_t { Assign, Add, Sub, Mul, Div, Mod, Power, PreInc, PreDec, PostInc, PostDec };

// Runtime errors of the evaluator.
bool conditionError(const Item& v);         // a condition that is not logical: BASE/1/1066
inline bool conditionValue(const Item& v) { return v.isLogical() ? v.asBool() : conditionError(v); }
[[noreturn]] void stackExhausted();          // too deep to go on safely
void guardStack();                           // calls stackExhausted near the end of the C++ stack

class Node {
public:
    Kind kind;
    uint32_t height = 1;  // nodes on the longest path down; bounds evaluation depth

    virtual Item eval(Env& env) const = 0;
    // The node as a condition (.AND., .OR., IIf): the same as checking eval's
    // value, but comparisons and the logical operators answer without making
    // an item.
    virtual bool test(Env& env) const { return conditionValue(eval(env)); }

protected:
    explicit Node(Kind k = Kind::Other) : kind(k) {}
    ~Node() = default;
};

// A place a value can be stored in: a variable, field, element or property.
class Target : public Node {
public:
    // Assigns rhs's value, or combines the current value with it (compound
    // assignments; rhs is null for ++ and --), and returns the expression's value.
    virtual Item update(Env& env, Update op, const Node* rhs) const = 0;

protected:
    using Node::Node;
};

// The new value of a compound update of `old`.
Item updated(Update op, const Item& old, const Item& operand);
inline bool isPostfix(Update op) noexcept { return op == Update::PostInc || op == Update::PostDec; }
inline bool hasOperand(Update op) noexcept { return op <= Update::Power; }

// The shared shape of every update: read, evaluate the operand, combine, store.
template <class Get, class Set>
Item applyUpdate(Env& env, Update op, const Node* rhs, Get&& get, Set&& set) {
    if (op == Update::Assign) {
        Item v = rhs->eval(env);
        set(v);
        return v;
    }
    Item old = get();
    Item operand = hasOperand(op) ? rhs->eval(env) : Item();
    Item v = updated(op, old, operand);
    set(v);
    return isPostfix(op) ? old : v;
}

// Arguments of a call, on the C++ stack for the usual few. Items are built in
// place as they are evaluated, so an error part way leaves only what was made
// to destroy.
class ArgBuffer {
public:
    explicit ArgBuffer(size_t capacity)
        : p_(capacity <= kInline ? reinterpret_cast<Item*>(inline_)
                                 : static_cast<Item*>(::operator new(capacity * sizeof(Item)))),
          heap_(capacity > kInline) {}
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;
    ~ArgBuffer() {
        for (size_t i = 0; i < n_; ++i) p_[i].~Item();
        if (heap_) ::operator delete(p_);
    }
    void add(const Item& v) {
        new (p_ + n_) Item(v);
        ++n_;
    }
    void add(Item&& v) {
        new (p_ + n_) Item(std::move(v));
        ++n_;
    }
    void evaluate(const Node* const* nodes, uint32_t count, Env& env) {
        for (uint32_t i = 0; i < count; ++i) {
            new (p_ + n_) Item(nodes[i]->eval(env));
            ++n_;
        }
    }
    Item* data() noexcept { return p_; }
    Args args() noexcept { return Args(p_, n_); }

private:
    static constexpr size_t kInline = 8;
    alignas(Item) unsigned char inline_[kInline * sizeof(Item)];
    Item* p_;
    size_t n_ = 0;
    bool heap_;
};

// --- leaves ------------------------------------------------------------------

class ConstNode final : public Node {
public:
    explicit ConstNode(Item&& v) : Node(Kind::Const), value(std::move(v)) {}
    ~ConstNode() = default;
    Item eval(Env&) const override { return value; }
    Item value;
};

class ParamNode final : public Target {
public:
    explicit ParamNode(uint32_t i) : Target(Kind::Param), index(i) {}
    Item eval(Env& env) const override { return env.params[index].deref(); }
    Item update(Env& env, Update op, const Node* rhs) const override;
    uint32_t index;
};

// A bare name: a field of the current work area, else a memvar.
class VarNode final : public Target {
public:
    explicit VarNode(Symbol* s) : Target(Kind::Var), sym(s) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    Symbol* sym;
};

// M->name, MEMVAR->name.
class MemvarNode final : public Target {
public:
    explicit MemvarNode(Symbol* s) : Target(Kind::Var), sym(s) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    Symbol* sym;
};

// FIELD->name (alias null: the current work area) and alias->name.
class FieldNode final : public Target {
public:
    FieldNode(Symbol* a, Symbol* f) : Target(Kind::Var), alias(a), field(f) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    Symbol* alias;
    Symbol* field;
};

// @name in an argument list: the parameter's or memvar's cell.
class RefParamNode final : public Node {
public:
    explicit RefParamNode(uint32_t i) : index(i) {}
    Item eval(Env& env) const override;
    uint32_t index;
};

class RefVarNode final : public Node {
public:
    explicit RefVarNode(Symbol* s) : sym(s) {}
    Item eval(Env& env) const override;
    Symbol* sym;
};

// --- operators -----------------------------------------------------------------

template <Item (*F)(const Item&)>
class UnaryNode final : public Node {
public:
    explicit UnaryNode(const Node* a) : operand(a) {}
    Item eval(Env& env) const override { return F(operand->eval(env)); }
    const Node* operand;
};

template <Item (*F)(const Item&, const Item&)>
class BinaryNode final : public Node {
public:
    BinaryNode(const Node* l, const Node* r) : left(l), right(r) {}
    Item eval(Env& env) const override {
        Item a = left->eval(env);
        Item b = right->eval(env);
        return F(a, b);
    }
    const Node* left;
    const Node* right;
};

// Comparisons answer numbers inline (integers exactly, mixed as doubles, as
// the language compares them) and pass everything else to the operator.
enum class Cmp : uint8_t { Eq, ExactEq, Ne, Lt, Le, Gt, Ge };

template <Cmp C, class T>
inline bool compareValues(T a, T b) noexcept {
    switch (C) {
        case Cmp::Eq:
        case Cmp::ExactEq: return a == b;
        case Cmp::Ne: return a != b;
        case Cmp::Lt: return a < b;
        case Cmp::Le: return a <= b;
        case Cmp::Gt: return a > b;
        case Cmp::Ge: return a >= b;
    }
    return false;
}

// A numeric item's value as a double, read in place.
inline double numberOf(const Item& v) noexcept {
    return v.isInteger() ? double(v.asInt()) : std::bit_cast<double>(v.rawBits());
}

template <Cmp C, Item (*F)(const Item&, const Item&)>
inline Item compareItems(const Item& a, const Item& b) {
    if (a.isInteger() && b.isInteger()) return Item::logical(compareValues<C>(a.asInt(), b.asInt()));
    if (a.isNumeric() && b.isNumeric()) return Item::logical(compareValues<C>(numberOf(a), numberOf(b)));
    return F(a, b);
}

template <Cmp C, Item (*F)(const Item&, const Item&)>
inline bool testItems(const Item& a, const Item& b) {
    if (a.isInteger() && b.isInteger()) return compareValues<C>(a.asInt(), b.asInt());
    if (a.isNumeric() && b.isNumeric()) return compareValues<C>(numberOf(a), numberOf(b));
    return conditionValue(F(a, b));
}

template <Cmp C, Item (*F)(const Item&, const Item&)>
class CompareNode final : public Node {
public:
    CompareNode(const Node* l, const Node* r) : left(l), right(r) {}
    Item eval(Env& env) const override {
        Item a = left->eval(env);
        Item b = right->eval(env);
        return compareItems<C, F>(a, b);
    }
    bool test(Env& env) const override {
        Item a = left->eval(env);
        Item b = right->eval(env);
        return testItems<C, F>(a, b);
    }
    const Node* left;
    const Node* right;
};

// The element a ParamIndexNode (param[n]) stands for, in place; null when
// it is not an element of an array (ParamIndexNode::eval then knows what to do).
inline const Item* elementOf(const Node* paramIndex, const Env& env) noexcept;

// A comparison with a numeric constant, the usual shape of a condition. The
// constant is kept as a double too, so comparing a double with it converts
// nothing; a number read by param[n] is compared where it lies, without
// copying it out of the array.
template <Cmp C, Item (*F)(const Item&, const Item&)>
class NumberCompareNode final : public Node {
public:
    NumberCompareNode(const Node* l, Item&& v)
        : left(l), element(l->kind == Kind::ParamIndex ? l : nullptr), value(std::move(v)), number(numberOf(value)) {}
    ~NumberCompareNode() = default;
    Item eval(Env& env) const override {
        if (const Item* e = numericElement(env)) return Item::logical(holds(*e));
        Item a = left->eval(env);
        if (a.isNumeric()) return Item::logical(holds(a));
        return F(a, value);
    }
    bool test(Env& env) const override {
        if (const Item* e = numericElement(env)) return holds(*e);
        Item a = left->eval(env);
        if (a.isNumeric()) return holds(a);
        return conditionValue(F(a, value));
    }
    const Node* left;
    const Node* element;  // left, when it is param[n]
    Item value;
    double number;

private:
    const Item* numericElement(const Env& env) const noexcept {
        if (!element) return nullptr;
        const Item* e = elementOf(element, env);
        return e && e->isNumeric() ? e : nullptr;
    }
    bool holds(const Item& a) const noexcept {
        if (a.isInteger() && value.isInteger()) return compareValues<C>(a.asInt(), value.asInt());
        return compareValues<C>(numberOf(a), number);
    }
};

class CallNode;

// Where the left operand of a comparison with a text constant comes from,
// and how its bytes are had without making an item where that can be done.
struct TextOperand {
    // Longest result of a byte map that is mapped on the C++ stack.
    static constexpr size_t kMapped = 256;

    const Node* node;             // the operand
    const Node* element;          // node, when it is param[n]
    const CallNode* mapped;       // node, when it calls a byte map with one argument
    const Node* mappedElement;    // the argument of that call, when it is param[n]
    Function function;            // the byte map's function when compiled
    ByteTable table;              // and its table

    explicit TextOperand(const Node* n) noexcept;
    // The operand's text, when it can be had without evaluating anything:
    // an element of param[n] where it lies, or a byte map of one mapped into
    // buf. False when it takes read(). Only the first `prefix` bytes of a
    // mapped text are mapped: the comparison looks no further.
    bool view(const Env& env, size_t prefix, char* buf, std::string_view* text) const;
    // The operand evaluated, once: its text in *text (backed by buf or
    // *other) and true; or false with its value in *other, for the operator.
    bool read(Env& env, size_t prefix, char* buf, std::string_view* text, Item* other) const;
    // arg mapped into buf (its first prefix bytes), when the call still names
    // the byte map compiled against and the code page maps byte for byte.
    bool map(const Item& arg, size_t prefix, char* buf, std::string_view* text) const;
};

// A comparison with a text constant ('M'): the operand's bytes are compared
// where they lie, an element of param[n] without copying it, and the result
// of Upper(x), Lower(x) mapped into a buffer instead of a new text. An
// operand that is not a text goes to the operator.
template <Cmp C, Item (*F)(const Item&, const Item&)>
class TextCompareNode final : public Node {
public:
    TextCompareNode(const Node* l, Item&& v) : operand(l), value(std::move(v)) {}
    ~TextCompareNode() = default;
    Item eval(Env& env) const override {
        char buf[TextOperand::kMapped];
        std::string_view a;
        bool exact = settings().exact;
        if (operand.view(env, prefix(exact), buf, &a)) return Item::logical(holds(a, exact));
        Item other;
        if (operand.read(env, prefix(exact), buf, &a, &other)) return Item::logical(holds(a, exact));
        return F(other, value);
    }
    bool test(Env& env) const override {
        char buf[TextOperand::kMapped];
        std::string_view a;
        bool exact = settings().exact;
        if (operand.view(env, prefix(exact), buf, &a)) return holds(a, exact);
        Item other;
        if (operand.read(env, prefix(exact), buf, &a, &other)) return holds(a, exact);
        return conditionValue(F(other, value));
    }
    TextOperand operand;
    Item value;

private:
    // As the operators compare two texts: "==" byte for byte, the others by
    // the code page's order under SET EXACT.
    bool holds(std::string_view a, bool exact) const noexcept {
        if constexpr (C == Cmp::ExactEq) return a == value.str();
        else if constexpr (C == Cmp::Eq) return ops::textsEqual(a, value.str(), exact);
        else if constexpr (C == Cmp::Ne) return !ops::textsEqual(a, value.str(), exact);
        else return compareValues<C>(ops::compareStrings(a, value.str(), exact), 0);
    }
    // With SET EXACT OFF a longer left side counts only over the right side's
    // length.
    size_t prefix(bool exact) const noexcept {
        if constexpr (C == Cmp::ExactEq) return SIZE_MAX;
        else return exact ? SIZE_MAX : value.strLen();
    }
};

// .AND. and .OR. stop at the first operand that decides; the second operand's
// value is the result as it is, without a type check.
class AndNode final : public Node {
public:
    AndNode(const Node* l, const Node* r) : left(l), right(r) {}
    Item eval(Env& env) const override;
    bool test(Env& env) const override { return left->test(env) && right->test(env); }
    const Node* left;
    const Node* right;
};

class OrNode final : public Node {
public:
    OrNode(const Node* l, const Node* r) : left(l), right(r) {}
    Item eval(Env& env) const override;
    bool test(Env& env) const override { return left->test(env) || right->test(env); }
    const Node* left;
    const Node* right;
};

class IifNode final : public Node {
public:
    IifNode(const Node* c, const Node* a, const Node* b) : cond(c), then(a), otherwise(b) {}
    Item eval(Env& env) const override;
    const Node* cond;
    const Node* then;
    const Node* otherwise;
};

class UpdateNode final : public Node {
public:
    UpdateNode(const Target* t, Update o, const Node* r) : target(t), op(o), rhs(r) {}
    Item eval(Env& env) const override { return target->update(env, op, rhs); }
    const Target* target;
    Update op;
    const Node* rhs;
};

// (a, b, c): every expression in turn, the last one's value.
class ListNode final : public Node {
public:
    ListNode(const Node* const* i, uint32_t n) : items(i), count(n) {}
    Item eval(Env& env) const override;
    const Node* const* items;
    uint32_t count;
};

// --- containers and indexing -------------------------------------------------------

class ArrayNode final : public Node {
public:
    ArrayNode(const Node* const* i, uint32_t n, bool s) : Node(Kind::Array), items(i), count(n), spread(s) {}
    Item eval(Env& env) const override;
    const Node* const* items;
    uint32_t count;
    bool spread;  // an item is a SpreadNode
};

// "..." in a block declared {|a, ...| }: the arguments passed after its
// named parameters, spread into the call or the array literal it stands in.
class SpreadNode final : public Node {
public:
    explicit SpreadNode(uint32_t f) : Node(Kind::Spread), from(f) {}
    Item eval(Env&) const override { return Item(); }  // only ever spread by its container
    uint32_t from;
    // How many items the nodes make in env, and those items appended to out.
    static size_t size(const Node* const* nodes, uint32_t count, const Env& env) noexcept;
    static void evaluate(const Node* const* nodes, uint32_t count, Env& env, ArgBuffer& out);
    // The arguments nodes give: evaluated into out, any "..." spread.
    static void arguments(const Node* const* nodes, uint32_t count, bool spread, Env& env, ArgBuffer& out) {
        if (spread) evaluate(nodes, count, env, out);
        else out.evaluate(nodes, count, env);
    }
    static bool among(const Node* const* nodes, uint32_t count) noexcept {
        for (uint32_t i = 0; i < count; ++i)
            if (nodes[i]->kind == Kind::Spread) return true;
        return false;
    }
};

class HashNode final : public Node {
public:
    HashNode(const Node* const* k, const Node* const* v, uint32_t n) : keys(k), values(v), count(n) {}
    Item eval(Env& env) const override;
    const Node* const* keys;
    const Node* const* values;
    uint32_t count;
};

// a[i] on arrays and hashes.
Item indexGet(const Item& base, const Item& key);
void indexSet(const Item& base, const Item& key, const Item& value);

class IndexNode final : public Target {
public:
    IndexNode(const Node* b, const Node* k) : Target(Kind::Index), base(b), key(k) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    const Node* base;
    const Node* key;
};

// param[n] with a constant n, the commonest shape in conditions over rows.
class ParamIndexNode final : public Target {
public:
    ParamIndexNode(uint32_t p, Item&& k) : Target(Kind::ParamIndex), param(p), key(std::move(k)), pos(key.asInt()) {}
    ~ParamIndexNode() = default;
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    uint32_t param;
    Item key;
    int64_t pos;
};

inline const Item* elementOf(const Node* paramIndex, const Env& env) noexcept {
    auto* n = static_cast<const ParamIndexNode*>(paramIndex);
    const Item& b = env.params[n->param].deref();
    if (!b.isArray()) return nullptr;
    const auto& items = b.arr().items;
    uint64_t i = uint64_t(n->pos) - 1;  // positions below 1 wrap past the end
    return i < items.size() ? &items[size_t(i)] : nullptr;
}

// --- calls ---------------------------------------------------------------------------

class CallNode final : public Node {
public:
    CallNode(Symbol* s, const Node* const* a, uint32_t n) : Node(Kind::Call), sym(s), args(a), count(n) {}
    Item eval(Env& env) const override;
    // The call with its arguments evaluated already.
    Item call(Args a) const;
    Symbol* sym;
    const Node* const* args;
    uint32_t count;
};

// A call with "..." among its arguments.
class SpreadCallNode final : public Node {
public:
    explicit SpreadCallNode(const CallNode* c) : call(c) {}
    Item eval(Env& env) const override;
    const CallNode* call;
};

inline TextOperand::TextOperand(const Node* n) noexcept
    : node(n),
      element(n->kind == Kind::ParamIndex ? n : nullptr),
      mapped(nullptr),
      mappedElement(nullptr),
      function(nullptr),
      table(nullptr) {
    if (n->kind != Kind::Call) return;
    auto* call = static_cast<const CallNode*>(n);
    if (call->count != 1) return;
    table = byteMapOf(call->sym->function);
    if (!table) return;
    mapped = call;
    function = call->sym->function;
    if (call->args[0]->kind == Kind::ParamIndex) mappedElement = call->args[0];
}

// There are tables for single-byte pages only, where the first byte that
// differs decides: under SET EXACT OFF a text longer than the other side
// compares as its first part of that length, and only so much is mapped.
inline bool TextOperand::map(const Item& arg, size_t prefix, char* buf, std::string_view* text) const {
    if (!arg.isString() || mapped->sym->function != function) return false;
    std::string_view s = arg.str();
    size_t n = s.size() < prefix ? s.size() : prefix;
    const uint8_t* bytes = n <= kMapped ? table() : nullptr;
    if (!bytes) return false;
    for (size_t i = 0; i < n; ++i) buf[i] = char(bytes[uint8_t(s[i])]);
    *text = std::string_view(buf, n);
    return true;
}

inline bool TextOperand::view(const Env& env, size_t prefix, char* buf, std::string_view* text) const {
    if (element) {
        const Item* e = elementOf(element, env);
        if (!e || !e->isString()) return false;
        *text = e->str();
        return true;
    }
    if (!mappedElement) return false;
    const Item* e = elementOf(mappedElement, env);
    return e && map(*e, prefix, buf, text);
}

// obj:msg, obj:msg(args), and as a target obj:msg := value.
class SendNode final : public Target {
public:
    SendNode(const Node* o, Symbol* m, Symbol* setter, const Node* const* a, uint32_t n, bool call)
        : Target(Kind::Send),
          object(o),
          msg(m),
          assignMsg(setter),
          args(a),
          count(n),
          called(call),
          spread(SpreadNode::among(a, n)) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    const Node* object;
    Symbol* msg;
    Symbol* assignMsg;
    const Node* const* args;
    uint32_t count;
    bool called;  // written with parentheses: not assignable
    bool spread;  // "..." among the arguments
};

// alias->(expr): evaluated with the alias's work area selected.
class AliasExprNode final : public Node {
public:
    AliasExprNode(Symbol* a, const Node* e) : alias(a), expr(e) {}
    Item eval(Env& env) const override;
    Symbol* alias;
    const Node* expr;
};

// &name, &name.suffix and &(expr): the text is compiled and evaluated when
// the node runs, as the language does.
class MacroNode final : public Target {
public:
    MacroNode(const Node* s, std::string_view suf) : Target(Kind::Macro), source(s), suffix(suf) {}
    Item eval(Env& env) const override;
    Item update(Env& env, Update op, const Node* rhs) const override;
    const Node* source;
    std::string_view suffix;  // kept in the program's arena

private:
    Item text(Env& env) const;
};

// &name(args): calls the function the text names.
class MacroCallNode final : public Node {
public:
    MacroCallNode(const Node* s, std::string_view suf, const Node* const* a, uint32_t n)
        : source(s), suffix(suf), args(a), count(n), spread(SpreadNode::among(a, n)) {}
    Item eval(Env& env) const override;
    const Node* source;
    std::string_view suffix;
    const Node* const* args;
    uint32_t count;
    bool spread;  // "..." among the arguments
};

// {|a, b| ...}: a new block over the compiled body each time it is evaluated.
class BlockNode final : public Node {
public:
    BlockNode(Program* p, const BlockDef* d) : program(p), def(d) {}
    Item eval(Env& env) const override;
    Program* program;  // the program that owns this node; each block made keeps it alive
    const BlockDef* def;
};

// Whether a node can be assigned to (a property only when written without
// parentheses).
inline bool isTarget(const Node* n) noexcept {
    switch (n->kind) {
        case Kind::Param:
        case Kind::Var:
        case Kind::Index:
        case Kind::ParamIndex:
        case Kind::Macro:
            return true;
        case Kind::Send:
            return !static_cast<const SendNode*>(n)->called;
        default:
            return false;
    }
}

}  // namespace ts::macro
