// Code pages: the program's single-byte character set with its letter cases,
// character classes and sort order, and conversions to and from UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::cdp {

enum : uint8_t { kAlpha = 1, kDigit = 2, kUpper = 4, kLower = 8 };

struct CodePage {
    const char* id;        // "EN", "ESWIN", "UTF8EX"
    bool utf8;             // text is UTF-8 (multi-byte letters)
    uint8_t upper[256];
    uint8_t lower[256];
    uint8_t flags[256];
    uint16_t weight[256];  // sort weight of each byte; equal bytes weigh the same
    char16_t unicode[256]; // Unicode of each byte for single-byte pages
};

// The program's code page (EN until hb_cdpSelect chooses another).
const CodePage& current() noexcept;
// Selects a code page by id; returns the previous id, or "" when id is unknown
// (nothing changes then).
std::string select(std::string_view id);
const CodePage* find(std::string_view id) noexcept;

inline uint8_t upper(uint8_t c) noexcept { return current().upper[c]; }
inline uint8_t lower(uint8_t c) noexcept { return current().lower[c]; }

std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Compares two texts by the code page's sort order (<0, 0, >0) over n bytes.
int compare(std::string_view a, std::string_view b) noexcept;

// Conversions between the given code page and UTF-8; unmappable characters
// become '?'.
std::string toUtf8(std::string_view s, const CodePage& cp);
std::string fromUtf8(std::string_view s, const CodePage& cp);

}  // namespace ts::cdp
