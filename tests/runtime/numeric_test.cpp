// Numbers: widths and decimals of literals and results, Str/StrZero/Val,
// rounding, the numeric functions and their argument errors.
#include <gtest/gtest.h>

#include "tests/support/runtime_calls.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "runtime/set.h"

using namespace ts;
using ts::testing::callCaught;

namespace {

// A numeric literal as the macro compiler reads it.
Item lit(std::string_view text) { return num::toItem(num::parse(text, true)); }

// The canonical rendering of the golden table for the kinds used here.
std::string render(const Item& v) {
    // Numbers go through num::str with the Item's own width and decimals, so widths are compared
    // as well. Error objects also show their description, for example "E:BASE/1/1099:Argument
    // error:STR".
    if (v.isNumeric()) return "N\"" + num::str(v) + "\"";
    if (v.isString()) return "C\"" + v.toStdString() + "\"";
    if (v.isLogical()) return v.asBool() ? ".T." : ".F.";
    if (v.isNil()) return "NIL";
    if (v.isDate()) return "D" + std::to_string(v.julian());
    if (v.isTimestamp()) return "T" + std::to_string(v.julian()) + "/" + std::to_string(v.millis());
    if (v.isObject()) {
        auto& s = v.obj().slots;
        return "E:" + s[kErrSubSystem].toStdString() + "/" + std::to_string(s[kErrGenCode].asInt()) + "/" +
               std::to_string(s[kErrSubCode].asInt()) + ":" + s[kErrDescription].toStdString() + ":" +
               s[kErrOperation].toStdString();
    }
    return "?";
}

class NumericFns : public ::testing::Test {
protected:
    // Several tests change settings().fixed or settings().decimals, and each holds its own guard
    // while it runs so later tests start from the same settings.
    SettingsGuard guard;
};

}  // namespace

TEST_F(NumericFns, LiteralWidths) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A ten-digit integer literal shows in eleven characters and a nineteen-digit one in twenty,
    // while "00012" keeps the width 10 of a small value. "9223372036854775808" no longer fits 64
    // bits and becomes a double shown to sixteen significant digits, and hex literals are read.
    // Decimal literals keep as many decimals as the text has: two for "1.50", nine for
    // "123456789.123456789", with digits past the sixteenth significant one shown as zeros.
    const Case cases[] = {
        {"1234567890", "N\" 1234567890\""},
        {"2147483648", "N\" 2147483648\""},
        {"9223372036854775807", "N\" 9223372036854775807\""},
        {"9223372036854775808", "N\" 9223372036854776000\""},
        {"1.5", "N\"         1.5\""},
        {"1.50", "N\"         1.50\""},
        {"00012", "N\"        12\""},
        {"0x1F", "N\"        31\""},
        {"123456789.123456789", "N\" 123456789.123456800\""},
        {"12345678901.5", "N\"12345678901.5\""},  // a point: as wide as the integer digits
        {"1234567890.5", "N\"1234567890.5\""},
    };
    for (const Case& c : cases) EXPECT_EQ(render(lit(c.text)), c.expected) << c.text;
}

TEST_F(NumericFns, NegativeLiteralsFollowTheRunTimeRule) {
    // Negation recomputes the width by the integer rule: -2147483648 takes 20 and -999999999 stays
    // at 10. A decimal keeps width 10 and its one place.
    EXPECT_EQ(render(ops::negate(lit("2147483648"))), "N\"         -2147483648\"");
    EXPECT_EQ(render(ops::negate(lit("999999999"))), "N\"-999999999\"");
    EXPECT_EQ(render(ops::negate(lit("1.5"))), "N\"        -1.5\"");
}

TEST_F(NumericFns, WidthRules) {
    // intWidth gives 10 up to ten digits (9999999999) and 20 beyond. For negatives the sign counts
    // as a digit, so -999999999 is the last value at width 10. dblWidth uses the same limits for
    // whole values, but a fraction just past them, such as 9999999999.5, already gives 20.
    EXPECT_EQ(num::intWidth(9999999999LL), 10);
    EXPECT_EQ(num::intWidth(10000000000LL), 20);
    EXPECT_EQ(num::intWidth(-999999999), 10);
    EXPECT_EQ(num::intWidth(-1000000000), 20);
    EXPECT_EQ(num::newIntWidth(999999999), 10);
    EXPECT_EQ(num::newIntWidth(1000000000), 20);   // 32-bit and above 999999999
    EXPECT_EQ(num::newIntWidth(2147483648LL), 10);  // 64-bit: the operator rule
    EXPECT_EQ(num::dblWidth(9999999999.0), 10);
    EXPECT_EQ(num::dblWidth(9999999999.5), 20);
    EXPECT_EQ(num::dblWidth(-999999999.0), 10);
    EXPECT_EQ(num::dblWidth(-999999999.5), 20);
}

TEST_F(NumericFns, Str) {
    struct Case {
        const char* number;
        int width;
        int dec;
        const char* expected;
    };
    // A width below 1 means 10, and decimals of -1 mean none were passed. A text longer than the
    // width becomes that many asterisks. Rounding is half up on the decimal value ("1.005" to
    // 1.01) and away from zero for negatives ("-0.5" to -1). Rounding can itself overflow: 99.99
    // at one place is 100.0, five characters for a width of 4. Without a width, the literal's own
    // width and decimals apply.
    const Case cases[] = {
        {"123.456", 10, 2, "    123.46"},
        {"123.456", 3, -1, "123"},
        {"123.456", 2, -1, "**"},
        {"1.5", 1, -1, "2"},
        {"0.5", 3, 2, "***"},
        {"12.345", 6, 2, " 12.35"},
        {"1.005", 10, 2, "      1.01"},  // halves round up on the decimal value
        {"8.995", 10, 2, "      9.00"},
        {"-0.5", 5, 0, "   -1"},
        {"-0.001", 6, 2, "  0.00"},      // no minus sign on a zero
        {"123", 10, 2, "    123.00"},
        {"123", 0, -1, "       123"},    // a width below 1 is 10
        {"-12345", 5, -1, "*****"},
        {"99.99", 4, 1, "****"},         // rounding carries past the width
        {"0.1", -1, -1, "         0.1"},
        {"1234567890123", -1, -1, " 1234567890123"},
    };
    for (const Case& c : cases) EXPECT_EQ(num::str(lit(c.number), c.width, c.dec), c.expected) << c.number;

    // A passed decimals of -1 means none; num::str treats -1 as not passed.
    EXPECT_EQ(render(callCaught("STR", {lit("123"), lit("10"), ops::negate(lit("1"))})), "C\"       123\"");
    // At eighteen places, 10/3 shows sixteen significant digits followed by zeros.
    EXPECT_EQ(render(callCaught("STR", {ops::div(lit("10"), lit("3")), lit("20"), lit("18")})),
              "C\"3.333333333333333000\"");
    EXPECT_EQ(render(callCaught("STR", {ops::power(lit("10"), lit("20")), lit("25")})), "C\"    100000000000000000000\"");
    // The +1 is lost because the double cannot hold it, so the text shows 2^53.
    EXPECT_EQ(render(callCaught("STR", {ops::add(ops::power(lit("2"), lit("53")), lit("1"))})),
              "C\"    9007199254740992.00\"");
}

// Str() writes the value's own decimal digits up to the 16th significant one,
// rounds on the 17th and writes zeros after: binary noise never shows.
TEST_F(NumericFns, StrShowsSixteenSignificantDigits) {
    struct Case {
        const char* number;
        int width;
        int dec;
        const char* expected;
    };
    const Case cases[] = {
        {"1417855582093491.0", 26, 7, "  1417855582093491.0000000"},
        {"0.886", 25, 20, "   0.88600000000000000000"},  // not 0.885999999...
        {"75702232931148576.0", 19, 0, "  75702232931148580"},
        {"0.005", 10, 2, "      0.01"},  // the first digit just past the places
        {"0.0049", 10, 2, "      0.00"},
        {"2.675", 10, 2, "      2.68"},  // 2.67499999999999982...: a 4 then nines
    };
    for (const Case& c : cases) EXPECT_EQ(num::str(lit(c.number), c.width, c.dec), c.expected) << c.number;
    // Past sixteen digits, 2^70 is rounded on the seventeenth and padded with zeros.
    EXPECT_EQ(num::str(ops::power(lit("2"), lit("70")), 25), "   1180591620717411000000");

    // Widths and decimals past any sensible text are capped, not allocated.
    EXPECT_EQ(num::str(lit("1"), 2147483647).size(), 65535u);
    EXPECT_EQ(num::str(lit("1.5"), -1, 2147483647).size(), 10u + 1 + 65535);
}

TEST_F(NumericFns, StrIgnoresSetFixed) {
    settings().fixed = true;
    // With fixed on, STR of the quotient still writes the two decimals the division gave it.
    EXPECT_EQ(render(callCaught("STR", {ops::div(lit("10"), lit("3"))})), "C\"         3.33\"");
}

TEST_F(NumericFns, StrZero) {
    struct Case {
        std::vector<Item> args;
        const char* expected;
    };
    // The minus sign comes first and zeros fill between it and the digits, giving "-05" for -5 in
    // width 3. No arguments, or more than three, return NIL instead of an error, while a
    // non-number or an explicit NIL width raises an argument error.
    const std::vector<Case> cases = {
        {{lit("5"), lit("3")}, "C\"005\""},
        {{ops::negate(lit("5")), lit("3")}, "C\"-05\""},
        {{ops::negate(lit("1.5")), lit("6"), lit("2")}, "C\"-01.50\""},
        {{lit("12345"), lit("3")}, "C\"***\""},
        {{lit("5")}, "C\"0000000005\""},
        {{ops::negate(lit("0.5")), lit("5"), lit("1")}, "C\"-00.5\""},
        {{}, "NIL"},
        {{lit("1"), lit("2"), lit("3"), lit("4")}, "NIL"},
        {{Item("a")}, "E:BASE/1/6003:Argument error:STRZERO"},
        {{lit("5"), Item()}, "E:BASE/1/6003:Argument error:STRZERO"},  // a NIL passed is passed
    };
    for (const Case& c : cases) EXPECT_EQ(render(callCaught("STRZERO", c.args)), c.expected);
}

TEST_F(NumericFns, Val) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Val takes the width from the text's length and the decimals from whatever follows the first
    // point, so "12,5" reads 12 in width 4 and "1.2.3" reads 1.2 with three decimals. Reading
    // stops at the first character that does not continue the number, so "1,000.5" is 1 with one
    // decimal. A minus separated from its digits by blanks reads 0, and hex prefixes are not
    // understood. An empty text gives 0 at width 10.
    const Case cases[] = {
        {"12.50", "N\"12.50\""},
        {"12,5", "N\"  12\""},
        {"1,000.5", "N\"    1.0\""},
        {"  -  3", "N\"     0\""},
        {"0x1F", "N\"   0\""},
        {"12abc", "N\"   12\""},
        {"123", "N\"123\""},
        {"9999999999", "N\"9999999999\""},
        {"123456789012345678901", "N\"********************\""},
        {"1.2.3", "N\"1.200\""},
        {"  12  ", "N\"    12\""},
        {"-5", "N\"-5\""},
        {"-.5", "N\"-0.5\""},
        {"", "N\"         0\""},
        {"9223372036854775807", "N\" 9223372036854775807\""},
        {"-9223372036854775808", "N\"-9223372036854776000\""},  // past the 64-bit range: a double
        {"0000000000000000000000000000001", "N\"         1\""},
    };
    for (const Case& c : cases) EXPECT_EQ(render(num::val(c.text)), c.expected) << c.text;

    // Adding an integer 0 widens the result to the operator width but keeps Val's two decimals.
    EXPECT_EQ(render(ops::add(num::val("12.50"), lit("0"))), "N\"        12.50\"");
    EXPECT_EQ(render(callCaught("STR", {ops::mul(num::val("1.5"), lit("2"))})), "C\"         3.0\"");
    // STR then VAL restores the three decimals written into the text.
    EXPECT_EQ(render(callCaught("VAL", {callCaught("STR", {lit("1.5"), lit("10"), lit("3")})})), "N\"     1.500\"");
    settings().fixed = true;
    // SET FIXED does not change the width 3 and single decimal that Val takes from "1.5".
    EXPECT_EQ(render(num::val("1.5")), "N\"1.5\"");
}

// Decimal text becomes the double nearest its value, however many digits it
// has and wherever its point is: the same double as the C library's
// conversion gives, on both sides of the fifteen digits a double holds.
TEST_F(NumericFns, ParsedDecimalsAreCorrectlyRounded) {
    // Fixed cases around the fifteen-to-seventeen-digit edge come first, and random texts are
    // appended below.
    std::vector<std::string> texts = {"0.1", "-0.3", "1320.05", "-469.07", "0.000000000000000000001",
                                      "123456789012345.6", "1234567890123456.7", "9007199254740993.0",
                                      "0.30000000000000004", "1.00000000000000011102230246251565"};
    // A fixed-seed linear congruential generator makes the 20000 random texts the same on every
    // run, so a failure can be replayed. Each text has at most 17 digits with the point anywhere,
    // including first or last, and every other one is negated.
    uint64_t s = 12345;
    auto next = [&s] { return s = s * 6364136223846793005ULL + 1442695040888963407ULL; };
    for (int i = 0; i < 20000; ++i) {
        uint64_t digits = 1 + next() % 17;
        std::string t = std::to_string(next() % 100000000000000000ULL).substr(0, size_t(digits));
        size_t point = next() % (t.size() + 1);
        t.insert(point, ".");
        texts.push_back(i % 2 ? "-" + t : t);
    }
    for (const std::string& t : texts) {
        num::ParsedNumber p = num::parse(t, false);
        // An integer result is compared as a double, since parse may return either kind.
        double d = p.isDouble ? p.d : double(p.i);
        EXPECT_EQ(d, std::strtod(t.c_str(), nullptr)) << t;
    }
}

TEST_F(NumericFns, NtosAndHex) {
    // HB_NTOS trims the blanks and keeps the item's decimals, and a non-number gives "".
    EXPECT_EQ(render(callCaught("HB_NTOS", {ops::div(lit("10"), lit("3"))})), "C\"3.33\"");
    EXPECT_EQ(render(callCaught("HB_NTOS", {lit("1.50")})), "C\"1.50\"");
    EXPECT_EQ(render(callCaught("HB_NTOS", {lit("0.125")})), "C\"0.125\"");
    EXPECT_EQ(render(callCaught("HB_NTOS", {Item("x")})), "C\"\"");
    EXPECT_EQ(render(callCaught("HB_NUMTOHEX", {lit("255")})), "C\"FF\"");
    // -1 appears as the sixteen hex digits of its 64-bit two's complement.
    EXPECT_EQ(render(callCaught("HB_NUMTOHEX", {ops::negate(lit("1"))})), "C\"FFFFFFFFFFFFFFFF\"");
    EXPECT_EQ(render(callCaught("HB_NUMTOHEX", {lit("255"), lit("4")})), "C\"00FF\"");
    EXPECT_EQ(render(callCaught("HB_NUMTOHEX", {lit("255"), lit("1")})), "C\"F\"");   // the last digits
    EXPECT_EQ(render(callCaught("HB_NUMTOHEX", {lit("255"), lit("0")})), "C\"FF\"");  // as short as it goes
    // A trailing blank makes the text read 0, though a leading blank is skipped. With seventeen
    // digits the top one falls off past 64 bits, leaving -1. Non-hex text gives 0, and a numeric
    // argument raises an argument error.
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {Item("ff ")})), "N\"         0\"");
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {Item("1FFFFFFFFFFFFFFFF")})), "N\"        -1\"");
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {Item("FF")})), "N\"       255\"");
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {Item(" ff")})), "N\"       255\"");
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {Item("xyz")})), "N\"         0\"");
    EXPECT_EQ(render(callCaught("HB_HEXTONUM", {lit("1")})), "E:BASE/1/3012:Argument error:HB_HEXTONUM");
}

TEST_F(NumericFns, RoundAndInt) {
    struct Case {
        const char* fn;
        std::vector<Item> args;
        const char* expected;
    };
    // ROUND rounds the decimal value half away from zero and gives the result the requested number
    // of places. A negative count rounds left of the point, to hundreds for -2, with no decimals.
    // (0.1+0.7)*10 falls just below 8 as a double and still rounds to 8. Missing places raise an
    // error.
    const std::vector<Case> cases = {
        {"ROUND", {lit("2.675"), lit("2")}, "N\"         2.68\""},
        {"ROUND", {lit("1.005"), lit("2")}, "N\"         1.01\""},
        {"ROUND", {lit("1.45"), lit("1")}, "N\"         1.5\""},
        {"ROUND", {lit("1234.5678"), ops::negate(lit("2"))}, "N\"      1200\""},
        {"ROUND", {lit("7"), lit("2")}, "N\"         7.00\""},
        {"ROUND", {ops::negate(lit("2.5")), lit("0")}, "N\"        -3\""},
        {"ROUND", {ops::mul(ops::add(lit("0.1"), lit("0.7")), lit("10")), lit("0")}, "N\"         8\""},
        {"ROUND", {lit("1.5")}, "E:BASE/1/1094:Argument error:ROUND"},
        {"INT", {ops::negate(lit("2.7"))}, "N\"        -2\""},
        {"INT", {lit("12345678901.5")}, "N\"12345678901\""},  // keeps the width
        // One binary step away from zero first, integral values too.
        {"INT", {ops::mul(ops::add(lit("0.1"), lit("0.7")), lit("10"))}, "N\"         8\""},
        {"INT", {ops::power(lit("2"), lit("52"))}, "N\"    4503599627370497\""},
        {"INT", {ops::negate(ops::power(lit("2"), lit("53")))}, "N\"   -9007199254740994\""},
        {"INT", {ops::power(lit("10"), lit("20"))}, "N\"********************\""},
        {"INT", {lit("7")}, "N\"         7\""},
        {"INT", {Item("a")}, "E:BASE/1/1090:Argument error:INT"},
    };
    // INT truncates toward zero, but first moves the double one representable step away from zero.
    // So 7.999... reaches 8, 2^52 becomes 2^52 + 1, and -2^53 becomes -2^53 - 2, the next doubles
    // out. 10^20 does not fit its width and prints as asterisks.
    for (const Case& c : cases) EXPECT_EQ(render(callCaught(c.fn, c.args)), c.expected) << c.fn;

    // Round() then multiply: the product adds the decimals.
    Item r = callCaught("ROUND", {ops::div(lit("10"), lit("3")), lit("2")});
    // ROUND leaves two decimals, and multiplying by an integer adds zero more, so 3.33 * 3 prints
    // as 9.99 with two places.
    EXPECT_EQ(render(ops::mul(r, lit("3"))), "N\"         9.99\"");
}

TEST_F(NumericFns, AbsModMinMax) {
    struct Case {
        const char* fn;
        std::vector<Item> args;
        const char* expected;
    };
    // MOD takes the divisor's sign, so 10 % -3 is -2 and -10 % 3 is 2, and it returns two
    // decimals; a zero divisor raises BASE/5 with operation "%". MIN and MAX keep the first of two
    // equal values and also compare logicals and dates. When a date meets a timestamp of the same
    // day, both return the date in either order. ABS of -1500000000 gets width 20.
    const std::vector<Case> cases = {
        {"ABS", {ops::negate(lit("5.25"))}, "N\"         5.25\""},
        {"ABS", {ops::negate(lit("5"))}, "N\"         5\""},
        {"ABS", {ops::negate(lit("1500000000"))}, "N\"          1500000000\""},
        {"ABS", {Item("a")}, "E:BASE/1/1089:Argument error:ABS"},
        {"MOD", {lit("10"), ops::negate(lit("3"))}, "N\"        -2.00\""},
        {"MOD", {lit("10.5"), lit("3")}, "N\"         1.50\""},
        {"MOD", {ops::negate(lit("10")), lit("3")}, "N\"         2.00\""},
        {"MOD", {lit("1"), lit("0")}, "E:BASE/5/1341:Zero divisor:%"},
        {"MOD", {Item("a"), lit("1")}, "E:BASE/1/1085:Argument error:%"},
        {"MIN", {ops::negate(lit("1")), ops::negate(lit("1.5"))}, "N\"        -1.5\""},
        {"MAX", {lit("1"), lit("1.0")}, "N\"         1\""},  // equal: the first
        {"MIN", {Item(true), Item(false)}, ".F."},
        {"MAX", {Item::date(2460311), Item::date(2460310)}, "D2460311"},
        {"MIN", {Item::date(2460311), Item::timestamp(2460311, 5)}, "D2460311"},
        {"MAX", {Item::timestamp(2460311, 5), Item::date(2460311)}, "D2460311"},  // a date, not the timestamp
        {"MAX", {Item::timestamp(2460311, 5), Item::timestamp(2460311, 6)}, "T2460311/6"},
        {"MOD", {ops::negate(lit("10.25")), lit("3")}, "N\"         1.75\""},
        {"MIN", {Array::make(), lit("1")}, "E:BASE/1/1092:Argument error:MIN"},
        {"MAX", {lit("1")}, "E:BASE/1/1093:Argument error:MAX"},
    };
    for (const Case& c : cases) EXPECT_EQ(render(callCaught(c.fn, c.args)), c.expected) << c.fn;
}

TEST_F(NumericFns, MathFunctions) {
    // The square root of a negative number is 0, and a log of 0 or of a negative number prints as
    // asterisks. Results carry settings().decimals places, 5 after the change below.
    EXPECT_EQ(render(callCaught("SQRT", {ops::negate(lit("1"))})), "N\"         0.00\"");
    EXPECT_EQ(render(callCaught("LOG", {lit("0")})), "N\"***********************\"");
    EXPECT_EQ(render(callCaught("LOG", {ops::negate(lit("1"))})), "N\"***********************\"");
    EXPECT_EQ(render(callCaught("EXP", {lit("1")})), "N\"         2.72\"");
    EXPECT_EQ(render(callCaught("EXP", {lit("1000")})), "N\"         0.00\"");
    EXPECT_EQ(render(callCaught("SQRT", {Item("a")})), "E:BASE/1/1097:Argument error:SQRT");
    EXPECT_EQ(render(callCaught("LOG", {Item("a")})), "E:BASE/1/1095:Argument error:LOG");
    EXPECT_EQ(render(callCaught("EXP", {Item("a")})), "E:BASE/1/1096:Argument error:EXP");
    settings().decimals = 5;
    EXPECT_EQ(render(callCaught("SQRT", {lit("2")})), "N\"         1.41421\"");
}

TEST_F(NumericFns, ArgumentErrorsCarryTheArguments) {
    // The error keeps both arguments, in order, in its args slot.
    Item e = callCaught("STR", {Item("a"), lit("3")});
    ASSERT_TRUE(e.isObject());
    EXPECT_EQ(render(e), "E:BASE/1/1099:Argument error:STR");
    const Item& args = e.obj().slots[kErrArgs];
    ASSERT_TRUE(args.isArray());
    EXPECT_EQ(args.arr().size(), 2u);
    // VAL of a number is an error, and so is an explicit NIL width for STR.
    EXPECT_EQ(render(callCaught("VAL", {lit("1")})), "E:BASE/1/1098:Argument error:VAL");
    EXPECT_EQ(render(callCaught("STR", {lit("1"), Item()})), "E:BASE/1/1099:Argument error:STR");
}

// Behaviours of the reference runtime's algorithms that a different (even a
// more exact) formula would change; each was checked against them.
TEST_F(NumericFns, RoundHelper) {
    // num::round gives 1.01 for 1.005 and -1.01 for -1.005, rounding the decimal value half away
    // from zero, and accepts negative places. intPart truncates toward zero.
    EXPECT_DOUBLE_EQ(num::round(1.005, 2), 1.01);
    EXPECT_DOUBLE_EQ(num::round(-1.005, 2), -1.01);
    EXPECT_DOUBLE_EQ(num::round(1234.5678, -2), 1200);
    EXPECT_DOUBLE_EQ(num::round(0.0, 3), 0.0);
    EXPECT_DOUBLE_EQ(num::intPart(-2.7), -2.0);
}
