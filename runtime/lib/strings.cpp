// String functions of the language: Upper(), Left(), SubStr(), At(),
// the trimming and padding family, StrTran(), Stuff(), tokens, hex texts,
// character classes and Descend(). Texts are byte strings (Chr(0) included);
// cases and classes follow the current code page. Under a UTF-8 page the
// functions that count or take parts count characters (cdp::readChar), while
// the hb_B* functions count bytes under every page.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/set.h"

namespace ts {

namespace {

// Longest text Replicate(), Space() and the Pad functions build; beyond it
// the language's "String overflow" error comes instead of exhausting memory.
constexpr int64_t kMaxString = int64_t(1) << 30;

constexpr int kStrOverflow = 1234;
// Argument errors of the hb_ functions.
constexpr int kHbArgError = 3012;

Item text(std::string_view s) { return Item::string(s); }

// A text of n bytes written by fill(char*).
template <class Fill>
Item newText(size_t n, Fill fill) {
    if (n == 0) return Item::string(std::string_view());
    StrBuf* b = StrBuf::make(nullptr, n);
    fill(b->data);
    return Item::stringAdopt(b);
}

// The part [from, from + n) of the string argument; the argument itself when
// that is all of it, so the bytes stay shared.
Item part(const Item& s, size_t from, size_t n) {
    if (from == 0 && n == s.strLen()) return s;
    return text(s.str().substr(from, n));
}

Item overflow(const char* name, Args args) { return errorSubst(EG_STROVERFLOW, kStrOverflow, name, args); }

// Whether the text functions count characters: under a UTF-8 page.
bool countsChars() noexcept { return cdp::current().utf8; }

// A text's length in the unit of the function: bytes, or characters.
size_t unitCount(std::string_view s, bool chars) noexcept { return chars ? cdp::charCount(s) : s.size(); }
// The byte offset of unit n (past the end: the text's size).
size_t unitOffset(std::string_view s, size_t n, bool chars) noexcept {
    return chars ? cdp::charOffset(s, n) : std::min(n, s.size());
}
// Units [from, from + n) of s, clipped to it, as a part of the argument.
Item unitPart(const Item& s, size_t from, size_t n, bool chars) {
    if (!chars) return part(s, from, std::min(n, s.strLen() - std::min(from, s.strLen())));
    std::string_view t = s.str();
    size_t a = cdp::charOffset(t, from);
    size_t b = a + cdp::charOffset(t.substr(a), n);
    return part(s, a, b - a);
}
// The 1-based unit position of byte position p (1-based, 0 for none).
int64_t unitPosition(std::string_view s, int64_t p, bool chars) noexcept {
    return p > 0 && chars ? int64_t(cdp::charCount(s.substr(0, size_t(p - 1)))) + 1 : p;
}

// A string with every byte mapped through table; the string itself when no
// byte changes, which is the common case of Upper() in filters.
Item mapBytes(const Item& s, const uint8_t* table) {
    std::string_view t = s.str();
    size_t i = 0;
    while (i < t.size() && table[uint8_t(t[i])] == uint8_t(t[i])) ++i;
    if (i == t.size()) return s;
    return newText(t.size(), [&](char* p) {
        std::memcpy(p, t.data(), i);
        for (; i < t.size(); ++i) p[i] = char(table[uint8_t(t[i])]);
    });
}

// Blanks LTrim() removes: blank, tab, line feed, carriage return.
bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t leftTrimmed(std::string_view s) noexcept {
    size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return i;
}

size_t rightTrimmedLen(std::string_view s, bool anySpace) noexcept {
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || (anySpace && isSpace(s[n - 1])))) --n;
    return n;
}

Item rtrim(Args args, const char* name) {
    const Item& s = args[0];
    if (!s.isString()) return argError(1100, name, args);
    return part(s, 0, rightTrimmedLen(s.str(), args.logical(1, false)));
}

// --- padding ------------------------------------------------------------------------

enum class Pad { Right, Left, Center };

// The text a value is padded as: numbers as Str() gives them without leading
// blanks, dates and timestamps as their SET DATEFORMAT text; store holds a
// converted text. Other types have none.
bool padText(const Item& v, std::string& store, std::string_view& out) {
    switch (v.type()) {
        case Type::String: out = v.str(); return true;
        case Type::Integer:
        case Type::Double: store = num::ntos(v); break;
        case Type::Date: store = dt::dtoc(v.julian()); break;
        case Type::Timestamp:
            store = dt::formatTimestamp(v.julian(), v.millis(), settings().dateFormat, settings().timeFormat);
            break;
        default: return false;
    }
    out = store;
    return true;
}

// The length and the fill are counted in characters under a UTF-8 page
// (the fill is then its first character).
Item pad(Args args, Pad how) {
    int64_t len = args.integer(1, 0);
    std::string store;
    std::string_view s;
    if (len <= 0 || !padText(args[0], store, s)) return text("");
    if (len > kMaxString) return overflow(how == Pad::Left ? "PADL" : how == Pad::Right ? "PADR" : "PADC", args);
    bool chars = countsChars();
    size_t n = size_t(len), have = unitCount(s, chars);
    if (have >= n) {
        size_t bytes = unitOffset(s, n, chars);
        return args[0].isString() ? part(args[0], 0, bytes) : text(s.substr(0, bytes));
    }
    std::string_view fill = args[2].strLen() ? args[2].str().substr(0, unitOffset(args[2].str(), 1, chars)) : " ";
    size_t spare = n - have;
    size_t before = how == Pad::Left ? spare : how == Pad::Center ? spare / 2 : 0;
    auto fillIn = [&](char* p, size_t count) {
        if (fill.size() == 1) std::memset(p, fill[0], count);
        else for (size_t i = 0; i < count; ++i) std::memcpy(p + i * fill.size(), fill.data(), fill.size());
    };
    return newText(s.size() + spare * fill.size(), [&](char* p) {
        fillIn(p, before);
        p += before * fill.size();
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        fillIn(p + s.size(), spare - before);
    });
}

// --- searching --------------------------------------------------------------------------

// 1-based position of sub in s[from, to), 0 when absent or sub is empty.
int64_t findIn(std::string_view s, std::string_view sub, size_t from, size_t to) {
    if (sub.empty() || from >= to || to - from < sub.size()) return 0;
    size_t p = s.substr(0, to).find(sub, from);
    return p == std::string_view::npos ? 0 : int64_t(p) + 1;
}

int64_t rfindIn(std::string_view s, std::string_view sub, size_t from, size_t to) {
    if (sub.empty() || from >= to || to - from < sub.size()) return 0;
    size_t p = s.substr(0, to).rfind(sub);
    return p == std::string_view::npos || p < from ? 0 : int64_t(p) + 1;
}

// The byte window [from, to) of hb_At()/hb_RAt(): start and end are 1-based
// and inclusive units of s, start 0 counts as 1; false when it is empty.
bool searchWindow(Args args, std::string_view s, bool chars, size_t& from, size_t& to) {
    int64_t len = int64_t(unitCount(s, chars));
    int64_t start = args.integer(2, 1);
    int64_t end = args[3].isNumeric() ? args[3].asInt() : len;
    if (start < 0 || end < 0) return false;
    if (start > 0) --start;
    if (end > len) end = len;
    if (start >= end) return false;
    from = unitOffset(s, size_t(start), chars);
    to = unitOffset(s, size_t(end), chars);
    return true;
}

// At() and its kin search bytes; the place found is given in units.
Item at(Args args, bool chars, bool last, bool window, const char* name) {
    if (!args[0].isString() || !args[1].isString()) return last ? num::newInt(0) : argError(1108, name, args);
    std::string_view s = args[1].str();
    size_t from = 0, to = s.size();
    if (window && !searchWindow(args, s, chars, from, to)) return num::newInt(0);
    int64_t p = last ? rfindIn(s, args[0].str(), from, to) : findIn(s, args[0].str(), from, to);
    return num::newInt(unitPosition(s, p, chars));
}

// --- tokens -------------------------------------------------------------------------------

// How a text splits into tokens: at a delimiter text, or at line ends (CR,
// LF, CRLF, LFCR), and optionally not inside quotes. Without a delimiter
// blanks separate words: a run of them counts as one, and blanks before the
// first word and after the last delimit nothing. A delimiter given as " "
// is a delimiter like any other, so two blanks in a row hold an empty token.
struct TokenRules {
    std::string_view delim = " ";
    bool words = true;
    bool lineEnds = false;
    bool quotes = false;
    bool doubleQuotesOnly = false;
};

TokenRules tokenRules(Args args, size_t delimArg) {
    TokenRules r;
    const Item& d = args[delimArg];
    if (d.isLogical()) {
        r.lineEnds = d.asBool();
        r.words = !r.lineEnds;
    } else if (d.strLen()) {
        r.delim = d.str();
        r.words = false;
    }
    r.quotes = args.logical(delimArg + 1, false);
    r.doubleQuotesOnly = args.logical(delimArg + 2, false);
    return r;
}

// Calls emit(token) for every token; stops early when emit returns false.
template <class Emit>
void splitTokens(std::string_view s, const TokenRules& r, Emit emit) {
    if (r.words) {
        size_t first = s.find_first_not_of(' ');
        s = first == std::string_view::npos ? std::string_view() : s.substr(first, s.find_last_not_of(' ') + 1 - first);
    }
    size_t start = 0, i = 0;
    char quote = 0;
    while (i < s.size()) {
        char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
            ++i;
            continue;
        }
        if (r.quotes && (c == '"' || (c == '\'' && !r.doubleQuotesOnly))) {
            quote = c;
            ++i;
            continue;
        }
        size_t delimLen = 0;
        if (r.lineEnds) {
            if (c == '\n' || c == '\r')
                delimLen = (i + 1 < s.size() && s[i + 1] == (c == '\n' ? '\r' : '\n')) ? 2 : 1;
        } else if (s.compare(i, r.delim.size(), r.delim) == 0) {
            delimLen = r.delim.size();
        }
        if (!delimLen) {
            ++i;
            continue;
        }
        if (!emit(s.substr(start, i - start))) return;
        i += delimLen;
        if (r.words)
            while (i < s.size() && s[i] == ' ') ++i;
        start = i;
    }
    emit(s.substr(start));
}

// --- hex ------------------------------------------------------------------------------------

int hexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// --- character classes ----------------------------------------------------------------------

template <class Test>
Item charClass(Args args, Test test) {
    return Item::logical(args[0].isString() && test(args[0].str(), cdp::current()));
}

// Descend() of a date: the number that sorts dates the other way round.
constexpr int64_t kDescendDateBase = 5231808;

}  // namespace

// --- case -------------------------------------------------------------------------------------

// The byte tables of the case functions; a UTF-8 page has none.
namespace {
const uint8_t* upperTable() noexcept {
    const cdp::CodePage& cp = cdp::current();
    return cp.utf8 ? nullptr : cp.upper;
}
const uint8_t* lowerTable() noexcept {
    const cdp::CodePage& cp = cdp::current();
    return cp.utf8 ? nullptr : cp.lower;
}
}  // namespace

TS_FUNCTION(UPPER) {
    if (!args[0].isString()) return argError(1102, "UPPER", args);
    if (const uint8_t* table = upperTable()) return mapBytes(args[0], table);
    return text(cdp::upper(args[0].str(), cdp::current()));
}

TS_FUNCTION(LOWER) {
    if (!args[0].isString()) return argError(1103, "LOWER", args);
    if (const uint8_t* table = lowerTable()) return mapBytes(args[0], table);
    return text(cdp::lower(args[0].str(), cdp::current()));
}

namespace {
[[maybe_unused]] const bool kCaseMapsRegistered = [] {
    registerByteMap(&tsfn_UPPER, upperTable);
    registerByteMap(&tsfn_LOWER, lowerTable);
    return true;
}();
}  // namespace

// EN's letter cases are the ASCII ones.
TS_FUNCTION(HB_ASCIIUPPER) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_ASCIIUPPER", args);
    return mapBytes(args[0], cdp::find("EN")->upper);
}

TS_FUNCTION(HB_ASCIILOWER) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_ASCIILOWER", args);
    return mapBytes(args[0], cdp::find("EN")->lower);
}

// --- parts ----------------------------------------------------------------------------------------

namespace {

Item left(Args args, bool chars, const char* name) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric()) return argError(1124, name, args);
    int64_t n = args[1].asInt();
    if (n <= 0) return text("");
    return unitPart(s, 0, size_t(std::min<uint64_t>(uint64_t(n), s.strLen())), chars);
}

// Right() of anything but a text with a count is "", never an error.
Item right(Args args, bool chars) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric()) return text("");
    int64_t n = args[1].asInt();
    if (n <= 0) return text("");
    size_t len = unitCount(s.str(), chars);
    size_t k = std::min<uint64_t>(uint64_t(n), len);
    return unitPart(s, len - k, k, chars);
}

// SubStr(c, nStart, [nCount]): a negative start counts from the end, 0 is
// the first unit; a count past the end stops there.
Item substr(Args args, bool chars, const char* name) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric() || (args.size() >= 3 && !args[2].isNumeric()))
        return argError(1110, name, args);
    int64_t len = int64_t(unitCount(s.str(), chars));
    int64_t pos = args[1].asInt();
    if (pos < 0) pos = std::max<int64_t>(pos + len, 0);
    else if (pos > 0) --pos;
    if (pos >= len) return text("");
    int64_t n = args.size() >= 3 ? args[2].asInt() : len - pos;
    if (n > len - pos) n = len - pos;
    if (n <= 0) return text("");
    return unitPart(s, size_t(pos), size_t(n), chars);
}

}  // namespace

// The hb_U* forms count the code page's characters, as the plain ones do.
TS_FUNCTION(LEFT) { return left(args, countsChars(), "LEFT"); }
TS_FUNCTION(HB_ULEFT) { return left(args, countsChars(), "HB_ULEFT"); }
TS_FUNCTION(HB_BLEFT) { return left(args, false, "HB_BLEFT"); }
TS_FUNCTION(RIGHT) { return right(args, countsChars()); }
TS_FUNCTION(HB_URIGHT) { return right(args, countsChars()); }
TS_FUNCTION(HB_BRIGHT) { return right(args, false); }
TS_FUNCTION(SUBSTR) { return substr(args, countsChars(), "SUBSTR"); }
TS_FUNCTION(HB_USUBSTR) { return substr(args, countsChars(), "HB_USUBSTR"); }
TS_FUNCTION(HB_BSUBSTR) { return substr(args, false, "HB_BSUBSTR"); }

// --- searching --------------------------------------------------------------------------------------

TS_FUNCTION(AT) { return at(args, countsChars(), false, false, "AT"); }
TS_FUNCTION(RAT) { return at(args, countsChars(), true, false, "RAT"); }
// hb_At(cSub, c, [nStart], [nEnd]).
TS_FUNCTION(HB_AT) { return at(args, countsChars(), false, true, "HB_AT"); }
TS_FUNCTION(HB_UAT) { return at(args, countsChars(), false, true, "HB_UAT"); }
TS_FUNCTION(HB_BAT) { return at(args, false, false, true, "HB_BAT"); }
// hb_RAt(cSub, c, [nStart], [nEnd]): the last occurrence inside the window.
TS_FUNCTION(HB_RAT) { return at(args, countsChars(), true, true, "HB_RAT"); }
TS_FUNCTION(HB_BRAT) { return at(args, false, true, true, "HB_BRAT"); }

// Under a UTF-8 page the start must end where a character of the text ends.
TS_FUNCTION(HB_LEFTEQ) {
    if (!args[0].isString() || !args[1].isString()) return argError(kHbArgError, "HB_LEFTEQ", args);
    std::string_view s = args[0].str(), start = args[1].str();
    if (!s.starts_with(start)) return Item::logical(false);
    if (!countsChars()) return Item::logical(true);
    size_t i = 0;
    char32_t u;
    while (i < start.size()) i += cdp::readChar(s, i, u);
    return Item::logical(i == start.size());
}

TS_FUNCTION(HB_LEFTEQI) {
    if (!args[0].isString() || !args[1].isString()) return argError(kHbArgError, "HB_LEFTEQI", args);
    return Item::logical(cdp::compareNoCase(args[0].str(), args[1].str(), cdp::current(), false) == 0);
}

// --- trimming --------------------------------------------------------------------------------------

TS_FUNCTION(TRIM) { return rtrim(args, "TRIM"); }
TS_FUNCTION(RTRIM) { return rtrim(args, "RTRIM"); }

TS_FUNCTION(LTRIM) {
    const Item& s = args[0];
    if (!s.isString()) return argError(1101, "LTRIM", args);
    size_t from = leftTrimmed(s.str());
    return part(s, from, s.strLen() - from);
}

// Trailing blanks only, but leading blanks, tabs and line breaks.
TS_FUNCTION(ALLTRIM) {
    const Item& s = args[0];
    if (!s.isString()) return argError(2022, "ALLTRIM", args);
    std::string_view t = s.str().substr(0, rightTrimmedLen(s.str(), false));
    size_t from = leftTrimmed(t);
    return part(s, from, t.size() - from);
}

// --- padding ----------------------------------------------------------------------------------------

TS_FUNCTION(PADR) { return pad(args, Pad::Right); }
TS_FUNCTION(PAD) { return pad(args, Pad::Right); }
TS_FUNCTION(PADL) { return pad(args, Pad::Left); }
TS_FUNCTION(PADC) { return pad(args, Pad::Center); }

// --- building ----------------------------------------------------------------------------------------

TS_FUNCTION(REPLICATE) {
    if (!args[0].isString() || !args[1].isNumeric()) return argError(1106, "REPLICATE", args);
    std::string_view s = args[0].str();
    int64_t times = args[1].asInt();
    if (times <= 0 || s.empty()) return text("");
    if (times > kMaxString / int64_t(s.size())) return overflow("REPLICATE", args);
    size_t n = s.size() * size_t(times);
    return newText(n, [&](char* p) {
        for (int64_t i = 0; i < times; ++i, p += s.size()) std::memcpy(p, s.data(), s.size());
    });
}

TS_FUNCTION(SPACE) {
    if (!args[0].isNumeric()) return argError(1105, "SPACE", args);
    int64_t n = args[0].asInt();
    if (n <= 0) return text("");
    if (n > kMaxString) return overflow("SPACE", args);
    return newText(size_t(n), [&](char* p) { std::memset(p, ' ', size_t(n)); });
}

// StrTran(c, cSearch, [cReplace], [nStart], [nCount]): replaces the
// occurrences from the nStart-th on, nCount of them (all by default). A start
// or count below 1 gives "".
TS_FUNCTION(STRTRAN) {
    if (!args[0].isString() || !args[1].isString()) return argError(1126, "STRTRAN", args);
    int64_t start = args[3].isNumeric() ? args[3].asInt() : 1;
    bool all = !args[4].isNumeric();
    int64_t count = all ? 0 : args[4].asInt();
    if (start < 1 || (!all && count < 1)) return text("");
    std::string_view s = args[0].str(), search = args[1].str(), repl = args[2].str();
    if (search.empty() || search.size() > s.size()) return args[0];
    std::string r;
    size_t from = 0;
    int64_t seen = 0, done = 0;
    for (size_t p = s.find(search); p != std::string_view::npos && (all || done < count); p = s.find(search, p)) {
        if (++seen < start) {
            p += search.size();
            continue;
        }
        if (r.empty()) r.reserve(s.size());
        r.append(s, from, p - from).append(repl);
        p += search.size();
        from = p;
        ++done;
    }
    if (!done) return args[0];
    r.append(s, from);
    return text(r);
}

// Stuff(c, nStart, nDelete, cInsert): a start outside the text appends, a
// negative count deletes to the end; a first argument that is not a text
// gives "".
TS_FUNCTION(STUFF) {
    if (!args[0].isString()) return text("");
    std::string_view s = args[0].str(), ins = args[3].str();
    bool chars = countsChars();
    int64_t len = int64_t(unitCount(s, chars));
    int64_t pos = args.integer(1);
    int64_t del = args.integer(2);
    if (pos) pos = (pos < 1 || pos > len) ? len : pos - 1;
    if (del && (del < 1 || del > len - pos)) del = len - pos;
    size_t from = unitOffset(s, size_t(pos), chars);
    size_t to = from + unitOffset(s.substr(from), size_t(del), chars);
    std::string r;
    r.reserve(s.size() - (to - from) + ins.size());
    r.append(s.substr(0, from)).append(ins).append(s.substr(to));
    return text(r);
}

// --- characters ---------------------------------------------------------------------------------------

// Asc(c): the code of the first character; under a UTF-8 page its Unicode
// (65533 for one that is not valid).
TS_FUNCTION(ASC) {
    if (!args[0].isString()) return argError(1107, "ASC", args);
    std::string_view s = args[0].str();
    if (s.empty()) return num::newInt(0);
    char32_t u = uint8_t(s[0]);
    if (countsChars()) cdp::readTextChar(s, 0, u);
    return num::newInt(u);
}

TS_FUNCTION(HB_BCODE) {
    if (!args[0].isString()) return argError(1107, "HB_BCODE", args);
    std::string_view s = args[0].str();
    return num::newInt(s.empty() ? 0 : uint8_t(s[0]));
}

// Chr(n) takes n modulo 256: Chr(321) is "A", Chr(-1) is Chr(255). Under a
// UTF-8 page n modulo 65536 is a Unicode character.
TS_FUNCTION(CHR) {
    if (!args[0].isNumeric()) return argError(1104, "CHR", args);
    if (countsChars()) {
        std::string r;
        cdp::appendTextChar(r, char32_t(args[0].asInt() & 0xFFFF));
        return text(r);
    }
    char c = char(uint8_t(args[0].asInt() & 0xFF));
    return text(std::string_view(&c, 1));
}

// hb_UCode(c) and hb_UChar(n): the Unicode of the first character of the
// code page, and the character of a Unicode ("" when the page has none).
TS_FUNCTION(HB_UCODE) {
    if (!args[0].isString()) return argError(1111, "HB_UCODE", args);
    std::string_view s = args[0].str();
    if (s.empty()) return num::newInt(0);
    const cdp::CodePage& cp = cdp::current();
    char32_t u = cp.unicode[uint8_t(s[0])];
    if (cp.utf8) cdp::readTextChar(s, 0, u);
    return num::newInt(u);
}

TS_FUNCTION(HB_UCHAR) {
    if (!args[0].isNumeric()) return argError(1111, "HB_UCHAR", args);
    const cdp::CodePage& cp = cdp::current();
    char32_t u = char32_t(args[0].asInt() & 0xFFFF);
    std::string r;
    if (cp.utf8) {
        cdp::appendTextChar(r, u);
    } else {
        cdp::appendUnicode(r, u, cp);
        if (r == "?" && u != '?') r.clear();  // the page has no such character
    }
    return text(r);
}

TS_FUNCTION(HB_BCHAR) {
    if (!args[0].isNumeric()) return argError(1104, "HB_BCHAR", args);
    char c = char(uint8_t(args[0].asInt() & 0xFF));
    return text(std::string_view(&c, 1));
}

TS_FUNCTION(ISDIGIT) { return charClass(args, cdp::isDigit); }
TS_FUNCTION(ISALPHA) { return charClass(args, cdp::isAlpha); }
TS_FUNCTION(ISUPPER) { return charClass(args, cdp::isUpper); }
TS_FUNCTION(ISLOWER) { return charClass(args, cdp::isLower); }

// --- tokens -------------------------------------------------------------------------------------------

// hb_TokenGet(c, n, [cDelim], [lSkipStrings], [lDoubleQuoteOnly]).
TS_FUNCTION(HB_TOKENGET) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_TOKENGET", args);
    int64_t n = args.integer(1);
    Item r = text("");
    if (n < 1) return r;
    int64_t k = 0;
    splitTokens(args[0].str(), tokenRules(args, 2), [&](std::string_view t) {
        if (++k < n) return true;
        r = text(t);
        return false;
    });
    return r;
}

// hb_TokenCount(c, [cDelim], [lSkipStrings], [lDoubleQuoteOnly]).
TS_FUNCTION(HB_TOKENCOUNT) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_TOKENCOUNT", args);
    int64_t k = 0;
    splitTokens(args[0].str(), tokenRules(args, 1), [&](std::string_view) {
        ++k;
        return true;
    });
    return num::newInt(k);
}

// hb_ATokens(c, [cDelim | lEOL], [lSkipStrings], [lDoubleQuoteOnly]).
TS_FUNCTION(HB_ATOKENS) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_ATOKENS", args);
    Item r = Array::make();
    splitTokens(args[0].str(), tokenRules(args, 1), [&](std::string_view t) {
        r.arr().push(text(t));
        return true;
    });
    return r;
}

// --- hex ---------------------------------------------------------------------------------------------

// hb_StrToHex(c, [cSeparator]): upper-case digits, the separator between bytes.
TS_FUNCTION(HB_STRTOHEX) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_STRTOHEX", args);
    static const char kHex[] = "0123456789ABCDEF";
    std::string_view s = args[0].str(), sep = args[1].str();
    std::string r;
    r.reserve(s.size() * (2 + sep.size()));
    for (size_t i = 0; i < s.size(); ++i) {
        if (i) r.append(sep);
        r += kHex[uint8_t(s[i]) >> 4];
        r += kHex[uint8_t(s[i]) & 15];
    }
    return text(r);
}

// hb_HexToStr(c): every two hex digits one byte; other characters are skipped.
TS_FUNCTION(HB_HEXTOSTR) {
    if (!args[0].isString()) return argError(kHbArgError, "HB_HEXTOSTR", args);
    std::string r;
    int high = -1;
    for (char c : args[0].str()) {
        int v = hexValue(c);
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            r += char(high << 4 | v);
            high = -1;
        }
    }
    return text(r);
}

// --- Descend ---------------------------------------------------------------------------------------------

// Descend(x): a value that sorts the other way round. Texts become the byte
// complement (256 - b) under every code page, since index keys compare their
// bytes; numbers are negated (with SET DECIMALS), dates become a number,
// logicals are inverted; other types give NIL.
TS_FUNCTION(DESCEND) {
    const Item& v = args[0];
    switch (v.type()) {
        case Type::String: {
            std::string_view s = v.str();
            return newText(s.size(), [&](char* p) {
                for (size_t i = 0; i < s.size(); ++i) p[i] = char(-uint8_t(s[i]));
            });
        }
        case Type::Integer:
        case Type::Double: return num::dbl(-v.asDouble());
        case Type::Date: return num::newInt(kDescendDateBase - v.julian());
        case Type::Logical: return Item::logical(!v.asBool());
        default: return Item();
    }
}

}  // namespace ts
