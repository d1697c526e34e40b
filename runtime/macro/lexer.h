// The macro compiler's scanner: expression text to tokens, one at a time.
//
// Literals are decoded here (numbers with their display width and decimals,
// strings with escapes, dates and timestamps), so the parser only sees values.
// A malformed literal is a syntax error at its column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts::macro {

enum class Tok : uint8_t {
    End,
    Integer,      // an integer literal of up to 18 digits: its value in Token::integer
    Number, String, Date, Timestamp, True, False, Nil,  // the other literals: value in Token::value
    Ident,
    Macro,        // &name or &name. (the name in text, a suffix glued after the dot in suffix)
    MacroParen,   // & followed by (
    LParen, RParen, LBracket, RBracket, LBrace, RBrace,
    Comma, Colon, Pipe, Arrow /* -> */, HashArrow /* => */, At,
    Plus, Minus, Star, Slash, Percent, Power,
    Eq, ExactEq, NotEq, Less, LessEq, Greater, GreaterEq, Dollar,
    And, Or, Not,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, PowerAssign,
    Inc, Dec,
};

// Display width of an integer the compiler makes (a literal or a folded sum or
// product): as many characters as its digits plus one, at least 10; values at
// or below -1000000000 take 20.
inline int literalIntWidth(int64_t v) noexcept {
    if (v <= -1000000000LL) return 20;
    int w = 10;
    while (v >= 1000000000LL) {
        v /= 10;
        ++w;
    }
    return w;
}

struct Token {
    Tok kind = Tok::End;
    size_t pos = 0;          // byte offset of the token in the text
    std::string_view text;   // identifier or macro variable name (Ident, Macro)
    std::string_view suffix; // text glued after "&name." (Macro)
    int64_t integer = 0;     // Integer
    Item value;              // the value of the other literals

    // The literal's value, taken out of the token.
    Item take() { return kind == Tok::Integer ? Item::integer(integer, literalIntWidth(integer)) : std::move(value); }
};

// Where and why a text does not compile; thrown by the scanner and the parser
// and turned into the language's syntax error by the public entry points.
struct SyntaxFault {
    size_t pos;
    const char* message;
};

class Lexer {
public:
    // The scanner works on its own copy of the text, followed by NULs, so
    // that its loops stop at the end without testing for it and a few bytes
    // past any character can be read at once.
    explicit Lexer(std::string_view text);
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Scans the token after t into t (t.kind is End before the first). A '['
    // opens a string unless t ends an operand, in which case it indexes.
    void next(Token& t);

    // The first character of the next token without scanning it, '\0' at the end.
    char peek() const noexcept;

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void fail(size_t pos, const char* message);
    // The tokens that are neither punctuation nor plain names; every one of
    // them leaves through a tail call or a return, so next() saves nothing.
    void symbol(Token& t);
    void name(Token& t);
    void number(Token& t);
    void quoted(Token& t, char close);
    void escaped(Token& t);
    void dateLiteral(Token& t, size_t start);
    void timestampLiteral(Token& t, size_t start);
    void dot(Token& t);
    bool dotWord(Token& t);
    void macro(Token& t);

    // Past the text's NUL there are this many more.
    static constexpr size_t kPadding = 7;
    static constexpr size_t kInline = 256;

    std::string_view src_;  // the copy, without its NULs
    size_t pos_ = 0;
    std::string scratch_;
    std::unique_ptr<char[]> heap_;  // a copy that does not fit inline
    char inline_[kInline];
};

// Names are ASCII letters, digits and underscores, not starting with a digit.
namespace charclass {
enum : uint8_t { kBlank = 1, kNameStart = 2, kNameChar = 4 };
constexpr struct Table {
    uint8_t v[256] = {};
    constexpr Table() {
        v[uint8_t(' ')] = v[uint8_t('\t')] = v[uint8_t('\r')] = v[uint8_t('\n')] = kBlank;
        for (int c = 'a'; c <= 'z'; ++c) v[c] = v[c - 'a' + 'A'] = kNameStart | kNameChar;
        for (int c = '0'; c <= '9'; ++c) v[c] = kNameChar;
        v[uint8_t('_')] = kNameStart | kNameChar;
    }
} kTable;
}  // namespace charclass

inline bool isBlank(char c) noexcept { return charclass::kTable.v[uint8_t(c)] & charclass::kBlank; }
inline bool isNameChar(char c) noexcept { return charclass::kTable.v[uint8_t(c)] & charclass::kNameChar; }
inline bool isNameStart(char c) noexcept { return charclass::kTable.v[uint8_t(c)] & charclass::kNameStart; }

inline char Lexer::peek() const noexcept {
    const char* s = src_.data();
    size_t i = pos_;
    while (isBlank(s[i])) ++i;
    return i < src_.size() ? s[i] : '\0';
}

}  // namespace ts::macro
