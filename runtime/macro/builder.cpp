/*
 * Builds every node of a compiled text in the program's arena and gives each a height, throwing
 * SyntaxFault("expression too complex") when the height passes kMaxHeight. Where operands are
 * constants, the node is often folded away instead: arithmetic, negation, .NOT., .AND./.OR.,
 * iif(), Int() and Len() of an array literal. Comparisons against a right-hand constant get a
 * specialised node that holds the constant's value. When a dropped constant's value moves into
 * another node, the arena's record of owned strings is redirected with moved(), so each string is
 * still destroyed exactly once.
 */
#include "runtime/macro/builder.h"

#include <cmath>
#include <cstring>

#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts::macro {

namespace {

bool isConst(const Node* n) noexcept { return n->kind == Kind::Const; }
const Item& constValue(const Node* n) noexcept { return static_cast<const ConstNode*>(n)->value; }
// The value of a constant whose node is left out of the tree, taken over by
// the node made instead. No constant is in the tree twice but nil, which
// owns nothing and is never taken.
Item&& takeConst(const Node* n) noexcept { return std::move(const_cast<ConstNode*>(static_cast<const ConstNode*>(n))->value); }

// Only doubles carry a decimals count, so an integer operand adds none: 2 + 1.50 folds with max(0,
// 2) = 2 decimals.
int decimalsOf(const Item& v) noexcept { return v.isDouble() ? v.decimals() : 0; }

}  // namespace

// Height is one more than the tallest child, and null children are skipped. Children of heights 3
// and 5 give 6.
template <class T>
const Node* Builder::sized(T* node, size_t pos, std::initializer_list<const Node*> children) {
    uint32_t h = 0;
    for (const Node* c : children)
        if (c && c->height > h) h = c->height;
    node->height = h + 1;
    if (node->height > kMaxHeight) throw SyntaxFault{pos, "expression too complex"};
    return node;
}

// Like sized() over an array of children, none of which may be null; with n == 0 the node is a
// leaf of height 1.
const Node* Builder::sizedList(Node* node, size_t pos, const Node* const* items, uint32_t n) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (items[i]->height > h) h = items[i]->height;
    node->height = h + 1;
    if (node->height > kMaxHeight) throw SyntaxFault{pos, "expression too complex"};
    return node;
}

// Made on first use and then shared, so the same nil node can sit in the tree more than once.
const Node* Builder::nil() {
    if (!nil_) nil_ = constant(Item());
    return nil_;
}

// Folding follows the language's compiler, whose results differ from the
// run-time operators in the width of integers (as wide as the digits plus one)
// and in giving an integer for an exact integer division or any integer
// modulus. Anything that would overflow or divide by zero is left to run time,
// where it raises its error or takes the run-time type.
const Node* Builder::foldArithmetic(Tok op, const Item& a, const Item& b) {
    // Power is folded through the run-time operator for any numeric pair, without the integer path
    // below.
    if (op == Tok::Power) return constant(ops::power(a, b));
    if (a.isInteger() && b.isInteger()) {
        int64_t x = a.asInt(), y = b.asInt(), r = 0;
        switch (op) {
            case Tok::Plus:
                if (__builtin_add_overflow(x, y, &r)) return nullptr;
                break;
            case Tok::Minus:
                if (__builtin_sub_overflow(x, y, &r)) return nullptr;
                break;
            case Tok::Star:
                if (__builtin_mul_overflow(x, y, &r)) return nullptr;
                break;
            case Tok::Slash:
                // INT64_MIN / -1 overflows int64 in C++, so, like a zero divisor, it is left to
                // run time.
                if (y == 0 || (y == -1 && x == INT64_MIN)) return nullptr;
                // An inexact quotient becomes a double with the settings' decimals: 7 / 2 gives
                // 3.5, while 6 / 3 falls through to the integer 2.
                if (x % y != 0) return constant(Item::number(double(x) / double(y), -1, settings().decimals));
                r = x / y;
                break;
            case Tok::Percent:
                if (y == 0) return nullptr;
                // Any x % -1 is 0, and answering directly avoids INT64_MIN % -1, which is
                // undefined in C++.
                r = y == -1 ? 0 : x % y;
                break;
            default:
                return nullptr;
        }
        return integer(r);
    }
    // At least one operand is a double. Sums keep the larger decimals and products add them: 1.5 *
    // 2.25 folds with 1 + 2 = 3 decimals.
    double x = a.asDouble(), y = b.asDouble();
    int da = decimalsOf(a), db = decimalsOf(b);
    switch (op) {
        case Tok::Plus: return constant(Item::number(x + y, -1, da > db ? da : db));
        case Tok::Minus: return constant(Item::number(x - y, -1, da > db ? da : db));
        case Tok::Star: return constant(Item::number(x * y, -1, da + db));
        case Tok::Slash:
            // Division by zero is not folded, so that it is raised at run time.
            if (y == 0) return nullptr;
            return constant(Item::number(x / y, -1, settings().decimals));
        default:
            return nullptr;
    }
}

// A numeric constant owns nothing to free; a text does.
template <Cmp C, Item (*F)(const Item&, const Item&)>
const Node* Builder::compareConst(const Node* l, const Node* r, size_t pos) {
    // The string item is moved out of the ConstNode that the arena kept, so the arena's record
    // must follow it to the new node. Its height counts only l, since the constant now lives
    // inside the node. Any other kind of constant keeps r as a child of a generic CompareNode.
    const Item& v = constValue(r);
    if (v.isNumeric()) return sized(a_.make<NumberCompareNode<C, F>>(l, takeConst(r)), pos, {l});
    if (v.isString()) {
        auto* n = a_.make<TextCompareNode<C, F>>(l, takeConst(r));
        a_.moved(&v, &n->value);
        return sized(n, pos, {l});
    }
    return sized(a_.make<CompareNode<C, F>>(l, r), pos, {l, r});
}

const Node* Builder::binary(Tok op, const Node* l, const Node* r, size_t pos) {
    // foldArithmetic returns null for comparison tokens and for anything left to run time. Those
    // cases fall through, so 1 = 2 becomes a NumberCompareNode.
    if (isConst(l) && isConst(r) && constValue(l).isNumeric() && constValue(r).isNumeric()) {
        if (const Node* folded = foldArithmetic(op, constValue(l), constValue(r))) return folded;
    }
    Arena& a = a_;
    // Only a constant on the right gets a specialised comparison; a constant on the left goes to
    // the generic node.
    if (isConst(r)) {
        switch (op) {
            case Tok::Eq: return compareConst<Cmp::Eq, ops::equal>(l, r, pos);
            case Tok::ExactEq: return compareConst<Cmp::ExactEq, ops::exactEqual>(l, r, pos);
            case Tok::NotEq: return compareConst<Cmp::Ne, ops::notEqual>(l, r, pos);
            case Tok::Less: return compareConst<Cmp::Lt, ops::less>(l, r, pos);
            case Tok::LessEq: return compareConst<Cmp::Le, ops::lessEqual>(l, r, pos);
            case Tok::Greater: return compareConst<Cmp::Gt, ops::greater>(l, r, pos);
            case Tok::GreaterEq: return compareConst<Cmp::Ge, ops::greaterEqual>(l, r, pos);
            default: break;
        }
    }
    // Every operator token not folded above becomes a node here; "$" maps to ops::contains.
    switch (op) {
        case Tok::Plus: return sized(a.make<BinaryNode<ops::add>>(l, r), pos, {l, r});
        case Tok::Minus: return sized(a.make<BinaryNode<ops::sub>>(l, r), pos, {l, r});
        case Tok::Star: return sized(a.make<BinaryNode<ops::mul>>(l, r), pos, {l, r});
        case Tok::Slash: return sized(a.make<BinaryNode<ops::div>>(l, r), pos, {l, r});
        case Tok::Percent: return sized(a.make<BinaryNode<ops::mod>>(l, r), pos, {l, r});
        case Tok::Power: return sized(a.make<BinaryNode<ops::power>>(l, r), pos, {l, r});
        case Tok::Eq: return sized(a.make<CompareNode<Cmp::Eq, ops::equal>>(l, r), pos, {l, r});
        case Tok::ExactEq: return sized(a.make<CompareNode<Cmp::ExactEq, ops::exactEqual>>(l, r), pos, {l, r});
        case Tok::NotEq: return sized(a.make<CompareNode<Cmp::Ne, ops::notEqual>>(l, r), pos, {l, r});
        case Tok::Less: return sized(a.make<CompareNode<Cmp::Lt, ops::less>>(l, r), pos, {l, r});
        case Tok::LessEq: return sized(a.make<CompareNode<Cmp::Le, ops::lessEqual>>(l, r), pos, {l, r});
        case Tok::Greater: return sized(a.make<CompareNode<Cmp::Gt, ops::greater>>(l, r), pos, {l, r});
        case Tok::GreaterEq: return sized(a.make<CompareNode<Cmp::Ge, ops::greaterEqual>>(l, r), pos, {l, r});
        case Tok::Dollar: return sized(a.make<BinaryNode<ops::contains>>(l, r), pos, {l, r});
        default: throw SyntaxFault{pos, "unknown operator"};
    }
}

// A negative literal is a negation: folded, it takes the run-time width.
const Node* Builder::negate(const Node* a, size_t pos) {
    if (isConst(a)) {
        const Item& v = constValue(a);
        // -INT64_MIN does not fit in int64, so that one value keeps its negation node.
        // Item::integer is used rather than integer(), giving the run-time width.
        if (v.isInteger() && v.asInt() != INT64_MIN) return constant(Item::integer(-v.asInt()));
        // A constant that is neither integer nor double is not folded; the node is built, and
        // negating it is evaluated at run time.
        if (v.isDouble()) return constant(ops::negate(v));
    }
    return sized(a_.make<UnaryNode<ops::negate>>(a), pos, {a});
}

const Node* Builder::logicalNot(const Node* a, size_t pos) {
    // Only a logical constant folds; .NOT. of any other constant is left to run time.
    if (isConst(a) && constValue(a).isLogical()) return constant(Item::logical(!constValue(a).asBool()));
    return sized(a_.make<UnaryNode<ops::logicalNot>>(a), pos, {a});
}

// Logical operators with a constant operand fold without looking at the type
// of the other operand: .T. .AND. x is x, x .AND. .T. is x, whatever x is.
const Node* Builder::logicalAnd(const Node* l, const Node* r, size_t pos) {
    // A constant .F. on the left is the result itself, and a .T. leaves r. On the right, .T.
    // leaves l, but .F. only folds when l is constant too, because otherwise l must still be
    // evaluated.
    if (isConst(l) && constValue(l).isLogical()) return constValue(l).asBool() ? r : l;
    if (isConst(r) && constValue(r).isLogical()) {
        if (constValue(r).asBool()) return l;
        if (isConst(l)) return r;
    }
    return sized(a_.make<AndNode>(l, r), pos, {l, r});
}

const Node* Builder::logicalOr(const Node* l, const Node* r, size_t pos) {
    // The mirror of logicalAnd: .T. on the left is the result, and .F. on the right leaves l.
    if (isConst(l) && constValue(l).isLogical()) return constValue(l).asBool() ? l : r;
    if (isConst(r) && constValue(r).isLogical()) {
        if (!constValue(r).asBool()) return l;
        if (isConst(l)) return r;
    }
    return sized(a_.make<OrNode>(l, r), pos, {l, r});
}

const Node* Builder::iif(const Node* c, const Node* a, const Node* b, size_t pos) {
    // A constant condition picks its branch now and the other branch is dropped from the tree.
    if (isConst(c)) {
        if (!constValue(c).isLogical()) throw SyntaxFault{pos, "the condition of iif() is a constant that is not logical"};
        return constValue(c).asBool() ? a : b;
    }
    return sized(a_.make<IifNode>(c, a, b), pos, {c, a, b});
}

const Node* Builder::assign(Tok op, const Node* target, const Node* rhs, size_t pos) {
    if (!isTarget(target)) throw SyntaxFault{pos, "this cannot be assigned to"};
    Update u = Update::Assign;
    switch (op) {
        case Tok::Assign: u = Update::Assign; break;
        case Tok::PlusAssign: u = Update::Add; break;
        case Tok::MinusAssign: u = Update::Sub; break;
        case Tok::StarAssign: u = Update::Mul; break;
        case Tok::SlashAssign: u = Update::Div; break;
        case Tok::PercentAssign: u = Update::Mod; break;
        case Tok::PowerAssign: u = Update::Power; break;
        default: throw SyntaxFault{pos, "unknown assignment"};
    }
    if (target->kind == Kind::Send) {
        // The property's assign message is only needed once something assigns it.
        auto* s = static_cast<const SendNode*>(target);
        // The replacement SendNode carries the property's assign symbol and called = false; the
        // UpdateNode below uses it in place of the parsed target.
        target = a_.make<SendNode>(s->object, s->msg, s->msg->assignSymbol(), s->args, s->count, false);
    }
    return sized(a_.make<UpdateNode>(static_cast<const Target*>(target), u, rhs), pos, {target, rhs});
}

const Node* Builder::increment(Update op, const Node* target, size_t pos) {
    if (!isTarget(target)) throw SyntaxFault{pos, "++ and -- need a variable"};
    if (target->kind == Kind::Send) {
        auto* s = static_cast<const SendNode*>(target);
        target = a_.make<SendNode>(s->object, s->msg, s->msg->assignSymbol(), s->args, s->count, false);
    }
    // ++ and -- take no right-hand side, so the UpdateNode gets null, and only the target counts
    // for height.
    return sized(a_.make<UpdateNode>(static_cast<const Target*>(target), op, nullptr), pos, {target});
}

const Node* Builder::list(const Node* const* items, uint32_t n, size_t pos) {
    // A one-item list is the item itself, with no ListNode around it.
    if (n == 1) return items[0];
    return sizedList(a_.make<ListNode>(items, n), pos, items, n);
}

const Node* Builder::array(const Node* const* items, uint32_t n, size_t pos) {
    // The ArrayNode is told whether a "..." is among its items.
    return sizedList(a_.make<ArrayNode>(items, n, SpreadNode::among(items, n)), pos, items, n);
}

const Node* Builder::hash(const Node* const* keys, const Node* const* values, uint32_t n, size_t pos) {
    auto* node = a_.make<HashNode>(keys, values, n);
    // Each sizedList call overwrites the height, so the keys' result is saved and the larger is
    // kept. For example, keys of height 4 and values of height 2 set 5, then 3, and the result is
    // 5.
    sizedList(node, pos, keys, n);
    uint32_t h = node->height;
    sizedList(node, pos, values, n);
    if (h > node->height) node->height = h;
    return node;
}

const Node* Builder::index(const Node* base, const Node* key, size_t pos) {
    // A numeric constant index on a parameter becomes a leaf ParamIndexNode that takes the
    // constant's value.
    if (base->kind == Kind::Param && isConst(key) && constValue(key).isNumeric())
        return paramIndex(static_cast<const ParamNode*>(base)->index, takeConst(key));
    return sized(a_.make<IndexNode>(base, key), pos, {base, key});
}

// Int() of a numeric constant is folded as the language's compiler folds it:
// the double truncated as it stands, an integer as wide as a literal. At run
// time Int() rounds the last binary place up first.
const Node* Builder::call(Symbol* fn, const Node* const* args, uint32_t n, size_t pos) {
    if (n == 1 && isConst(args[0]) && constValue(args[0]).isDouble() && fn->name() == "INT") {
        double whole = std::trunc(constValue(args[0]).asDouble());
        // The bound keeps the conversion inside int64, whose limit is about 9.22e18. INT(-2.7)
        // folds to -2; larger values are left to run time.
        if (whole >= -9.2e18 && whole <= 9.2e18) return integer(int64_t(whole));
    }
    // So is Len() of an array literal: its items are counted, not evaluated,
    // and a "..." among them counts as one.
    if (n >= 1 && args[0]->kind == Kind::Array && fn->name() == "LEN")
        return integer(static_cast<const ArrayNode*>(args[0])->count);
    // With a "..." among the arguments, the CallNode is wrapped so that the argument count is
    // worked out when it runs.
    if (SpreadNode::among(args, n)) return sizedList(a_.make<SpreadCallNode>(a_.make<CallNode>(fn, args, n)), pos, args, n);
    return sizedList(a_.make<CallNode>(fn, args, n), pos, args, n);
}

const Node* Builder::send(const Node* obj, Symbol* msg, const Node* const* args, uint32_t n, bool called, size_t pos) {
    auto* node = a_.make<SendNode>(obj, msg, nullptr, args, n, called);
    sizedList(node, pos, args, n);
    // The object is a child too, so the height is raised to cover it after the arguments.
    // sizedList may already have thrown for the arguments alone.
    if (obj->height + 1 > node->height) node->height = obj->height + 1;
    if (node->height > kMaxHeight) throw SyntaxFault{pos, "expression too complex"};
    return node;
}

const Node* Builder::aliasExpr(Symbol* alias, const Node* e, size_t pos) {
    return sized(a_.make<AliasExprNode>(alias, e), pos, {e});
}

const Node* Builder::macro(const Node* source, std::string_view suffix, size_t pos) {
    // The suffix is copied into the arena, so the parser's buffer may go away.
    return sized(a_.make<MacroNode>(source, text(suffix)), pos, {source});
}

const Node* Builder::macroCall(const Node* source, std::string_view suffix, const Node* const* args, uint32_t n,
                               size_t pos) {
    auto* node = a_.make<MacroCallNode>(source, text(suffix), args, n);
    sizedList(node, pos, args, n);
    if (source->height + 1 > node->height) node->height = source->height + 1;
    if (node->height > kMaxHeight) throw SyntaxFault{pos, "expression too complex"};
    return node;
}

const Node* Builder::block(const BlockDef* def, size_t pos) {
    // The block's height comes from its body expressions, and the node keeps a pointer to the
    // program being built.
    return sizedList(a_.make<BlockNode>(&p_, def), pos, def->body, def->count);
}

std::string_view Builder::text(std::string_view s) {
    // An empty text allocates nothing. Otherwise the bytes are copied without a terminator, and
    // allocate() rounds the size up to 8.
    if (s.empty()) return {};
    char* copy = static_cast<char*>(a_.allocate(s.size()));
    std::memcpy(copy, s.data(), s.size());
    return std::string_view(copy, s.size());
}

}  // namespace ts::macro
