// String functions of the language: Upper(), Left(), SubStr(), At(),
// the trimming and padding family, StrTran(), Stuff(), tokens, hex texts,
// character classes and Descend(). Texts are byte strings (Chr(0) included);
// cases and classes follow the current code page.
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

Item pad(Args args, Pad how) {
    int64_t len = args.integer(1, 0);
    std::string store;
    std::string_view s;
    if (len <= 0 || !padText(args[0], store, s)) return text("");
    if (len > kMaxString) return overflow(how == Pad::Left ? "PADL" : how == Pad::Right ? "PADR" : "PADC", args);
    size_t n = size_t(len);
    if (s.size() >= n) return args[0].isString() ? part(args[0], 0, n) : text(s.substr(0, n));
    char fill = args[2].strLen() ? args[2].str()[0] : ' ';
    size_t spare = n - s.size();
    size_t before = how == Pad::Left ? spare : how == Pad::Center ? spare / 2 : 0;
    return newText(n, [&](char* p) {
        std::memset(p, fill, n);
        if (!s.empty()) std::memcpy(p + before, s.data(), s.size());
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

// The window [from, to) of hb_At()/hb_RAt(): start and end are 1-based and
// inclusive, start 0 counts as 1; false when the window is empty.
bool searchWindow(Args args, size_t len, size_t& from, size_t& to) {
    int64_t start = args.integer(2, 1);
    int64_t end = args[3].isNumeric() ? args[3].asInt() : int64_t(len);
    if (start < 0 || end < 0) return false;
    if (start > 0) --start;
    if (end > int64_t(len)) end = int64_t(len);
    from = size_t(start);
    to = size_t(end);
    return from < to;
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

TS_FUNCTION(LEFT) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric()) return argError(1124, "LEFT", args);
    int64_t n = args[1].asInt();
    if (n <= 0) return text("");
    return part(s, 0, std::min<uint64_t>(uint64_t(n), s.strLen()));
}

// Right() of anything but a text with a count is "", never an error.
TS_FUNCTION(RIGHT) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric()) return text("");
    int64_t n = args[1].asInt();
    if (n <= 0) return text("");
    size_t len = s.strLen();
    size_t k = std::min<uint64_t>(uint64_t(n), len);
    return part(s, len - k, k);
}

// SubStr(c, nStart, [nCount]): a negative start counts from the end, 0 is
// the first byte; a count past the end stops there.
TS_FUNCTION(SUBSTR) {
    const Item& s = args[0];
    if (!s.isString() || !args[1].isNumeric() || (args.size() >= 3 && !args[2].isNumeric()))
        return argError(1110, "SUBSTR", args);
    int64_t len = int64_t(s.strLen());
    int64_t pos = args[1].asInt();
    if (pos < 0) pos = std::max<int64_t>(pos + len, 0);
    else if (pos > 0) --pos;
    if (pos >= len) return text("");
    int64_t n = args.size() >= 3 ? args[2].asInt() : len - pos;
    if (n > len - pos) n = len - pos;
    if (n <= 0) return text("");
    return part(s, size_t(pos), size_t(n));
}

// --- searching --------------------------------------------------------------------------------------

TS_FUNCTION(AT) {
    if (!args[0].isString() || !args[1].isString()) return argError(1108, "AT", args);
    std::string_view s = args[1].str();
    return num::newInt(findIn(s, args[0].str(), 0, s.size()));
}

TS_FUNCTION(RAT) {
    if (!args[0].isString() || !args[1].isString()) return num::newInt(0);
    std::string_view s = args[1].str();
    return num::newInt(rfindIn(s, args[0].str(), 0, s.size()));
}

// hb_At(cSub, c, [nStart], [nEnd]).
TS_FUNCTION(HB_AT) {
    if (!args[0].isString() || !args[1].isString()) return argError(1108, "HB_AT", args);
    std::string_view s = args[1].str();
    size_t from, to;
    if (!searchWindow(args, s.size(), from, to)) return num::newInt(0);
    return num::newInt(findIn(s, args[0].str(), from, to));
}

// hb_RAt(cSub, c, [nStart], [nEnd]): the last occurrence inside the window.
TS_FUNCTION(HB_RAT) {
    if (!args[0].isString() || !args[1].isString()) return num::newInt(0);
    std::string_view s = args[1].str();
    size_t from, to;
    if (!searchWindow(args, s.size(), from, to)) return num::newInt(0);
    return num::newInt(rfindIn(s, args[0].str(), from, to));
}

TS_FUNCTION(HB_LEFTEQ) {
    if (!args[0].isString() || !args[1].isString()) return argError(kHbArgError, "HB_LEFTEQ", args);
    return Item::logical(args[0].str().starts_with(args[1].str()));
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
    int64_t len = int64_t(s.size());
    int64_t pos = args.integer(1);
    int64_t del = args.integer(2);
    if (pos) pos = (pos < 1 || pos > len) ? len : pos - 1;
    if (del && (del < 1 || del > len - pos)) del = len - pos;
    std::string r;
    r.reserve(s.size() - size_t(del) + ins.size());
    r.append(s.substr(0, size_t(pos))).append(ins).append(s.substr(size_t(pos + del)));
    return text(r);
}

// --- characters ---------------------------------------------------------------------------------------

TS_FUNCTION(ASC) {
    if (!args[0].isString()) return argError(1107, "ASC", args);
    std::string_view s = args[0].str();
    return num::newInt(s.empty() ? 0 : uint8_t(s[0]));
}

// Chr(n) takes n modulo 256: Chr(321) is "A", Chr(-1) is Chr(255).
TS_FUNCTION(CHR) {
    if (!args[0].isNumeric()) return argError(1104, "CHR", args);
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
