#include "runtime/numeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/set.h"

namespace ts::num {

namespace {

// A double holds about 16 significant decimal digits; Str() shows that many
// and writes zeros for any place further right, so binary noise never shows.
constexpr int kSignificant = 16;
// Decimal digits every integer of which a double holds exactly.
constexpr int kExactDigits = 15;
// Str() of a number without a width shows at most 90 integer places.
constexpr int kMaxItemWidth = 90;
// Widths and decimals asked of Str() are capped here, so that a wild
// argument costs a 64 KB text rather than gigabytes.
constexpr int kMaxStrArg = 65535;

bool fitsInt64(double d) noexcept { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The decimal expansion of a positive finite double: digit k stands at the
// power of ten exp - k. 30 digits of the exact binary value are far more than
// the rounding rules below look at.
struct Digits {
    static constexpr int kCount = 30;
    char d[kCount];
    int exp = 0;

    explicit Digits(double v) noexcept {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, kCount - 1);
        // "d.ddd...e[+-]xx": the exponent's sign follows the 'e' after the digits.
        d[0] = buf[0];
        std::memcpy(d + 1, buf + 2, kCount - 1);
        const char* sign = buf + kCount + 2;
        std::from_chars(*sign == '+' ? sign + 1 : sign, res.ptr, exp);
    }
    char operator[](int k) const noexcept { return k < kCount ? d[k] : '0'; }
};

// Whether the digits from position `next` on carry the digit before them up:
// a half rounds away from zero. Past the 16th digit a double's expansion is
// noise, so a 4 followed by nines up to there (and a 17th digit of at least
// 2) counts as a half too: 8.995 is 8.99499999999999921..., and shows 9.00.
bool carries(const Digits& v, int next) noexcept {
    char c = v[next];
    if (c >= '5') return true;
    if (c != '4' || next >= kSignificant) return false;
    for (int k = next + 1; k < kSignificant; ++k)
        if (v[k] != '9') return false;
    return v[kSignificant] >= '2';
}

// Adds one at the last of the n digits; a carry out of the first makes the
// number one digit longer (and the exponent one higher).
void increment(char* digits, int& n, int& exp) noexcept {
    for (int k = n - 1; k >= 0; --k) {
        if (digits[k] != '9') {
            ++digits[k];
            return;
        }
        digits[k] = '0';
    }
    std::memmove(digits + 1, digits, size_t(n));
    digits[0] = '1';
    ++n;
    ++exp;
}

void fillStars(char* out, int size) noexcept {
    if (size > 0) std::memset(out, '*', size_t(size));
}

// Writes sign, integer digits and decimals right-aligned into out[0..size).
// `digits` holds n significant digits, the first at the power of ten `exp`;
// places right of the last one are zeros. n == 0 is zero (and shows no sign).
bool layout(char* out, int size, int dec, bool neg, const char* digits, int n, int exp) noexcept {
    int intPlaces = dec > 0 ? size - dec - 1 : size;
    int intDigits = n > 0 && exp >= 0 ? exp + 1 : 1;
    bool sign = neg && n > 0;
    if (intPlaces < 1 || intDigits + (sign ? 1 : 0) > intPlaces) {
        fillStars(out, size);
        return false;
    }
    auto digitAt = [&](int power) -> char {
        int k = exp - power;
        return n > 0 && k >= 0 && k < n ? digits[k] : '0';
    };
    int lead = intPlaces - intDigits;
    std::memset(out, ' ', size_t(lead));
    if (sign) out[lead - 1] = '-';
    char* p = out + lead;
    for (int power = intDigits - 1; power >= 0; --power) *p++ = digitAt(power);
    if (dec > 0) {
        *p++ = '.';
        for (int power = -1; power >= -dec; --power) *p++ = digitAt(power);
    }
    return true;
}

bool strInteger(char* out, int size, int dec, int64_t v) noexcept {
    char digits[24];
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    auto res = std::to_chars(digits, digits + sizeof digits, u);
    int n = int(res.ptr - digits);
    if (u == 0) n = 0;
    return layout(out, size, dec, v < 0, digits, n, n - 1);
}

bool strDouble(char* out, int size, int dec, double d) noexcept {
    if (!std::isfinite(d)) {
        fillStars(out, size);
        return false;
    }
    bool neg = d < 0;
    if (d == 0) return layout(out, size, dec, false, nullptr, 0, 0);
    Digits v(neg ? -d : d);
    // Significant digits that fall within the places shown: at most 16, the
    // 17th then decides the rounding.
    int64_t shown = int64_t(v.exp) + dec + 1;
    int keep = shown > kSignificant ? kSignificant : shown > 0 ? int(shown) : 0;
    bool up = shown > kSignificant ? v[kSignificant] >= '5' : shown > 0 ? carries(v, keep) : shown == 0 && v[0] >= '5';
    char digits[kSignificant + 1];
    int n = keep, exp = v.exp;
    std::memcpy(digits, v.d, size_t(keep));
    if (keep == 0) exp = -dec - 1;  // a carry lands on the last place shown
    if (up) increment(digits, n, exp);
    while (n > 0 && digits[n - 1] == '0') --n;
    return layout(out, size, dec, neg, digits, n, exp);
}

// The shortest decimal text that reads back as v (as "d.ddde+x").
struct Shortest {
    char d[Digits::kCount];
    int n = 0;
    int exp = 0;

    explicit Shortest(double v) noexcept {
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        const char* e = static_cast<const char*>(std::memchr(buf, 'e', size_t(res.ptr - buf)));
        d[n++] = buf[0];
        for (const char* p = buf + 2; p < e; ++p) d[n++] = *p;
        std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exp);
    }
};

// A number from its digits and the power of ten of the first one.
double fromDigits(const char* digits, int n, int exp, bool neg) noexcept {
    char buf[64];
    char* p = buf;
    if (neg) *p++ = '-';
    std::memcpy(p, digits, size_t(n));
    p += n;
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, exp - n + 1).ptr;
    double r = 0;
    std::from_chars(buf, p, r);
    return r;
}

// How Val() sizes its result: the places of the integer part as the text
// spelled them, the decimals after the point, the length of the text when
// there are none.
int valWidth(const ParsedNumber& p, int intPlaces, bool neg, size_t len) noexcept {
    if (intPlaces > 10) return p.isDouble ? dblWidth(p.d) : intWidth(p.i);
    if (p.dec == 0) return int(len);
    if (intPlaces == 0) return 1;
    // "-.5" needs a place for the minus and one for the zero.
    if (neg && intPlaces == 1 && p.d != 0) return 2;
    return intPlaces;
}

// A numeric literal is as wide as its integer digits plus one, at least 10;
// an integer counts the digits of its value (00012 is 10 wide).
int literalWidth(int intDigits) noexcept { return intDigits + 1 < 10 ? 10 : intDigits + 1; }
int literalIntWidth(int64_t v) noexcept {
    int digits = 1;
    for (uint64_t u = uint64_t(v); u >= 10; u /= 10) ++digits;
    return literalWidth(digits);
}

}  // namespace

// --- result makers ----------------------------------------------------------------

Item intLen(int64_t v, int width) {
    if (width <= 0 || width >= kDefault) width = newIntWidth(v);
    return Item::integer(v, width);
}

Item dbl(double d) { return Item::number(d, dblWidth(d), settings().decimals); }

Item dblDec(double d, int dec) {
    return Item::number(d, dblWidth(d), dec == kDefault ? settings().decimals : dec);
}

Item dblLen(double d, int width, int dec) {
    if (width <= 0 || width >= kDefault) width = dblWidth(d);
    if (dec < 0) dec = settings().decimals;
    return Item::number(d, width, dec);
}

Item numLen(double d, int width, int dec) {
    if (dec < 0) dec = settings().decimals;
    if (dec == 0 && fitsInt64(d) && double(int64_t(d)) == d)
        return intLen(int64_t(d), width <= 0 || width >= kDefault ? dblWidth(d) : width);
    return dblLen(d, width, dec);
}

// --- Str ----------------------------------------------------------------------------

bool strBuf(char* out, const Item& nIn, int size, int dec) noexcept {
    const Item& n = nIn.deref();
    if (size < 0) size = 0;
    out[size] = '\0';
    if (dec < 0) dec = 0;
    if (n.isInteger()) return strInteger(out, size, dec, n.asInt());
    if (n.isDouble()) return strDouble(out, size, dec, n.asDouble());
    fillStars(out, size);
    return false;
}

std::string strWith(const Item& nIn, bool hasWidth, int width, bool hasDec, int dec) {
    const Item& n = nIn.deref();
    if (!n.isNumeric()) return std::string();
    int w = n.width() > kMaxItemWidth ? kMaxItemWidth : n.width();
    int d = n.isDouble() ? n.decimals() : 0;
    if (hasWidth) {
        w = width < 1 ? 10 : std::min(width, kMaxStrArg);
        d = 0;
    }
    // A width of 1 leaves no room for decimals, so they are ignored.
    if (w > 1 && hasDec) {
        d = dec > 0 ? std::min(dec, kMaxStrArg) : 0;
        if (d > 0 && hasWidth) w -= d + 1;
    }
    int size = d > 0 ? w + 1 + d : w;
    if (size <= 0) return std::string();
    std::string s(size_t(size), ' ');
    strBuf(s.data(), n, size, d);  // writes the terminator at s[size], which std::string owns
    return s;
}

std::string str(const Item& n, int width, int dec) { return strWith(n, width >= 0, width, dec >= 0, dec); }

std::string ntos(const Item& n) {
    std::string s = strWith(n, false, 0, false, 0);
    return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

// --- Val ----------------------------------------------------------------------------

ParsedNumber parse(std::string_view text, bool literal) noexcept {
    ParsedNumber p;
    size_t pos = 0, len = text.size();
    while (pos < len && isBlank(text[pos])) ++pos;
    bool neg = pos < len && text[pos] == '-';
    if (pos < len && (text[pos] == '-' || text[pos] == '+')) ++pos;

    if (literal && pos + 1 < len && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
        uint64_t u = 0;
        for (pos += 2; pos < len; ++pos) {
            char c = text[pos], l = char(c | 0x20);
            int v = isDigit(c) ? c - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
            if (v < 0) break;
            u = u << 4 | uint64_t(v);
        }
        p.i = int64_t(neg ? 0 - u : u);
        p.width = neg ? kDefault : literalIntWidth(p.i);
        return p;
    }

    // The significant digits go to a buffer for an exactly rounded
    // conversion; more than it holds only ever drops decimals that cannot
    // change a double, or integer digits of a value past the double range.
    char digits[400];
    size_t nd = 0;
    int intPlaces = int(pos), intDigits = 0, decimals = 0;
    bool dot = false, significant = false;
    // The digits in the buffer as one integer, while they are few enough to
    // be exact in a double.
    uint64_t mantissa = 0;
    int mantissaDigits = 0;
    for (; pos < len; ++pos) {
        char c = text[pos];
        if (isDigit(c)) {
            if (dot) {
                ++decimals;
            } else {
                ++intPlaces;
                ++intDigits;
            }
            if (c != '0' || significant || dot) {
                significant = true;
                if (nd < sizeof digits) digits[nd++] = c;
                mantissa = mantissa * 10 + uint64_t(c - '0');
                ++mantissaDigits;
            }
        } else if (c == '.' && !dot) {
            dot = true;
            if (nd < sizeof digits) digits[nd++] = '.';
        } else {
            break;
        }
    }
    // Reading stopped early: a point further on still makes everything after
    // it decimals (Val("1,000.5") is 1 with one decimal, Val("1.2.3") has 3).
    int skippedDecimals = 0;
    if (pos < len) {
        if (!dot) {
            size_t point = text.find('.', pos);
            intPlaces += int((point == std::string_view::npos ? len : point) - pos);
            if (point != std::string_view::npos) {
                dot = true;
                skippedDecimals = int(len - point - 1);
            }
        } else {
            skippedDecimals = int(len - pos);
        }
    }

    uint64_t u = 0;
    bool fits = std::from_chars(digits, digits + nd, u).ec == std::errc() || nd == 0;
    if (!dot && fits && u <= uint64_t(INT64_MAX)) {
        p.i = neg ? -int64_t(u) : int64_t(u);
    } else {
        p.isDouble = true;
        if (mantissaDigits <= kExactDigits && decimals <= 22) {
            // An integer exact in a double over an exact power of ten: one
            // correctly rounded division gives what the full conversion does.
            p.d = double(mantissa) / pow10(decimals);
        } else {
            auto res = std::from_chars(digits, digits + nd, p.d);
            if (res.ec == std::errc::result_out_of_range) p.d = intDigits > 0 && digits[0] != '.' ? HUGE_VAL : 0.0;
        }
        if (neg && p.d != 0) p.d = -p.d;
    }
    p.dec = decimals + skippedDecimals;
    if (!literal)
        p.width = valWidth(p, intPlaces, neg, len);
    else if (neg)
        p.width = kDefault;  // a negative literal is a negation: the run-time widths
    else
        p.width = !p.isDouble ? literalIntWidth(p.i) : dot ? std::max(intDigits, 10) : literalWidth(intDigits);
    return p;
}

Item toItem(const ParsedNumber& p) {
    if (p.isDouble) return dblLen(p.d, p.width, p.dec);
    return p.width == kDefault ? intResult(p.i) : intLen(p.i, p.width);
}

Item val(std::string_view text) { return toItem(parse(text, false)); }

// --- rounding -----------------------------------------------------------------------

double pow10(int n) noexcept {
    static constexpr double kExact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (n >= 0 && n <= 22) return kExact[n];
    if (n < 0 && n >= -22) return 1.0 / kExact[-n];
    return std::pow(10.0, double(n));
}

double round(double v, int dec) noexcept {
    if (v == 0 || !std::isfinite(v)) return v;
    // Past these every double is already whole, or rounds to zero.
    dec = std::clamp(dec, -400, 400);
    // Rounding works on the decimal value as it is written: 1.005 is the
    // double 1.00499999999999989..., whose shortest text is "1.005".
    Shortest s(v < 0 ? -v : v);
    int keep = s.exp + dec + 1;
    if (keep >= s.n) return v;
    if (keep < 0) return 0.0;
    int n = keep, exp = s.exp;
    if (keep == 0) exp = -dec - 1;
    if (s.d[keep] >= '5') increment(s.d, n, exp);
    if (n == 0) return 0.0;
    return fromDigits(s.d, n, exp, v < 0);
}

double intPart(double v) noexcept {
    // The value one step of the last binary place away from zero, truncated:
    // (0.1 + 0.7) * 10, 7.999999999999999, is 8, and from 2^52 on, where that
    // step is 1 or more, an integral value moves to the next double.
    if (v == 0 || !std::isfinite(v)) return v;
    return std::trunc(std::nextafter(v, v < 0 ? -HUGE_VAL : HUGE_VAL));
}

}  // namespace ts::num
