#include "runtime/cdp.h"

#include <algorithm>
#include <cstring>

#include "runtime/unicode_cases.h"
#include "runtime/unicode_order.h"

namespace ts::cdp {

namespace {

// Upper halves (0x80..0xFF) of the single-byte pages.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Windows-1252: 0x80..0x9F differ from Latin-1; its five unassigned bytes keep
// their own code, as Windows converts them.
constexpr char16_t kCp1252Low[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Base letters of U+00C0..U+00FF and U+0100..U+017F; '.' where there is none.
constexpr char kBaseLatin1[] = "AAAAAA.CEEEEIIIIDNOOOOO.OUUUUY..aaaaaa.ceeeeiiiidnooooo.ouuuuy.y";
constexpr char kBaseLatinA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi..JjKk.LlLlLlLlLlNnNnNnn..OoOoOo..RrRrRr"
    "SsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(sizeof(kBaseLatin1) == 64 + 1 && sizeof(kBaseLatinA) == 128 + 1);

// The case pair a character belongs to; false when it has no case.
bool casePair(char32_t u, char32_t& up, char32_t& lo) noexcept {
    UnicodeLetter letter = unicodeLetter(u);
    switch (letter.letterCase) {
        case LetterCase::None: return false;
        case LetterCase::Upper: up = u, lo = letter.other; return true;
        case LetterCase::Lower: lo = u, up = letter.other; return true;
    }
    return false;
}

bool isUnicodeLetter(char32_t u) noexcept { return unicodeLetter(u).letterCase != LetterCase::None; }

// --- building the pages ---------------------------------------------------------

int byteOf(const CodePage& cp, char32_t u) noexcept {
    if (u > 0xFFFF) return -1;
    const CodePage::UniByte* end = cp.fromUnicode + 256;
    const CodePage::UniByte* it =
        std::lower_bound(cp.fromUnicode, end, char16_t(u), [](const CodePage::UniByte& e, char16_t v) { return e.u < v; });
    return it != end && it->u == u ? it->b : -1;
}

void buildUnicode(CodePage& cp, const char16_t* high, const char16_t* low32) {
    for (int c = 0; c < 256; ++c) cp.unicode[c] = char16_t(c);
    if (high)
        for (int c = 0; c < 128; ++c) cp.unicode[128 + c] = high[c];
    if (low32)
        for (int c = 0; c < 32; ++c) cp.unicode[128 + c] = low32[c];
    for (int c = 0; c < 256; ++c) cp.fromUnicode[c] = {cp.unicode[c], uint8_t(c)};
    std::sort(cp.fromUnicode, cp.fromUnicode + 256,
              [](const CodePage::UniByte& a, const CodePage::UniByte& b) { return a.u < b.u || (a.u == b.u && a.b < b.b); });
}

// The letters a page has beyond ASCII, and where each sorts after its base
// letter: -1 for a character that is no letter of the page.
using NationalRank = int (*)(char32_t u) noexcept;

// The Spanish page's letters: the vowels with acute, grave or diaeresis (in
// that order after the plain vowel), C with cedilla and N with tilde, in
// both cases. Other accented characters are no letters there.
int spanishRank(char32_t u) noexcept {
    // U+00C0..U+00DF; the small letters are 0x20 above their capitals.
    static constexpr int8_t kRank[32] = {2, 1, -1, -1, 3, -1, -1, 1, 2, 1, -1, 3, 2, 1, -1, 3,
                                         -1, 1, 2, 1, -1, -1, 3, -1, -1, 2, 1, -1, 3, -1, -1, -1};
    if (u >= 0xE0 && u <= 0xFF) u -= 0x20;
    return u >= 0xC0 && u <= 0xDF ? kRank[u - 0xC0] : -1;
}

// Letter cases: ASCII only, or also the national letters of the page.
void buildCases(CodePage& cp, NationalRank national) {
    for (int c = 0; c < 256; ++c) {
        cp.upper[c] = cp.lower[c] = uint8_t(c);
        cp.flags[c] = (c >= '0' && c <= '9') ? kDigit : 0;
        char32_t up, lo;
        if ((c >= 0x80 && (!national || national(cp.unicode[c]) < 0)) || !casePair(cp.unicode[c], up, lo)) continue;
        int U = byteOf(cp, up), L = byteOf(cp, lo);
        if (U < 0 || L < 0) continue;
        cp.upper[c] = uint8_t(U);
        cp.lower[c] = uint8_t(L);
        cp.flags[c] = kAlpha | (U == c ? kUpper : kLower);
    }
}

// Sort order. Byte order, or (national) every capital placed in the run that
// starts at 'A' and every small letter in the run that starts at 'a', each
// after its base letter by its rank; the other bytes keep their byte order.
void buildSort(CodePage& cp, NationalRank national) {
    uint8_t order[256];
    int n = 0;
    if (!national) {
        for (int c = 0; c < 256; ++c) order[n++] = uint8_t(c);
    } else {
        auto key = [&](uint8_t c) {
            char32_t base = unicodeBase(cp.unicode[c]);
            char32_t b = base >= 'a' && base <= 'z' ? base - 32 : base;
            uint32_t group = b >= 'A' && b <= 'Z' ? b - 'A' : 26;
            return group << 16 | uint32_t(c < 0x80 ? 0 : national(cp.unicode[c]));
        };
        auto run = [&](uint8_t flag) {
            uint8_t letters[256];
            int k = 0;
            for (int c = 0; c < 256; ++c)
                if (cp.flags[c] & flag) letters[k++] = uint8_t(c);
            std::sort(letters, letters + k, [&](uint8_t a, uint8_t b) { return key(a) < key(b); });
            for (int i = 0; i < k; ++i) order[n++] = letters[i];
        };
        for (int c = 0; c < 256; ++c) {
            if (c == 'A') run(kUpper);
            else if (c == 'a') run(kLower);
            else if (!(cp.flags[c] & (kUpper | kLower))) order[n++] = uint8_t(c);
        }
    }
    for (int r = 0; r < 256; ++r) {
        cp.byWeight[r] = order[r];
        cp.weight[order[r]] = uint16_t(r);
    }
}

CodePage makePage(const char* id, const char* info, bool utf8, const char16_t* high, const char16_t* low32,
                  NationalRank national) {
    CodePage cp{};
    cp.id = id;
    cp.info = info;
    cp.utf8 = utf8;
    buildUnicode(cp, high, low32);
    buildCases(cp, national);
    buildSort(cp, national);
    return cp;
}

const CodePage& en() {
    static const CodePage cp = makePage("EN", "English CP-437", false, kCp437, nullptr, nullptr);
    return cp;
}
const CodePage& eswin() {
    static const CodePage cp = makePage("ESWIN", "Spanish ANSI CP-1252", false, nullptr, kCp1252Low, spanishRank);
    return cp;
}
const CodePage& utf8ex() {
    static const CodePage cp = makePage("UTF8EX", "UTF-8 extended", true, nullptr, nullptr, nullptr);
    return cp;
}

const CodePage* g_current = nullptr;

// Surrogate code points carry the bytes that start no valid UTF-8 sequence.
constexpr char32_t kRawByte = 0xDC00;
bool isRawByte(char32_t u) noexcept { return u >= kRawByte + 0x80 && u <= kRawByte + 0xFF; }

char32_t firstChar(std::string_view s, const CodePage& cp) noexcept {
    if (!cp.utf8) return uint8_t(s[0]);
    char32_t u;
    readTextChar(s, 0, u);
    return u;
}

template <class Map>
std::string mapCase(std::string_view s, const CodePage& cp, const uint8_t* table, Map map) {
    std::string r;
    if (!cp.utf8) {
        r.resize(s.size());
        for (size_t i = 0; i < s.size(); ++i) r[i] = char(table[uint8_t(s[i])]);
        return r;
    }
    // A character that is no valid one becomes U+FFFD.
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t u;
        i += readTextChar(s, i, u);
        if (u < 0x80) r += char(table[u]);
        else appendTextChar(r, map(u));
    }
    return r;
}

// The end of a comparison whose common part was equal.
int compareTails(bool aDone, bool bDone, bool exact) noexcept {
    if (bDone) return (aDone || !exact) ? 0 : 1;
    return -1;
}

int compareBytes(std::string_view a, std::string_view b, const CodePage& cp, bool exact, const uint8_t* fold) noexcept {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
        if (fold) x = fold[x], y = fold[y];
        if (cp.weight[x] != cp.weight[y]) return cp.weight[x] < cp.weight[y] ? -1 : 1;
    }
    return compareTails(n == a.size(), n == b.size(), exact);
}

// Characters as the text functions read them, compared by their ranks.
int compareUtf8(std::string_view a, std::string_view b, bool exact, bool noCase) noexcept {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t x, y;
        i += readTextChar(a, i, x);
        j += readTextChar(b, j, y);
        if (noCase) x = unicodeUpper(x), y = unicodeUpper(y);
        uint16_t wx = unicodeRank(x), wy = unicodeRank(y);
        if (wx != wy) return wx < wy ? -1 : 1;
    }
    return compareTails(i == a.size(), j == b.size(), exact);
}

}  // namespace

const CodePage& current() noexcept { return g_current ? *g_current : en(); }

const CodePage* find(std::string_view id) noexcept {
    if (id == "EN") return &en();
    if (id == "ESWIN") return &eswin();
    if (id == "UTF8EX") return &utf8ex();
    return nullptr;
}

std::string select(std::string_view id) {
    std::string prev = current().id;
    if (const CodePage* cp = find(id)) g_current = cp;
    return prev;
}

std::string upper(std::string_view s, const CodePage& cp) { return mapCase(s, cp, cp.upper, unicodeUpper); }
std::string lower(std::string_view s, const CodePage& cp) { return mapCase(s, cp, cp.lower, unicodeLower); }

bool isAlpha(std::string_view s, const CodePage& cp) noexcept {
    if (s.empty()) return false;
    char32_t u = firstChar(s, cp);
    return cp.utf8 ? isUnicodeLetter(u) : (cp.flags[u] & kAlpha) != 0;
}

bool isDigit(std::string_view s, const CodePage&) noexcept { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

bool isUpper(std::string_view s, const CodePage& cp) noexcept {
    if (s.empty()) return false;
    char32_t u = firstChar(s, cp);
    if (!cp.utf8) return (cp.flags[u] & kUpper) != 0;
    return unicodeLetter(u).letterCase == LetterCase::Upper;
}

bool isLower(std::string_view s, const CodePage& cp) noexcept {
    if (s.empty()) return false;
    char32_t u = firstChar(s, cp);
    if (!cp.utf8) return (cp.flags[u] & kLower) != 0;
    return unicodeLetter(u).letterCase == LetterCase::Lower;
}

int compare(std::string_view a, std::string_view b, const CodePage& cp, bool exact) noexcept {
    return cp.utf8 ? compareUtf8(a, b, exact, false) : compareBytes(a, b, cp, exact, nullptr);
}

int compareNoCase(std::string_view a, std::string_view b, const CodePage& cp, bool exact) noexcept {
    return cp.utf8 ? compareUtf8(a, b, exact, true) : compareBytes(a, b, cp, exact, cp.upper);
}

std::string toUtf8(std::string_view s, const CodePage& cp) {
    if (cp.utf8) return std::string(s);
    std::string r;
    r.reserve(s.size() + s.size() / 4);
    for (unsigned char c : s) {
        if (c < 0x80) r += char(c);
        else appendUtf8(r, cp.unicode[c]);
    }
    return r;
}

std::string fromUtf8(std::string_view s, const CodePage& cp) {
    if (cp.utf8) return std::string(s);
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t u;
        i += decodeUtf8(s, i, u);
        appendUnicode(r, u, cp);
    }
    return r;
}

std::string translate(std::string_view s, const CodePage& from, const CodePage& to) {
    if (&from == &to) return std::string(s);
    if (from.utf8) return fromUtf8(s, to);
    if (to.utf8) return toUtf8(s, from);
    std::string r(s);
    for (char& c : r) {
        int b = byteOf(to, from.unicode[uint8_t(c)]);
        c = b < 0 ? '?' : char(b);
    }
    return r;
}

void appendUnicode(std::string& out, char32_t u, const CodePage& cp) {
    if (u < 0x80) {
        out += char(u);
    } else if (cp.utf8) {
        if (u >= 0xD800 && u <= 0xDFFF) out += '?';
        else appendUtf8(out, u);
    } else {
        int b = byteOf(cp, u);
        out += b < 0 ? '?' : char(b);
    }
}

size_t decodeUtf8(std::string_view s, size_t pos, char32_t& u) noexcept {
    unsigned char c = uint8_t(s[pos]);
    size_t n;
    char32_t min;
    if (c < 0x80) {
        u = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, u = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, u = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, u = c & 0x07, min = 0x10000;
    } else {
        u = kRawByte + c;
        return 1;
    }
    if (pos + n > s.size()) {
        u = kRawByte + c;
        return 1;
    }
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = uint8_t(s[pos + k]);
        if ((d & 0xC0) != 0x80) {
            u = kRawByte + c;
            return 1;
        }
        u = u << 6 | (d & 0x3F);
    }
    if (u < min || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
        u = kRawByte + c;
        return 1;
    }
    return n;
}

void appendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
        out += isRawByte(u) ? char(u - kRawByte) : '?';
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

size_t readChar(std::string_view s, size_t pos, char32_t& u) noexcept {
    unsigned char c = uint8_t(s[pos]);
    if (c < 0x80) {
        u = c;
        return 1;
    }
    if (c < 0xC0 || c >= 0xFE) {
        u = kInvalid;
        return 1;
    }
    size_t n = c >= 0xFC ? 6 : c >= 0xF8 ? 5 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    static constexpr char32_t kLeast[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    char32_t v = c & (0x7F >> n);
    size_t k = 1;
    for (; k < n && pos + k < s.size() && (uint8_t(s[pos + k]) & 0xC0) == 0x80; ++k) v = v << 6 | (uint8_t(s[pos + k]) & 0x3F);
    u = k < n || v < kLeast[n] ? kInvalid : v;
    return k;
}

void appendTextChar(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xE0 | ((u >> 12) & 0x0F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

size_t charCount(std::string_view s) noexcept {
    size_t n = 0;
    char32_t u;
    for (size_t i = 0; i < s.size(); ++n) i += readChar(s, i, u);
    return n;
}

size_t charOffset(std::string_view s, size_t n) noexcept {
    size_t i = 0;
    char32_t u;
    for (; n > 0 && i < s.size(); --n) i += readChar(s, i, u);
    return i;
}

bool isValidUtf8(std::string_view s) noexcept {
    char32_t u;
    for (size_t i = 0; i < s.size();) {
        i += decodeUtf8(s, i, u);
        if (isRawByte(u)) return false;
    }
    return true;
}

char32_t unicodeUpper(char32_t u) noexcept {
    char32_t up, lo;
    return casePair(u, up, lo) ? up : u;
}

char32_t unicodeLower(char32_t u) noexcept {
    char32_t up, lo;
    return casePair(u, up, lo) ? lo : u;
}

char32_t unicodeBase(char32_t u) noexcept {
    char b = '.';
    if (u >= 0xC0 && u < 0x100) b = kBaseLatin1[u - 0xC0];
    else if (u >= 0x100 && u < 0x180) b = kBaseLatinA[u - 0x100];
    return b == '.' ? u : char32_t(b);
}

}  // namespace ts::cdp
