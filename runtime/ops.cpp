#include "runtime/ops.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/set.h"

namespace ts::ops {

namespace {

// The payload of numeric items, read without the out-of-line accessors of
// Item: these reads sit on the hot path of filters over millions of rows.
inline int64_t ival(const Item& v) noexcept { return int64_t(v.rawBits()); }
inline double dval(const Item& v) noexcept { return std::bit_cast<double>(v.rawBits()); }
inline double nval(const Item& v) noexcept { return v.type() == Type::Integer ? double(ival(v)) : dval(v); }
inline int decOf(const Item& v) noexcept { return v.type() == Type::Double ? v.decimals() : 0; }
inline bool bothInt(const Item& a, const Item& b) noexcept {
    return a.type() == Type::Integer && b.type() == Type::Integer;
}
inline bool bothNum(const Item& a, const Item& b) noexcept { return a.isNumeric() && b.isNumeric(); }
inline bool bothStr(const Item& a, const Item& b) noexcept { return a.isString() && b.isString(); }
inline bool fitsInt32(int64_t v) noexcept { return v >= INT32_MIN && v <= INT32_MAX; }
inline bool fitsInt64(double d) noexcept { return d >= -9223372036854775808.0 && d < 9223372036854775808.0; }
inline bool anyRef(const Item& a, const Item& b) noexcept { return a.isRef() || b.isRef(); }

constexpr int64_t kMsPerDay = dt::kMillisPerDay;
// Decimals of the difference of two timestamps (days with a fraction).
constexpr int kTimeDiffDec = 6;

// --- errors and overloaded operators ---------------------------------------------

[[gnu::cold, gnu::noinline]] Item raise2(int genCode, int subCode, const char* op, const Item& a, const Item& b) {
    Item args[2] = {a, b};
    return errorSubst(genCode, subCode, op, Args(args, 2));
}

[[gnu::cold, gnu::noinline]] Item raise1(int genCode, int subCode, const char* op, const Item& a) {
    Item args[1] = {a};
    return errorSubst(genCode, subCode, op, Args(args, 1));
}

// Sends an operator message to an object whose class answers it.
bool overloaded(const Item& self, const char* msg, const Item* arg, Item& out) {
    if (!self.isObject() || !hasMessage(self, msg)) return false;
    if (arg) {
        Item args[1] = {*arg};
        out = send(self, std::string_view(msg), Args(args, 1));
    } else {
        out = send(self, std::string_view(msg), Args());
    }
    return true;
}

// A binary operator that no type rule covers: the object's operator method,
// else the argument error.
[[gnu::cold]] Item fallback2(const char* msg, int subCode, const char* op, const Item& a, const Item& b) {
    Item r;
    if (overloaded(a, msg, &b, r)) return r;
    return raise2(EG_ARG, subCode, op, a, b);
}

// --- numbers --------------------------------------------------------------------------

// A double result with the given decimals (num::kDefault: SET DECIMALS).
inline Item dblDec(double d, int dec) {
    return Item::number(d, num::dblWidth(d), dec == num::kDefault ? settings().decimals : dec);
}

// A double result with SET DECIMALS decimals: "/", "%", "**".
inline Item dblSet(double d) { return Item::number(d, num::dblWidth(d), settings().decimals); }

// The result of "*" when it cannot be an exact 64-bit product: decimals, or
// one operand a double, give a double; otherwise an integer when it fits.
Item numType(double d, int dec, bool anyDouble) {
    if (dec || anyDouble) return dblDec(d, dec);
    if (d >= double(INT32_MIN) && d <= double(INT32_MAX)) return num::newInt(int64_t(d));
    if (fitsInt64(d)) {
        auto n = int64_t(d);
        return Item::integer(n, num::intWidth(n));
    }
    return dblSet(d);
}

inline Item intOverflow(double d) { return Item::number(d, num::dblWidth(d), 0); }


// --- dates and timestamps ------------------------------------------------------------

// Days to move a date by: the whole days of n. Offsets past any calendar are
// cut short so that day arithmetic cannot overflow.
int64_t dayCount(const Item& n) noexcept {
    constexpr int64_t kFar = int64_t(1) << 40;
    int64_t d = n.type() == Type::Integer ? ival(n) : n.asInt();
    return d < -kFar ? -kFar : d > kFar ? kFar : d;
}

// A timestamp from days and milliseconds that may have run over the day
// either way, as date arithmetic leaves them.
Item tsPut(int64_t jd, int64_t ms) {
    int64_t days = ms / kMsPerDay - (ms % kMsPerDay < 0 ? 1 : 0);
    return Item::timestamp(int32_t(jd + days), int32_t(ms - days * kMsPerDay));
}

// A timestamp plus a number of days with a fraction: the fraction goes through
// whole milliseconds rounded half up, in floating point (t - 1/24 can land one
// millisecond off, as the reference runtime does).
Item tsAddDays(const Item& t, double days) {
    double x = days * double(kMsPerDay) + 0.5;
    int64_t ms = fitsInt64(x) ? int64_t(x) : (x < 0 ? INT64_MIN / 2 : INT64_MAX / 2);
    return tsPut(ms / kMsPerDay + t.julian(), ms % kMsPerDay + t.millis());
}

Item dateTimeDiff(const Item& a, const Item& b) {
    int64_t ms = int64_t(a.millis()) - b.millis();
    int64_t jd = int64_t(a.julian()) - b.julian();
    if (ms != 0) return dblDec(double(jd) + double(ms) / double(kMsPerDay), kTimeDiffDec);
    return Item::integer(jd, num::intWidth(jd));
}

// Three-way comparison of dates and timestamps: the time counts only when both
// sides are timestamps.
int compareDateTime(const Item& a, const Item& b) noexcept {
    int32_t ja = a.julian(), jb = b.julian();
    if (ja != jb) return ja < jb ? -1 : 1;
    if (a.isTimestamp() && b.isTimestamp()) {
        int32_t ta = a.millis(), tb = b.millis();
        if (ta != tb) return ta < tb ? -1 : 1;
    }
    return 0;
}

// --- string collation -----------------------------------------------------------------

// How a code page orders texts: by plain bytes (EN), by the rank of each
// byte (other single-byte pages), or by decoded characters (UTF-8 pages).
enum class Collation : uint8_t { Bytes, Ranks, Unicode };

// The runtime's SET values and code page are process-wide, and so is this.
Collation collationOf(const cdp::CodePage& cp) noexcept {
    static const cdp::CodePage* known = nullptr;
    static Collation kind = Collation::Bytes;
    if (&cp != known) {
        Collation k = Collation::Bytes;
        if (cp.utf8) {
            k = Collation::Unicode;
        } else {
            for (int c = 0; c < 256; ++c)
                if (cp.weight[c] != c) {
                    k = Collation::Ranks;
                    break;
                }
        }
        known = &cp;
        kind = k;
    }
    return kind;
}

// --- the comparisons shared by < <= > >= -------------------------------------------------

enum class Rel { Less, LessEqual, Greater, GreaterEqual };

inline bool holds(Rel rel, int c) noexcept {
    switch (rel) {
        case Rel::Less: return c < 0;
        case Rel::LessEqual: return c <= 0;
        case Rel::Greater: return c > 0;
        case Rel::GreaterEqual: return c >= 0;
    }
    return false;
}

struct RelInfo {
    const char* msg;
    int subCode;
    const char* op;
};

constexpr RelInfo kRelInfo[] = {
    {"__OPLESS", 1073, "<"},
    {"__OPLESSEQUAL", 1074, "<="},
    {"__OPGREATER", 1075, ">"},
    {"__OPGREATEREQUAL", 1076, ">="},
};

Item relationSlow(Rel rel, const Item& a, const Item& b) {
    if (anyRef(a, b)) {
        const Item& x = a.deref();
        const Item& y = b.deref();
        switch (rel) {
            case Rel::Less: return less(x, y);
            case Rel::LessEqual: return lessEqual(x, y);
            case Rel::Greater: return greater(x, y);
            case Rel::GreaterEqual: return greaterEqual(x, y);
        }
    }
    if (bothStr(a, b)) return Item::logical(holds(rel, compareStrings(a.str(), b.str(), settings().exact)));
    if (bothNum(a, b)) {
        double x = nval(a), y = nval(b);
        switch (rel) {
            case Rel::Less: return Item::logical(x < y);
            case Rel::LessEqual: return Item::logical(x <= y);
            case Rel::Greater: return Item::logical(x > y);
            case Rel::GreaterEqual: return Item::logical(x >= y);
        }
    }
    if (a.isDateTime() && b.isDateTime()) return Item::logical(holds(rel, compareDateTime(a, b)));
    if (a.isLogical() && b.isLogical()) return Item::logical(holds(rel, int(a.asBool()) - int(b.asBool())));
    const RelInfo& info = kRelInfo[int(rel)];
    return fallback2(info.msg, info.subCode, info.op, a, b);
}

inline Item relation(Rel rel, const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t x = ival(a), y = ival(b);
        switch (rel) {
            case Rel::Less: return Item::logical(x < y);
            case Rel::LessEqual: return Item::logical(x <= y);
            case Rel::Greater: return Item::logical(x > y);
            case Rel::GreaterEqual: return Item::logical(x >= y);
        }
    }
    if (a.type() == Type::Double && b.type() == Type::Double) {
        double x = dval(a), y = dval(b);
        switch (rel) {
            case Rel::Less: return Item::logical(x < y);
            case Rel::LessEqual: return Item::logical(x <= y);
            case Rel::Greater: return Item::logical(x > y);
            case Rel::GreaterEqual: return Item::logical(x >= y);
        }
    }
    return relationSlow(rel, a, b);
}

}  // namespace

// --- string comparison ---------------------------------------------------------------------

namespace {

// Orders two texts that differ at byte i (of the n both have) by the code
// page. Equal bytes are equal on every page, so only a difference needs it.
[[gnu::noinline]] int compareAt(std::string_view a, std::string_view b, size_t i, bool exact) noexcept {
    const cdp::CodePage& cp = cdp::current();
    unsigned char x = uint8_t(a[i]), y = uint8_t(b[i]);
    switch (collationOf(cp)) {
        case Collation::Bytes: return x < y ? -1 : 1;
        // Ranks are a permutation: different bytes never weigh the same.
        case Collation::Ranks: return cp.weight[x] < cp.weight[y] ? -1 : 1;
        case Collation::Unicode: break;
    }
    int r = cdp::compare(a, b, cp, exact);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

[[gnu::noinline]] size_t firstDifference(const char* a, const char* b, size_t n) noexcept {
    if (n == 0 || std::memcmp(a, b, n) == 0) return n;  // empty texts may have no bytes at all
    size_t i = 0;
    while (a[i] == b[i]) ++i;
    return i;
}

}  // namespace

namespace {

// The whole rule, for EXACT on (trailing blanks) and for long texts.
[[gnu::noinline]] int compareGeneral(std::string_view a, std::string_view b, bool exact) noexcept {
    size_t la = a.size(), lb = b.size();
    if (exact) {
        while (la > lb && a[la - 1] == ' ') --la;
        while (lb > la && b[lb - 1] == ' ') --lb;
    }
    size_t n = la < lb ? la : lb;
    size_t i = firstDifference(a.data(), b.data(), n);
    if (i < n) return compareAt(a.substr(0, la), b.substr(0, lb), i, exact);
    // Equal over the shorter one: EXACT off lets a longer left side pass.
    if (la == lb) return 0;
    if (la < lb) return -1;
    return exact ? 1 : 0;
}

}  // namespace

int compareStrings(std::string_view a, std::string_view b, bool exact) noexcept {
    // Filters mostly compare short keys with EXACT off: a byte loop, and
    // calls only where the code page or the general rule is needed.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    if (exact || n > 16) return compareGeneral(a, b, exact);
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    if (i < n) return compareAt(a, b, i, false);
    return a.size() < b.size() ? -1 : 0;
}

bool identical(const Item& aIn, const Item& bIn) noexcept {
    const Item& a = aIn.deref();
    const Item& b = bIn.deref();
    switch (a.type()) {
        case Type::Integer:
            if (b.type() == Type::Integer) return ival(a) == ival(b);
            return b.isNumeric() && nval(a) == nval(b);
        case Type::Double: return b.isNumeric() && nval(a) == nval(b);
        case Type::String: return b.isString() && a.str() == b.str();
        case Type::Nil: return b.isNil();
        case Type::Date:
        case Type::Timestamp: return b.isDateTime() && a.julian() == b.julian() && a.millis() == b.millis();
        case Type::Logical: return b.isLogical() && a.asBool() == b.asBool();
        case Type::Array:
        case Type::Hash:
        case Type::Block:
        case Type::Object:
        case Type::Pointer:
        case Type::Symbol: return a.sameRef(b);
        case Type::Ref: return false;
    }
    return false;
}

// --- arithmetic -----------------------------------------------------------------------------

namespace {

[[gnu::noinline]] Item addSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return add(a.deref(), b.deref());
    if (bothStr(a, b)) {
        size_t la = a.strLen(), lb = b.strLen();
        if (lb == 0) return a;
        if (la == 0) return b;
        StrBuf* buf = StrBuf::make(a.c_str(), la, la + lb);
        std::memcpy(buf->data + la, b.c_str(), lb);
        buf->len = la + lb;
        buf->data[la + lb] = '\0';
        return Item::stringAdopt(buf);
    }
    if (a.isDateTime() && b.isDateTime()) {
        if (a.isTimestamp() || b.isTimestamp())
            return tsPut(int64_t(a.julian()) + b.julian(), int64_t(a.millis()) + b.millis());
        // Two dates add their day numbers, as Clipper does.
        return Item::date(int32_t(int64_t(a.julian()) + b.julian()));
    }
    if (a.isDateTime() && b.isNumeric()) {
        if (a.isTimestamp()) {
            if (b.isInteger()) return tsPut(a.julian() + dayCount(b), a.millis());
            return tsAddDays(a, dval(b));
        }
        return Item::date(int32_t(a.julian() + dayCount(b)));
    }
    if (a.isNumeric() && b.isDateTime()) {
        if (b.isTimestamp()) {
            if (a.isInteger()) return tsPut(dayCount(a) + b.julian(), b.millis());
            return tsAddDays(b, dval(a));
        }
        return Item::date(int32_t(dayCount(a) + b.julian()));
    }
    return fallback2("__OPPLUS", 1081, "+", a, b);
}

}  // namespace

Item add(const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t r;
        if (!__builtin_add_overflow(ival(a), ival(b), &r)) return Item::integer(r, num::intWidth(r));
        return intOverflow(double(ival(a)) + double(ival(b)));
    }
    if (bothNum(a, b)) {
        int da = decOf(a), db = decOf(b);
        return dblDec(nval(a) + nval(b), da > db ? da : db);
    }
    return addSlow(a, b);
}

namespace {

[[gnu::noinline]] Item subSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return sub(a.deref(), b.deref());
    if (a.isDateTime() && b.isDateTime()) return dateTimeDiff(a, b);
    if (a.isDateTime() && b.isNumeric()) {
        if (a.isTimestamp()) {
            if (b.isInteger()) return tsPut(a.julian() - dayCount(b), a.millis());
            return tsAddDays(a, -dval(b));
        }
        return Item::date(int32_t(a.julian() - dayCount(b)));
    }
    if (bothStr(a, b)) {
        // The trailing blanks of the left side move to the end.
        size_t la = a.strLen(), lb = b.strLen();
        if (la == 0) return b;
        if (lb == 0) return a;
        const char* pa = a.c_str();
        size_t keep = la;
        while (keep && pa[keep - 1] == ' ') --keep;
        StrBuf* buf = StrBuf::make(pa, keep, la + lb);
        std::memcpy(buf->data + keep, b.c_str(), lb);
        std::memset(buf->data + keep + lb, ' ', la - keep);
        buf->len = la + lb;
        buf->data[la + lb] = '\0';
        return Item::stringAdopt(buf);
    }
    return fallback2("__OPMINUS", 1082, "-", a, b);
}

}  // namespace

Item sub(const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t r;
        if (!__builtin_sub_overflow(ival(a), ival(b), &r)) return Item::integer(r, num::intWidth(r));
        return intOverflow(double(ival(a)) - double(ival(b)));
    }
    if (bothNum(a, b)) {
        int da = decOf(a), db = decOf(b);
        return dblDec(nval(a) - nval(b), da > db ? da : db);
    }
    return subSlow(a, b);
}

namespace {

[[gnu::noinline]] Item mulSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return mul(a.deref(), b.deref());
    return fallback2("__OPMULT", 1083, "*", a, b);
}

}  // namespace

Item mul(const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t x = ival(a), y = ival(b);
        if (fitsInt32(x) && fitsInt32(y)) {
            int64_t r = x * y;
            return Item::integer(r, num::intWidth(r));
        }
        // Wider operands multiply in floating point, as the reference runtime does.
        return numType(double(x) * double(y), 0, false);
    }
    if (bothNum(a, b)) return numType(nval(a) * nval(b), decOf(a) + decOf(b), true);
    return mulSlow(a, b);
}

namespace {

[[gnu::noinline]] Item divSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return div(a.deref(), b.deref());
    return fallback2("__OPDIVIDE", 1084, "/", a, b);
}

}  // namespace

Item div(const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t y = ival(b);
        if (y == 0) return raise2(EG_ZERODIV, 1340, "/", a, b);
        return dblSet(double(ival(a)) / double(y));
    }
    if (bothNum(a, b)) {
        double y = nval(b);
        if (y == 0.0) return raise2(EG_ZERODIV, 1340, "/", a, b);
        return dblSet(nval(a) / y);
    }
    return divSlow(a, b);
}

namespace {

[[gnu::noinline]] Item modSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return mod(a.deref(), b.deref());
    return fallback2("__OPMOD", 1085, "%", a, b);
}

}  // namespace

Item mod(const Item& a, const Item& b) {
    if (bothInt(a, b)) {
        int64_t y = ival(b);
        if (y == 0) return raise2(EG_ZERODIV, 1341, "%", a, b);
        // The result carries SET DECIMALS, as Clipper's does.
        return dblSet(y == -1 ? 0.0 : double(ival(a) % y));
    }
    if (bothNum(a, b)) {
        double y = nval(b);
        if (y == 0.0) return raise2(EG_ZERODIV, 1341, "%", a, b);
        return dblSet(std::fmod(nval(a), y));
    }
    return modSlow(a, b);
}

namespace {

[[gnu::noinline]] Item powerSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return power(a.deref(), b.deref());
    return fallback2("__OPPOWER", 1088, "^", a, b);
}

}  // namespace

Item power(const Item& a, const Item& b) {
    if (bothNum(a, b)) return dblSet(std::pow(nval(a), nval(b)));
    return powerSlow(a, b);
}

Item negate(const Item& a) {
    if (a.type() == Type::Integer) {
        int64_t v = ival(a);
        if (v == INT64_MIN) return intOverflow(-double(v));
        return Item::integer(-v, num::intWidth(-v));
    }
    if (a.type() == Type::Double) {
        double d = -dval(a);
        return Item::number(d, num::dblWidth(d), a.decimals());
    }
    if (a.isRef()) return negate(a.deref());
    return raise1(EG_ARG, 1080, "-", a);
}

Item inc(const Item& a) {
    if (a.type() == Type::Integer) {
        int64_t v = ival(a);
        if (v == INT64_MAX) return intOverflow(double(v) + 1);
        return Item::integer(v + 1, num::intWidth(v + 1));
    }
    if (a.type() == Type::Double) {
        double d = dval(a) + 1;
        return Item::number(d, num::dblWidth(d), a.decimals());
    }
    if (a.isDate()) return Item::date(int32_t(int64_t(a.julian()) + 1));
    if (a.isTimestamp()) return Item::timestamp(int32_t(int64_t(a.julian()) + 1), a.millis());
    if (a.isRef()) return inc(a.deref());
    Item r;
    if (overloaded(a, "__OPINC", nullptr, r)) return r;
    return raise1(EG_ARG, 1086, "++", a);
}

Item dec(const Item& a) {
    if (a.type() == Type::Integer) {
        int64_t v = ival(a);
        if (v == INT64_MIN) return intOverflow(double(v) - 1);
        return Item::integer(v - 1, num::intWidth(v - 1));
    }
    if (a.type() == Type::Double) {
        double d = dval(a) - 1;
        return Item::number(d, num::dblWidth(d), a.decimals());
    }
    if (a.isDate()) return Item::date(int32_t(int64_t(a.julian()) - 1));
    if (a.isTimestamp()) return Item::timestamp(int32_t(int64_t(a.julian()) - 1), a.millis());
    if (a.isRef()) return dec(a.deref());
    Item r;
    if (overloaded(a, "__OPDEC", nullptr, r)) return r;
    return raise1(EG_ARG, 1087, "--", a);
}

// --- equality ----------------------------------------------------------------------------------

namespace {

[[gnu::noinline]] Item equalSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return equal(a.deref(), b.deref());
    if (a.isNil()) return Item::logical(b.isNil());
    if (b.isNil()) return Item::logical(false);
    if (a.isDateTime() && b.isDateTime()) return Item::logical(compareDateTime(a, b) == 0);
    if (a.isLogical() && b.isLogical()) return Item::logical(a.asBool() == b.asBool());
    if (a.isPointer() && b.isPointer()) return Item::logical(a.asPointer() == b.asPointer());
    return fallback2("__OPEQUAL", 1071, "=", a, b);
}

}  // namespace

Item equal(const Item& a, const Item& b) {
    if (bothInt(a, b)) return Item::logical(ival(a) == ival(b));
    if (bothStr(a, b)) return Item::logical(compareStrings(a.str(), b.str(), settings().exact) == 0);
    if (bothNum(a, b)) return Item::logical(nval(a) == nval(b));
    return equalSlow(a, b);
}

namespace {

[[gnu::noinline]] Item exactEqualSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return exactEqual(a.deref(), b.deref());
    if (a.isNil()) return Item::logical(b.isNil());
    if (b.isNil()) return Item::logical(false);
    if (a.isDateTime() && b.isDateTime())
        return Item::logical(a.julian() == b.julian() && a.millis() == b.millis());
    if (a.isLogical() && b.isLogical()) return Item::logical(a.asBool() == b.asBool());
    if (a.isPointer() && b.isPointer()) return Item::logical(a.asPointer() == b.asPointer());
    if (a.isHash() && b.isHash()) return Item::logical(a.gc() == b.gc());
    if (a.isBlock() && b.isBlock()) return Item::logical(a.gc() == b.gc());
    // Objects are arrays to the reference runtime: identity unless the class
    // overloads "==".
    bool arrA = a.isArray() || a.isObject(), arrB = b.isArray() || b.isObject();
    if (arrA && arrB) {
        Item r;
        if (overloaded(a, "__OPEXACTEQUAL", &b, r)) return r;
        return Item::logical(a.gc() == b.gc());
    }
    return fallback2("__OPEXACTEQUAL", 1070, "==", a, b);
}

}  // namespace

Item exactEqual(const Item& a, const Item& b) {
    if (bothInt(a, b)) return Item::logical(ival(a) == ival(b));
    if (bothStr(a, b)) return Item::logical(a.str() == b.str());
    if (bothNum(a, b)) return Item::logical(nval(a) == nval(b));
    return exactEqualSlow(a, b);
}

namespace {

[[gnu::noinline]] Item notEqualSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return notEqual(a.deref(), b.deref());
    if (a.isNil()) return Item::logical(!b.isNil());
    if (b.isNil()) return Item::logical(true);
    if (a.isDateTime() && b.isDateTime()) return Item::logical(compareDateTime(a, b) != 0);
    if (a.isLogical() && b.isLogical()) return Item::logical(a.asBool() != b.asBool());
    if (a.isPointer() && b.isPointer()) return Item::logical(a.asPointer() != b.asPointer());
    return fallback2("__OPNOTEQUAL", 1072, "<>", a, b);
}

}  // namespace

Item notEqual(const Item& a, const Item& b) {
    if (bothInt(a, b)) return Item::logical(ival(a) != ival(b));
    if (bothStr(a, b)) return Item::logical(compareStrings(a.str(), b.str(), settings().exact) != 0);
    if (bothNum(a, b)) return Item::logical(nval(a) != nval(b));
    return notEqualSlow(a, b);
}

// --- ordering ------------------------------------------------------------------------------------

Item less(const Item& a, const Item& b) { return relation(Rel::Less, a, b); }
Item lessEqual(const Item& a, const Item& b) { return relation(Rel::LessEqual, a, b); }
Item greater(const Item& a, const Item& b) { return relation(Rel::Greater, a, b); }
Item greaterEqual(const Item& a, const Item& b) { return relation(Rel::GreaterEqual, a, b); }

// --- $ and .NOT. -----------------------------------------------------------------------------------

namespace {

[[gnu::noinline]] Item containsSlow(const Item& a, const Item& b) {
    if (anyRef(a, b)) return contains(a.deref(), b.deref());
    if (b.isHash()) {
        if (Hash::validKey(a)) return Item::logical(b.hsh().find(a) >= 0);
        // A hash of one pair: that key with an identical value.
        if (a.isHash() && a.hsh().size() == 1) {
            const Hash::Entry& pair = a.hsh().at(0);
            const Item* v = b.hsh().get(pair.key);
            return Item::logical(v && identical(*v, pair.value));
        }
    }
    Item r;
    if (overloaded(b, "__OPINCLUDE", &a, r)) return r;
    if (overloaded(a, "__OPINSTRING", &b, r)) return r;
    return raise2(EG_ARG, 1109, "$", a, b);
}

}  // namespace

Item contains(const Item& a, const Item& b) {
    if (bothStr(a, b)) {
        std::string_view needle = a.str(), hay = b.str();
        return Item::logical(!needle.empty() && hay.find(needle) != std::string_view::npos);
    }
    return containsSlow(a, b);
}

Item logicalNot(const Item& a) {
    if (a.isLogical()) return Item::logical(!a.asBool());
    if (a.isRef()) return logicalNot(a.deref());
    Item r;
    if (overloaded(a, "__OPNOT", nullptr, r)) return r;
    return raise1(EG_ARG, 1077, ".NOT.", a);
}

}  // namespace ts::ops
