// The order in which a UTF-8 code page sorts characters: every character of
// the Basic Multilingual Plane has a rank of its own, and texts compare rank
// by rank, character by character (a < A < a acute < b: case and accents
// weigh at once, not at a second level).
#pragma once

#include <cstdint>

namespace ts::cdp {

// The rank of u (U+0000 first); every character past U+FFFF ranks as U+FFFD.
uint16_t unicodeRank(char32_t u) noexcept;

}  // namespace ts::cdp
