// Numbers as the language shows and reads them: Str(), StrZero(), Val(),
// Round(), and the width/decimal bookkeeping of results.
//
// A number carries a display width and decimals. The width of a double counts
// the integer part and the sign only: Str() of a double with width 10 and 2
// decimals is 13 characters long. Two width rules exist for integers: results
// of operators (intWidth) and integers made fresh by functions (newIntWidth),
// which differ between 1000000000 and 2147483647 as the reference runtime does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts::num {

// Width and decimals meaning "take the default" in the constructors below,
// as the reference runtime's 255.
constexpr int kDefault = 255;

// Width of an integer computed by an operator: 10 from -999999999 to
// 9999999999, 20 outside.
constexpr int intWidth(int64_t v) noexcept { return (v < -999999999LL || v > 9999999999LL) ? 20 : 10; }
// Width of an integer a function makes: as intWidth, but an integer that fits
// in 32 bits is 20 wide from 1000000000 on.
constexpr int newIntWidth(int64_t v) noexcept {
    return (v >= INT32_MIN && v <= INT32_MAX) ? ((v < -999999999LL || v > 999999999LL) ? 20 : 10) : intWidth(v);
}
// Width of a double result: 10 from -999999999 to 9999999999, 20 outside
// (and for NaN... which compares false, 10).
constexpr int dblWidth(double d) noexcept { return (d > 9999999999.0 || d < -999999999.0) ? 20 : 10; }

// --- result makers (what a function or operator returns) ---------------------
// An integer with the operator width rule.
inline Item intResult(int64_t v) { return Item::integer(v, intWidth(v)); }
// An integer with the function width rule (Len(), At(), ...).
inline Item newInt(int64_t v) { return Item::integer(v, newIntWidth(v)); }
// An integer with a width; width <= 0 or >= kDefault takes newIntWidth.
Item intLen(int64_t v, int width);
// A double with SET DECIMALS decimals and the double width.
Item dbl(double d);
// A double with the given decimals (kDefault: SET DECIMALS) and the double width.
Item dblDec(double d, int dec);
// A double with width and decimals; width <= 0 or >= kDefault takes the
// double width, dec < 0 takes SET DECIMALS.
Item dblLen(double d, int width, int dec);
// As dblLen, but with 0 decimals an integral value becomes an integer of that
// width (the width defaults to the double width).
Item numLen(double d, int width, int dec);

// --- Str ----------------------------------------------------------------------
// Str(n, [width], [dec]): width/dec -1 means "not given". A value too wide for
// the width gives asterisks, as the language does.
std::string str(const Item& n, int width = -1, int dec = -1);
// The full form: hasWidth/hasDec say whether the argument was passed (a
// passed width below 1 means 10, a passed dec of 0 or below means none).
std::string strWith(const Item& n, bool hasWidth, int width, bool hasDec, int dec);
// Writes n into out[0..size) right-aligned with dec decimals; false (and
// asterisks) when it does not fit. out must hold size + 1 bytes.
bool strBuf(char* out, const Item& n, int size, int dec) noexcept;
// Str(n) with leading blanks removed (hb_ntos).
std::string ntos(const Item& n);

// --- Val ------------------------------------------------------------------------
// Val(text): the number with width = len(text) and the decimals read.
Item val(std::string_view text);

// Reading a number from text. literal = true reads it as the macro compiler
// reads a numeric literal (0x hex; as wide as its integer digits plus one, at
// least 10); false reads it as Val() does.
struct ParsedNumber {
    bool isDouble = false;
    int64_t i = 0;
    double d = 0;
    int width = 0;  // kDefault: the width rule of run-time results
    int dec = 0;
};
ParsedNumber parse(std::string_view text, bool literal) noexcept;
// The item a parsed number stands for.
Item toItem(const ParsedNumber& p);

// --- rounding ------------------------------------------------------------------
// Round half away from zero on the decimal value (1.005 rounds to 1.01).
double round(double v, int dec) noexcept;
// The integer part as Int() takes it at run time: truncated one binary step
// away from zero, so (0.1 + 0.7) * 10 (7.999999999999999) gives 8.
double intPart(double v) noexcept;
// 10 ** n, correctly rounded for |n| <= 22.
double pow10(int n) noexcept;

}  // namespace ts::num
