#include "runtime/macro/lexer.h"

#include <charconv>
#include <cstring>

#include "runtime/datetime.h"

namespace ts::macro {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool sameWord(std::string_view a, std::string_view upper) noexcept {
    if (a.size() != upper.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

// Reads exactly n digits at s[i]; -1 when they are not all there.
int fixedDigits(std::string_view s, size_t& i, int n) noexcept {
    int v = 0;
    for (int k = 0; k < n; ++k, ++i) {
        if (i >= s.size() || !isDigit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool isDateSep(char c) noexcept { return c == '-' || c == '/' || c == '.'; }

// "YYYY-MM-DD" (any of - / . between the parts) or "YYYYMMDD" at s[i]; the
// Julian day, 0 for a date that does not exist, -1 when there is no date here.
int32_t datePart(std::string_view s, size_t& i) noexcept {
    size_t start = i;
    int y = fixedDigits(s, i, 4);
    if (y < 0) {
        i = start;
        return -1;
    }
    bool sep = i < s.size() && isDateSep(s[i]);
    if (sep) ++i;
    int m = fixedDigits(s, i, 2);
    if (sep && i < s.size() && isDateSep(s[i])) ++i;
    int d = fixedDigits(s, i, 2);
    if (m < 0 || d < 0) {
        i = start;
        return -1;
    }
    if (y == 0 && m == 0 && d == 0) return 0;
    int32_t jd = dt::julian(y, m, d);
    return jd > 0 ? jd : 0;
}

}  // namespace

Lexer::Lexer(std::string_view text) {
    char* copy = inline_;
    if (text.size() + 1 + kPadding > kInline) {
        heap_.reset(new char[text.size() + 1 + kPadding]);
        copy = heap_.get();
    }
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    std::memset(copy + text.size(), 0, 1 + kPadding);
    src_ = std::string_view(copy, text.size());
}

void Lexer::fail(size_t pos, const char* message) { throw SyntaxFault{pos, message}; }

namespace {

// How the scanning loop takes a token, by its first character: punctuation
// of one character that never starts a longer token ('[' is not among them:
// it may open a string) as its Tok, every other character by its class.
enum : uint8_t { kBlankStart = 64, kNameStart, kDigitStart, kOtherStart };
static_assert(unsigned(Tok::Refill) < kBlankStart);

constexpr struct Starts {
    uint8_t v[256] = {};
    constexpr Starts() {
        for (uint8_t& k : v) k = kOtherStart;
        for (char c : {' ', '\t', '\r', '\n'}) v[uint8_t(c)] = kBlankStart;
        for (int c = 'a'; c <= 'z'; ++c) v[c] = v[c - 'a' + 'A'] = kNameStart;
        v[uint8_t('_')] = kNameStart;
        for (int c = '0'; c <= '9'; ++c) v[c] = kDigitStart;
        v[uint8_t('(')] = uint8_t(Tok::LParen);
        v[uint8_t(')')] = uint8_t(Tok::RParen);
        v[uint8_t(']')] = uint8_t(Tok::RBracket);
        v[uint8_t('{')] = uint8_t(Tok::LBrace);
        v[uint8_t('}')] = uint8_t(Tok::RBrace);
        v[uint8_t(',')] = uint8_t(Tok::Comma);
        v[uint8_t('|')] = uint8_t(Tok::Pipe);
        v[uint8_t('@')] = uint8_t(Tok::At);
        v[uint8_t('#')] = uint8_t(Tok::NotEq);
        v[uint8_t('$')] = uint8_t(Tok::Dollar);
    }
} kStarts;

// The tokens after which '[' indexes instead of opening a string.
constexpr uint64_t kOperandEnds = [] {
    uint64_t m = 0;
    for (Tok k : {Tok::Integer, Tok::Number, Tok::String, Tok::Date, Tok::Timestamp, Tok::True, Tok::False, Tok::Nil, Tok::Ident,
                  Tok::Macro, Tok::RParen, Tok::RBracket, Tok::RBrace})
        m |= uint64_t(1) << unsigned(k);
    return m;
}();
static_assert(unsigned(Tok::Dec) < 64);

bool endsOperand(Tok k) noexcept { return (kOperandEnds >> unsigned(k)) & 1; }

// The four bytes at s as one word, the first in the lowest byte.
uint32_t word4(const char* s) noexcept {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Setting bit 5 of a letter makes it lower case, and no other character
// becomes a letter that way.
constexpr uint32_t kLower = 0x20;

}  // namespace

// .T. .F. .Y. .N. .AND. .OR. .NOT., any case, at s (a dot): its length and
// kind, or 0. The NULs after the text stop every comparison there, so the
// bytes after the dot are read as they come.
inline size_t Lexer::dotWord(const char* s, Tok& kind) noexcept {
    uint32_t w = word4(s + 1);  // the four bytes after the dot
    if ((w & 0xFF00) == uint32_t('.') << 8) {
        char c = char(s[1] | kLower);
        if (c == 't' || c == 'y') kind = Tok::True;
        else if (c == 'f' || c == 'n') kind = Tok::False;
        else return 0;
        return 3;
    }
    if (((w | kLower | kLower << 8) & 0xFFFFFF) == word4("or.\0")) {
        kind = Tok::Or;
        return 4;
    }
    if ((w | kLower * 0x010101) == word4("and.")) {
        kind = Tok::And;
        return 5;
    }
    if ((w | kLower * 0x010101) == word4("not.")) {
        kind = Tok::Not;
        return 5;
    }
    return 0;
}

// Every token but End takes a character at least, so the tokens of a rest of
// the text shorter than the window fit in it without a check per token.
const Token* Lexer::fill() { return src_.size() - pos_ < kWindow ? scan<false>() : scan<true>(); }

// The scanning loop takes punctuation, names, small integers and operators
// itself, and calls a function for each of the others.
template <bool Bounded>
const Token* Lexer::scan() {
    const char* const s = src_.data();
    const char* p = s + pos_;
    Token* t = window_;
    // A token that one of the functions below takes from pos_ on.
    auto take = [&](auto&& scanToken) {
        pos_ = size_t(p - s);
        scanToken();
        p = s + pos_;
    };
    try {
        for (; !Bounded || t != window_ + kWindow; ++t) {
            // Blanks are stepped over by a branch rather than by arithmetic
            // on the character read: the scan position then never waits on
            // a load, and the next token's loads start at once.
            uint8_t start = kStarts.v[uint8_t(*p)];
            if (start == kBlankStart) {
                do ++p;
                while (isBlank(*p));
                start = kStarts.v[uint8_t(*p)];
            }
            t->pos = size_t(p - s);
            if (start < kBlankStart) [[likely]] {
                ++p;
                t->kind = Tok(start);
                continue;
            }
            char c = *p;
            if (start == kNameStart) {
                // A plain name is taken here; a name that may be NIL or the
                // prefix of a literal (e"...", d'...', t"...") goes to name().
                const char* e = p + 1;
                while (isNameChar(*e)) ++e;
                size_t len = size_t(e - p);
                if ((len == 1 && (*e == '"' || *e == '\'')) || (len == 3 && (c | 0x20) == 'n')) {
                    take([&] { name(*t); });
                } else {
                    t->text = std::string_view(p, len);
                    t->kind = Tok::Ident;
                    p = e;
                }
                continue;
            }
            if (start == kDigitStart) {
                // Most numbers are small integers; number() takes the others.
                uint64_t v = uint64_t(c - '0');
                const char* e = p + 1;
                while (isDigit(*e)) v = v * 10 + uint64_t(*e++ - '0');
                if (e - p > 18 || isNameChar(*e) || *e == '.') {
                    take([&] { number(*t); });
                } else {
                    t->integer = int64_t(v);
                    t->kind = Tok::Integer;
                    p = e;
                }
                continue;
            }
            char c1 = p[1];  // a NUL after the end at the latest
            Tok k;
            size_t len = 1;
            switch (c) {
                case '\0':
                    if (p < s + src_.size()) fail(t->pos, "unexpected character");
                    t->kind = Tok::End;
                    pos_ = size_t(p - s);
                    return window_;
                case '"':
                case '\'':
                    take([&] { quoted(*t, c); });
                    continue;
                case '.':
                    if (isDigit(c1)) {
                        take([&] { number(*t); });
                        continue;
                    }
                    if (c1 == '.' && p[2] == '.') {
                        k = Tok::Ellipsis, len = 3;
                        break;
                    }
                    len = dotWord(p, k);
                    if (!len) fail(t->pos, "unexpected '.'");
                    break;
                case '&':
                    take([&] { macro(*t); });
                    continue;
                case '[':
                    if (!endsOperand(t == window_ ? prev_ : t[-1].kind)) {
                        take([&] { quoted(*t, ']'); });
                        continue;
                    }
                    k = Tok::LBracket;
                    break;
                case '+':
                    if (c1 == '+') k = Tok::Inc, len = 2;
                    else if (c1 == '=') k = Tok::PlusAssign, len = 2;
                    else k = Tok::Plus;
                    break;
                case '-':
                    if (c1 == '-') k = Tok::Dec, len = 2;
                    else if (c1 == '=') k = Tok::MinusAssign, len = 2;
                    else if (c1 == '>') k = Tok::Arrow, len = 2;
                    else k = Tok::Minus;
                    break;
                case '*':
                    if (c1 == '*' && p[2] == '=') k = Tok::PowerAssign, len = 3;
                    else if (c1 == '*') k = Tok::Power, len = 2;
                    else if (c1 == '=') k = Tok::StarAssign, len = 2;
                    else k = Tok::Star;
                    break;
                case '/':
                    if (c1 == '=') k = Tok::SlashAssign, len = 2;
                    else k = Tok::Slash;
                    break;
                case '%':
                    if (c1 == '=') k = Tok::PercentAssign, len = 2;
                    else k = Tok::Percent;
                    break;
                case '^':
                    if (c1 == '=') k = Tok::PowerAssign, len = 2;
                    else k = Tok::Power;
                    break;
                case '=':
                    if (c1 == '=') k = Tok::ExactEq, len = 2;
                    else if (c1 == '>') k = Tok::HashArrow, len = 2;
                    else k = Tok::Eq;
                    break;
                case '!':
                    if (c1 == '=') k = Tok::NotEq, len = 2;
                    else k = Tok::Not;
                    break;
                case '<':
                    if (c1 == '=') k = Tok::LessEq, len = 2;
                    else if (c1 == '>') k = Tok::NotEq, len = 2;
                    else k = Tok::Less;
                    break;
                case '>':
                    if (c1 == '=') k = Tok::GreaterEq, len = 2;
                    else k = Tok::Greater;
                    break;
                case ':':
                    if (c1 == '=') k = Tok::Assign, len = 2;
                    else k = Tok::Colon;
                    break;
                default:
                    fail(t->pos, "unexpected character");
            }
            p += len;
            t->kind = k;
        }
        t->kind = Tok::Refill;
        prev_ = t[-1].kind;
    } catch (const SyntaxFault& f) {
        t->kind = Tok::Fault;
        t->pos = f.pos;
        t->message = f.message;
    }
    pos_ = size_t(p - s);
    return window_;
}

// A name, NIL, or a prefixed literal: e"..." (escapes), d"..." (a date),
// t"..." (a timestamp).
void Lexer::name(Token& t) {
    const char* s = src_.data();
    size_t start = pos_;
    size_t i = start + 1;
    while (isNameChar(s[i])) ++i;
    pos_ = i;
    t.text = std::string_view(s + start, i - start);
    t.kind = Tok::Ident;
    if (i - start == 1 && (s[i] == '"' || s[i] == '\'')) {
        char p = s[start];
        if ((p == 'e' || p == 'E') && s[i] == '"') escaped(t);
        else if (p == 'd' || p == 'D') dateLiteral(t, start);
        else if (p == 't' || p == 'T') timestampLiteral(t, start);
    } else if (i - start == 3 && sameWord(t.text, "NIL")) {
        t.kind = Tok::Nil;
    }
}

void Lexer::number(Token& t) {
    const char* chars = src_.data();
    size_t n = src_.size(), start = pos_, i = pos_;
    t.kind = Tok::Number;
    uint64_t whole = 0;
    int intDigits = 0;
    while (isDigit(chars[i])) {
        whole = whole * 10 + uint64_t(chars[i++] - '0');
        ++intDigits;
    }
    char after = chars[i];
    if (intDigits == 1 && whole == 0 && (after == 'x' || after == 'X')) {
        pos_ = i + 1;
        uint64_t v = 0;
        int digits = 0;
        while (pos_ < n && hexValue(chars[pos_]) >= 0) {
            if (++digits > 16) fail(start, "hexadecimal number too long");
            v = v * 16 + uint64_t(hexValue(chars[pos_++]));
        }
        if (digits == 0) fail(start, "malformed hexadecimal number");
        if (pos_ < n && isNameChar(chars[pos_])) fail(start, "malformed number");
        t.kind = Tok::Integer;
        t.integer = int64_t(v);
        return;
    }
    if (intDigits == 1 && whole == 0 && (after == 'd' || after == 'D')) {
        pos_ = i + 1;
        size_t d = pos_;
        int32_t jd = datePart(src_.substr(0, pos_ + 8 <= n ? pos_ + 8 : n), d);
        if (jd < 0 || d != pos_ + 8) fail(start, "malformed date");
        if (jd == 0 && src_.substr(pos_, 8) != "00000000") fail(start, "invalid date");
        pos_ = d;
        if (pos_ < n && isNameChar(chars[pos_])) fail(start, "malformed date");
        t.kind = Tok::Date;
        t.integer = jd;
        return;
    }
    int decimals = -1;
    if (after == '.') {
        char next = i + 1 < n ? chars[i + 1] : '\0';
        if (isDigit(next)) {
            ++i;
            decimals = 0;
            while (i < n && isDigit(chars[i])) {
                ++i;
                ++decimals;
            }
        } else if (!isNameStart(next) && next != '.') {
            ++i;  // "1." is a number without decimals; "1.AND." is not
            decimals = 0;
        }
    }
    pos_ = i;
    if (pos_ < src_.size() && isNameChar(src_[pos_])) fail(start, "malformed number");
    std::string_view text = src_.substr(start, pos_ - start);
    // A literal with a point is as wide as its integer digits, at least 10;
    // one too large for an integer has a place more, as integers do.
    int width = decimals >= 0 ? std::max(intDigits, 10) : std::max(intDigits + 1, 10);
    if (decimals < 0) {
        int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec == std::errc()) {
            t.kind = Tok::Integer;
            t.integer = v;
            return;
        }
        decimals = 0;  // too large for an integer: a double as wide as its digits
    }
    scratch_.clear();
    if (text[0] == '.') scratch_.push_back('0');
    scratch_.append(text);
    if (scratch_.back() == '.') scratch_.pop_back();
    double d = 0;
    std::from_chars(scratch_.data(), scratch_.data() + scratch_.size(), d);
    t.number = d;
    t.aux = width;
    t.decimals = decimals;
}

void Lexer::quoted(Token& t, char close) {
    ++pos_;  // the opening delimiter
    t.kind = Tok::String;
    t.escaped = false;
    // Most strings are short: looked through here rather than by a call.
    const char* s = src_.data();
    size_t end = pos_;
    while (end < src_.size() && s[end] != close) ++end;
    if (end == src_.size()) fail(t.pos, "unterminated string");
    t.text = std::string_view(s + pos_, end - pos_);
    pos_ = end + 1;
}

// e"...": a string with C escapes, decoded by unescape() when taken. No
// escape reaches past the quote that closes the string, so it is where the
// first quote not escaped is.
void Lexer::escaped(Token& t) {
    ++pos_;  // the opening delimiter
    t.kind = Tok::String;
    t.escaped = true;
    size_t start = pos_;
    for (;;) {
        if (pos_ >= src_.size()) fail(t.pos, "unterminated string");
        char c = src_[pos_++];
        if (c == '"') break;
        if (c == '\\' && pos_ < src_.size()) ++pos_;
    }
    t.text = src_.substr(start, pos_ - 1 - start);
}

Item Lexer::unescape(std::string_view raw) {
    scratch_.clear();
    size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i++];
        if (c != '\\' || i >= raw.size()) {
            scratch_.push_back(c);
            continue;
        }
        char e = raw[i++];
        switch (e) {
            case 'a': scratch_.push_back('\a'); break;
            case 'b': scratch_.push_back('\b'); break;
            case 'f': scratch_.push_back('\f'); break;
            case 'n': scratch_.push_back('\n'); break;
            case 'r': scratch_.push_back('\r'); break;
            case 't': scratch_.push_back('\t'); break;
            case 'v': scratch_.push_back('\v'); break;
            case 'x': {
                int v = 0, n = 0;
                while (n < 2 && i < raw.size() && hexValue(raw[i]) >= 0) {
                    v = v * 16 + hexValue(raw[i++]);
                    ++n;
                }
                if (n == 0) scratch_.push_back('x');
                else scratch_.push_back(char(v));
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0', n = 1;
                    while (n < 3 && i < raw.size() && raw[i] >= '0' && raw[i] <= '7') {
                        v = v * 8 + (raw[i++] - '0');
                        ++n;
                    }
                    scratch_.push_back(char(v));
                } else {
                    scratch_.push_back(e);  // \\ \" \' \? and any other character stand for themselves
                }
        }
    }
    return Item::string(scratch_);
}

void Lexer::dateLiteral(Token& t, size_t start) {
    quoted(t, src_[pos_]);
    std::string_view s = t.text;
    t.kind = Tok::Date;
    if (s.empty()) {
        t.integer = 0;
        return;
    }
    size_t i = 0;
    int32_t jd = datePart(s, i);
    if (jd <= 0 || i != s.size()) fail(start, "invalid date");
    t.integer = jd;
}

void Lexer::timestampLiteral(Token& t, size_t start) {
    quoted(t, src_[pos_]);
    int32_t jd = 0, ms = 0;
    if (!dt::parseTimestamp(t.text, jd, ms)) fail(start, "invalid timestamp");
    t.kind = Tok::Timestamp;
    t.integer = jd;
    t.aux = ms;
}

Item Lexer::otherValue(const Token& t) {
    switch (t.kind) {
        case Tok::Number: return Item::number(t.number, t.aux, t.decimals);
        case Tok::String: return unescape(t.text);  // value() makes the others
        case Tok::Date: return Item::date(int32_t(t.integer));
        case Tok::Timestamp: return Item::timestamp(int32_t(t.integer), t.aux);
        case Tok::True: return Item::logical(true);
        case Tok::False: return Item::logical(false);
        default: return Item();
    }
}

void Lexer::macro(Token& t) {
    size_t start = pos_++;
    if (pos_ < src_.size() && src_[pos_] == '(') {
        t.kind = Tok::MacroParen;
        return;
    }
    if (pos_ >= src_.size() || !isNameStart(src_[pos_])) fail(start, "'&' needs a name or a parenthesis");
    size_t name = pos_;
    while (pos_ < src_.size() && isNameChar(src_[pos_])) ++pos_;
    t.kind = Tok::Macro;
    t.text = src_.substr(name, pos_ - name);
    t.suffix = {};
    // "&name." ends the name at the dot, and what follows the dot at once is
    // glued to the substituted text ("&prefix.Name"); a dot that opens .AND.,
    // .T. and the like belongs to the next token.
    if (pos_ < src_.size() && src_[pos_] == '.') {
        Tok word;
        if (dotWord(src_.data() + pos_, word)) return;
        ++pos_;
        size_t suffix = pos_;
        while (pos_ < src_.size() && isNameChar(src_[pos_])) ++pos_;
        t.suffix = src_.substr(suffix, pos_ - suffix);
    }
}

}  // namespace ts::macro
