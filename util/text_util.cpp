// Text helpers: debug output, hexadecimal conversions, URL and escape
// encodings, code-page conversion, and the small character functions.
//
// Unless a function says otherwise, a text argument is read up to its first
// NUL byte, as native code reading it as a C string would.
#include "text_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/native.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

void writeAll(int fd, const char* p, size_t n) noexcept;
int hexDigit(char c) noexcept;
bool isHexDigit(unsigned char c) noexcept;
std::string_view cText(const Item& v) noexcept;
char* newBuffer(std::string_view s);

const char kHexDigits[] = "0123456789ABCDEF";

// Shared result buffers of the native hex routines. Hex's buffer holds any
// 32-bit value, so that large numbers are not cut short.
char g_x2hex[17];
char g_hex[12];
char g_dec[4][16];
int g_decTurn = 0;

}  // namespace

// --- debug output -------------------------------------------------------------

void OutDebug(const char* text, ...) {
    if (!text) return;
    constexpr size_t kLimit = 65535;
    char buf[kLimit + 1];
    size_t len = 0;
    va_list ap;
    va_start(ap, text);
    for (const char* t = text; t && len < kLimit; t = va_arg(ap, const char*)) {
        size_t n = std::strlen(t);
        if (n > kLimit - len) n = kLimit - len;
        std::memcpy(buf + len, t, n);
        len += n;
        if (len < kLimit) buf[len++] = ' ';
    }
    va_end(ap);
    writeAll(2, buf, len);
}

void LogFile(const char* text, ...) {
    if (!text) return;
    std::string line;
    va_list ap;
    va_start(ap, text);
    for (const char* t = text; t; t = va_arg(ap, const char*)) line += t;
    va_end(ap);
    line += "\r\n";
    // One append of the whole line, so that lines of concurrent CGI processes
    // never interleave.
    int fd = ::open("Log.txt", O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    writeAll(fd, line.data(), line.size());
    ::close(fd);
}

// --- hexadecimal: native ------------------------------------------------------

char* StringToHex(const char* text, int length) {
    size_t n = text ? (length > 0 ? size_t(length) : std::strlen(text)) : 0;
    auto* out = static_cast<char*>(native::memAlloc(2 * n));
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        out[2 * i] = kHexDigits[b >> 4];
        out[2 * i + 1] = kHexDigits[b & 15];
    }
    out[2 * n] = '\0';
    return out;
}

char* HexToString(const char* hex) {
    size_t n = hex ? std::strlen(hex) / 2 : 0;
    auto* out = static_cast<char*>(native::memAlloc(n));
    for (size_t k = 0; k < n; ++k) out[k] = char(uint8_t(16 * hexDigit(hex[2 * k]) + hexDigit(hex[2 * k + 1])));
    out[n] = '\0';
    return out;
}

char* MemToHex(const char* memory, int length) {
    size_t n = memory ? (length > 0 ? size_t(length) : std::strlen(memory)) : 0;
    auto* out = static_cast<char*>(native::memAlloc(n / 4 + 2 * n + 4));
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(memory[i]);
        out[o++] = kHexDigits[b >> 4];
        out[o++] = kHexDigits[b & 15];
        // Groups follow the 32-bit words of the memory read.
        if (reinterpret_cast<uintptr_t>(memory + i + 1) % 4 == 0) out[o++] = char(0xB7);
    }
    out[o] = '\0';
    return out;
}

const char* X2Hex(uint64_t value, int bytes) {
    if (bytes < 1) bytes = 1;
    if (bytes > 8) bytes = 8;
    int digits = 2 * bytes;
    for (int i = digits - 1; i >= 0; --i, value >>= 4) g_x2hex[i] = kHexDigits[value & 15];
    g_x2hex[digits] = '\0';
    return g_x2hex;
}

uint32_t Hex2X(const char* text, unsigned digits) {
    uint32_t v = 0;
    if (!text) return 0;
    for (unsigned i = 0; i < digits && text[i]; ++i) v = v * 16 + uint32_t(hexDigit(text[i]));
    return v;
}

uint8_t Hex2B(const char* text) { return uint8_t(Hex2X(text, 2)); }
uint16_t Hex2W(const char* text) { return uint16_t(Hex2X(text, 4)); }
uint32_t Hex2L(const char* text) { return Hex2X(text, 8); }

uint64_t Hex2LL(const char* text) {
    uint64_t v = 0;
    if (!text) return 0;
    for (unsigned i = 0; i < 16 && text[i]; ++i) v = v * 16 + uint64_t(int64_t(hexDigit(text[i])));
    return v;
}

const char* Dec(int n) {
    g_decTurn = (g_decTurn + 1) % 4;
    std::snprintf(g_dec[g_decTurn], sizeof g_dec[0], "%d", n);
    return g_dec[g_decTurn];
}

const char* Hex(int n) {
    std::snprintf(g_hex, sizeof g_hex, "%d", n);
    return g_hex;
}

// --- hexadecimal: by name -------------------------------------------------------

TS_FUNCTION(HEX) { return Item::string(Hex(int(int32_t(args[0].asInt())))); }

// The bytes of cText a length argument selects: nLen bytes when it is given and
// not 0 (never more than the text holds), else the whole text.
static std::string_view lengthSpan(Args args) {
    std::string_view s = args[0].str();
    int64_t n = args.integer(1, 0);
    if (n > 0 && size_t(n) < s.size()) s = s.substr(0, size_t(n));
    return s;
}

TS_FUNCTION(STRINGTOHEX) {
    std::string_view s = lengthSpan(args);
    if (s.empty()) return Item::string("");
    return native::adoptString(StringToHex(s.data(), int(s.size())), 2 * s.size());
}

TS_FUNCTION(HEXTOSTRING) {
    std::string_view h = cText(args[0]);
    size_t n = h.size() / 2;
    char* out = HexToString(args[0].c_str());
    return native::adoptString(out, n);
}

TS_FUNCTION(MEMTOHEX) {
    std::string_view s = lengthSpan(args);
    if (s.empty()) return Item::string("");
    // The string's own bytes, so that the grouping follows their real addresses.
    return native::adoptString(MemToHex(s.data(), int(s.size())));
}

TS_FUNCTION(B2HEX) { return Item::string(X2Hex(uint64_t(args[0].asInt()), 1)); }
TS_FUNCTION(W2HEX) { return Item::string(X2Hex(uint64_t(args[0].asInt()), 2)); }
TS_FUNCTION(L2HEX) { return Item::string(X2Hex(uint64_t(args[0].asInt()), 4)); }
TS_FUNCTION(LL2HEX) { return Item::string(X2Hex(uint64_t(args[0].asInt()), 8)); }

TS_FUNCTION(HEXTODEC) {
    uint64_t v = 0;
    for (char c : cText(args[0])) v = isHexDigit(static_cast<unsigned char>(c)) ? v * 16 + uint64_t(hexDigit(c)) : 0;
    return Item::integer(int64_t(v));
}

// --- escapes --------------------------------------------------------------------

namespace {

std::string encodeEscape(std::string_view s, bool quoted) {
    std::string out;
    out.reserve(s.size() + 8);
    bool escaped = false;
    for (char c : s) {
        char pair = 0;
        switch (c) {
            case '\0': pair = '0'; break;
            case '\t': pair = 't'; break;
            case '\n': pair = 'n'; break;
            case '\r': pair = 'r'; break;
            case '\\': pair = '\\'; break;
            case '"': pair = quoted ? '"' : 0; break;
            default: break;
        }
        if (pair) {
            out += '\\';
            out += pair;
            escaped = true;
        } else {
            out += c;
        }
    }
    if (quoted) out = (escaped ? "e\"" : "\"") + out + '"';
    return out;
}

std::string decodeEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[i + 1]) {
            case '0': out += '\0'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            default: out += '\\'; continue;  // the next byte is read on its own
        }
        ++i;
    }
    return out;
}

}  // namespace

TS_FUNCTION(STRENCODEESCAPE) { return Item::string(encodeEscape(args[0].str(), args.logical(1, false))); }
TS_FUNCTION(STRDECODEESCAPE) { return Item::string(decodeEscape(cText(args[0]))); }

// --- URL encoding ---------------------------------------------------------------

namespace {

// Bytes 0x80 to 0x9F as Windows-1252 characters in UTF-8; the five bytes the
// code page leaves undefined keep the forms other programs expect of them.
// Bytes 0xA0 to 0xFF are U+00A0 to U+00FF.
const char* const kUrlHigh[32] = {
    "%E2%82%AC", "%81",       "%E2%80%9A", "%C6%92",    "%E2%80%9E", "%E2%80%A6", "%E2%80%A0", "%E2%80%A1",
    "%CB%86",    "%E2%80%B0", "%C5%A0",    "%E2%80%B9", "%C5%92",    "%C5%8D",    "%C5%BD",    "%8F",
    "%C2%90",    "%E2%80%98", "%E2%80%99", "%E2%80%9C", "%E2%80%9D", "%E2%80%A2", "%E2%80%93", "%E2%80%94",
    "%CB%9C",    "%E2%84%A2", "%C5%A1",    "%E2%80%BA", "%C5%93",    "%9D",       "%C5%BE",    "%C5%B8",
};

void appendPercent(std::string& out, unsigned char b) {
    out += '%';
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
}

std::string urlEncode(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 3);
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0xC0) {
            appendPercent(out, 0xC3);
            appendPercent(out, uint8_t(c - 0x40));
        } else if (c >= 0xA0) {
            appendPercent(out, 0xC2);
            appendPercent(out, c);
        } else if (c >= 0x80) {
            out += kUrlHigh[c - 0x80];
        } else if (c == ' ' || c == '%' || c == '+') {
            // A plus sign left as it is would come back as a blank from every
            // form decoder, this library's included.
            appendPercent(out, c);
        } else if (c > 0x20) {
            out += ch;
        }
        // Control bytes are dropped.
    }
    return out;
}

std::string urlDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%' && i + 2 < s.size() && isHexDigit(uint8_t(s[i + 1])) && isHexDigit(uint8_t(s[i + 2]))) {
            c = char(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        }
        if (c == '\0') break;
        out += c;
    }
    return out;
}

// One unit of URL text: a "%" with two hex digits, or any other single byte.
struct Unit {
    unsigned char byte;
    bool raw;    // read as itself rather than from a %XX triple
    size_t next; // position after the unit
};

Unit readUnit(std::string_view s, size_t i) {
    if (s[i] == '%' && i + 2 < s.size() && isHexDigit(uint8_t(s[i + 1])) && isHexDigit(uint8_t(s[i + 2])))
        return {uint8_t(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2])), false, i + 3};
    return {uint8_t(s[i]), true, i + 1};
}

// The Windows-1252 byte of a UTF-8 sequence starting with lead, whose
// following units begin at position i; sets *next past the units used.
// Returns -1 when the units form no sequence of the table.
int decodeSequence(std::string_view s, unsigned char lead, size_t i, size_t* next) {
    if (i >= s.size()) return -1;
    Unit u = readUnit(s, i);
    *next = u.next;
    switch (lead) {
        case 0xC2: return u.byte;
        case 0xC3: return uint8_t(u.byte + 0x40);
        case 0xC6: return uint8_t(u.byte - 0x0F);
        case 0xC5: {
            static const unsigned char from[] = {0x8D, 0x92, 0x93, 0xA0, 0xA1, 0xB8, 0xBD, 0xBE};
            static const unsigned char to[] = {0x8D, 0x8C, 0x9C, 0x8A, 0x9A, 0x9F, 0x8E, 0x9E};
            for (size_t k = 0; k < sizeof from; ++k)
                if (u.byte == from[k]) return to[k];
            return -1;
        }
        case 0xCB: return u.byte == 0x86 ? 0x88 : u.byte == 0x9C ? 0x98 : -1;
        case 0xE2: {
            if (u.next >= s.size()) return -1;
            Unit v = readUnit(s, u.next);
            if (u.byte == 0x82) return v.byte == 0xAC ? (*next = v.next, 0x80) : -1;
            if (u.byte == 0x84) return v.byte == 0xA2 ? (*next = v.next, 0x99) : -1;
            if (u.byte != 0x80) return -1;
            static const unsigned char from[] = {0x93, 0x94, 0x98, 0x99, 0x9A, 0x9C, 0x9D, 0x9E,
                                                 0xA0, 0xA1, 0xA2, 0xA6, 0xB0, 0xB9, 0xBA};
            static const unsigned char to[] = {0x96, 0x97, 0x91, 0x92, 0x82, 0x93, 0x94, 0x84,
                                               0x86, 0x87, 0x95, 0x85, 0x89, 0x8B, 0x9B};
            for (size_t k = 0; k < sizeof from; ++k)
                if (v.byte == from[k]) return *next = v.next, to[k];
            // E2 80 with a third unit not in the table stands for 0x9B; that
            // unit is read again on its own.
            return 0x9B;
        }
        default: return -1;
    }
}

std::string urlDecodeToAnsi(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        Unit u = readUnit(s, i);
        i = u.next;
        int b = u.byte;
        if (u.raw && b == '+') {
            b = ' ';
        } else if (b == 0xC2 || b == 0xC3 || b == 0xC5 || b == 0xC6 || b == 0xCB || b == 0xE2) {
            size_t next = i;
            int d = decodeSequence(s, u.byte, i, &next);
            if (d >= 0) {
                b = d;
                i = next;
            }
        }
        if (b == 0) break;
        out += char(b);
    }
    return out;
}

}  // namespace

TS_FUNCTION(TS_URLENCODE) { return Item::string(urlEncode(cText(args[0]))); }
TS_FUNCTION(TS_URLDECODE) { return Item::string(urlDecode(cText(args[0]))); }
TS_FUNCTION(TS_URLDECODETOANSI) { return Item::string(urlDecodeToAnsi(cText(args[0]))); }

// --- code pages -----------------------------------------------------------------

char* AnsiToUTF8(const char* text) { return newBuffer(cdp::toUtf8(text ? text : "", cdp::current())); }
char* UTF8ToAnsi(const char* text) { return newBuffer(cdp::fromUtf8(text ? text : "", cdp::current())); }

TS_FUNCTION(ANSITOUTF8) { return Item::string(cdp::toUtf8(cText(args[0]), cdp::current())); }
TS_FUNCTION(UTF8TOANSI) { return Item::string(cdp::fromUtf8(cText(args[0]), cdp::current())); }
TS_FUNCTION(ANSITOWIDE) { return Item::string(""); }
TS_FUNCTION(WIDETOANSI) { return Item::string(""); }

// --- character functions ----------------------------------------------------------

TS_FUNCTION(TS_TRIM) {
    if (!args[0].isString()) return argError(1100, "TS_TRIM", args);
    std::string_view s = cText(args[0]);
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) --n;
    return Item::string(s.substr(0, n));
}

TS_FUNCTION(SWAPCHR) {
    const Item& x = args[2];
    int byte = x.isString() ? static_cast<unsigned char>(x.c_str()[0]) : x.isNumeric() ? int(uint8_t(x.asInt())) : 0;
    Item* var = args.isRef(0) ? &args.raw(0)->derefMut() : nullptr;
    int64_t pos = args.integer(1, 0);
    if (!var || !var->isString() || !args[1].isNumeric() || pos < 1 || uint64_t(pos) > var->strLen() || byte == 0)
        return argError(1100, "SWAPCHR", args);
    var->mutableChars()[pos - 1] = char(byte);
    return Item::logical(true);
}

TS_FUNCTION(ISALLDIGITS) {
    std::string_view s = cText(args[0]);
    bool dot = args.logical(1, false);
    if (s.empty()) return Item::logical(false);
    for (char c : s)
        if (!(c >= '0' && c <= '9') && !(dot && c == '.')) return Item::logical(false);
    return Item::logical(true);
}

TS_FUNCTION(ISSTRINGNUMERIC) {
    if (!args[0].isString()) return Item::logical(false);
    for (char c : cText(args[0]))
        if (!(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return Item::logical(false);
    return Item::logical(true);
}

TS_FUNCTION(TS_REMOVETAGS) {
    std::string out;
    bool inTag = false;
    for (char c : cText(args[0])) {
        if (c == '<') inTag = true;
        else if (c == '>') inTag = false;
        else if (!inTag) out += c;
    }
    return Item::string(out);
}

TS_FUNCTION(TS_LINECOUNT) {
    std::string_view s = cText(args[0]);
    int64_t lines = 1;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n' || (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n')) ++lines;
    return Item::integer(lines);
}

TS_FUNCTION(REPLACECHARS) {
    std::string_view s = cText(args[0]), from = cText(args[1]), to = cText(args[2]);
    if (s.empty() || from.empty() || to.empty()) return Item::string("");
    std::string out(s);
    for (char& c : out) {
        size_t k = from.find(c);
        if (k != std::string_view::npos && k < to.size()) c = to[k];
    }
    return Item::string(out);
}

TS_FUNCTION(TS_NOACCENTS) {
    // Capital accented vowels of the Latin code page; small forms are 0x20 higher.
    static const struct Table {
        char base[64];
        Table() : base() {
            const char* rows[] = {"\xC0\xC1\xC2\xC4" "A", "\xC8\xC9\xCA\xCB" "E", "\xCC\xCD\xCE\xCF" "I",
                                  "\xD2\xD3\xD4\xD6" "O", "\xD9\xDA\xDB\xDC" "U"};
            for (const char* r : rows)
                for (int k = 0; k < 4; ++k) base[uint8_t(r[k]) - 0xC0] = r[4];
        }
    } table;
    std::string out(cText(args[0]));
    for (char& c : out) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0xC0) continue;
        bool small = b >= 0xE0;
        char base = table.base[(b - 0xC0) & 0x1F];
        if (base) c = small ? char(base + 32) : base;
    }
    return Item::string(out);
}

TS_FUNCTION(TS_VARSEQUAL) {
    const Item& a = args[0];
    const Item& b = args[1];
    bool eq = false;
    if (a.isString() && b.isString()) eq = a.str() == b.str();
    else if (a.isInteger() && b.isInteger()) eq = a.asInt() == b.asInt();
    else if (a.isNumeric() && b.isNumeric()) eq = a.asDouble() == b.asDouble();
    else if (a.isDateTime() && b.isDateTime()) eq = a.julian() == b.julian() && a.millis() == b.millis();
    else if (a.isLogical() && b.isLogical()) eq = a.asBool() == b.asBool();
    else if (a.isPointer() && b.isPointer()) eq = a.asPointer() == b.asPointer();
    else if (a.isNil() && b.isNil()) eq = true;
    return Item::logical(eq);
}

// --- calling functions by name ---------------------------------------------------

namespace {

// Calls the function named by the first argument with the others, passed as
// values; NIL when the name has no function.
Item callByName(Args args, bool report) {
    std::string name(cText(args[0]));
    Symbol* sym = Symbol::find(name);
    if (!sym || !sym->function) {
        if (report) OutDebug("Function does not exist:", name.c_str(), nullptr);
        return Item();
    }
    std::vector<Item> values;
    values.reserve(args.size());
    for (size_t i = 1; i < args.size(); ++i) values.push_back(args[i]);
    return callFunction(sym, Args(values));
}

}  // namespace

TS_FUNCTION(TS_CALLFUNCTION) { return callByName(args, true); }
TS_FUNCTION(TS_CALLIFEXISTS) { return callByName(args, false); }
TS_FUNCTION(TS_FUNCTIONEXISTS) { return Item::logical(Symbol::find(cText(args[0])) != nullptr); }

// --- helpers --------------------------------------------------------------------

namespace {

void writeAll(int fd, const char* p, size_t n) noexcept {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

// Hex digit values by the one rule native callers rely on, with no check:
// bytes above 127 count as negative and fall in the first case.
int hexDigit(char c) noexcept {
    int s = static_cast<signed char>(c);
    if (s <= '9') return s - '0';
    if (s < 'G') return s - 'A' + 10;
    return s - 'a' + 10;
}

bool isHexDigit(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string_view cText(const Item& v) noexcept {
    std::string_view s = v.str();
    return s.substr(0, s.find('\0'));
}

char* newBuffer(std::string_view s) {
    auto* out = static_cast<char*>(native::memAlloc(s.size()));
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
}

}  // namespace

}  // namespace ts
