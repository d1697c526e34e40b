// The operators at run time. Each public function first tries the pairs of
// types a filter meets on every row (integers, doubles, strings) on a short
// path; every other pair, by-reference operands, the operator messages of
// objects and the errors go through a slower path beside it.
#include "runtime/ops.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/set.h"

namespace ts::ops {

namespace {

// --- what an operator is called ---------------------------------------------------

// The text an error names the operator by, its subcode, and the message an
// object may answer it with (nullptr: objects cannot take this operator over).
struct OpName {
    const char* text;
    int subCode;
    const char* message;
};

constexpr OpName kExactEqualOp{"==", 1070, "__OPEXACTEQUAL"};
constexpr OpName kEqualOp{"=", 1071, "__OPEQUAL"};
constexpr OpName kNotEqualOp{"<>", 1072, "__OPNOTEQUAL"};
constexpr OpName kLessOp{"<", 1073, "__OPLESS"};
constexpr OpName kLessEqualOp{"<=", 1074, "__OPLESSEQUAL"};
constexpr OpName kGreaterOp{">", 1075, "__OPGREATER"};
constexpr OpName kGreaterEqualOp{">=", 1076, "__OPGREATEREQUAL"};
constexpr OpName kNotOp{".NOT.", 1077, "__OPNOT"};
constexpr OpName kNegateOp{"-", 1080, nullptr};
constexpr OpName kPlusOp{"+", 1081, "__OPPLUS"};
constexpr OpName kMinusOp{"-", 1082, "__OPMINUS"};
constexpr OpName kMultOp{"*", 1083, "__OPMULT"};
constexpr OpName kDivideOp{"/", 1084, "__OPDIVIDE"};
constexpr OpName kModOp{"%", 1085, "__OPMOD"};
constexpr OpName kIncOp{"++", 1086, "__OPINC"};
constexpr OpName kDecOp{"--", 1087, "__OPDEC"};
constexpr OpName kPowerOp{"^", 1088, "__OPPOWER"};
constexpr OpName kInstringOp{"$", 1109, "__OPINSTRING"};

// The operands' types do not fit the operator: the object on the left answers
// the operator's message when its class has one; otherwise it is the runtime
// error, whose substitute value is the result.
Item binaryFailure(const OpName& op, const Item& a, const Item& b) {
    if (op.message && a.isObject() && hasMessage(a, op.message)) return send(a, op.message, {b});
    Item operands[2] = {a, b};
    return errorSubst(EG_ARG, op.subCode, op.text, Args(operands, 2));
}

Item unaryFailure(const OpName& op, const Item& a) {
    if (op.message && a.isObject() && hasMessage(a, op.message)) return send(a, op.message, {});
    Item operand = a;
    return errorSubst(EG_ARG, op.subCode, op.text, Args(&operand, 1));
}

Item zeroDivisor(int subCode, const char* text, const Item& a, const Item& b) {
    Item operands[2] = {a, b};
    return errorSubst(EG_ZERODIV, subCode, text, Args(operands, 2));
}

// --- numbers ------------------------------------------------------------------------

// The value of a numeric item, read inline (Item::asDouble is a call).
inline double value(const Item& n) noexcept {
    uint64_t bits = n.rawBits();
    return n.isInteger() ? double(int64_t(bits)) : std::bit_cast<double>(bits);
}

inline int decimalsOf(const Item& n) noexcept { return n.isDouble() ? n.decimals() : 0; }

// A double computed by an operator: the run-time width, the given decimals.
Item doubleResult(double r, int dec) {
    return Item::number(r, num::dblWidth(r), std::min(dec, int(std::numeric_limits<uint16_t>::max())));
}

// Integers whose exact result leaves 64 bits become a double, with no
// decimals for a sum or difference.
Item overflowedSum(double r) { return Item::number(r, num::dblWidth(r), 0); }

// A double truncated toward zero, saturated at the ends of 64 bits (NaN is 0).
int64_t saturatedTrunc(double v) noexcept {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// --- dates and timestamps -------------------------------------------------------------

constexpr int64_t kDayMs = dt::kMillisPerDay;

// Day numbers wrap around 32 bits: an offset past any calendar gives some
// date rather than an overflow.
inline int32_t addDays(int32_t julian, uint64_t days) noexcept { return int32_t(uint32_t(julian) + uint32_t(days)); }

// A number of days as whole days and a fraction in milliseconds. The fraction
// rounds half up the way the language's runtime does it, by truncating
// x + 0.5: a negative fraction therefore comes out one millisecond late
// (10:00 minus 1/24 is 09:00:00.001), as the golden results show.
struct DayOffset {
    uint64_t days;  // two's complement; wraps like the day numbers
    int64_t ms;     // within one day either way
};

DayOffset dayOffset(const Item& n, bool negate) noexcept {
    if (n.isInteger()) {
        uint64_t d = uint64_t(n.asInt());
        return {negate ? 0 - d : d, 0};
    }
    double v = negate ? -value(n) : value(n);
    // So far past any calendar only whole days count (and NaN is none), which
    // keeps the conversions below defined.
    if (!(std::fabs(v) < 1e15)) return {uint64_t(saturatedTrunc(v)), 0};
    double whole = std::trunc(v);
    return {uint64_t(int64_t(whole)), int64_t((v - whole) * double(kDayMs) + 0.5)};
}

Item shiftDate(const Item& d, const Item& n, bool negate) {
    DayOffset off = dayOffset(n, negate);
    if (d.isDate()) return Item::date(addDays(d.julian(), off.days));
    int64_t ms = d.millis() + off.ms;
    int64_t carry = ms >= kDayMs ? 1 : ms < 0 ? -1 : 0;
    return Item::timestamp(addDays(d.julian(), off.days + uint64_t(carry)), int32_t(ms - carry * kDayMs));
}

// date + date and timestamp + timestamp add day numbers and times.
Item sumDates(const Item& a, const Item& b) {
    if (a.isDate() && b.isDate()) return Item::date(addDays(a.julian(), uint64_t(int64_t(b.julian()))));
    int64_t ms = int64_t(a.millis()) + b.millis();
    int64_t carry = ms >= kDayMs ? 1 : 0;
    return Item::timestamp(addDays(a.julian(), uint64_t(int64_t(b.julian()) + carry)), int32_t(ms - carry * kDayMs));
}

// The days between two dates: whole days as an integer, and with times of
// day that differ a number with six decimals.
Item daysBetween(const Item& a, const Item& b) {
    int64_t days = int64_t(a.julian()) - b.julian();
    int64_t ms = int64_t(a.millis()) - b.millis();
    if (ms == 0) return num::intResult(days);
    double r = double(days) + double(ms) / double(kDayMs);
    return Item::number(r, num::dblWidth(r), 6);
}

// --- strings ------------------------------------------------------------------------

// Position of the first byte where a and b differ within n bytes (n if none).
size_t firstDifference(const char* a, const char* b, size_t n) noexcept {
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return i + size_t(std::countr_zero(x ^ y) / 8);
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) break;
    return i;
}

std::string_view trimBlanks(std::string_view s) noexcept {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

// "=" on strings when the bytes do not decide it: the page's weights do.
[[gnu::noinline]] bool weighedEqual(std::string_view x, std::string_view y, bool exact, bool bytesMatch) noexcept {
    return cdp::current().utf8 ? compareStrings(x, y, exact) == 0 : bytesMatch;
}

// "=" on strings, mostly without asking which page is current: equal bytes
// are equal texts under every page, and every page weighs two different ASCII
// characters apart. Only texts that first differ at a byte above 127, or
// whose shorter one ends inside a UTF-8 character of the longer, need it.
bool sameText(std::string_view x, std::string_view y, bool exact) noexcept {
    if (exact) {
        x = trimBlanks(x);
        y = trimBlanks(y);
    }
    size_t n = std::min(x.size(), y.size());
    // Most texts a filter tests differ at once.
    size_t i = n > 0 && x[0] != y[0] ? 0 : firstDifference(x.data(), y.data(), n);
    if (i == n) {
        if (x.size() == y.size()) return true;
        // Only "=" without SET EXACT lets the left text run on past the right.
        if (exact || x.size() < y.size()) return false;
        if ((uint8_t(x[n]) & 0xC0) != 0x80) return true;
    } else if (uint8_t(x[i]) < 0x80 && uint8_t(y[i]) < 0x80) {
        return false;
    }
    return weighedEqual(x, y, exact, i == n);
}

bool stringsEqual(const Item& a, const Item& b) noexcept { return sameText(a.str(), b.str(), settings().exact); }

Item concat(const Item& a, const Item& b) {
    if (b.strLen() == 0) return a;
    if (a.strLen() == 0) return b;
    StrBuf* s = StrBuf::make(nullptr, a.strLen() + b.strLen());
    std::memcpy(s->data, a.c_str(), a.strLen());
    std::memcpy(s->data + a.strLen(), b.c_str(), b.strLen());
    return Item::stringAdopt(s);
}

// a - b: the blanks that end a move to the end of the result.
Item concatTrimmed(const Item& a, const Item& b) {
    std::string_view x = a.str(), kept = trimBlanks(x), y = b.str();
    if (x.empty()) return b;
    if (y.empty()) return a;
    StrBuf* s = StrBuf::make(nullptr, x.size() + y.size());
    std::memcpy(s->data, kept.data(), kept.size());
    std::memcpy(s->data + kept.size(), y.data(), y.size());
    std::memset(s->data + kept.size() + y.size(), ' ', x.size() - kept.size());
    return Item::stringAdopt(s);
}

// --- comparisons --------------------------------------------------------------------

enum class Rel : uint8_t { Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual };

template <Rel R>
constexpr bool isEquality = R == Rel::Equal || R == Rel::ExactEqual || R == Rel::NotEqual;

template <Rel R>
constexpr const OpName& relName() {
    if constexpr (R == Rel::Equal) return kEqualOp;
    else if constexpr (R == Rel::ExactEqual) return kExactEqualOp;
    else if constexpr (R == Rel::NotEqual) return kNotEqualOp;
    else if constexpr (R == Rel::Less) return kLessOp;
    else if constexpr (R == Rel::LessEqual) return kLessEqualOp;
    else if constexpr (R == Rel::Greater) return kGreaterOp;
    else return kGreaterEqualOp;
}

template <Rel R, class T>
constexpr bool holds(T x, T y) noexcept {
    if constexpr (R == Rel::Equal || R == Rel::ExactEqual) return x == y;
    else if constexpr (R == Rel::NotEqual) return x != y;
    else if constexpr (R == Rel::Less) return x < y;
    else if constexpr (R == Rel::LessEqual) return x <= y;
    else if constexpr (R == Rel::Greater) return x > y;
    else return x >= y;
}

template <Rel R>
bool stringsHold(const Item& a, const Item& b) noexcept {
    if constexpr (R == Rel::ExactEqual) return a.str() == b.str();
    else if constexpr (R == Rel::Equal) return stringsEqual(a, b);
    else if constexpr (R == Rel::NotEqual) return !stringsEqual(a, b);
    else return holds<R>(compareStrings(a.str(), b.str(), settings().exact), 0);
}

// Dates against timestamps: "==" compares day and time; the other operators
// compare the time of day only when both sides have one.
template <Rel R>
int compareDates(const Item& a, const Item& b) noexcept {
    int c = (a.julian() > b.julian()) - (a.julian() < b.julian());
    if (c == 0 && (R == Rel::ExactEqual || (a.isTimestamp() && b.isTimestamp())))
        c = (a.millis() > b.millis()) - (a.millis() < b.millis());
    return c;
}

template <Rel R>
Item compare(const Item& a, const Item& b);

// Out of line, which keeps the numeric paths of compare() short.
template <Rel R>
[[gnu::noinline]] Item compareTexts(const Item& a, const Item& b) {
    return Item::logical(stringsHold<R>(a, b));
}

template <Rel R>
[[gnu::noinline]] Item compareOther(const Item& a, const Item& b) {
    if (a.isRef() || b.isRef()) return compare<R>(a.deref(), b.deref());
    // NIL equals NIL only, and never stands in an order.
    if constexpr (isEquality<R>) {
        if (a.isNil() || b.isNil()) return Item::logical((a.isNil() && b.isNil()) != (R == Rel::NotEqual));
    }
    if (a.isDateTime() && b.isDateTime()) return Item::logical(holds<R>(compareDates<R>(a, b), 0));
    if (a.isLogical() && b.isLogical()) return Item::logical(holds<R>(int(a.asBool()), int(b.asBool())));
    if (a.isObject() && hasMessage(a, relName<R>().message)) return send(a, relName<R>().message, {b});
    // "==" asks whether two arrays, hashes, blocks or objects are the same
    // one; pointers and symbols compare that way under "=" and "!=" too.
    if constexpr (isEquality<R>) {
        bool byIdentity = a.isPointer() || a.isSymbol() || (R == Rel::ExactEqual && a.isContainer());
        if (byIdentity && a.type() == b.type()) return Item::logical(a.sameRef(b) != (R == Rel::NotEqual));
    }
    Item operands[2] = {a, b};
    return errorSubst(EG_ARG, relName<R>().subCode, relName<R>().text, Args(operands, 2));
}

template <Rel R>
inline Item compare(const Item& a, const Item& b) {
    if (a.isDouble() && b.isDouble()) return Item::logical(holds<R>(value(a), value(b)));
    if (a.isInteger() && b.isInteger()) return Item::logical(holds<R>(a.asInt(), b.asInt()));
    if (a.isNumeric() && b.isNumeric()) return Item::logical(holds<R>(value(a), value(b)));
    if (a.isString() && b.isString()) return compareTexts<R>(a, b);
    return compareOther<R>(a, b);
}

// --- arithmetic, the slower paths ---------------------------------------------------------

[[gnu::noinline]] Item addOther(const Item& a, const Item& b) {
    if (a.isRef() || b.isRef()) return add(a.deref(), b.deref());
    if (a.isNumeric() && b.isNumeric()) {
        if (a.isInteger() && b.isInteger()) return overflowedSum(value(a) + value(b));
        return doubleResult(value(a) + value(b), std::max(decimalsOf(a), decimalsOf(b)));
    }
    if (a.isString() && b.isString()) return concat(a, b);
    if (a.isDateTime() && b.isNumeric()) return shiftDate(a, b, false);
    if (a.isNumeric() && b.isDateTime()) return shiftDate(b, a, false);
    if (a.isDateTime() && b.isDateTime()) return sumDates(a, b);
    return binaryFailure(kPlusOp, a, b);
}

[[gnu::noinline]] Item subOther(const Item& a, const Item& b) {
    if (a.isRef() || b.isRef()) return sub(a.deref(), b.deref());
    if (a.isNumeric() && b.isNumeric()) {
        if (a.isInteger() && b.isInteger()) return overflowedSum(value(a) - value(b));
        return doubleResult(value(a) - value(b), std::max(decimalsOf(a), decimalsOf(b)));
    }
    if (a.isString() && b.isString()) return concatTrimmed(a, b);
    if (a.isDateTime() && b.isNumeric()) return shiftDate(a, b, true);
    if (a.isDateTime() && b.isDateTime()) return daysBetween(a, b);
    return binaryFailure(kMinusOp, a, b);
}

// One more or one less: numbers, and dates and timestamps by a day.
Item step(const Item& a, int delta, const OpName& op) {
    if (a.isInteger()) {
        int64_t r;
        if (!__builtin_add_overflow(a.asInt(), int64_t(delta), &r)) return num::intResult(r);
        return overflowedSum(value(a) + delta);
    }
    if (a.isDouble()) return doubleResult(value(a) + delta, a.decimals());
    if (a.isDate()) return Item::date(addDays(a.julian(), uint64_t(int64_t(delta))));
    if (a.isTimestamp()) return Item::timestamp(addDays(a.julian(), uint64_t(int64_t(delta))), a.millis());
    if (a.isRef()) return step(a.deref(), delta, op);
    return unaryFailure(op, a);
}

}  // namespace

bool textsEqual(std::string_view a, std::string_view b, bool exact) noexcept { return sameText(a, b, exact); }

// --- arithmetic -------------------------------------------------------------------------

Item add(const Item& a, const Item& b) {
    int64_t r;
    if (a.isInteger() && b.isInteger() && !__builtin_add_overflow(a.asInt(), b.asInt(), &r)) return num::intResult(r);
    if (a.isDouble() && b.isDouble())
        return doubleResult(value(a) + value(b), std::max(a.decimals(), b.decimals()));
    return addOther(a, b);
}

Item sub(const Item& a, const Item& b) {
    int64_t r;
    if (a.isInteger() && b.isInteger() && !__builtin_sub_overflow(a.asInt(), b.asInt(), &r)) return num::intResult(r);
    if (a.isDouble() && b.isDouble())
        return doubleResult(value(a) - value(b), std::max(a.decimals(), b.decimals()));
    return subOther(a, b);
}

// A product carries the decimals of both factors; integers that overflow
// become a double with SET DECIMALS decimals.
Item mul(const Item& a, const Item& b) {
    if (a.isNumeric() && b.isNumeric()) {
        int64_t r;
        if (a.isInteger() && b.isInteger())
            return __builtin_mul_overflow(a.asInt(), b.asInt(), &r) ? num::dbl(value(a) * value(b)) : num::intResult(r);
        return doubleResult(value(a) * value(b), decimalsOf(a) + decimalsOf(b));
    }
    if (a.isRef() || b.isRef()) return mul(a.deref(), b.deref());
    return binaryFailure(kMultOp, a, b);
}

// A quotient is always a double with SET DECIMALS decimals, even 10 / 5.
Item div(const Item& a, const Item& b) {
    if (a.isNumeric() && b.isNumeric()) {
        if (value(b) == 0) return zeroDivisor(1340, "/", a, b);
        return num::dbl(value(a) / value(b));
    }
    if (a.isRef() || b.isRef()) return div(a.deref(), b.deref());
    return binaryFailure(kDivideOp, a, b);
}

// The remainder has the sign of the dividend (Mod() adjusts it to the
// divisor's) and SET DECIMALS decimals.
Item mod(const Item& a, const Item& b) {
    if (a.isNumeric() && b.isNumeric()) {
        if (value(b) == 0) return zeroDivisor(1341, "%", a, b);
        if (a.isInteger() && b.isInteger()) {
            // Exact on all 64 bits; INT64_MIN % -1 would trap.
            int64_t y = b.asInt();
            return num::dbl(y == -1 ? 0.0 : double(a.asInt() % y));
        }
        return num::dbl(std::fmod(value(a), value(b)));
    }
    if (a.isRef() || b.isRef()) return mod(a.deref(), b.deref());
    return binaryFailure(kModOp, a, b);
}

Item power(const Item& a, const Item& b) {
    if (a.isNumeric() && b.isNumeric()) return num::dbl(std::pow(value(a), value(b)));
    if (a.isRef() || b.isRef()) return power(a.deref(), b.deref());
    return binaryFailure(kPowerOp, a, b);
}

// A negated number takes the run-time width: -2147483648 is 20 wide however
// it was written.
Item negate(const Item& a) {
    if (a.isInteger()) {
        int64_t v = a.asInt();
        if (v != std::numeric_limits<int64_t>::min()) return num::intResult(-v);
        return overflowedSum(-value(a));
    }
    if (a.isDouble()) return doubleResult(-value(a), a.decimals());
    if (a.isRef()) return negate(a.deref());
    return unaryFailure(kNegateOp, a);
}

Item inc(const Item& a) { return step(a, 1, kIncOp); }
Item dec(const Item& a) { return step(a, -1, kDecOp); }

// --- comparisons ------------------------------------------------------------------------

// Strings come first here: "name = 'M'" is what filters ask most.
Item equal(const Item& a, const Item& b) {
    if (a.isString() && b.isString()) return Item::logical(stringsEqual(a, b));
    return compare<Rel::Equal>(a, b);
}
Item exactEqual(const Item& a, const Item& b) { return compare<Rel::ExactEqual>(a, b); }
Item notEqual(const Item& a, const Item& b) { return compare<Rel::NotEqual>(a, b); }
Item less(const Item& a, const Item& b) { return compare<Rel::Less>(a, b); }
Item lessEqual(const Item& a, const Item& b) { return compare<Rel::LessEqual>(a, b); }
Item greater(const Item& a, const Item& b) { return compare<Rel::Greater>(a, b); }
Item greaterEqual(const Item& a, const Item& b) { return compare<Rel::GreaterEqual>(a, b); }

Item contains(const Item& a, const Item& b) {
    if (a.isString() && b.isString()) {
        std::string_view needle = a.str();
        return Item::logical(!needle.empty() && b.str().find(needle) != std::string_view::npos);
    }
    if (a.isRef() || b.isRef()) return contains(a.deref(), b.deref());
    if (b.isHash() && Hash::validKey(a)) return Item::logical(b.hsh().find(a) >= 0);
    return binaryFailure(kInstringOp, a, b);
}

Item logicalNot(const Item& a) {
    if (a.isLogical()) return Item::logical(!a.asBool());
    if (a.isRef()) return logicalNot(a.deref());
    return unaryFailure(kNotOp, a);
}

int compareStrings(std::string_view a, std::string_view b, bool exact) noexcept {
    if (exact) {
        a = trimBlanks(a);
        b = trimBlanks(b);
    }
    const cdp::CodePage& cp = cdp::current();
    if (cp.utf8) return cdp::compare(a, b, cp, exact);
    size_t n = std::min(a.size(), b.size());
    size_t i = firstDifference(a.data(), b.data(), n);
    if (i < n) return cp.weight[uint8_t(a[i])] < cp.weight[uint8_t(b[i])] ? -1 : 1;
    // One text is the start of the other.
    if (a.size() == b.size()) return 0;
    if (a.size() < b.size()) return -1;
    return exact ? 1 : 0;
}

bool identical(const Item& aIn, const Item& bIn) noexcept {
    const Item& a = aIn.deref();
    const Item& b = bIn.deref();
    switch (a.type()) {
        case Type::Nil: return b.isNil();
        case Type::Logical: return b.isLogical() && a.asBool() == b.asBool();
        case Type::Integer:
        case Type::Double:
            if (a.isInteger() && b.isInteger()) return a.asInt() == b.asInt();
            return b.isNumeric() && value(a) == value(b);
        case Type::String: return b.isString() && a.str() == b.str();
        case Type::Date:
        case Type::Timestamp: return b.isDateTime() && a.julian() == b.julian() && a.millis() == b.millis();
        default: return a.sameRef(b);
    }
}

}  // namespace ts::ops
