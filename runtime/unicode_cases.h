// The letters of Unicode's Basic Multilingual Plane with their simple case
// mappings, as the text functions of a UTF-8 code page know them: a capital
// maps to one small letter and back, a letter without a counterpart (the
// ordinal indicators, sharp s) still has its case.
#pragma once

namespace ts::cdp {

enum class LetterCase : unsigned char { None, Upper, Lower };

struct UnicodeLetter {
    LetterCase letterCase = LetterCase::None;
    char32_t other = 0;  // the counterpart in the other case (the letter itself when it has none)
};

// What u is; None for every character that is no letter or lies past U+FFFF.
UnicodeLetter unicodeLetter(char32_t u) noexcept;

}  // namespace ts::cdp
