// Date and timestamp functions of the language: DATE(), DTOC(), CTOD(),
// YEAR(), the hb_ timestamp family, ...
#include <cmath>

#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/set.h"

namespace ts {

namespace {

// Sub-code of argument errors of the timestamp functions.
constexpr int kTimestampArgError = 3012;

int32_t today() noexcept {
    int32_t jd, ms;
    dt::now(jd, ms);
    return jd;
}

Item timestampNow() {
    int32_t jd, ms;
    dt::now(jd, ms);
    return Item::timestamp(jd, ms);
}

// Year, month or day of a date argument, or the error of that function.
Item datePart(Args args, int subCode, const char* name, int width, int which) {
    const Item& d = args[0];
    if (!d.isDateTime()) return argError(subCode, name, args);
    int part[3];
    dt::civil(d.julian(), part[0], part[1], part[2]);
    return Item::integer(part[which], width);
}

Item timePart(Args args, const char* name, int which) {
    const Item& t = args[0];
    if (!t.isDateTime()) return argError(kTimestampArgError, name, args);
    int part[4];
    dt::splitTime(t.millis(), part[0], part[1], part[2], part[3]);
    return Item::integer(part[which], 3);
}

// An optional format argument: its text when given as a string, else the SET.
std::string_view formatArg(Args args, size_t i, const std::string& set) {
    return args[i].isString() ? args[i].str() : std::string_view(set);
}

int intArg(Args args, size_t i) { return int(args.integer(i, 0)); }

}  // namespace

TS_FUNCTION(DATE) { return Item::date(today()); }

TS_FUNCTION(TIME) {
    int32_t jd, ms;
    dt::now(jd, ms);
    return Item::string(dt::formatTime(ms, "hh:mm:ss"));
}

TS_FUNCTION(SECONDS) {
    int32_t jd, ms;
    dt::now(jd, ms);
    return num::dblLen(ms / 1000.0, 0, 2);
}

TS_FUNCTION(HB_MILLISECONDS) {
    int32_t jd, ms;
    dt::now(jd, ms);
    return num::newInt(int64_t(jd) * 86400000 + ms);
}

TS_FUNCTION(YEAR) { return datePart(args, 1112, "YEAR", 5, 0); }
TS_FUNCTION(MONTH) { return datePart(args, 1113, "MONTH", 3, 1); }
TS_FUNCTION(DAY) { return datePart(args, 1114, "DAY", 3, 2); }

TS_FUNCTION(DOW) {
    if (!args[0].isDateTime()) return argError(1115, "DOW", args);
    return Item::integer(dt::dow(args[0].julian()), 3);
}

TS_FUNCTION(CMONTH) {
    if (!args[0].isDateTime()) return argError(1116, "CMONTH", args);
    int y, m, d;
    dt::civil(args[0].julian(), y, m, d);
    return Item::string(dt::monthName(m));
}

TS_FUNCTION(CDOW) {
    if (!args[0].isDateTime()) return argError(1117, "CDOW", args);
    return Item::string(dt::dayName(dt::dow(args[0].julian())));
}

TS_FUNCTION(HB_CDAY) {
    if (!args[0].isNumeric()) return argError(kTimestampArgError, "HB_CDAY", args);
    return Item::string(dt::dayName(int(args[0].asInt())));
}

TS_FUNCTION(DTOS) {
    if (!args[0].isDateTime()) return argError(1120, "DTOS", args);
    return Item::string(dt::dtos(args[0].julian()));
}

// A non-text argument is the empty date, not an error.
TS_FUNCTION(STOD) { return Item::date(dt::stod(args.text(0))); }

TS_FUNCTION(DTOC) {
    if (!args[0].isDateTime()) return argError(1118, "DTOC", args);
    return Item::string(dt::dtoc(args[0].julian()));
}

TS_FUNCTION(CTOD) {
    if (!args[0].isString()) return argError(1119, "CTOD", args);
    return Item::date(dt::ctod(args[0].str()));
}

TS_FUNCTION(HB_DTOC) {
    if (!args[0].isDateTime()) return argError(1118, "HB_DTOC", args);
    return Item::string(dt::formatDate(args[0].julian(), formatArg(args, 1, settings().dateFormat)));
}

TS_FUNCTION(HB_CTOD) {
    if (!args[0].isString()) return argError(1119, "HB_CTOD", args);
    return Item::date(dt::unformatDate(args[0].str(), formatArg(args, 1, settings().dateFormat), settings().epoch));
}

// hb_Date([y, m, d]): today without arguments, the empty date for a bad one.
TS_FUNCTION(HB_DATE) {
    if (args.empty()) return Item::date(today());
    if (!args[0].isNumeric() || !args[1].isNumeric() || !args[2].isNumeric()) return Item::date(0);
    return Item::date(dt::julian(intArg(args, 0), intArg(args, 1), intArg(args, 2)));
}

// hb_DateTime([y, m, d, h, mi, s, ms]): now without arguments. A bad date
// or time part leaves that part empty; fractions of the seconds are dropped.
TS_FUNCTION(HB_DATETIME) {
    if (args.empty()) return timestampNow();
    int32_t jd = dt::julian(intArg(args, 0), intArg(args, 1), intArg(args, 2));
    int32_t ms = dt::timeOfDay(intArg(args, 3), intArg(args, 4), intArg(args, 5), intArg(args, 6));
    return Item::timestamp(jd, ms < 0 ? 0 : ms);
}

TS_FUNCTION(HB_STOT) {
    int32_t jd, ms;
    dt::stot(args.text(0), jd, ms);
    return Item::timestamp(jd, ms);
}

TS_FUNCTION(HB_TTOS) {
    if (!args[0].isDateTime()) return argError(kTimestampArgError, "HB_TTOS", args);
    return Item::string(dt::ttos(args[0].julian(), args[0].millis()));
}

TS_FUNCTION(HB_TTOC) {
    if (!args[0].isDateTime()) return argError(kTimestampArgError, "HB_TTOC", args);
    const Settings& s = settings();
    return Item::string(dt::formatTimestamp(args[0].julian(), args[0].millis(), formatArg(args, 1, s.dateFormat),
                                            formatArg(args, 2, s.timeFormat)));
}

TS_FUNCTION(HB_CTOT) {
    if (!args[0].isString()) return argError(kTimestampArgError, "HB_CTOT", args);
    const Settings& s = settings();
    int32_t jd, ms;
    dt::unformatTimestamp(args[0].str(), formatArg(args, 1, s.dateFormat), formatArg(args, 2, s.timeFormat), s.epoch,
                          jd, ms);
    return Item::timestamp(jd, ms);
}

// hb_TToD(t, [@nSeconds | @cTime], [cTimeFormat]): the date part; the time
// goes to the second argument, as text when a format is given.
TS_FUNCTION(HB_TTOD) {
    if (!args[0].isDateTime()) return argError(kTimestampArgError, "HB_TTOD", args);
    int32_t ms = args[0].millis();
    if (args.isRef(1)) {
        if (args[2].isString()) args.setRef(1, Item::string(dt::formatTime(ms, args[2].str())));
        else args.setRef(1, num::dblLen(ms / 1000.0, 0, 3));
    }
    return Item::date(args[0].julian());
}

// hb_DToT(d, [cTime | nSeconds]).
TS_FUNCTION(HB_DTOT) {
    if (!args[0].isDateTime()) return argError(kTimestampArgError, "HB_DTOT", args);
    int32_t ms = 0;
    if (args[1].isString()) {
        ms = dt::unformatTime(args[1].str(), settings().timeFormat);
        if (ms < 0) ms = 0;
    } else if (args[1].isNumeric()) {
        double s = args[1].asDouble();
        if (s >= 0 && s < 86400) ms = int32_t(std::lround(s * 1000));
        if (ms >= dt::kMillisPerDay) ms = dt::kMillisPerDay - 1;
    }
    return Item::timestamp(args[0].julian(), ms);
}

TS_FUNCTION(HB_HOUR) { return timePart(args, "HB_HOUR", 0); }
TS_FUNCTION(HB_MINUTE) { return timePart(args, "HB_MINUTE", 1); }

TS_FUNCTION(HB_SEC) {
    const Item& t = args[0];
    if (!t.isDateTime()) return argError(kTimestampArgError, "HB_SEC", args);
    return num::dblLen((t.millis() % 60000) / 1000.0, 3, 3);
}

// Seconds since day 0 of the Julian calendar.
TS_FUNCTION(HB_TTOSEC) {
    const Item& t = args[0];
    if (!t.isDateTime()) return argError(kTimestampArgError, "HB_TTOSEC", args);
    return num::dbl(double(t.julian()) * 86400.0 + t.millis() / 1000.0);
}

TS_FUNCTION(HB_SECTOT) {
    if (!args[0].isNumeric()) return argError(kTimestampArgError, "HB_SECTOT", args);
    double ms = std::round(args[0].asDouble() * 1000.0);
    double day = std::floor(ms / dt::kMillisPerDay);
    if (!(std::fabs(day) < 2147483647.0)) return argError(kTimestampArgError, "HB_SECTOT", args);
    return Item::timestamp(int32_t(day), int32_t(ms - day * dt::kMillisPerDay));
}

// Days as a number with the time as the fraction.
TS_FUNCTION(HB_TTON) {
    const Item& t = args[0];
    if (!t.isDateTime()) return argError(kTimestampArgError, "HB_TTON", args);
    return num::dbl(t.julian() + double(t.millis()) / dt::kMillisPerDay);
}

TS_FUNCTION(HB_NTOT) {
    if (!args[0].isNumeric()) return argError(kTimestampArgError, "HB_NTOT", args);
    double v = args[0].asDouble();
    double day = std::floor(v);
    if (!(std::fabs(day) < 2147483647.0)) return argError(kTimestampArgError, "HB_NTOT", args);
    double ms = std::round((v - day) * dt::kMillisPerDay);
    if (ms >= dt::kMillisPerDay) ms = dt::kMillisPerDay - 1;
    return Item::timestamp(int32_t(day), int32_t(ms));
}

TS_FUNCTION(HB_TSTOSTR) {
    const Item& t = args[0];
    if (!t.isDateTime()) return argError(kTimestampArgError, "HB_TSTOSTR", args);
    return Item::string(dt::tsToStr(t.julian(), t.millis(), args.logical(1, false)));
}

// hb_StrToTS(cText): the ISO texts of timestamp literals; a valid date with
// a time that is not gives that date at midnight, anything else the empty
// timestamp.
TS_FUNCTION(HB_STRTOTS) {
    int32_t jd = 0, ms = 0;
    if (!dt::parseTimestamp(args.text(0), jd, ms)) ms = 0;
    return Item::timestamp(jd, ms);
}

}  // namespace ts
