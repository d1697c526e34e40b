// Code pages: the program's character set with its letter cases, character
// classes and sort order, and conversions to and from Unicode.
//
// Three pages exist, as the language names them:
//   EN     single byte; letters and cases are ASCII only; texts sort by byte;
//          Unicode maps through code page 437.
//   ESWIN  Windows-1252 with the Spanish rules: the vowels with acute, grave
//          or diaeresis, C with cedilla and N with tilde are letters with
//          cases, sorting right after their base letter in that order
//          (capitals before small letters, as in ASCII); other accented
//          characters are no letters and sort by byte.
//   UTF8EX UTF-8 text: the cases of every letter of the Basic Multilingual
//          Plane, and an order that gives each character a rank of its own
//          (unicode_order.h).
//
// Contract for callers comparing texts:
//   - For a single-byte page (utf8 false) weight[] is a rank: a permutation of
//     0..255, so different bytes never weigh the same. Comparing two texts
//     byte by byte on weight[] (shorter text first on a tie) is exactly
//     compare(). EN's weights are the bytes themselves.
//   - For a UTF-8 page (utf8 true) weight[] is only the byte order and must
//     not be used to order texts: characters span several bytes. Call
//     compare(), which decodes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ts::cdp {

enum : uint8_t { kAlpha = 1, kDigit = 2, kUpper = 4, kLower = 8 };

struct CodePage {
    struct UniByte {
        char16_t u;
        uint8_t b;
    };

    const char* id;         // "EN", "ESWIN", "UTF8EX"
    const char* info;       // a line describing the page
    bool utf8;              // text is UTF-8; byte tables below cover ASCII only
    uint8_t upper[256];
    uint8_t lower[256];
    uint8_t flags[256];
    uint16_t weight[256];   // rank of each byte in the sort order (see above)
    uint8_t byWeight[256];  // the byte of each rank: inverse of weight
    char16_t unicode[256];  // Unicode of each byte (single-byte pages)
    UniByte fromUnicode[256];  // unicode[] inverted, sorted by u
};

// The program's code page (EN until hb_cdpSelect chooses another).
const CodePage& current() noexcept;
// Selects a code page by id; returns the previous id. An unknown id changes
// nothing (the previous id is still returned).
std::string select(std::string_view id);
const CodePage* find(std::string_view id) noexcept;

inline uint8_t upper(uint8_t c) noexcept { return current().upper[c]; }
inline uint8_t lower(uint8_t c) noexcept { return current().lower[c]; }

std::string upper(std::string_view s, const CodePage& cp);
std::string lower(std::string_view s, const CodePage& cp);
inline std::string upper(std::string_view s) { return upper(s, current()); }
inline std::string lower(std::string_view s) { return lower(s, current()); }

// Character classes of the first character of s (false for an empty text).
bool isAlpha(std::string_view s, const CodePage& cp) noexcept;
bool isDigit(std::string_view s, const CodePage& cp) noexcept;
bool isUpper(std::string_view s, const CodePage& cp) noexcept;
bool isLower(std::string_view s, const CodePage& cp) noexcept;

// Three-way comparison (<0, 0, >0) by the page's sort order. Exact: the
// shorter text is smaller when one is the start of the other. Not exact:
// once every character of b has matched the texts are equal, the rule of
// "=" and "<" under SET EXACT OFF.
int compare(std::string_view a, std::string_view b, const CodePage& cp, bool exact = true) noexcept;
inline int compare(std::string_view a, std::string_view b) noexcept { return compare(a, b, current()); }
// The same with letter cases ignored.
int compareNoCase(std::string_view a, std::string_view b, const CodePage& cp, bool exact = true) noexcept;

// Conversions between a page and UTF-8; characters the target cannot hold
// become '?'. A UTF-8 page passes text through unchanged.
std::string toUtf8(std::string_view s, const CodePage& cp);
std::string fromUtf8(std::string_view s, const CodePage& cp);
std::string translate(std::string_view s, const CodePage& from, const CodePage& to);

// Appends the page's encoding of one Unicode character ('?' when it has none).
void appendUnicode(std::string& out, char32_t u, const CodePage& cp);

// UTF-8 primitives. decodeUtf8 reads the character at pos into u and returns
// its length in bytes; a byte b that starts no valid sequence reads as the
// surrogate U+DC00 + b with length 1, which appendUtf8 writes back as the byte
// b, so stray bytes survive a round trip (and never match a real character).
size_t decodeUtf8(std::string_view s, size_t pos, char32_t& u) noexcept;
// A character as the text functions of a UTF-8 page take it: a lead byte and
// the continuation bytes that follow it, up to as many as it announces, make
// one character (a truncated, overlong or stray sequence too); returns its
// length in bytes. A character that is no valid one reads as kInvalid.
constexpr char32_t kInvalid = 0xFFFD;
size_t readChar(std::string_view s, size_t pos, char32_t& u) noexcept;
// The same with characters past U+FFFF also kInvalid: the code the text
// functions (Asc(), Upper()) work with.
inline size_t readTextChar(std::string_view s, size_t pos, char32_t& u) noexcept {
    size_t n = readChar(s, pos, u);
    if (u > 0xFFFF) u = kInvalid;
    return n;
}
// Appends the UTF-8 bytes of a text function's character code (up to U+FFFF,
// surrogate codes written as they are, as Chr() writes them).
void appendTextChar(std::string& out, char32_t u);
// Characters of s as readChar() counts them, and the byte offset after the
// first n of them (s.size() when s has fewer).
size_t charCount(std::string_view s) noexcept;
size_t charOffset(std::string_view s, size_t n) noexcept;
void appendUtf8(std::string& out, char32_t u);
bool isValidUtf8(std::string_view s) noexcept;

// Unicode letter cases (every letter of the Basic Multilingual Plane) and
// base letters (the letter an accented one is written on, over Latin).
char32_t unicodeUpper(char32_t u) noexcept;
char32_t unicodeLower(char32_t u) noexcept;
char32_t unicodeBase(char32_t u) noexcept;

}  // namespace ts::cdp
