// Dates and timestamps: day numbers, texts under SET DATEFORMAT and SET
// EPOCH, timestamp texts, the date functions and their argument errors, Set().
#include <gtest/gtest.h>

#include "tests/support/runtime_calls.h"

#include <string>
#include <vector>

#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/set.h"

using namespace ts;
using ts::testing::callCaught;

namespace {

// "SUBSYSTEM/GenCode/SubCode:Operation" of a caught error, "" for a value.
std::string errorOf(const Item& v) {
    // Any non-object result, such as a string or number that a function returned instead of
    // raising an error, maps to "", so a case that expects an error fails with a readable
    // mismatch. For an error object, the four slots read by their fixed indexes join as, for
    // example, "BASE/1/1112:YEAR".
    if (!v.isObject()) return "";
    auto& s = v.obj().slots;
    return s[kErrSubSystem].toStdString() + "/" + std::to_string(s[kErrGenCode].asInt()) + "/" +
           std::to_string(s[kErrSubCode].asInt()) + ":" + s[kErrOperation].toStdString();
}

// Anything isDateTime() rejects, including an error object from callCaught, becomes "not a date"
// instead of reaching julian(). A date goes through dtos, so an empty date compares as eight
// blanks.
std::string dateText(const Item& d) { return d.isDateTime() ? dt::dtos(d.julian()) : "not a date"; }

class Dates : public ::testing::Test {
protected:
    // SetFunction expects the format "mm/dd/yy" and epoch 1900 even though FunctionsUnderSettings
    // changed both. So one test's settings changes must not reach the next, and every Dates test
    // holds this member while it runs.
    SettingsGuard guard;
};

}  // namespace

TEST(DayNumbers, CalendarRoundTrip) {
    // The table accepts year 0 and rejects years -1 and 10000. It treats 2000 as a leap year and
    // 1900 as not, and rejects month 13, day 0 and 31 April.
    struct Case {
        int y, m, d;
        int32_t jd;  // 0: no such date
    } cases[] = {
        {2024, 1, 31, 2460341}, {0, 1, 1, 1721060},  {1, 1, 1, 1721426},   {1752, 9, 2, 2361210},
        {2000, 2, 29, 2451604}, {2024, 2, 30, 0},    {1900, 2, 29, 0},     {2023, 13, 1, 0},
        {2023, 4, 31, 0},       {10000, 1, 1, 0},    {-1, 12, 31, 0},      {2024, 1, 0, 0},
    };
    // Each valid date must survive julian() and then civil(). Packing as y*10000+m*100+d lets one
    // comparison cover all three parts; for example, 2024-01-31 becomes 20240131.
    for (const Case& c : cases) {
        EXPECT_EQ(dt::julian(c.y, c.m, c.d), c.jd) << c.y << "-" << c.m << "-" << c.d;
        // A rejected date has no day number to convert back, so civil() is never called on 0.
        if (c.jd == 0) continue;
        int y, m, d;
        dt::civil(c.jd, y, m, d);
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
    // Days before year 0 have no calendar date; the empty and negative dates
    // show blanks, the others zeros.
    EXPECT_EQ(dt::dtos(1721059), "00000000");
    // Day 1 and day 1721059, the day before 0000-01-01 at 1721060, both give zeros. Only 0 and
    // below give blanks.
    EXPECT_EQ(dt::dtos(1), "00000000");
    EXPECT_EQ(dt::dtos(0), "        ");
    EXPECT_EQ(dt::dtos(-1), "        ");
    // With Wednesday as 4, the week counts from Sunday as 1. The empty date 0 gives 0, not a
    // weekday.
    EXPECT_EQ(dt::dow(2460341), 4);  // a Wednesday
    EXPECT_EQ(dt::dow(0), 0);
}

TEST(DayNumbers, SToDNeedsEightDigits) {
    // Only the first eight characters count, so the ninth digit in "202401311" is ignored. A
    // leading blank, seven digits, dashes, 30 February or "" all give the empty day number 0.
    EXPECT_EQ(dt::stod("20240131"), 2460341);
    EXPECT_EQ(dt::stod("202401311"), 2460341);
    EXPECT_EQ(dt::stod(" 20240131"), 0);
    EXPECT_EQ(dt::stod("2024013"), 0);
    EXPECT_EQ(dt::stod("2024-1-31"), 0);
    EXPECT_EQ(dt::stod("20240230"), 0);
    EXPECT_EQ(dt::stod(""), 0);
}

// Format letters match in either case, and "yy" writes the last two digits of the year. The empty
// date 0 keeps the separators and puts a blank for each digit.
TEST(DateTexts, FormatLayouts) {
    struct Case {
        const char* format;
        int32_t jd;
        const char* text;
    } cases[] = {
        {"mm/dd/yy", 2460341, "01/31/24"},     {"dd/mm/yyyy", 2460341, "31/01/2024"},
        {"yyyy.mm.dd", 2460341, "2024.01.31"}, {"dd-mm-yy", 2460341, "31-01-24"},
        {"ddmmyyyy", 2460341, "31012024"},     {"YYYY-MM-DD", 1721426, "0001-01-01"},
        {"mm/dd/yy", 0, "  /  /  "},           {"yyyy.mm.dd", 0, "    .  .  "},
        {"dd.mm.yyyy hh", 2460341, "31.01.2024"},  // only ten characters of a format count
    };
    for (const Case& c : cases) EXPECT_EQ(dt::formatDate(c.jd, c.format), c.text) << c.format;
}

// A two-digit year falls in the hundred years starting at the epoch: with 1950, "24" is 2024, "49"
// is 2049 and "50" is 1950; with 1980, "79" is 2079. A four-digit year is read as written. Fields
// follow the format's order whatever the separator, so "2024-1-5" works under "yyyy.mm.dd", while
// "01/31/2024" under "dd/mm/yyyy" asks for month 31 and yields the empty date. Trailing text is
// ignored, and too many digits give the empty date.
TEST(DateTexts, ReadUnderFormatAndEpoch) {
    struct Case {
        const char* format;
        int epoch;
        const char* text;
        const char* dtos;
    } cases[] = {
        {"mm/dd/yy", 1900, "01/31/24", "19240131"},
        {"mm/dd/yy", 1950, "01/31/24", "20240131"},
        {"mm/dd/yy", 1950, "01/31/49", "20490131"},
        {"mm/dd/yy", 1950, "01/31/50", "19500131"},
        {"mm/dd/yy", 1980, "01/31/79", "20790131"},
        {"mm/dd/yy", 1900, "01/31/2024", "20240131"},
        {"mm/dd/yy", 1900, "1/2/24", "19240102"},
        {"mm/dd/yy", 1900, "01/31", "19000131"},    // a missing year is year 0 of the epoch
        {"mm/dd/yy", 1900, "02/30/24", "        "},
        {"mm/dd/yy", 1900, "", "        "},
        {"mm/dd/yy", 1900, "01/31/24 junk", "19240131"},
        {"mm/dd/yy", 1900, "  01/31/24", "19240131"},  // leading non-digits are not separators
        {"dd/mm/yyyy", 1900, "31/01/24", "19240131"},
        {"dd/mm/yyyy", 1900, "01/31/2024", "        "},
        {"yyyy.mm.dd", 1900, "2024-1-5", "20240105"},
        {"yy/mm/dd", 1950, "24/01/31", "20240131"},
        {"mm/dd/yyyy", 1900, "02/29/1900", "        "},
        {"mm/dd/yy", 1900, "99999999999999999999/1/1", "        "},
    };
    // Going through dtos makes a rejected text, day number 0, show as eight blanks.
    for (const Case& c : cases)
        EXPECT_EQ(dt::dtos(dt::unformatDate(c.text, c.format, c.epoch)), c.dtos) << c.format << " " << c.text;
}

TEST(TimeTexts, FormatAndRead) {
    // "fff" writes three digits, so 45 ms is "045", and "f" writes one digit, 0 for 45 ms. "pp"
    // switches to a twelve-hour clock, so 22 becomes "10 PM". An hour of 24 or a minute of 60
    // gives -1 instead of a time.
    int32_t t = dt::timeOfDay(22, 5, 9, 45);
    EXPECT_EQ(dt::formatTime(t, "hh:mm:ss.fff"), "22:05:09.045");
    EXPECT_EQ(dt::formatTime(t, "hh:mm"), "22:05");
    EXPECT_EQ(dt::formatTime(t, "hh:mm:ss.f"), "22:05:09.0");
    EXPECT_EQ(dt::formatTime(t, "hh:mm pp"), "10:05 PM");
    EXPECT_EQ(dt::timeOfDay(24, 0, 0, 0), -1);
    EXPECT_EQ(dt::timeOfDay(10, 60, 0, 0), -1);

    EXPECT_EQ(dt::unformatTime("10:20:30.456", "hh:mm:ss.fff"), dt::timeOfDay(10, 20, 30, 456));
    // Fraction digits are read as a decimal fraction, so ".4" is 400 ms, not 4.
    EXPECT_EQ(dt::unformatTime("10:20:30.4", "hh:mm:ss.fff"), dt::timeOfDay(10, 20, 30, 400));
    EXPECT_EQ(dt::unformatTime("25:00", "hh:mm"), -1);
    // "PM" means something only to a format that shows it.
    EXPECT_EQ(dt::unformatTime("10:20 PM", "hh:mm:ss.fff"), dt::timeOfDay(10, 20, 0, 0));
    EXPECT_EQ(dt::unformatTime("10:20 PM", "hh:mm pp"), dt::timeOfDay(22, 20, 0, 0));
    // Lower-case "am" is accepted, and 12 AM is hour 0.
    EXPECT_EQ(dt::unformatTime("12:20 am", "hh:mm pp"), dt::timeOfDay(0, 20, 0, 0));
}

TEST(TimestampTexts, RawAndIsoForms) {
    int32_t jd, ms;
    // The raw form is yyyymmddhhmmssfff, and the 17 digits come back unchanged through ttos.
    dt::stot("20240131102030456", jd, ms);
    EXPECT_EQ(dt::ttos(jd, ms), "20240131102030456");
    dt::stot("20240131246000", jd, ms);  // a bad time leaves midnight
    EXPECT_EQ(dt::ttos(jd, ms), "20240131000000000");
    // A shorter time part is accepted: "10" alone is 10:00:00.000.
    dt::stot("2024013110", jd, ms);
    EXPECT_EQ(dt::ttos(jd, ms), "20240131100000000");
    dt::stot("", jd, ms);
    // Unlike dtos, ttos writes the empty day 0 as eight zeros.
    EXPECT_EQ(dt::ttos(jd, ms), "00000000000000000");

    // The ISO form needs a dash-separated date with two-digit month and day, then a blank or "T",
    // then at least hours and minutes. A time alone leaves the day number 0.
    ASSERT_TRUE(dt::parseTimestamp("2024-01-31 10:20:30.456", jd, ms));
    EXPECT_EQ(dt::ttos(jd, ms), "20240131102030456");
    ASSERT_TRUE(dt::parseTimestamp("2024-01-31T10:20", jd, ms));
    EXPECT_EQ(dt::ttos(jd, ms), "20240131102000000");
    ASSERT_TRUE(dt::parseTimestamp("10:20", jd, ms));
    EXPECT_EQ(dt::ttos(jd, ms), "00000000102000000");
    EXPECT_FALSE(dt::parseTimestamp("20240131", jd, ms));  // the raw form is hb_SToT's
    EXPECT_FALSE(dt::parseTimestamp("2024-1-05", jd, ms));
    EXPECT_FALSE(dt::parseTimestamp("2024-01-31 25:00", jd, ms));
    EXPECT_FALSE(dt::parseTimestamp("2024-02-30", jd, ms));
    EXPECT_FALSE(dt::parseTimestamp("2024-01-31 10", jd, ms));
    // Up to nine places of a second; the milliseconds are kept, not rounded.
    ASSERT_TRUE(dt::parseTimestamp("2024-01-31 10:20:30.9999", jd, ms));
    EXPECT_EQ(dt::ttos(jd, ms), "20240131102030999");
    ASSERT_TRUE(dt::parseTimestamp("10:20:30.123456789", jd, ms));
    EXPECT_EQ(dt::ttos(jd, ms), "00000000102030123");
    // A tenth place of a second makes the whole text invalid.
    EXPECT_FALSE(dt::parseTimestamp("10:20:30.1234567890", jd, ms));

    // AM and PM, Z, and offsets from UTC that make the time UTC.
    struct Read {
        const char* text;
        const char* stamp;  // nullptr: not a timestamp
    };
    // An hour above 12 is accepted with AM but fails with PM, and hour 0 with AM fails. "Z" must
    // follow the seconds directly. An offset is subtracted to give UTC, so 10:20+01:00 becomes
    // 09:20, 00:20+1 moves back to 30 January, and 23:30-01:00 on 31 December moves into the next
    // year. Offsets past 12:00, three-digit offsets, an offset after PM and an offset on a time
    // without a date are all refused.
    const Read reads[] = {
        {"2024-01-31 10:20 PM", "20240131222000000"},   {"2024-01-31 10:20:30.5pm", "20240131222030500"},
        {"2024-01-31 12:20 AM", "20240131002000000"},   {"2024-01-31 12 PM", "20240131120000000"},
        {"2024-01-31 13:20 AM", "20240131132000000"},   {"2024-01-31 13:20 PM", nullptr},
        {"2024-01-31 0:20 AM", nullptr},                {"2024-01-31 10", nullptr},
        {"2024-01-31 10:20:30Z", "20240131102030000"},  {"2024-01-31 10:20 Z", nullptr},
        {"2024-01-31 10:20+01:00", "20240131092000000"}, {"2024-01-31 10:20 -0530", "20240131155000000"},
        {"2024-01-31 00:20+1", "20240130232000000"},    {"2024-12-31 23:30-01:00", "20250101003000000"},
        {"2024-01-31 10:20+12:01", nullptr},            {"2024-01-31 10:20+013", nullptr},
        {"2024-01-31 10:20 PM+01:00", nullptr},         {"00:20+01:00", nullptr},
    };
    for (const Read& r : reads) {
        bool ok = dt::parseTimestamp(r.text, jd, ms);
        EXPECT_EQ(ok, r.stamp != nullptr) << r.text;
        // A case that parsed although nullptr was expected has already failed on the line above,
        // so only real stamps are compared here.
        if (ok && r.stamp) {
            EXPECT_EQ(dt::ttos(jd, ms), r.stamp) << r.text;
        }
    }
    // A valid date with a time that is not leaves the date for hb_StrToTS().
    EXPECT_FALSE(dt::parseTimestamp("2024-01-31 10:20 Z", jd, ms));
    EXPECT_EQ(jd, dt::julian(2024, 1, 31));

    int32_t t = dt::timeOfDay(10, 20, 30, 456);
    // With the last argument true, trailing zero parts are left out: the seconds and milliseconds
    // of 10:20:00.000, and the whole time at midnight. A day number of 0 drops the date part.
    EXPECT_EQ(dt::tsToStr(2460341, t, false), "2024-01-31 10:20:30.456");
    EXPECT_EQ(dt::tsToStr(2460341, dt::timeOfDay(10, 20, 0, 0), true), "2024-01-31 10:20");
    EXPECT_EQ(dt::tsToStr(2460341, 0, true), "2024-01-31");
    EXPECT_EQ(dt::tsToStr(0, t, true), "10:20:30.456");
}

TEST_F(Dates, FunctionsUnderSettings) {
    // Every date function below uses this format: DTOC and HB_TTOC write in it, and CTOD and
    // HB_CTOT read in it.
    settings().dateFormat = "dd/mm/yyyy";
    Item t = Item::timestamp(2460341, dt::timeOfDay(10, 20, 30, 456));
    EXPECT_EQ(callCaught("DTOC", {Item::date(2460341)}).str(), "31/01/2024");
    EXPECT_EQ(callCaught("DTOC", {t}).str(), "31/01/2024");
    EXPECT_EQ(callCaught("HB_TTOC", {t}).str(), "31/01/2024 10:20:30.456");
    EXPECT_EQ(callCaught("HB_TTOC", {t, "yyyy-mm-dd", "hh:mm"}).str(), "2024-01-31 10:20");
    // Empty date and time formats give an empty text.
    EXPECT_EQ(callCaught("HB_TTOC", {t, "", ""}).str(), "");
    // The default epoch 1900 is still in force here, so "24" is read as 1924.
    EXPECT_EQ(dateText(callCaught("CTOD", {"31/01/24"})), "19240131");
    EXPECT_EQ(callCaught("HB_TTOS", {callCaught("HB_CTOT", {"31/01/2024 10:20:30"})}).str(), "20240131102030000");

    settings().dateFormat = "mm/dd/yy";
    settings().epoch = 1950;
    EXPECT_EQ(callCaught("HB_TTOS", {callCaught("HB_CTOT", {"01/31/24 10:20:30"})}).str(), "20240131102030000");
    // The default time format has no "pp", so "PM" is ignored and 10:20 stays in the morning,
    // matching unformatTime.
    EXPECT_EQ(callCaught("HB_TTOS", {callCaught("HB_CTOT", {"01/31/2024 10:20 PM"})}).str(), "20240131102000000");
}

TEST_F(Dates, PartsAndNames) {
    Item d = Item::date(2460341);
    EXPECT_EQ(callCaught("YEAR", {d}).asInt(), 2024);
    // Result widths are part of what these functions return: 5 for YEAR, 3 for DOW.
    EXPECT_EQ(callCaught("YEAR", {d}).width(), 5);
    EXPECT_EQ(callCaught("MONTH", {d}).asInt(), 1);
    EXPECT_EQ(callCaught("DAY", {d}).asInt(), 31);
    EXPECT_EQ(callCaught("DOW", {d}).width(), 3);
    EXPECT_EQ(callCaught("CMONTH", {d}).str(), "January");
    EXPECT_EQ(callCaught("CDOW", {d}).str(), "Wednesday");
    // The empty date gives 0 for the numeric parts and "" for the names, not an error.
    Item empty = Item::date(0);
    EXPECT_EQ(callCaught("YEAR", {empty}).asInt(), 0);
    EXPECT_EQ(callCaught("DOW", {empty}).asInt(), 0);
    EXPECT_EQ(callCaught("CMONTH", {empty}).str(), "");
    EXPECT_EQ(callCaught("CDOW", {empty}).str(), "");

    Item t = Item::timestamp(2460341, dt::timeOfDay(10, 20, 30, 456));
    EXPECT_EQ(callCaught("HB_HOUR", {t}).asInt(), 10);
    EXPECT_EQ(callCaught("HB_MINUTE", {t}).asInt(), 20);
    EXPECT_DOUBLE_EQ(callCaught("HB_SEC", {t}).asDouble(), 30.456);
    // HB_SEC keeps the milliseconds as three decimals.
    EXPECT_EQ(callCaught("HB_SEC", {t}).decimals(), 3);
    // Hour 24 with zero minutes and seconds is accepted and gives midnight at the start of the
    // same day, not the next day.
    Item stamp = callCaught("HB_DATETIME", {2024, 1, 31, 24, 0, 0});
    EXPECT_EQ(dt::ttos(stamp.julian(), stamp.millis()), "20240131000000000");
    stamp = callCaught("HB_DATETIME", {2024, 1, 31, 10, 20, 30.5});
    // Fractional seconds passed to HB_DATETIME are dropped: 30.5 gives 30 s and 0 ms.
    EXPECT_EQ(dt::ttos(stamp.julian(), stamp.millis()), "20240131102030000");
    // Converting to seconds and back keeps all 456 milliseconds.
    Item back = callCaught("HB_SECTOT", {callCaught("HB_TTOSEC", {t})});
    EXPECT_EQ(dt::ttos(back.julian(), back.millis()), "20240131102030456");
}

TEST_F(Dates, ArgumentErrors) {
    struct Case {
        const char* fn;
        Item arg;
        const char* error;
    } cases[] = {
        {"YEAR", "a", "BASE/1/1112:YEAR"},   {"MONTH", 1, "BASE/1/1113:MONTH"},
        {"DAY", Item(), "BASE/1/1114:DAY"},  {"DOW", "a", "BASE/1/1115:DOW"},
        {"CMONTH", 1, "BASE/1/1116:CMONTH"}, {"CDOW", 1, "BASE/1/1117:CDOW"},
        {"DTOC", "20240101", "BASE/1/1118:DTOC"}, {"CTOD", 5, "BASE/1/1119:CTOD"},
        {"DTOS", 5, "BASE/1/1120:DTOS"},     {"HB_TTOS", "x", "BASE/1/3012:HB_TTOS"},
    };
    // Each function gets one wrong argument and raises its own subcode, under subsystem BASE with
    // generic code 1, naming itself as the operation.
    for (const Case& c : cases) EXPECT_EQ(errorOf(callCaught(c.fn, {c.arg})), c.error) << c.fn;
    // SToD() of anything but text is the empty date, not an error.
    Item d = callCaught("STOD", {5});
    ASSERT_TRUE(d.isDate());
    EXPECT_EQ(d.julian(), 0);
}

TEST_F(Dates, SetFunction) {
    // SET returns the value in force before the call, here the default "mm/dd/yy".
    Item old = callCaught("SET", {int(kSetDateFormat), "yyyy-mm-dd"});
    EXPECT_EQ(old.str(), "mm/dd/yy");
    EXPECT_EQ(callCaught("DTOC", {Item::date(2460341)}).str(), "2024-01-31");
    // Called with only the setting number, SET reads the value without changing it.
    EXPECT_EQ(callCaught("SET", {int(kSetTimeFormat)}).str(), "hh:mm:ss.fff");
    EXPECT_EQ(callCaught("SET", {int(kSetEpoch), 1950}).asInt(), 1900);
    EXPECT_EQ(settings().epoch, 1950);
    // The text "ON" is accepted for a logical setting, and the previous value comes back as a
    // logical.
    EXPECT_TRUE(callCaught("SET", {int(kSetExact), "ON"}).isLogical());
    EXPECT_TRUE(settings().exact);

    settings().dateFormat = "dd.mm.yy";
    // __SETCENTURY returns the previous state, false for a two-digit "yy", and rewrites the
    // format's year field to four digits. Passing "OFF" as text turns it back.
    EXPECT_FALSE(callCaught("__SETCENTURY", {true}).asBool());
    EXPECT_EQ(settings().dateFormat, "dd.mm.yyyy");
    EXPECT_TRUE(callCaught("__SETCENTURY", {"OFF"}).asBool());
    EXPECT_EQ(settings().dateFormat, "dd.mm.yy");
}
