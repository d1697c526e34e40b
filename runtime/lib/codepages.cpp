// Code-page functions of the language: hb_cdpSelect() and friends, the
// conversions between the program's code page and UTF-8, and the hb_utf8*
// functions that read a text as UTF-8 whatever the code page.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts {

namespace {

constexpr int kArgError = 3012;

// The page an optional id argument names; the current one when it names none.
const cdp::CodePage& pageArg(Args args, size_t i) {
    const cdp::CodePage* cp = args[i].isString() ? cdp::find(args[i].str()) : nullptr;
    return cp ? *cp : cdp::current();
}

// Byte offsets of the characters of a UTF-8 text, and its length at the end.
std::vector<size_t> charStarts(std::string_view s) {
    std::vector<size_t> starts;
    starts.reserve(s.size() + 1);
    char32_t u;
    for (size_t i = 0; i < s.size(); i += cdp::readChar(s, i, u)) starts.push_back(i);
    starts.push_back(s.size());
    return starts;
}

// Characters [from, from + n) of a UTF-8 text, clipped to it.
Item utf8Part(std::string_view s, const std::vector<size_t>& starts, size_t from, size_t n) {
    size_t chars = starts.size() - 1;
    if (from >= chars || n == 0) return Item::string("");
    size_t to = n > chars - from ? chars : from + n;
    return Item::string(s.substr(starts[from], starts[to] - starts[from]));
}

}  // namespace

// hb_cdpSelect([cId]): the current id; a known id given becomes current.
TS_FUNCTION(HB_CDPSELECT) {
    std::string prev = cdp::current().id;
    if (args[0].isString()) cdp::select(args[0].str());
    return Item::string(prev);
}

TS_FUNCTION(HB_CDPEXISTS) { return Item::logical(args[0].isString() && cdp::find(args[0].str())); }

TS_FUNCTION(HB_CDPINFO) { return Item::string(pageArg(args, 0).info); }

TS_FUNCTION(HB_CDPISUTF8) { return Item::logical(pageArg(args, 0).utf8); }

// hb_StrToUTF8(c, [cCpId]): from the code page (the current one) to UTF-8.
TS_FUNCTION(HB_STRTOUTF8) {
    if (!args[0].isString()) return argError(kArgError, "HB_STRTOUTF8", args);
    return Item::string(cdp::toUtf8(args[0].str(), pageArg(args, 1)));
}

// hb_UTF8ToStr(c, [cCpId]): from UTF-8 to the code page (the current one).
TS_FUNCTION(HB_UTF8TOSTR) {
    if (!args[0].isString()) return argError(kArgError, "HB_UTF8TOSTR", args);
    return Item::string(cdp::fromUtf8(args[0].str(), pageArg(args, 1)));
}

// hb_Translate(c, [cFromId], [cToId]).
TS_FUNCTION(HB_TRANSLATE) {
    if (!args[0].isString()) return argError(kArgError, "HB_TRANSLATE", args);
    return Item::string(cdp::translate(args[0].str(), pageArg(args, 1), pageArg(args, 2)));
}

TS_FUNCTION(HB_STRISUTF8) { return Item::logical(args[0].isString() && cdp::isValidUtf8(args[0].str())); }

// hb_ULen(c): the characters of the code page, as Len() counts them.
TS_FUNCTION(HB_ULEN) {
    if (!args[0].isString()) return argError(1111, "HB_ULEN", args);
    std::string_view s = args[0].str();
    return num::newInt(int64_t(cdp::current().utf8 ? cdp::charCount(s) : s.size()));
}

TS_FUNCTION(HB_UTF8LEN) {
    if (!args[0].isString()) return argError(kArgError, "HB_UTF8LEN", args);
    return num::newInt(int64_t(cdp::charCount(args[0].str())));
}

// hb_UTF8Chr(n): the UTF-8 bytes of Unicode character n; "" when n is none.
TS_FUNCTION(HB_UTF8CHR) {
    if (!args[0].isNumeric()) return argError(kArgError, "HB_UTF8CHR", args);
    int64_t u = args[0].asInt();
    std::string r;
    if (u >= 0 && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF)) cdp::appendUtf8(r, char32_t(u));
    return Item::string(r);
}

// hb_UTF8Asc(c): the Unicode of the first character (65533 when it is none).
TS_FUNCTION(HB_UTF8ASC) {
    if (!args[0].isString()) return argError(kArgError, "HB_UTF8ASC", args);
    std::string_view s = args[0].str();
    if (s.empty()) return num::newInt(0);
    char32_t u;
    cdp::readChar(s, 0, u);
    return num::newInt(int64_t(u));
}

// hb_UTF8SubStr(c, nStart, [nCount]) in characters, with SubStr()'s rules.
TS_FUNCTION(HB_UTF8SUBSTR) {
    if (!args[0].isString() || !args[1].isNumeric()) return argError(kArgError, "HB_UTF8SUBSTR", args);
    std::string_view s = args[0].str();
    std::vector<size_t> starts = charStarts(s);
    int64_t chars = int64_t(starts.size() - 1);
    int64_t pos = args[1].asInt();
    if (pos < 0) pos = pos + chars < 0 ? 0 : pos + chars;
    else if (pos > 0) --pos;
    int64_t n = args[2].isNumeric() ? args[2].asInt() : chars;
    if (n <= 0) return Item::string("");
    return utf8Part(s, starts, size_t(pos), size_t(n));
}

TS_FUNCTION(HB_UTF8LEFT) {
    if (!args[0].isString() || !args[1].isNumeric()) return argError(kArgError, "HB_UTF8LEFT", args);
    int64_t n = args[1].asInt();
    if (n <= 0) return Item::string("");
    std::string_view s = args[0].str();
    return utf8Part(s, charStarts(s), 0, size_t(n));
}

TS_FUNCTION(HB_UTF8RIGHT) {
    if (!args[0].isString() || !args[1].isNumeric()) return argError(kArgError, "HB_UTF8RIGHT", args);
    int64_t n = args[1].asInt();
    if (n <= 0) return Item::string("");
    std::string_view s = args[0].str();
    std::vector<size_t> starts = charStarts(s);
    size_t chars = starts.size() - 1;
    size_t k = uint64_t(n) < chars ? size_t(n) : chars;
    return utf8Part(s, starts, chars - k, k);
}

}  // namespace ts
