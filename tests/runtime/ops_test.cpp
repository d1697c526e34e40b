// Operators at run time: arithmetic with width/decimal propagation, integer
// overflow, strings, dates and timestamps, comparisons under SET EXACT and code
// pages, and the runtime errors with their substitute values.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "runtime/set.h"

using namespace ts;

namespace {

// Builds a numeric item through the runtime's own parser and conversion, so widths and decimals in
// the expected strings follow the literal's digits: "1.50" keeps two decimals where "1.5" keeps
// one.
Item lit(std::string_view text) { return num::toItem(num::parse(text, true)); }
// Negative operands are made by negating a parsed literal, so negate's width and decimal rules
// apply to them too.
Item neg(std::string_view text) { return ops::negate(lit(text)); }

// Converts a proleptic Gregorian date to a Julian day number with integer arithmetic. For
// 2024-01-31: a=1, yy=6823 and mm=10, so 31+306+2490395+1705-68+17-32045 = 2460341. There is no
// switch to the Julian calendar, so 1752-09-14 minus 1752-09-02 is 12.
int32_t jd(int y, int m, int d) {
    int a = (14 - m) / 12;
    int yy = y + 4800 - a;
    int mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

Item date(int y, int m, int d) { return Item::date(jd(y, m, d)); }
// Time of day is counted in milliseconds since midnight, so 10:20:30.456 becomes
// ((10*60+20)*60+30)*1000+456 = 37230456.
Item stamp(int y, int m, int d, int hh, int mi, int ss = 0, int ms = 0) {
    return Item::timestamp(jd(y, m, d), ((hh * 60 + mi) * 60 + ss) * 1000 + ms);
}

// Reverses jd to produce the YYYYMMDD text of rendered dates. Day number 0 is the empty date and
// comes out as eight blanks instead of going through the arithmetic.
std::string ymd(int32_t j) {
    if (j == 0) return "        ";
    int a = j + 32044, b = (4 * a + 3) / 146097, c = a - 146097 * b / 4;
    int d = (4 * c + 3) / 1461, e = c - 1461 * d / 4, m = (5 * e + 2) / 153;
    int day = e - (153 * m + 2) / 5 + 1, month = m + 3 - 12 * (m / 10), year = 100 * b + d - 4800 + m / 10;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year, month, day);
    return buf;
}

// Turns any result into one comparable string tagged by type. N, C, D and T wrap the value in
// quotes, and logicals and NIL print as themselves. An object is read as an error and printed as
// subsystem/gencode/subcode:description:operation. Anything else gives "?", so an unexpected type
// fails visibly.
std::string render(const Item& v) {
    if (v.isNumeric()) return "N\"" + num::str(v) + "\"";
    if (v.isString()) return "C\"" + v.toStdString() + "\"";
    if (v.isLogical()) return v.asBool() ? ".T." : ".F.";
    if (v.isNil()) return "NIL";
    if (v.isDate()) return "D\"" + ymd(v.julian()) + "\"";
    if (v.isTimestamp()) {
        char buf[48];
        int ms = v.millis();
        // Splits the milliseconds into HHMMSSmmm, so 37230456 becomes 10, 20, 30 and 456 and
        // prints as 102030456.
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        return "T\"" + ymd(v.julian()) + buf + "\"";
    }
    if (v.isObject()) {
        auto& s = v.obj().slots;
        return "E:" + s[kErrSubSystem].toStdString() + "/" + std::to_string(s[kErrGenCode].asInt()) + "/" +
               std::to_string(s[kErrSubCode].asInt()) + ":" + s[kErrDescription].toStdString() + ":" +
               s[kErrOperation].toStdString();
    }
    return "?";
}

using Binary = Item (*)(const Item&, const Item&);

// Maps an operator spelling from the case tables to its runtime function. An unknown spelling
// yields nullptr, which check rejects before calling. The operation named in an error can differ
// from this spelling: "**" reports "^" and "!=" reports "<>".
Binary binary(std::string_view op) {
    if (op == "+") return ops::add;
    if (op == "-") return ops::sub;
    if (op == "*") return ops::mul;
    if (op == "/") return ops::div;
    if (op == "%") return ops::mod;
    if (op == "**") return ops::power;
    if (op == "=") return ops::equal;
    if (op == "==") return ops::exactEqual;
    if (op == "!=") return ops::notEqual;
    if (op == "<") return ops::less;
    if (op == "<=") return ops::lessEqual;
    if (op == ">") return ops::greater;
    if (op == ">=") return ops::greaterEqual;
    if (op == "$") return ops::contains;
    return nullptr;
}

// Evaluates with every error turned into a BREAK, as the golden harness does.
Item caught(const std::function<Item()>& body) {
    // The recovery lambda returns the caught value unchanged. A failing operator therefore yields
    // its error object, which render prints in E: form, and the test goes on.
    return sequence(body, [](Item e) { return e; }, breakBlock());
}

// One table row holds the left operand, the operator spelling, the right operand and the exact
// render text expected. Plain string literals and bools become Items through Item's constructors.
struct Case {
    Item a;
    const char* op;
    Item b;
    const char* expected;
};

// Each row runs under caught, so errors become comparable values. The failure message renders both
// operands to show which row broke. ASSERT_NE only leaves this helper, which drops the rest of
// that table.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Binary fn = binary(c.op);
        ASSERT_NE(fn, nullptr) << c.op;
        EXPECT_EQ(render(caught([&] { return fn(c.a, c.b); })), c.expected)
            << render(c.a) << " " << c.op << " " << render(c.b);
    }
}

class Operators : public ::testing::Test {
protected:
    // Tests below change decimals, fixed and exact through settings() without resetting them by
    // hand. The guard member lives exactly as long as one test.
    SettingsGuard guard;
};

}  // namespace

TEST_F(Operators, ArithmeticWidthsAndDecimals) {
    check({
        {lit("1.5"), "+", lit("1.25"), "N\"         2.75\""},
        {lit("1.5"), "+", lit("1.5"), "N\"         3.0\""},
        {lit("1.50"), "+", lit("1.5"), "N\"         3.00\""},
        {lit("1.123"), "+", lit("1.1"), "N\"         2.223\""},
        {lit("1.5"), "-", lit("1.5"), "N\"         0.0\""},
        {lit("0.1"), "+", lit("0.2"), "N\"         0.3\""},
        {lit("0.1"), "+", lit("0.7"), "N\"         0.8\""},
        {lit("1.25"), "*", lit("1.5"), "N\"         1.875\""},
        {lit("1.12"), "*", lit("1.123"), "N\"         1.25776\""},
        {lit("0.0001"), "*", lit("0.0001"), "N\"         0.00000001\""},
        {lit("10"), "/", lit("5"), "N\"         2.00\""},
        {lit("10"), "/", lit("4"), "N\"         2.50\""},
        {lit("1"), "/", lit("8"), "N\"         0.13\""},
        {lit("10"), "%", lit("3"), "N\"         1.00\""},
        {neg("10"), "%", lit("3"), "N\"        -1.00\""},
        {lit("10.5"), "%", lit("3"), "N\"         1.50\""},
        {lit("2"), "**", lit("10"), "N\"      1024.00\""},
        {neg("8"), "**", ops::div(lit("1"), lit("3")), "N\"*************\""},
        {lit("3"), "*", lit("2.5"), "N\"         7.5\""},
    });
    // Displayed precision is not stored precision. 10/3 shows 3.33, yet multiplied by 3 it prints
    // 10.00, not 9.99.
    EXPECT_EQ(render(ops::mul(ops::div(lit("10"), lit("3")), lit("3"))), "N\"        10.00\"");
}

// With zero decimals the quotient is rounded, and 2/4 rounds its half up to 1.
TEST_F(Operators, DivisionUsesSetDecimals) {
    settings().decimals = 4;
    EXPECT_EQ(render(ops::div(lit("10"), lit("3"))), "N\"         3.3333\"");
    settings().decimals = 0;
    EXPECT_EQ(render(ops::div(lit("10"), lit("3"))), "N\"         3\"");
    EXPECT_EQ(render(ops::div(lit("2"), lit("4"))), "N\"         1\"");
    // With fixed on and four decimals, the quotient still shows four decimals.
    settings().fixed = true;
    settings().decimals = 4;
    EXPECT_EQ(render(ops::div(lit("10"), lit("3"))), "N\"         3.3333\"");
}

// 2147483648 fills the ten-column pad exactly. Wider integers pad to twenty columns. Sums past the
// 64-bit range fall back to floating point and print as 9223372036854776000. The 64-bit
// overflowing product also gains two decimals.
TEST_F(Operators, IntegerWidthsAndOverflow) {
    check({
        {lit("2147483647"), "+", lit("1"), "N\"2147483648\""},
        {lit("2147483648"), "+", lit("0"), "N\"2147483648\""},
        {neg("999999999"), "-", lit("1"), "N\"         -1000000000\""},
        {lit("99999"), "*", lit("99999"), "N\"9999800001\""},
        {lit("1000000"), "*", lit("1000000"), "N\"       1000000000000\""},
        {lit("4611686018427387904"), "*", lit("2"), "N\" 9223372036854776000.00\""},
        {lit("9223372036854775807"), "+", lit("1"), "N\" 9223372036854776000\""},
        {neg("9223372036854775807"), "-", lit("2"), "N\"-9223372036854776000\""},
        {lit("2147483648"), "*", lit("2"), "N\"4294967296\""},
        {lit("5000000000"), "*", lit("3"), "N\"         15000000000\""},
    });
    // Negation keeps the operand's decimals, and inc and dec widen the same way + and - do.
    EXPECT_EQ(render(ops::negate(lit("1.50"))), "N\"        -1.50\"");
    EXPECT_EQ(render(ops::inc(lit("9999999999"))), "N\"         10000000000\"");
    EXPECT_EQ(render(ops::dec(neg("999999999"))), "N\"         -1000000000\"");
    EXPECT_EQ(render(ops::inc(lit("1.5"))), "N\"         2.5\"");
}

TEST_F(Operators, NumericComparisons) {
    check({
        {ops::add(lit("0.1"), lit("0.2")), "=", lit("0.3"), ".F."},
        {ops::mul(lit("1.1"), lit("1.1")), "==", lit("1.21"), ".F."},
        {ops::add(ops::power(lit("2"), lit("53")), lit("1")), "==", ops::power(lit("2"), lit("53")), ".T."},
        {lit("1"), "==", lit("1.0"), ".T."},
        {lit("2"), "<", lit("2.5"), ".T."},
        {lit("2"), ">=", lit("2"), ".T."},
        {lit("9223372036854775807"), ">", lit("9223372036854775806"), ".T."},
    });
}

// With EXACT off, = and the ordering operators compare only as many bytes as the right operand
// has. Any left string therefore equals an empty right, while an empty left equals only an empty
// right, and "abc" is not greater than "ab". == needs equal length and bytes. Ordering is by byte,
// so "a" is not below "B".
TEST_F(Operators, StringsUnderExactOff) {
    check({
        {"abc", "=", "ab", ".T."},
        {"abc", "=", "", ".T."},
        {"", "=", "abc", ".F."},
        {"abc", "==", "ab", ".F."},
        {"abc", "=", "abc ", ".F."},
        {"abc ", "==", "abc", ".F."},
        {"abc", "!=", "ab", ".F."},
        {"ab", "!=", "abc", ".T."},
        {"abc", ">", "ab", ".F."},
        {"abc", ">=", "ab", ".T."},
        {"a", "<", "B", ".F."},
        {"", ">", "a", ".F."},
        {" ", "=", "", ".T."},
        {"", "=", " ", ".F."},
        {Item(std::string_view("a\0", 2)), "=", "a", ".T."},
        {Item(std::string_view("a\0", 2)), "==", "a", ".F."},
        {" abc", "=", "abc", ".F."},
        // Past 16 bytes the comparison takes another path: same rules.
        {"abcdefghijklmnopqrstuvwxyz", "=", "abcdefghijklmnopqrstu", ".T."},
        {"abcdefghijklmnopqrstu", "=", "abcdefghijklmnopqrstuvwxyz", ".F."},
        {"abcdefghijklmnopqrstuvwxyz", "<", "abcdefghijklmnopqrstuvwxz", ".T."},
        {"abcdefghijklmnopqrstuvwxyz", ">", "abcdefghijklmnopqrstuvwxyy", ".T."},
    });
}

// With EXACT on, = compares whole strings after trailing blanks are dropped, so "abc  " equals
// "abc" and "" equals " ". == still compares every byte, blanks included. compareStrings takes
// this flag as its third argument.
TEST_F(Operators, StringsUnderExactOn) {
    settings().exact = true;
    check({
        {"abc", "=", "ab", ".F."},
        {"", "=", " ", ".T."},
        {"abc", "=", "", ".F."},
        {"abc", "==", "abc ", ".F."},
        {"abc", ">", "ab", ".T."},
        {" abc", "=", "abc", ".F."},
        {Item(std::string_view("a\0", 2)), "=", "a", ".F."},
        {"abc  ", "=", "abc", ".T."},
        {"abc", "<", "abc  ", ".F."},
    });
    EXPECT_EQ(ops::compareStrings("abc  ", "abc", true), 0);
    EXPECT_LT(ops::compareStrings("ab", "abc", true), 0);
    EXPECT_EQ(ops::compareStrings("abc", "ab", false), 0);
    EXPECT_GT(ops::compareStrings("abc", "ab", true), 0);
}

// String minus moves the left operand's trailing blanks to the end of the result: "ab  " - "cd"
// gives "abcd  ". $ asks whether the left string occurs in the right. It is false for an empty
// left even when the right is empty too, and NUL bytes count as ordinary bytes.
TEST_F(Operators, StringArithmetic) {
    check({
        {"ab", "+", "cd", "C\"abcd\""},
        {"", "+", "cd", "C\"cd\""},
        {"ab  ", "-", "cd", "C\"abcd  \""},
        {"  ", "-", "x", "C\"x  \""},
        {"ab", "-", "", "C\"ab\""},
        {"", "$", "abc", ".F."},
        {"", "$", "", ".F."},
        {"bc", "$", "abcd", ".T."},
        {"x", "$", "abcd", ".F."},
        {Item(std::string_view("\0", 1)), "$", Item(std::string_view("a\0", 2)), ".T."},
    });
    // With a hash on the right, $ tests for a key: "a" is found, while "b" and the number 1 are
    // not.
    Item h = Hash::make();
    h.hsh().set("a", lit("1"));
    check({{"a", "$", h, ".T."}, {"b", "$", h, ".F."}, {lit("1"), "$", h, ".F."}});
}

// A date plus a number moves whole days, dropping the fraction toward zero: plus 1.5 adds one day
// and minus 0.5 adds none. The number may stand on either side of +. A timestamp also takes the
// fraction, so 0.5 is twelve hours, and subtracting 1/24 lands one millisecond after nine.
// Differences involving a time of day carry six decimals, as 36 hours gives 1.500000, unless the
// span is whole days, which gives 1.
TEST_F(Operators, DatesAndTimestamps) {
    check({
        {date(2024, 1, 31), "+", lit("1"), "D\"20240201\""},
        {date(2024, 2, 28), "+", lit("1"), "D\"20240229\""},
        {date(2024, 1, 1), "-", lit("1"), "D\"20231231\""},
        {date(2024, 1, 1), "-", date(2025, 1, 1), "N\"      -366\""},
        {date(2024, 1, 1), "+", lit("1.5"), "D\"20240102\""},
        {date(2024, 1, 1), "-", lit("0.5"), "D\"20240101\""},
        {date(1900, 3, 1), "-", date(1900, 2, 28), "N\"         1\""},
        {date(1752, 9, 14), "-", date(1752, 9, 2), "N\"        12\""},
        {lit("1"), "+", date(2024, 1, 31), "D\"20240201\""},
        {stamp(2024, 1, 31, 10, 20, 30, 456), "+", lit("1"), "T\"20240201102030456\""},
        {stamp(2024, 1, 31, 10, 0), "+", lit("0.5"), "T\"20240131220000000\""},
        {stamp(2024, 1, 31, 10, 0), "-", ops::div(lit("1"), lit("24")), "T\"20240131090000001\""},
        {stamp(2024, 2, 1, 12, 0), "-", stamp(2024, 1, 31, 0, 0), "N\"         1.500000\""},
        {stamp(2024, 1, 31, 12, 0), "-", date(2024, 1, 30), "N\"         1.500000\""},
        {stamp(2024, 1, 31, 12, 0), "-", stamp(2024, 1, 30, 12, 0), "N\"         1\""},
        {lit("1"), "+", stamp(2024, 1, 31, 10, 0), "T\"20240201100000000\""},
        {stamp(2024, 1, 31, 23, 0), "+", ops::div(lit("1"), lit("12")), "T\"20240201010000000\""},
        {date(2024, 1, 1), "*", lit("2"), "E:BASE/1/1083:Argument error:*"},
        {lit("1"), "-", date(2024, 1, 1), "E:BASE/1/1082:Argument error:-"},
    });
    // inc on a date adds one day and lands on the leap day.
    EXPECT_EQ(render(ops::inc(date(2024, 2, 28))), "D\"20240229\"");
    // Offsets past any calendar give some date, not an overflow.
    EXPECT_TRUE(ops::add(date(2024, 1, 1), Item::integer(INT64_MAX)).isDate());
    // Subtracting INT64_MIN from a timestamp still yields a timestamp, though its negation does
    // not fit in 64 bits.
    EXPECT_TRUE(ops::sub(stamp(2024, 1, 1, 0, 0), Item::integer(INT64_MIN)).isTimestamp());
    // A huge negative floating offset on the left of + still yields a timestamp.
    EXPECT_TRUE(ops::add(Item::number(-1e300, 10, 2), stamp(2024, 1, 1, 0, 0)).isTimestamp());
    // dec on a timestamp removes one day, keeps the time and lands on the leap day.
    EXPECT_EQ(render(ops::dec(stamp(2024, 3, 1, 1, 2))), "T\"20240229010200000\"");
}

// The empty date (day 0) sorts before real dates. A timestamp is == to a date only at midnight. =
// and the ordering operators compare just the day part, so 10:00 on the 31st is = to the 31st and
// not > it.
TEST_F(Operators, DateComparisons) {
    check({
        {date(2024, 1, 1), "<", date(2024, 1, 2), ".T."},
        {date(2024, 1, 1), "==", date(2024, 1, 1), ".T."},
        {Item::date(0), "<", date(2024, 1, 1), ".T."},
        {stamp(2024, 1, 31, 10, 0), ">", stamp(2024, 1, 31, 9, 0), ".T."},
        {stamp(2024, 1, 31, 0, 0), "==", date(2024, 1, 31), ".T."},
        {stamp(2024, 1, 31, 10, 0), "==", date(2024, 1, 31), ".F."},
        {stamp(2024, 1, 31, 10, 0), "=", date(2024, 1, 31), ".T."},
        {stamp(2024, 1, 31, 10, 0), ">", date(2024, 1, 31), ".F."},
        {date(2024, 1, 31), "<", stamp(2024, 1, 31, 10, 0), ".F."},
        {stamp(2024, 1, 31, 10, 0), "!=", stamp(2024, 1, 31, 10, 1), ".T."},
    });
}

// Arrays, hashes and blocks are == only to themselves, however alike their contents. = on an array
// and < on a hash raise argument errors. NIL gives a logical under ==, != and =, but ordering NIL
// raises an error, even against NIL.
TEST_F(Operators, LogicalsNilAndContainers) {
    Item arr = Array::of({lit("1")});
    Item arr2 = Array::of({lit("1")});
    Item h = Hash::make();
    Item h2 = Hash::make();
    Item blk = makeBlock([](NativeBlock&, Args) { return Item(1); });
    Item blk2 = makeBlock([](NativeBlock&, Args) { return Item(1); });
    check({
        {true, ">", false, ".T."},
        {true, "=", false, ".F."},
        {false, "<=", false, ".T."},
        {Item(), "==", Item(), ".T."},
        {Item(), "!=", Item(), ".F."},
        {Item(), "==", lit("1"), ".F."},
        {lit("1"), "=", Item(), ".F."},
        {lit("1"), "!=", Item(), ".T."},
        {Item(), "<", lit("1"), "E:BASE/1/1073:Argument error:<"},
        {Item(), "<=", Item(), "E:BASE/1/1074:Argument error:<="},
        {arr, "==", arr2, ".F."},
        {arr, "==", arr, ".T."},
        {h, "==", h2, ".F."},
        {h, "==", h, ".T."},
        {blk, "==", blk2, ".F."},
        {blk, "==", blk, ".T."},
        {arr, "=", arr, "E:BASE/1/1071:Argument error:="},
        {h, "<", h, "E:BASE/1/1073:Argument error:<"},
    });
    EXPECT_EQ(render(ops::logicalNot(Item(true))), ".F.");
    // .NOT. on a string raises an argument error whose operation reads ".NOT.".
    EXPECT_EQ(render(caught([] { return ops::logicalNot(Item("a")); })), "E:BASE/1/1077:Argument error:.NOT.");
}

// Each operator has its own subcode for a type mismatch, and a zero divisor uses a different
// general code, with 0.0 counting as zero. Mixing a date with a number or a string under == or <
// is also a mismatch.
TEST_F(Operators, TypeMismatchErrors) {
    check({
        {lit("1"), "+", "a", "E:BASE/1/1081:Argument error:+"},
        {lit("1"), "-", "a", "E:BASE/1/1082:Argument error:-"},
        {"a", "*", lit("2"), "E:BASE/1/1083:Argument error:*"},
        {"a", "/", lit("2"), "E:BASE/1/1084:Argument error:/"},
        {lit("1"), "%", "a", "E:BASE/1/1085:Argument error:%"},
        {lit("2"), "**", "a", "E:BASE/1/1088:Argument error:^"},
        {"a", "<", lit("1"), "E:BASE/1/1073:Argument error:<"},
        {lit("1"), ">", "a", "E:BASE/1/1075:Argument error:>"},
        {"a", "=", lit("1"), "E:BASE/1/1071:Argument error:="},
        {lit("1"), "!=", "a", "E:BASE/1/1072:Argument error:<>"},
        {lit("1"), "<=", "a", "E:BASE/1/1074:Argument error:<="},
        {lit("1"), ">=", "a", "E:BASE/1/1076:Argument error:>="},
        {lit("1"), "==", "1", "E:BASE/1/1070:Argument error:=="},
        {date(2024, 1, 1), "==", lit("20240101"), "E:BASE/1/1070:Argument error:=="},
        {date(2024, 1, 1), "<", "20240102", "E:BASE/1/1073:Argument error:<"},
        {lit("1"), "$", "a", "E:BASE/1/1109:Argument error:$"},
        {lit("1"), "/", lit("0"), "E:BASE/5/1340:Zero divisor:/"},
        {lit("1.5"), "/", lit("0.0"), "E:BASE/5/1340:Zero divisor:/"},
        {lit("1"), "%", lit("0"), "E:BASE/5/1341:Zero divisor:%"},
    });
    // Unary operators name their own operations: "-" for negate, "++" for inc and "--" for dec.
    EXPECT_EQ(render(caught([] { return ops::negate(Item("a")); })), "E:BASE/1/1080:Argument error:-");
    EXPECT_EQ(render(caught([] { return ops::inc(Item("a")); })), "E:BASE/1/1086:Argument error:++");
    EXPECT_EQ(render(caught([] { return ops::dec(Item()); })), "E:BASE/1/1087:Argument error:--");

    // The error's Args are the operands.
    Item e = caught([] { return ops::add(lit("1"), Item("a")); });
    ASSERT_TRUE(e.isObject());
    // The Args slot holds the operands in order, and index 1 is the right operand "a".
    const Item& args = e.obj().slots[kErrArgs];
    ASSERT_TRUE(args.isArray());
    ASSERT_EQ(args.arr().size(), 2u);
    EXPECT_EQ(render(args.arr()[1]), "C\"a\"");
}

// Without caught, the operators go to the current error block. The default block answers a zero
// divisor with 0. A block that returns a value makes that value the result, even a string from a
// numeric operator. setErrorBlock returns the block it replaces.
TEST_F(Operators, ErrorBlockSubstitutesTheResult) {
    // The default block makes a division by zero 0.
    EXPECT_EQ(render(ops::div(lit("1"), lit("0"))), "N\"         0\"");
    EXPECT_EQ(render(ops::mod(lit("1"), lit("0"))), "N\"         0\"");
    // Any other value the block returns becomes the result.
    Item old = setErrorBlock(makeBlock([](NativeBlock&, Args) { return Item("subst"); }));
    EXPECT_EQ(render(ops::add(lit("1"), Item("a"))), "C\"subst\"");
    EXPECT_EQ(render(ops::less(Item(), Item())), "C\"subst\"");
    // Restoring here keeps the substituting block out of the checks that follow.
    setErrorBlock(old);
    // Without a handler that substitutes, the error reaches C++.
    EXPECT_THROW(ops::add(lit("1"), Item("a")), RuntimeError);
}

// An Item made from a RefCell is read through to its value before the operator runs, on either
// side.
TEST_F(Operators, ReferencesAreReadThrough) {
    auto* cell = new RefCell();
    cell->value = lit("2");
    Item ref = Item::ref(cell);
    EXPECT_EQ(render(ops::add(ref, lit("3"))), "N\"         5\"");
    EXPECT_EQ(render(ops::less(lit("1"), ref)), ".T.");
}

// Under EN the order is by byte. High bytes sort after every ASCII letter and "a" after "B", in
// strings longer than sixteen bytes as well.
TEST_F(Operators, CodePageOrder) {
    // EN sorts by byte.
    check({{"\xF1", "<", "o", ".F."},
           {"\xE9", "<", "f", ".F."},
           {"a", "<", "B", ".F."},
           {"xxxxxxxxxxxxxxxxxxxx\xE1", "<", "xxxxxxxxxxxxxxxxxxxxb", ".F."}});
    // The rest needs ESWIN, and skipping here leaves the code page unchanged.
    if (!cdp::find("ESWIN")) GTEST_SKIP() << "ESWIN code page not available";
    cdp::select("ESWIN");
    // Under ESWIN the high bytes fall among the plain letters instead of after them, and uppercase
    // "Zorro" sorts before lowercase "arbol". == still compares bytes.
    check({
        {"arbol", "<", "\xE1rbol", ".T."},
        {"\xE1rbol", "<", "nube", ".T."},
        {"nube", "<", "\xF1u", ".T."},
        {"\xF1u", "<", "oso", ".T."},
        {"Zorro", "<", "arbol", ".T."},
        {"\xE1", "==", "a", ".F."},
        {"xxxxxxxxxxxxxxxxxxxx\xE1", "<", "xxxxxxxxxxxxxxxxxxxxb", ".T."},  // long texts too
    });
    // With EXACT on, = still finds these distinct byte values unequal under ESWIN.
    settings().exact = true;
    check({{"\xE1", "=", "a", ".F."}, {"\xC1", "=", "\xE1", ".F."}});
    // Puts EN back so later tests see byte order. A failed row above still reaches this line,
    // since check's assertions only leave check.
    cdp::select("EN");
}

// The static initializer registers the class once per process. __OPPLUS adds the first slot to a
// number or to another instance's first slot. __OPEQUAL matches numbers only. __OPNOT is true when
// the slot is zero.
TEST_F(Operators, ObjectsAnswerTheOperatorMessages) {
    static Class* cls = [] {
        Class* c = Class::create("OPSTESTMONEY");
        c->addData("CENTS", Item(0));
        c->addMethod("__OPPLUS", [](const Item& self, Args a) -> Item {
            return ops::add(self.obj().slot(0), a[0].isObject() ? a[0].obj().slot(0) : a[0]);
        });
        c->addMethod("__OPEQUAL", [](const Item& self, Args a) -> Item {
            return Item(a[0].isNumeric() && self.obj().slot(0).asInt() == a[0].asInt());
        });
        c->addMethod("__OPNOT", [](const Item& self, Args) -> Item { return Item(self.obj().slot(0).asInt() == 0); });
        return c;
    }();
    // Slot 0 is the CENTS data, set to 250 after instantiation.
    Item m = cls->instantiate();
    m.obj().slot(0) = Item(250);
    // A number plus the object fails, and without a minus method "-" gives the ordinary argument
    // error.
    check({
        {m, "+", lit("5"), "N\"       255\""},
        {m, "+", m, "N\"       500\""},
        {m, "=", lit("250"), ".T."},
        {m, "==", m, ".T."},                 // no __OPEXACTEQUAL: the same object
        {m, "=", Item(), ".F."},             // NIL is decided before the message
        {m, "-", lit("5"), "E:BASE/1/1082:Argument error:-"},
        {lit("5"), "+", m, "E:BASE/1/1081:Argument error:+"},  // only the left operand is asked
    });
    // __OPNOT gives .F. because 250 is not zero. Negate has no method here and raises an argument
    // error.
    EXPECT_EQ(render(ops::logicalNot(m)), ".F.");
    EXPECT_EQ(render(caught([&] { return ops::negate(m); })), "E:BASE/1/1080:Argument error:-");
}

// 0.001 day is 86.4 seconds, so 10:00 plus it is 10:01:26.400. A date minus -1.5 moves forward one
// whole day with the fraction dropped. 2024-01-01 minus 10:00 on the 31st is -30 days 10 hours,
// which is -30.416667. Adding two dates or two timestamps adds their day numbers, plus the times
// for timestamps, so the years run far past any calendar.
TEST_F(Operators, TimestampOffsetsAndDifferences) {
    check({
        // A negative fraction of a day comes out one millisecond late.
        {stamp(2024, 1, 31, 10, 0), "+", ops::negate(lit("1.5")), "T\"20240129220000001\""},
        {stamp(2024, 1, 31, 10, 0), "-", ops::div(lit("1"), lit("3")), "T\"20240131020000001\""},
        {stamp(2024, 1, 31, 10, 0), "-", ops::negate(ops::div(lit("1"), lit("24"))), "T\"20240131110000000\""},
        {stamp(2024, 1, 31, 10, 0), "+", lit("0.001"), "T\"20240131100126400\""},
        {date(2024, 1, 31), "-", ops::negate(lit("1.5")), "D\"20240201\""},
        // Differences with a time of day have six decimals, however small.
        {stamp(2024, 1, 31, 10, 0, 0, 1), "-", stamp(2024, 1, 31, 10, 0), "N\"         0.000000\""},
        {date(2024, 1, 1), "-", stamp(2024, 1, 31, 10, 0), "N\"       -30.416667\""},
        // Dates and timestamps added together add days and times.
        {stamp(2024, 1, 31, 10, 0), "+", stamp(2024, 1, 31, 20, 0), "T\"87600409060000000\""},
        {date(2024, 1, 1), "+", date(2024, 1, 1), "D\"87600208\""},
    });
}

// The items are built before the page is selected, so only the comparisons depend on UTF8EX.
TEST_F(Operators, UnicodePageEquality) {
    if (!cdp::find("UTF8EX")) GTEST_SKIP() << "UTF8EX code page not available";
    const Item e("e"), eAcute("\xC3\xA9"), lead("\xC3");
    cdp::select("UTF8EX");
    // Under UTF8EX, = compares characters. A right side that ends inside a multibyte character
    // does not match the complete character, and a lone lead byte orders before the letters.
    check({
        {e, "=", eAcute, ".F."},            // an accented letter is a character of its own
        {eAcute, "==", e, ".F."},           // "==" compares bytes
        {Item("x\xC3\xA9"), "=", Item("x\xC3"), ".F."},  // the right side ends inside a character
        {Item("x\xC3\xA9y"), "=", Item("x\xC3\xA9"), ".T."},
        {lead, "<", eAcute, ".T."},         // a stray byte ranks as U+FFFD, before the letters
        {Item("ab"), "=", Item("ac"), ".F."},
    });
    cdp::select("EN");
    // Under EN the same byte prefix matches, and the lone byte orders first as a shorter prefix.
    check({{Item("x\xC3\xA9"), "=", Item("x\xC3"), ".T."}, {lead, "<", eAcute, ".T."}});
}

// String minus moves only blanks, not tabs. $ raises its argument error with an array on the right
// and with an array on the left and a hash on the right.
TEST_F(Operators, StringEdgeCases) {
    check({
        {Item("a\t "), "-", "c", "C\"a\tc \""},  // only blanks move
        {"", "-", "c", "C\"c\""},
        {"a", "$", Array::of({Item("a")}), "E:BASE/1/1109:Argument error:$"},
        {Array::make(), "$", Hash::make(), "E:BASE/1/1109:Argument error:$"},
    });
    // EXACT on trims the blanks and then counts the lengths, whatever follows.
    EXPECT_LT(ops::compareStrings(" ", std::string_view("\0x ", 3), true), 0);
}

// identical treats 1 and 1.0 as the same, and a date as the same as a midnight timestamp. It needs
// equal string bytes, the same container and matching types, so NIL differs from .F. and 0 differs
// from .F.
TEST_F(Operators, Identical) {
    struct Case {
        Item a, b;
        bool same;
    };
    Item arr = Array::make();
    const Case cases[] = {
        {lit("1"), lit("1.0"), true},
        {Item::date(jd(2024, 1, 31)), stamp(2024, 1, 31, 0, 0), true},
        {Item::date(jd(2024, 1, 31)), stamp(2024, 1, 31, 0, 0, 0, 1), false},
        {Item("ab"), Item("ab "), false},
        {arr, arr, true},
        {arr, Array::make(), false},
        {Item(), Item(), true},
        {Item(), Item(false), false},
        {Item(0), Item(false), false},
    };
    // Rendering both sides in the failure message shows which pair failed.
    for (const Case& c : cases) EXPECT_EQ(ops::identical(c.a, c.b), c.same) << render(c.a) << " / " << render(c.b);
}
