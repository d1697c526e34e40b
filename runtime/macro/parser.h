// The expression grammar, by recursive descent with precedence climbing for
// the binary operators (lowest first, all left to right):
//
//   list        expression { "," expression }
//   expression  binary(1) [ (":=" | "+=" | "-=" | "*=" | "/=" | "%=" | "^=") expression ]
//   1  .OR.
//   2  .AND.
//   3  .NOT. / !      (prefix: applies to everything of level 4 and up)
//   4  = == != <> #
//   5  < <= > >= $
//   6  + -
//   7  * / %
//   8  ** ^
//   operand     ("-" | "+" | "++" | "--") operand
//             | primary { "[" list "]" | ":" name [ "(" args ")" ] } [ "++" | "--" ]
//
// Names resolve as the language resolves them: a parameter of the block being
// compiled (never of an enclosing block), else a field or memvar at run time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>

#include "runtime/macro/builder.h"
#include "runtime/macro/lexer.h"
#include "runtime/macro/program.h"

namespace ts::macro {

// A stack that needs no allocation for the first N entries.
template <class T, size_t N>
class SmallStack {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    SmallStack() noexcept : data_(inline_) {}  // the inline entries stay unwritten until pushed
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

    size_t size() const noexcept { return n_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T& operator[](size_t i) noexcept { return data_[i]; }
    const T& operator[](size_t i) const noexcept { return data_[i]; }
    void push(T v) {
        if (n_ == capacity_) [[unlikely]]
            grow();
        data_[n_++] = v;
    }
    // Drops the entries from n on.
    void shrink(size_t n) noexcept { n_ = n; }

private:
    [[gnu::noinline]] void grow() {
        std::unique_ptr<T[]> bigger(new T[capacity_ * 2]);
        std::copy(data_, data_ + n_, bigger.get());
        heap_ = std::move(bigger);
        data_ = heap_.get();
        capacity_ *= 2;
    }

    union {
        T inline_[N];
    };
    T* data_;
    size_t n_ = 0;
    size_t capacity_ = N;
    std::unique_ptr<T[]> heap_;
};

class Parser {
public:
    Parser(std::string_view text, Program& p);

    // The whole text as an expression list.
    const Node* expressionText();
    // The whole text as the body of a block without parameters: {|| text }.
    const BlockDef* bodyText();
    // The whole text as one codeblock literal.
    const BlockDef* literalBlockText();

private:
    void start();
    void advance() {
        if ((++tok_)->kind >= Tok::Fault) [[unlikely]]
            refill();
    }
    // At a Fault raises it; at the end of a full window scans the next.
    [[gnu::noinline]] void refill();
    bool accept(Tok k);
    void expect(Tok k, const char* message);
    [[noreturn]] void fail(const char* message) const { throw SyntaxFault{tok_->pos, message}; }

    uint32_t items();
    const Node* list();
    const Node* expression();
    const Node* binary(int minLevel);
    const Node* operand();
    const Node* indexed(const Node* base, size_t pos);
    const Node* paramElement(uint32_t param);
    const Node* prefixed();
    const Node* primary();
    const Node* named(std::string_view name, size_t pos);
    const Node* aliased(std::string_view alias, size_t pos);
    const Node* braces();
    const BlockDef* blockLiteral();
    uint32_t arguments();
    const Node* spread(Tok close);
    const Node* resolve(std::string_view name);
    int paramIndex(std::string_view name) const;
    const Node* const* popNodes(uint32_t n);

    // One level deeper in the text; too deep is an error.
    void nest();
    struct Depth {
        explicit Depth(Parser& p) : p_(p) { p.nest(); }
        ~Depth() { --p_.depth_; }
        Parser& p_;
    };

    Lexer lex_;
    const Token* tok_ = nullptr;  // in the lexer's window
    Program& program_;
    Builder b_;
    SmallStack<const Node*, 32> stack_;       // items of the lists being parsed
    SmallStack<std::string_view, 8> names_;   // parameters of the blocks being parsed
    size_t scope_ = 0;                        // first parameter of the innermost block
    bool variadic_ = false;                   // the innermost block was declared with "..."
    size_t argStart_ = SIZE_MAX;              // where the argument being parsed begins
    uint32_t depth_ = 0;
};

// Nesting deeper than this is "too complex" (the parser recurses per level).
constexpr uint32_t kMaxNesting = 200;

}  // namespace ts::macro
