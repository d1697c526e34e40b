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
    Number, String, Date, Timestamp, True, False, Nil,  // literals: value in Token::value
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

struct Token {
    Tok kind = Tok::End;
    size_t pos = 0;          // byte offset of the token in the text
    std::string_view text;   // identifier or macro variable name (Ident, Macro)
    std::string_view suffix; // text glued after "&name." (Macro)
    Item value;              // literal value
};

// Where and why a text does not compile; thrown by the scanner and the parser
// and turned into the language's syntax error by the public entry points.
struct SyntaxFault {
    size_t pos;
    const char* message;
};

class Lexer {
public:
    // The scanner works on its own copy of the text, followed by a NUL, so
    // that its loops stop at the end without testing for it.
    explicit Lexer(std::string_view text);
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Scans the next token. A '[' opens a string unless the previous token ends
    // an operand, in which case it indexes.
    void next(Token& t);

    // The first character of the next token without scanning it, '\0' at the end.
    char peek() const noexcept;

private:
    [[noreturn]] void fail(size_t pos, const char* message) const { throw SyntaxFault{pos, message}; }
    void scan(Token& t);
    void name(Token& t);
    void number(Token& t);
    void quoted(Token& t, char close);
    void escaped(Token& t);
    void dateLiteral(Token& t, size_t start);
    void timestampLiteral(Token& t, size_t start);
    bool dotWord(Token& t);
    void macro(Token& t);
    bool operandEnded() const noexcept;

    static constexpr size_t kInline = 256;

    std::string_view src_;  // the copy, without its NUL
    size_t pos_ = 0;
    Tok prev_ = Tok::End;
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

// Punctuation of one character that never starts a longer token ('[' is not
// among them: it may open a string); End for every other character.
namespace charclass {
constexpr struct Punctuation {
    Tok v[256] = {};
    constexpr Punctuation() {
        v[uint8_t('(')] = Tok::LParen;
        v[uint8_t(')')] = Tok::RParen;
        v[uint8_t(']')] = Tok::RBracket;
        v[uint8_t('{')] = Tok::LBrace;
        v[uint8_t('}')] = Tok::RBrace;
        v[uint8_t(',')] = Tok::Comma;
        v[uint8_t('|')] = Tok::Pipe;
        v[uint8_t('@')] = Tok::At;
        v[uint8_t('#')] = Tok::NotEq;
        v[uint8_t('$')] = Tok::Dollar;
    }
} kPunctuation;
}  // namespace charclass

// Nearly half the tokens of a text are punctuation: those are taken here,
// at the parser's call, and everything else by scan().
inline void Lexer::next(Token& t) {
    const char* s = src_.data();
    size_t i = pos_;
    i += s[i] == ' ';
    Tok k = charclass::kPunctuation.v[uint8_t(s[i])];
    if (k == Tok::End) {
        scan(t);
        return;
    }
    t.pos = i;
    pos_ = i + 1;
    t.kind = prev_ = k;
}

inline char Lexer::peek() const noexcept {
    const char* s = src_.data();
    size_t i = pos_;
    while (isBlank(s[i])) ++i;
    return i < src_.size() ? s[i] : '\0';
}

// Display width of an integer the compiler makes (a literal or a folded sum or
// product): as many characters as its digits plus one, at least 10; values at
// or below -1000000000 take 20.
int literalIntWidth(int64_t v) noexcept;

}  // namespace ts::macro
