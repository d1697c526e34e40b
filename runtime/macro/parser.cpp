#include "runtime/macro/parser.h"

#include <bit>
#include <cstring>

#include "runtime/symbol.h"

namespace ts::macro {

namespace {

// Names hold only letters, digits and '_': setting bit 5 folds the letters
// and leaves every other name character distinct.
inline bool sameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    return true;
}

// Keywords may be shortened to four letters, as the language allows.
bool isKeyword(std::string_view name, std::string_view keyword) noexcept {
    if (name.size() < 4 || name.size() > keyword.size()) return sameName(name, keyword);
    return sameName(name, keyword.substr(0, name.size()));
}

// The first eight bytes of a name, fewer when it is shorter, case folded as
// sameName folds them. Every name the parser looks up is a view into the
// scanner's copy of the text, which NULs follow: eight bytes can be read at
// the start of any.
uint64_t headOf(std::string_view name) noexcept {
    uint64_t w;
    std::memcpy(&w, name.data(), 8);
    w |= 0x2020202020202020u;
    if (name.size() >= 8) return w;
    unsigned bits = unsigned(8 * name.size());
    return w & (std::endian::native == std::endian::little ? (uint64_t(1) << bits) - 1 : ~(~uint64_t(0) >> bits));
}

// Symbols live for the process, so the symbols of recent names can be kept
// at hand: most texts name the same few functions and variables again and
// again, and a hit costs a short hash instead of a table lookup.
Symbol* symbolOf(std::string_view name) {
    struct Slot {
        uint64_t head = 0;
        size_t size = 0;
        Symbol* sym = nullptr;
    };
    thread_local Slot recent[256];
    uint64_t head = headOf(name);
    uint64_t h = (head ^ name.size()) * 0x9E3779B97F4A7C15u;
    Slot& slot = recent[h >> 56];
    if (slot.sym && slot.head == head && slot.size == name.size() &&
        (name.size() <= 8 || sameName(name.substr(8), std::string_view(slot.sym->name()).substr(8))))
        return slot.sym;
    slot.sym = Symbol::intern(name);
    slot.head = head;
    slot.size = name.size();
    return slot.sym;
}

bool isMemvarAlias(std::string_view a) noexcept { return sameName(a, "M") || isKeyword(a, "MEMVAR"); }
bool isFieldAlias(std::string_view a) noexcept { return isKeyword(a, "FIELD") || sameName(a, "_FIELD"); }

}  // namespace

void Parser::nest() {
    if (++depth_ > kMaxNesting) fail("expression nested too deeply");
}

Parser::Parser(std::string_view text, Program& p) : lex_(text), program_(p), b_(p) {}

void Parser::start() {
    tok_ = lex_.fill();
    if (tok_->kind >= Tok::Fault) refill();
}

void Parser::refill() {
    if (tok_->kind == Tok::Refill) tok_ = lex_.fill();
    if (tok_->kind == Tok::Fault) throw SyntaxFault{tok_->pos, tok_->message};
}

const Node* Parser::expressionText() {
    start();
    if (tok_->kind == Tok::End) fail("empty expression");
    const Node* n = list();
    if (tok_->kind != Tok::End) fail("unexpected text after the expression");
    return n;
}

const BlockDef* Parser::bodyText() {
    start();
    if (tok_->kind == Tok::End) fail("empty codeblock");
    uint32_t n = items();
    if (tok_->kind != Tok::End) fail("unexpected text after the expression");
    auto* def = program_.arena.make<BlockDef>();
    def->count = n;
    def->body = popNodes(n);
    return def;
}

const BlockDef* Parser::literalBlockText() {
    start();
    expect(Tok::LBrace, "a codeblock was expected");
    if (tok_->kind != Tok::Pipe) fail("a codeblock was expected");
    const BlockDef* def = blockLiteral();
    if (tok_->kind != Tok::End) fail("unexpected text after the codeblock");
    return def;
}

bool Parser::accept(Tok k) {
    if (tok_->kind != k) return false;
    advance();
    return true;
}

void Parser::expect(Tok k, const char* message) {
    if (tok_->kind != k) fail(message);
    advance();
}

// Parses expressions separated by commas onto the stack; returns how many.
uint32_t Parser::items() {
    uint32_t n = 0;
    do {
        stack_.push(expression());
        ++n;
    } while (accept(Tok::Comma));
    return n;
}

const Node* Parser::list() {
    size_t pos = tok_->pos;
    uint32_t n = items();
    const Node* const* v = popNodes(n);
    return b_.list(v, n, pos);
}

const Node* const* Parser::popNodes(uint32_t n) {
    const Node* const* copy = b_.nodes(stack_.data() + stack_.size() - n, n);
    stack_.shrink(stack_.size() - n);
    return copy;
}

const Node* Parser::expression() {
    const Node* lhs = binary(1);
    switch (tok_->kind) {
        case Tok::Assign: case Tok::PlusAssign: case Tok::MinusAssign: case Tok::StarAssign:
        case Tok::SlashAssign: case Tok::PercentAssign: case Tok::PowerAssign: {
            Depth guard(*this);
            Tok op = tok_->kind;
            size_t pos = tok_->pos;
            advance();
            const Node* rhs = expression();
            return b_.assign(op, lhs, rhs, pos);
        }
        default:
            return lhs;
    }
}

namespace {

// Binding level of each binary operator, 0 for every other token.
constexpr struct Levels {
    uint8_t v[64] = {};
    constexpr Levels() {
        v[unsigned(Tok::Or)] = 1;
        v[unsigned(Tok::And)] = 2;
        for (Tok t : {Tok::Eq, Tok::ExactEq, Tok::NotEq}) v[unsigned(t)] = 4;
        for (Tok t : {Tok::Less, Tok::LessEq, Tok::Greater, Tok::GreaterEq, Tok::Dollar}) v[unsigned(t)] = 5;
        for (Tok t : {Tok::Plus, Tok::Minus}) v[unsigned(t)] = 6;
        for (Tok t : {Tok::Star, Tok::Slash, Tok::Percent}) v[unsigned(t)] = 7;
        v[unsigned(Tok::Power)] = 8;
    }
} kLevels;
static_assert(unsigned(Tok::Refill) < 64);

int levelOf(Tok t) noexcept { return kLevels.v[unsigned(t)]; }

}  // namespace

// Precedence climbing: the operand of an operator extends over every operator
// that binds tighter. Where that would recurse, the operator waits here on a
// stack with its left operand instead, and the nesting is counted as the
// recursion would count it. Levels only rise up the stack, so it holds one
// operator per level at most.
[[gnu::always_inline]] inline const Node* Parser::binary(int minLevel) {
    struct Waiting {
        const Node* left;
        size_t pos;
        Tok op;
        int minLevel;  // of the operand the operator belongs to
    };
    Waiting waiting[8];
    int n = 0;
    Depth guard(*this);
    for (;;) {
        const Node* l = operand();
        int level;
        while ((level = levelOf(tok_->kind)) == 0 || level < minLevel) {
            if (n == 0) return l;
            // The right operand of the operator waiting on top ends here.
            --depth_;
            const Waiting& w = waiting[--n];
            if (w.op == Tok::Or) l = b_.logicalOr(w.left, l, w.pos);
            else if (w.op == Tok::And) l = b_.logicalAnd(w.left, l, w.pos);
            else l = b_.binary(w.op, w.left, l, w.pos);
            minLevel = w.minLevel;
        }
        waiting[n++] = {l, tok_->pos, tok_->kind, minLevel};
        advance();
        nest();
        minLevel = level + 1;
    }
}

namespace {

// A key that is a number alone (v[4]), the commonest key, is taken as
// expression() would take it, the nesting it counts included, without
// descending through every precedence level. The token after a number is in
// the window (Refill at the end of a full one, and then the key is left to
// expression()).
bool isNumberKey(const Token* t) noexcept {
    return (t->kind == Tok::Integer || t->kind == Tok::Number) && (t[1].kind == Tok::RBracket || t[1].kind == Tok::Comma);
}

}  // namespace

// base[key].
[[gnu::always_inline]] inline const Node* Parser::indexed(const Node* base, size_t pos) {
    if (!isNumberKey(tok_)) return b_.index(base, expression(), pos);
    Depth guard(*this);
    const Node* key = tok_->kind == Tok::Integer ? b_.integer(tok_->integer) : b_.constant(lex_.value(*tok_));
    advance();
    return b_.index(base, key, pos);
}

// At "[" after the name of a parameter: param[n] is made without a node for
// the parameter when n is a number key; null otherwise.
[[gnu::always_inline]] inline const Node* Parser::paramElement(uint32_t param) {
    if (!isNumberKey(tok_ + 1)) return nullptr;
    size_t pos = tok_->pos;
    advance();  // '['
    const Node* n;
    {
        Depth guard(*this);
        n = tok_->kind == Tok::Integer ? b_.paramIndex(param, integerLiteral(tok_->integer))
                                       : b_.paramIndex(param, lex_.value(*tok_));
        advance();
    }
    while (accept(Tok::Comma)) n = indexed(n, pos);
    expect(Tok::RBracket, "']' expected");
    return n;
}

// An operand with its prefix and postfix operators. Every operand of a
// binary operator comes through here: inlined, that costs no call.
[[gnu::always_inline]] inline const Node* Parser::operand() {
    size_t pos = tok_->pos;
    const Node* n;
    switch (tok_->kind) {
        case Tok::Minus: case Tok::Plus: case Tok::Inc: case Tok::Dec: case Tok::Not:
            return prefixed();
        case Tok::Integer:
            n = b_.integer(tok_->integer);
            advance();
            break;
        case Tok::Number: case Tok::String: case Tok::Date: case Tok::Timestamp:
        case Tok::True: case Tok::False:
            n = b_.constant(lex_.value(*tok_));
            advance();
            break;
        case Tok::Ident: {
            std::string_view name = tok_->text;
            advance();
            if (tok_->kind == Tok::LParen || tok_->kind == Tok::Arrow) {
                n = named(name, pos);
            } else {
                int p = paramIndex(name);
                if (p < 0) n = b_.var(symbolOf(name));
                else if (tok_->kind != Tok::LBracket || !(n = paramElement(uint32_t(p)))) n = b_.param(uint32_t(p));
            }
            break;
        }
        default:
            n = primary();
    }
    for (;;) {
        pos = tok_->pos;
        switch (tok_->kind) {
            case Tok::LBracket:
                advance();
                do {
                    n = indexed(n, pos);
                } while (accept(Tok::Comma));
                expect(Tok::RBracket, "']' expected");
                break;
            case Tok::Colon: {
                advance();
                if (tok_->kind != Tok::Ident) fail("a message name was expected after ':'");
                Symbol* msg = symbolOf(tok_->text);
                advance();
                if (tok_->kind == Tok::LParen) {
                    uint32_t argc = arguments();
                    n = b_.send(n, msg, popNodes(argc), argc, true, pos);
                } else {
                    n = b_.send(n, msg, nullptr, 0, false, pos);
                }
                break;
            }
            case Tok::Inc:
                advance();
                return b_.increment(Update::PostInc, n, pos);
            case Tok::Dec:
                advance();
                return b_.increment(Update::PostDec, n, pos);
            default:
                return n;
        }
    }
}

const Node* Parser::prefixed() {
    Depth guard(*this);
    size_t pos = tok_->pos;
    Tok op = tok_->kind;
    advance();
    // .NOT. takes in everything that binds tighter than .AND.:
    // !a = b is !(a = b), and 1 + !x == y is 1 + !(x == y).
    if (op == Tok::Not) return b_.logicalNot(binary(4), pos);
    const Node* a = operand();
    switch (op) {
        case Tok::Minus: return b_.negate(a, pos);
        case Tok::Inc: return b_.increment(Update::PreInc, a, pos);
        case Tok::Dec: return b_.increment(Update::PreDec, a, pos);
        default: return a;  // unary plus
    }
}

// The operands that are neither literals nor names.
const Node* Parser::primary() {
    size_t pos = tok_->pos;
    switch (tok_->kind) {
        case Tok::Nil:
            advance();
            return b_.nil();
        case Tok::LParen: {
            advance();
            if (tok_->kind == Tok::RParen) fail("empty parentheses");
            const Node* n = list();
            expect(Tok::RParen, "')' expected");
            return n;
        }
        case Tok::LBrace:
            return braces();
        case Tok::Macro: {
            const Node* source = resolve(tok_->text);
            std::string_view suffix = tok_->suffix;
            advance();
            if (tok_->kind == Tok::LParen) {
                uint32_t argc = arguments();
                return b_.macroCall(source, suffix, popNodes(argc), argc, pos);
            }
            return b_.macro(source, suffix, pos);
        }
        case Tok::MacroParen: {
            advance();
            expect(Tok::LParen, "'(' expected");
            if (tok_->kind == Tok::RParen) fail("empty parentheses");
            const Node* e = list();
            expect(Tok::RParen, "')' expected");
            return b_.macro(e, {}, pos);
        }
        case Tok::At: {
            bool argument = pos == argStart_;
            advance();
            if (tok_->kind != Tok::Ident) fail("a name was expected after '@'");
            std::string_view name = tok_->text;
            advance();
            if (tok_->kind == Tok::LParen) {
                advance();
                expect(Tok::RParen, "@name() takes no arguments");
                return b_.constant(Item::symbol(symbolOf(name)));
            }
            if (!argument || (tok_->kind != Tok::Comma && tok_->kind != Tok::RParen))
                throw SyntaxFault{pos, "'@' passes a variable by reference only as a whole argument"};
            int p = paramIndex(name);
            return p >= 0 ? b_.refParam(uint32_t(p)) : b_.refVar(symbolOf(name));
        }
        case Tok::End:
            fail("an operand was expected at the end of the expression");
        default:
            fail("an operand was expected");
    }
}

// A name followed by "(" (a call, or iif) or by "->" (an alias).
[[gnu::always_inline]] inline const Node* Parser::named(std::string_view name, size_t pos) {
    if (tok_->kind == Tok::Arrow) {
        advance();
        return aliased(name, pos);
    }
    uint32_t argc = arguments();
    const Node* const* args = popNodes(argc);
    if (name.size() <= 3 && (sameName(name, "IIF") || sameName(name, "IF"))) {
        if (argc != 3) throw SyntaxFault{pos, "iif() takes three arguments"};
        if (SpreadNode::among(args, argc)) throw SyntaxFault{pos, "'...' cannot stand for an argument of iif()"};
        return b_.iif(args[0], args[1], args[2], pos);
    }
    return b_.call(symbolOf(name), args, argc, pos);
}

// After "alias->": a field, a memvar or an expression in the alias's area.
const Node* Parser::aliased(std::string_view alias, size_t pos) {
    if (isMemvarAlias(alias)) {
        if (tok_->kind != Tok::Ident) fail("a memvar name was expected after M->");
        const Node* n = b_.memvar(symbolOf(tok_->text));
        advance();
        return n;
    }
    if (isFieldAlias(alias)) {
        if (tok_->kind != Tok::Ident) fail("a field name was expected after FIELD->");
        std::string_view name = tok_->text;
        advance();
        if (tok_->kind == Tok::Arrow) {  // FIELD->alias->name
            advance();
            if (tok_->kind != Tok::Ident) fail("a field name was expected after '->'");
            const Node* n = b_.field(symbolOf(name), symbolOf(tok_->text));
            advance();
            return n;
        }
        return b_.field(nullptr, symbolOf(name));
    }
    if (tok_->kind == Tok::LParen) {
        advance();
        if (tok_->kind == Tok::RParen) fail("empty parentheses");
        const Node* e = list();
        expect(Tok::RParen, "')' expected");
        return b_.aliasExpr(symbolOf(alias), e, pos);
    }
    if (tok_->kind != Tok::Ident) fail("a field name was expected after '->'");
    const Node* n = b_.field(symbolOf(alias), symbolOf(tok_->text));
    advance();
    return n;
}

// "{" opens a codeblock, an array or a hash.
const Node* Parser::braces() {
    size_t pos = tok_->pos;
    advance();
    if (tok_->kind == Tok::Pipe) return b_.block(blockLiteral(), pos);
    if (accept(Tok::RBrace)) return b_.array(nullptr, 0, pos);
    if (accept(Tok::HashArrow)) {
        expect(Tok::RBrace, "'}' expected after {=>");
        return b_.hash(nullptr, nullptr, 0, pos);
    }
    size_t base = stack_.size();
    const Node* first = tok_->kind == Tok::Comma ? b_.nil() : tok_->kind == Tok::Ellipsis ? spread(Tok::RBrace) : expression();
    if (accept(Tok::HashArrow)) {
        // Keys and values go onto the stack in pairs.
        stack_.push(first);
        stack_.push(expression());
        while (accept(Tok::Comma)) {
            stack_.push(expression());
            expect(Tok::HashArrow, "'=>' expected");
            stack_.push(expression());
        }
        expect(Tok::RBrace, "'}' expected");
        uint32_t n = uint32_t((stack_.size() - base) / 2);
        const Node** keys = program_.arena.array<const Node*>(n);
        const Node** values = program_.arena.array<const Node*>(n);
        for (uint32_t i = 0; i < n; ++i) {
            keys[i] = stack_[base + 2 * i];
            values[i] = stack_[base + 2 * i + 1];
        }
        stack_.shrink(base);
        return b_.hash(keys, values, n, pos);
    }
    stack_.push(first);
    while (accept(Tok::Comma))
        stack_.push(tok_->kind == Tok::Comma || tok_->kind == Tok::RBrace ? b_.nil()
                    : tok_->kind == Tok::Ellipsis                        ? spread(Tok::RBrace)
                                                                         : expression());
    expect(Tok::RBrace, "'}' expected");
    uint32_t n = uint32_t(stack_.size() - base);
    return b_.array(popNodes(n), n, pos);
}

// After "{": "|" params "|" body "}". The block sees its own parameters only.
const BlockDef* Parser::blockLiteral() {
    Depth guard(*this);
    advance();  // the opening '|'
    size_t outerScope = scope_;
    size_t outerNames = names_.size();
    bool outerVariadic = variadic_;
    scope_ = outerNames;
    variadic_ = false;
    if (tok_->kind != Tok::Pipe) {
        do {
            if (accept(Tok::Ellipsis)) {
                variadic_ = true;  // the last thing before '|'
                break;
            }
            if (tok_->kind != Tok::Ident) fail("a parameter name was expected");
            if (paramIndex(tok_->text) >= 0) fail("duplicate parameter name");
            names_.push(tok_->text);
            advance();
        } while (accept(Tok::Comma));
    }
    expect(Tok::Pipe, "'|' expected after the parameters");
    if (tok_->kind == Tok::RBrace) fail("empty codeblock");
    auto* def = program_.arena.make<BlockDef>();
    def->params = uint32_t(names_.size() - scope_);
    uint32_t n = items();
    expect(Tok::RBrace, "'}' expected at the end of the codeblock");
    def->count = n;
    def->body = popNodes(n);
    names_.shrink(outerNames);
    scope_ = outerScope;
    variadic_ = outerVariadic;
    return def;
}

// After a name: "(" args ")" onto the stack; an empty argument is NIL.
uint32_t Parser::arguments() {
    advance();  // '('
    if (accept(Tok::RParen)) return 0;
    size_t savedStart = argStart_;
    uint32_t n = 0;
    for (;;) {
        if (tok_->kind == Tok::Comma || tok_->kind == Tok::RParen) {
            stack_.push(b_.nil());
        } else if (tok_->kind == Tok::Ellipsis) {
            stack_.push(spread(Tok::RParen));
        } else {
            argStart_ = tok_->pos;
            stack_.push(expression());
        }
        ++n;
        if (accept(Tok::Comma)) continue;
        expect(Tok::RParen, "')' expected");
        break;
    }
    argStart_ = savedStart;
    return n;
}

// "..." stands for the extra arguments of a block declared with it, as a
// whole item of an argument list or an array literal, closed by `close`.
const Node* Parser::spread(Tok close) {
    if (!variadic_) fail("'...' outside a codeblock declared with '...'");
    advance();
    if (tok_->kind != Tok::Comma && tok_->kind != close) fail("'...' stands alone in a list");
    return b_.spread(uint32_t(names_.size() - scope_));
}

const Node* Parser::resolve(std::string_view name) {
    int p = paramIndex(name);
    if (p >= 0) return b_.param(uint32_t(p));
    return b_.var(symbolOf(name));
}

int Parser::paramIndex(std::string_view name) const {
    for (size_t i = scope_; i < names_.size(); ++i)
        if (sameName(names_[i], name)) return int(i - scope_);
    return -1;
}

}  // namespace ts::macro
