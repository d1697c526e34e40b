// The numeric functions of the function table. Formatting, reading and
// rounding live in numeric.cpp; this file checks arguments and gives results
// the widths and decimals the language gives them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/ops.h"

namespace ts {

namespace {

// Widths, decimals and lengths passed as arguments, as an int.
int intArg(const Item& v) noexcept { return int(std::clamp<int64_t>(v.asInt(), INT_MIN, INT_MAX)); }

// Whether those of the optional arguments first..last that were passed are
// numbers; a NIL passed explicitly counts as passed.
bool optionalNumbers(Args args, size_t first, size_t last) noexcept {
    for (size_t i = first; i <= last && i < args.size(); ++i)
        if (!args[i].isNumeric()) return false;
    return true;
}

// Str(n, [width], [decimals]) for a numeric n.
std::string strOf(Args args) {
    bool hasWidth = args.size() > 1, hasDec = args.size() > 2;
    return num::strWith(args[0], hasWidth, hasWidth ? intArg(args[1]) : 0, hasDec, hasDec ? intArg(args[2]) : 0);
}

// Min() and Max(): the first argument unless the second is strictly past it.
// A date against a timestamp compares days and gives a date.
Item pick(Args args, bool wantMax, int subCode, const char* name) {
    const Item& a = args[0];
    const Item& b = args[1];
    if ((a.isNumeric() && b.isNumeric()) || (a.isLogical() && b.isLogical()) || (a.isTimestamp() && b.isTimestamp()))
        return (wantMax ? ops::greater(b, a) : ops::less(b, a)).asBool() ? b : a;
    if (a.isDateTime() && b.isDateTime())
        return Item::date(wantMax ? std::max(a.julian(), b.julian()) : std::min(a.julian(), b.julian()));
    return argError(subCode, name, args);
}

// StrZero(): the blanks Str() leads with become zeros, and a minus sign moves
// in front of them.
void zeroFill(std::string& s) {
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return;
    bool negative = s[first] == '-';
    std::fill(s.begin(), s.begin() + std::ptrdiff_t(first), '0');
    if (negative) {
        s[first] = '0';
        s[0] = '-';
    }
}

// Sub-code of the argument errors of the hex conversions.
constexpr int kHexArgError = 3012;
// A hex text of at most this many digits, as Str() caps its width.
constexpr int kMaxHexDigits = 65535;

}  // namespace

TS_FUNCTION(STR) {
    if (!args[0].isNumeric() || !optionalNumbers(args, 1, 2)) return argError(1099, "STR", args);
    return Item::string(strOf(args));
}

TS_FUNCTION(STRZERO) {
    if (args.size() < 1 || args.size() > 3) return Item();
    if (!args[0].isNumeric() || !optionalNumbers(args, 1, 2)) return argError(6003, "STRZERO", args);
    std::string s = strOf(args);
    zeroFill(s);
    return Item::string(s);
}

TS_FUNCTION(VAL) {
    if (!args[0].isString()) return argError(1098, "VAL", args);
    return num::val(args[0].str());
}

TS_FUNCTION(HB_NTOS) { return Item::string(args[0].isNumeric() ? num::ntos(args[0]) : std::string()); }

// Round(n, dec): SET DECIMALS plays no part; dec decimals, and an integer when
// dec is 0 or below.
TS_FUNCTION(ROUND) {
    if (!args[0].isNumeric() || !args[1].isNumeric()) return argError(1094, "ROUND", args);
    int dec = std::clamp(intArg(args[1]), -1000, int(std::numeric_limits<uint16_t>::max()));
    return num::numLen(num::round(args[0].asDouble(), dec), 0, std::max(dec, 0));
}

// Int() keeps the width of its argument.
TS_FUNCTION(INT) {
    const Item& n = args[0];
    if (!n.isNumeric()) return argError(1090, "INT", args);
    if (n.isInteger()) return n;
    return num::numLen(num::intPart(n.asDouble()), n.width(), 0);
}

// Abs() of a negative integer is made fresh (1000000000 is then 20 wide); a
// value that is not negative comes back as it is.
TS_FUNCTION(ABS) {
    const Item& n = args[0];
    if (!n.isNumeric()) return argError(1089, "ABS", args);
    if (n.isInteger()) {
        int64_t v = n.asInt();
        if (v >= 0) return n;
        if (v != std::numeric_limits<int64_t>::min()) return num::newInt(-v);
        return num::dblLen(-double(v), 0, 0);
    }
    double d = n.asDouble();
    return d < 0 ? num::dblLen(-d, 0, n.decimals()) : n;
}

// Mod() is "%" with the sign of the divisor: Mod(-10, 3) is 2. Its errors are
// those of "%".
TS_FUNCTION(MOD) {
    Item r = ops::mod(args[0], args[1]);
    if (r.isDouble() && args[0].isNumeric() && args[1].isNumeric()) {
        double v = r.asDouble(), divisor = args[1].asDouble();
        if (v != 0 && divisor != 0 && (v < 0) != (divisor < 0)) return num::dblLen(v + divisor, 0, r.decimals());
    }
    return r;
}

TS_FUNCTION(MIN) { return pick(args, false, 1092, "MIN"); }
TS_FUNCTION(MAX) { return pick(args, true, 1093, "MAX"); }

// The math functions answer with SET DECIMALS decimals. The square root of a
// negative number is 0, the logarithm of 0 or less an overflow (shown as
// asterisks), and an Exp() that overflows is 0.
TS_FUNCTION(SQRT) {
    if (!args[0].isNumeric()) return argError(1097, "SQRT", args);
    double d = args[0].asDouble();
    return num::dbl(d > 0 ? std::sqrt(d) : 0.0);
}

TS_FUNCTION(LOG) {
    if (!args[0].isNumeric()) return argError(1095, "LOG", args);
    double d = args[0].asDouble();
    return num::dbl(d > 0 ? std::log(d) : -HUGE_VAL);
}

TS_FUNCTION(EXP) {
    if (!args[0].isNumeric()) return argError(1096, "EXP", args);
    double r = std::exp(args[0].asDouble());
    return num::dbl(std::isinf(r) ? 0.0 : r);
}

// hb_NumToHex(n, [digits]): the 64-bit two's complement in upper-case hex,
// as short as it goes, or the last `digits` digits padded with zeros.
TS_FUNCTION(HB_NUMTOHEX) {
    if (!args[0].isNumeric()) return argError(kHexArgError, "HB_NUMTOHEX", args);
    uint64_t u = uint64_t(args[0].asInt());
    int digits = args[1].isNumeric() ? std::min(intArg(args[1]), kMaxHexDigits) : 0;
    std::string s;
    do {
        s.push_back("0123456789ABCDEF"[u & 0xF]);
        u >>= 4;
    } while (u != 0 && (digits <= 0 || int(s.size()) < digits));
    if (digits > 0) s.resize(size_t(digits), '0');
    std::reverse(s.begin(), s.end());
    return Item::string(s);
}

// hb_HexToNum(text): leading blanks are skipped; any other character that is
// not a hex digit makes the value 0. Digits past 64 bits push the first out.
TS_FUNCTION(HB_HEXTONUM) {
    if (!args[0].isString()) return argError(kHexArgError, "HB_HEXTONUM", args);
    std::string_view s = args[0].str();
    size_t i = s.find_first_not_of(' ');
    uint64_t u = 0;
    for (; i < s.size(); ++i) {
        char c = s[i], l = char(c | 0x20);
        int v = c >= '0' && c <= '9' ? c - '0' : l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
        if (v < 0) return num::intResult(0);
        u = u << 4 | uint64_t(v);
    }
    return num::intResult(int64_t(u));
}

}  // namespace ts
