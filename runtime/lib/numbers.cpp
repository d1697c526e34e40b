// The numeric functions of the language: Str, StrZero, Val, Round, Int, Abs,
// Mod, Min, Max, Sqrt, Log, Exp, hb_ntos and the hexadecimal conversions.
// Argument errors carry the reference runtime's subcodes and all arguments.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>

#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts {

namespace {

// The arguments as the error object's Args: every argument passed.
Item failed(int subCode, const char* name, Args args) { return argError(subCode, name, args); }

bool fitsInt64(double d) noexcept { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }

// A numeric argument as an int, saturating instead of wrapping.
int intArg(const Item& v) noexcept {
    return int(std::clamp<int64_t>(v.asInt(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Str() and StrZero() take a number and, when passed, a numeric width and
// numeric decimals; a NIL in those places is an error too.
bool strArgs(Args args, bool& hasWidth, int& width, bool& hasDec, int& dec) {
    hasWidth = hasDec = false;
    width = dec = 0;
    if (!args[0].isNumeric()) return false;
    if (args.size() >= 2) {
        if (!args[1].isNumeric()) return false;
        hasWidth = true;
        width = intArg(args[1]);
        if (args.size() >= 3) {
            if (!args[2].isNumeric()) return false;
            hasDec = true;
            dec = intArg(args[2]);
        }
    }
    return true;
}

// The result of a math function that failed: 0 with SET DECIMALS.
Item mathResult(double r) {
    if (!std::isfinite(r) || (r != 0.0 && std::fabs(r) < DBL_MIN)) return num::dbl(0.0);
    return num::dbl(r);
}

double julianDays(const Item& v) noexcept { return double(v.julian()) + double(v.millis()) / 86400000.0; }

// Min() and Max() share their type rules; first(c) tells whether the first
// argument is the answer when it compares c (-1, 0, 1) to the second.
template <typename First>
Item minMax(Args args, int subCode, const char* name, First first) {
    const Item& a = args[0];
    const Item& b = args[1];
    auto sign = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (a.isInteger() && b.isInteger()) return first(sign(a.asInt(), b.asInt())) ? a : b;
    if (a.isNumeric() && b.isNumeric()) return first(sign(a.asDouble(), b.asDouble())) ? a : b;
    if (a.isLogical() && b.isLogical()) return Item::logical(first(sign(a.asBool(), b.asBool())) ? a.asBool() : b.asBool());
    if (a.isDate() && b.isDate()) return Item::date(first(sign(a.julian(), b.julian())) ? a.julian() : b.julian());
    if (a.isDateTime() && b.isDateTime()) {
        // A date beside a timestamp of the same day wins.
        if (a.isDate() && a.julian() == b.julian()) return a;
        if (b.isDate() && a.julian() == b.julian()) return b;
        return first(sign(julianDays(a), julianDays(b))) ? a : b;
    }
    return failed(subCode, name, args);
}

}  // namespace

TS_FUNCTION(STR) {
    bool hasWidth, hasDec;
    int width, dec;
    if (!strArgs(args, hasWidth, width, hasDec, dec)) return failed(1099, "STR", args);
    return Item::string(num::strWith(args[0], hasWidth, width, hasDec, dec));
}

TS_FUNCTION(STRZERO) {
    if (args.size() < 1 || args.size() > 3) return Item();
    bool hasWidth, hasDec;
    int width, dec;
    if (!strArgs(args, hasWidth, width, hasDec, dec)) return failed(6003, "STRZERO", args);
    std::string s = num::strWith(args[0], hasWidth, width, hasDec, dec);
    size_t minus = s.find('-');
    if (minus != std::string::npos) {
        // The sign moves to the first place, zeros fill the blanks.
        s[minus] = ' ';
        for (size_t i = 0; i < s.size() && s[i] == ' '; ++i) s[i] = '0';
        s[0] = '-';
    } else {
        for (size_t i = 0; i < s.size() && s[i] == ' '; ++i) s[i] = '0';
    }
    return Item::string(s);
}

TS_FUNCTION(VAL) {
    if (!args[0].isString()) return failed(1098, "VAL", args);
    return num::val(args[0].str());
}

TS_FUNCTION(HB_NTOS) {
    if (!args[0].isNumeric()) return Item::string("");
    return Item::string(num::ntos(args[0]));
}

TS_FUNCTION(ROUND) {
    const Item& n = args[0];
    if (!n.isNumeric() || !args[1].isNumeric()) return failed(1094, "ROUND", args);
    int dec = intArg(args[1]);
    if (dec == 0 && n.isInteger()) return num::intResult(n.asInt());
    return num::numLen(num::round(n.asDouble(), dec), 0, dec > 0 ? dec : 0);
}

TS_FUNCTION(INT) {
    const Item& n = args[0];
    if (!n.isNumeric()) return failed(1090, "INT", args);
    if (n.isInteger()) return n;
    return num::numLen(num::intPart(n.asDouble()), n.width(), 0);
}

TS_FUNCTION(ABS) {
    const Item& n = args[0];
    if (!n.isNumeric()) return failed(1089, "ABS", args);
    if (n.isInteger()) {
        int64_t v = n.asInt();
        if (v >= 0) return num::intLen(v, n.width());
        if (v == std::numeric_limits<int64_t>::min()) return num::dblLen(-double(v), 0, 0);
        if (v >= INT32_MIN) return v == INT32_MIN ? num::intResult(-v) : num::newInt(-v);
        return num::intResult(-v);
    }
    double d = n.asDouble();
    return num::dblLen(d >= 0.0 ? d : -d, 0, n.decimals());
}

TS_FUNCTION(MOD) {
    const Item& a = args[0];
    const Item& b = args[1];
    if (!a.isNumeric() || !b.isNumeric()) {
        ArgList both{a, b};
        return argError(1085, "%", both);
    }
    double x = a.asDouble(), base = b.asDouble();
    if (base == 0.0) {
        // The substitute value is ignored: Mod() returns its first argument.
        errorSubst(EG_ZERODIV, 1341, "%", args);
        return a;
    }
    double r = std::fmod(x, base);
    if (r != 0.0 && (x > 0 ? base < 0 : base > 0)) r += base;
    return num::dbl(r);
}

TS_FUNCTION(MIN) {
    return minMax(args, 1092, "MIN", [](int c) { return c <= 0; });
}

TS_FUNCTION(MAX) {
    return minMax(args, 1093, "MAX", [](int c) { return c >= 0; });
}

TS_FUNCTION(SQRT) {
    if (!args[0].isNumeric()) return failed(1097, "SQRT", args);
    double x = args[0].asDouble();
    if (x <= 0) return num::dbl(0.0);
    return mathResult(std::sqrt(x));
}

TS_FUNCTION(LOG) {
    if (!args[0].isNumeric()) return failed(1095, "LOG", args);
    double x = args[0].asDouble();
    if (x <= 0) return num::dblLen(-HUGE_VAL, 0, -1);
    return num::dbl(std::log(x));
}

TS_FUNCTION(EXP) {
    if (!args[0].isNumeric()) return failed(1096, "EXP", args);
    errno = 0;
    double r = std::exp(args[0].asDouble());
    if (errno != 0) return num::dbl(0.0);
    return mathResult(r);
}

TS_FUNCTION(HB_NUMTOHEX) {
    int len = 32;
    bool fixedLen = false;
    if (args[1].isNumeric()) {
        int64_t n = args[1].asInt();
        len = n < 1 ? 1 : n > 32 ? 32 : int(n);
        fixedLen = true;
    }
    uint64_t v;
    if (args[0].isNumeric()) {
        const Item& n = args[0];
        if (n.isInteger()) {
            v = uint64_t(n.asInt());
        } else {
            double d = n.asDouble();
            v = fitsInt64(d) ? uint64_t(int64_t(d)) : (d != d ? 0 : d < 0 ? uint64_t(INT64_MIN) : uint64_t(INT64_MAX));
        }
    } else if (args[0].isPointer()) {
        v = uint64_t(reinterpret_cast<uintptr_t>(args[0].asPointer()));
    } else {
        return failed(3012, "HB_NUMTOHEX", args);
    }
    char out[33];
    int pos = len;
    do {
        int digit = int(v & 0x0F);
        out[--pos] = char(digit + (digit < 10 ? '0' : 'A' - 10));
        v >>= 4;
    } while (fixedLen ? pos != 0 : v != 0);
    return Item::string(std::string_view(out + pos, size_t(len - pos)));
}

TS_FUNCTION(HB_HEXTONUM) {
    if (!args[0].isString()) return failed(3012, "HB_HEXTONUM", args);
    const char* p = args[0].c_str();
    uint64_t v = 0;
    while (*p == ' ') ++p;
    while (*p) {
        char c = *p++;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else {
            v = 0;
            break;
        }
        v = (v << 4) + uint64_t(digit);
    }
    return num::intResult(int64_t(v));
}

}  // namespace ts
