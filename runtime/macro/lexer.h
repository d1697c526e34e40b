// The macro compiler's scanner: expression text to tokens, a window of them
// at a time.
//
// Literals are checked here (numbers with their display width and decimals,
// strings, dates and timestamps), and their values made when the parser takes
// them. A malformed literal is a syntax error at its column, raised when the
// parser reaches it, as though the text were scanned one token at a time.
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
    Integer, Number, String, Date, Timestamp, True, False, Nil,  // literals (Number: not an integer)
    Ident,
    Macro,        // &name or &name. (the name in text, a suffix glued after the dot in suffix)
    MacroParen,   // & followed by (
    LParen, RParen, LBracket, RBracket, LBrace, RBrace,
    Comma, Colon, Pipe, Arrow /* -> */, HashArrow /* => */, At, Ellipsis /* ... */,
    Plus, Minus, Star, Slash, Percent, Power,
    Eq, ExactEq, NotEq, Less, LessEq, Greater, GreaterEq, Dollar,
    And, Or, Not,
    Assign, PlusAssign, MinusAssign, StarAssign, SlashAssign, PercentAssign, PowerAssign,
    Inc, Dec,
    Fault,        // where the text stops scanning: the syntax error in Token::message
    Refill,       // after the last token of a full window: the window goes on from here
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

// The value of an integer literal.
inline Item integerLiteral(int64_t v) noexcept { return Item::integer(v, literalIntWidth(v)); }

// Plain data: a literal's value is made from it by Lexer::value().
struct Token {
    Tok kind;
    bool escaped;            // String: e"...", with C escapes
    int32_t decimals;        // Number
    int32_t aux;             // Number: the display width; Timestamp: milliseconds of the day
    size_t pos;              // byte offset of the token in the text
    std::string_view text;   // Ident, Macro: the name; String: the text between the delimiters
    std::string_view suffix; // Macro: text glued after "&name."
    union {
        int64_t integer;      // Integer; Date, Timestamp: the Julian day
        double number;        // Number
        const char* message;  // Fault
    };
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

    // Scans the next tokens into the window and returns its first. The window
    // ends with End, with a Fault, or (when it is full) with Refill. A '['
    // opens a string unless the token before ends an operand, in which case
    // it indexes.
    const Token* fill();

    // The value of a literal token (Integer to Timestamp, True, False).
    Item value(const Token& t) {
        if (t.kind == Tok::Integer) return integerLiteral(t.integer);
        if (t.kind == Tok::String && !t.escaped) return Item::string(t.text);
        return otherValue(t);
    }

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void fail(size_t pos, const char* message);
    // fill() with or without a check for the end of the window.
    template <bool Bounded>
    const Token* scan();
    // The tokens fill() leaves to a function: each sets t.kind and moves
    // pos_ past the token.
    void name(Token& t);
    void number(Token& t);
    void quoted(Token& t, char close);
    void escaped(Token& t);
    void dateLiteral(Token& t, size_t start);
    void timestampLiteral(Token& t, size_t start);
    static size_t dotWord(const char* s, Tok& kind) noexcept;
    void macro(Token& t);
    Item otherValue(const Token& t);
    Item unescape(std::string_view raw);

    // Past the text's NUL there are this many more.
    static constexpr size_t kPadding = 7;
    static constexpr size_t kInline = 256;
    // Tokens per window: all those of most texts.
    static constexpr size_t kWindow = 64;

    std::string_view src_;  // the copy, without its NULs
    size_t pos_ = 0;        // where the next window starts
    Tok prev_ = Tok::End;   // the last token of the window before
    std::string scratch_;
    std::unique_ptr<char[]> heap_;  // a copy that does not fit inline
    char inline_[kInline];
    union {
        Token window_[kWindow + 1];  // left unwritten until scanned
    };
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

}  // namespace ts::macro
