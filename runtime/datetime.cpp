#include "runtime/datetime.h"

#include <cctype>
#include <ctime>

#include "runtime/set.h"

namespace ts::dt {

namespace {

// Day number of 0000-01-01: anything before it has no calendar date.
constexpr int32_t kFirstDay = 1721060;

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }
char upperAscii(char c) noexcept { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int daysIn(int year, int month) noexcept {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void putDigits(std::string& out, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        int p = 1;
        for (int k = 0; k < i; ++k) p *= 10;
        out += char('0' + (value / p) % 10);
    }
}

// Positions (1-based, 0 when absent) of up to four field letters, in the
// order their first occurrence has in the format.
struct FieldOrder {
    int pos[4] = {0, 0, 0, 0};
    int count = 0;

    FieldOrder(std::string_view format, const char (&letters)[5]) {
        for (char c : format) {
            char u = upperAscii(c);
            for (int f = 0; f < 4; ++f) {
                if (letters[f] == u && pos[f] == 0) pos[f] = ++count;
            }
        }
    }
};

// Reads digit runs of text into the fields of order; a non-digit after digits
// moves to the next field, leading non-digits are skipped. Returns the bytes
// taken: up to the separator after the last field.
size_t readFields(std::string_view text, const FieldOrder& order, long long (&value)[4], int (&digits)[4]) noexcept {
    int field = 1;
    bool afterDigit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isDigit(c)) {
            for (int f = 0; f < 4; ++f) {
                if (order.pos[f] == field && value[f] < 100000000) {
                    value[f] = value[f] * 10 + (c - '0');
                    ++digits[f];
                }
            }
            afterDigit = true;
        } else if (afterDigit) {
            afterDigit = false;
            if (++field > order.count) return i;
        }
    }
    return text.size();
}

// Length of the run of the same letter (any case) starting at i.
size_t runLength(std::string_view s, size_t i) noexcept {
    char u = upperAscii(s[i]);
    size_t n = 1;
    while (i + n < s.size() && upperAscii(s[i + n]) == u) ++n;
    return n;
}

}  // namespace

int32_t julian(int year, int month, int day) noexcept {
    if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return 0;
    long long factor = month < 3 ? -1 : 0;
    return int32_t((factor + 4800 + year) * 1461 / 4 + (month - 2 - factor * 12) * 367 / 12 -
                   (factor + 4900 + year) / 100 * 3 / 4 + day - 32075);
}

void civil(int32_t julian, int& year, int& month, int& day) noexcept {
    if (julian < kFirstDay) {
        year = month = day = 0;
        return;
    }
    long long l = julian + 68569LL;
    long long n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    long long i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    long long j = 80 * l / 2447;
    day = int(l - 2447 * j / 80);
    l = j / 11;
    month = int(j + 2 - 12 * l);
    year = int(100 * (n - 49) + i + l);
}

int dow(int32_t julian) noexcept { return julian >= kFirstDay ? int((julian + 1) % 7) + 1 : 0; }

const char* monthName(int month) noexcept { return month >= 1 && month <= 12 ? kMonths[month - 1] : ""; }
const char* dayName(int dow) noexcept { return dow >= 1 && dow <= 7 ? kDays[dow - 1] : ""; }

std::string dtos(int32_t julian) {
    if (julian <= 0) return std::string(8, ' ');
    int y, m, d;
    civil(julian, y, m, d);
    std::string s;
    putDigits(s, y, 4);
    putDigits(s, m, 2);
    putDigits(s, d, 2);
    return s;
}

int32_t stod(std::string_view text) noexcept {
    if (text.size() < 8) return 0;
    for (size_t i = 0; i < 8; ++i)
        if (!isDigit(text[i])) return 0;
    auto num = [&](size_t from, size_t n) {
        int v = 0;
        for (size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    return julian(num(0, 4), num(4, 2), num(6, 2));
}

std::string dtoc(int32_t julian) { return formatDate(julian, settings().dateFormat); }

int32_t ctod(std::string_view text) noexcept {
    const Settings& s = settings();
    return unformatDate(text, s.dateFormat, s.epoch);
}

std::string ttos(int32_t julian, int32_t millis) {
    int y, m, d, hh, mi, ss, ms;
    civil(julian, y, m, d);
    splitTime(millis, hh, mi, ss, ms);
    std::string s;
    putDigits(s, y, 4);
    putDigits(s, m, 2);
    putDigits(s, d, 2);
    putDigits(s, hh, 2);
    putDigits(s, mi, 2);
    putDigits(s, ss, 2);
    putDigits(s, ms, 3);
    return s;
}

std::string formatDate(int32_t julian, std::string_view format) {
    // The digits come from the DTOS text, so an empty date prints blanks in
    // the same layout.
    return formatDateDigits(dtos(julian), format);
}

std::string formatDateDigits(std::string_view digits, std::string_view format) {
    format = format.substr(0, 10);
    std::string out;
    bool usedD = false, usedM = false, usedY = false;
    for (size_t i = 0; i < format.size();) {
        size_t n = runLength(format, i);
        char u = upperAscii(format[i]);
        i += n;
        size_t shown = 0;
        if (u == 'D' && !usedD) {
            out.append(n == 1 ? digits.substr(7, 1) : digits.substr(6, 2));
            shown = n == 1 ? 1 : 2;
            usedD = true;
        } else if (u == 'M' && !usedM) {
            out.append(n == 1 ? digits.substr(5, 1) : digits.substr(4, 2));
            shown = n == 1 ? 1 : 2;
            usedM = true;
        } else if (u == 'Y' && !usedY) {
            shown = n < 4 ? n : 4;
            out.append(digits.substr(4 - shown, shown));
            usedY = true;
        }
        out.append(n - shown, u);
    }
    return out;
}

int32_t unformatDate(std::string_view text, std::string_view format, int epoch, size_t* used) noexcept {
    static const char letters[5] = {'D', 'M', 'Y', '\0', '\0'};
    FieldOrder order(format, letters);
    long long value[4] = {0, 0, 0, 0};
    int digits[4] = {0, 0, 0, 0};
    size_t n = readFields(text, order, value, digits);
    if (used) *used = n;
    long long year = value[2];
    if (year < 100) {
        int century = epoch / 100, base = epoch % 100;
        year += year >= base ? century * 100LL : century * 100LL + 100;
    }
    if (value[0] > 31 || value[1] > 12 || year > 9999) return 0;
    return julian(int(year), int(value[1]), int(value[0]));
}

int32_t timeOfDay(int hour, int minute, int second, int millis) noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millis < 0 || millis > 999)
        return -1;
    return ((hour * 60 + minute) * 60 + second) * 1000 + millis;
}

void splitTime(int32_t millis, int& hour, int& minute, int& second, int& ms) noexcept {
    if (millis < 0) millis = 0;
    ms = millis % 1000;
    millis /= 1000;
    second = millis % 60;
    millis /= 60;
    minute = millis % 60;
    hour = millis / 60;
}

std::string formatTime(int32_t millis, std::string_view format) {
    int hh, mi, ss, ms;
    splitTime(millis, hh, mi, ss, ms);
    bool twelve = false;
    for (char c : format) twelve = twelve || upperAscii(c) == 'P';
    int shownHour = twelve ? (hh % 12 == 0 ? 12 : hh % 12) : hh;
    std::string out;
    for (size_t i = 0; i < format.size();) {
        size_t n = runLength(format, i);
        char u = upperAscii(format[i]);
        i += n;
        auto number = [&](int v) {
            if (n == 1 && v < 10) putDigits(out, v, 1);
            else putDigits(out, v, 2);
        };
        switch (u) {
            case 'H': number(shownHour); break;
            case 'M': number(mi); break;
            case 'S': number(ss); break;
            case 'F': {
                std::string frac;
                putDigits(frac, ms, 3);
                out.append(frac.substr(0, n < 3 ? n : 3));
                if (n > 3) out.append(n - 3, '0');
                break;
            }
            case 'P':
                out.append(hh < 12 ? "AM" : "PM", n == 1 ? 1 : 2);
                break;
            default:
                out.append(n, format[i - n]);
        }
    }
    return out;
}

int32_t unformatTime(std::string_view text, std::string_view format) noexcept {
    static const char letters[5] = {'H', 'M', 'S', 'F', '\0'};
    FieldOrder order(format, letters);
    long long value[4] = {0, 0, 0, 0};
    int digits[4] = {0, 0, 0, 0};
    size_t end = readFields(text, order, value, digits);
    long long fraction = value[3];
    for (int d = digits[3]; d < 3; ++d) fraction *= 10;
    for (int d = digits[3]; d > 3; --d) fraction /= 10;
    long long hour = value[0];
    bool twelve = false;
    for (char c : format) twelve = twelve || upperAscii(c) == 'P';
    if (twelve) {
        for (size_t i = end; i < text.size(); ++i) {
            char u = upperAscii(text[i]);
            if ((u == 'P' || u == 'A') && i + 1 < text.size() && upperAscii(text[i + 1]) == 'M') {
                if (u == 'P' && hour < 12) hour += 12;
                if (u == 'A' && hour == 12) hour = 0;
                break;
            }
        }
    }
    if (hour > 23 || value[1] > 59 || value[2] > 59) return -1;
    return timeOfDay(int(hour), int(value[1]), int(value[2]), int(fraction));
}

std::string formatTimestamp(int32_t julian, int32_t millis, std::string_view dateFormat,
                            std::string_view timeFormat) {
    std::string out = dateFormat.empty() ? std::string() : formatDate(julian, dateFormat);
    if (!timeFormat.empty()) {
        if (!out.empty()) out += ' ';
        out += formatTime(millis, timeFormat);
    }
    return out;
}

void unformatTimestamp(std::string_view text, std::string_view dateFormat, std::string_view timeFormat, int epoch,
                       int32_t& julian, int32_t& millis) noexcept {
    size_t used = 0;
    julian = dateFormat.empty() ? 0 : unformatDate(text, dateFormat, epoch, &used);
    int32_t t = timeFormat.empty() ? 0 : unformatTime(text.substr(used), timeFormat);
    millis = t < 0 ? 0 : t;
}

void stot(std::string_view text, int32_t& julian, int32_t& millis) noexcept {
    julian = stod(text);
    millis = 0;
    if (text.size() <= 8) return;
    int part[4] = {0, 0, 0, 0};
    size_t i = 8;
    for (int p = 0; p < 4; ++p) {
        int width = p == 3 ? 3 : 2;
        int got = 0;
        while (got < width && i < text.size() && isDigit(text[i])) {
            part[p] = part[p] * 10 + (text[i++] - '0');
            ++got;
        }
        if (p == 3)
            for (; got < 3 && got > 0; ++got) part[p] *= 10;
        if (i >= text.size() || !isDigit(text[i])) break;
    }
    int32_t t = timeOfDay(part[0], part[1], part[2], part[3]);
    millis = t < 0 ? 0 : t;
}

bool parseTimestamp(std::string_view text, int32_t& julian, int32_t& millis) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    size_t i = 0;
    auto number = [&](size_t minDigits, size_t maxDigits, int& out) {
        size_t start = i;
        out = 0;
        while (i < text.size() && i - start < maxDigits && isDigit(text[i])) out = out * 10 + (text[i++] - '0');
        return i - start >= minDigits;
    };
    julian = 0;
    millis = 0;
    // A date first (YYYY-MM-DD, or with '/' or '.'), unless the text is a
    // time alone ("10:20").
    size_t digitsAhead = 0;
    while (digitsAhead < text.size() && isDigit(text[digitsAhead])) ++digitsAhead;
    if (digitsAhead >= 4) {
        int y, m, d;
        if (!number(4, 4, y) || i >= text.size()) return false;
        char sep = text[i];
        if (sep != '-' && sep != '/' && sep != '.') return false;
        ++i;
        if (!number(2, 2, m) || i >= text.size() || text[i] != sep) return false;
        ++i;
        if (!number(2, 2, d)) return false;
        if (y == 0 && m == 0 && d == 0) julian = 0;
        else if ((julian = dt::julian(y, m, d)) == 0) return false;
        if (i == text.size()) return true;
        if (text[i] == 'T' || text[i] == 't') ++i;
        else if (text[i] == ' ') {
            while (i < text.size() && text[i] == ' ') ++i;
        } else {
            return false;
        }
    }
    int hh = 0, mi = 0, ss = 0, frac = 0;
    if (!number(1, 2, hh)) return false;
    // An hour alone needs AM or PM after it.
    bool hourOnly = i >= text.size() || text[i] != ':';
    if (!hourOnly) {
        ++i;
        if (!number(1, 2, mi)) return false;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!number(1, 2, ss)) return false;
            if (i < text.size() && text[i] == '.') {
                // Up to nine places, of which the milliseconds are kept.
                ++i;
                size_t start = i;
                if (!number(1, 3, frac)) return false;
                for (size_t n = i - start; n < 3; ++n) frac *= 10;
                while (i < text.size() && isDigit(text[i]) && i - start < 9) ++i;
            }
        }
    }
    // Then AM or PM (blanks before it or none), Z right after the time, or
    // an offset from UTC (+hh, +hhmm, +h:mm, blanks before it or none) that
    // makes the time UTC.
    size_t timeEnd = i;
    while (i < text.size() && text[i] == ' ') ++i;
    auto letter = [&](size_t at) { return at < text.size() ? char(text[at] | 0x20) : '\0'; };
    char meridian = 0;
    int offset = 0;
    if ((letter(i) == 'a' || letter(i) == 'p') && letter(i + 1) == 'm') {
        meridian = letter(i);
        i += 2;
    } else if (hourOnly) {
        return false;
    } else if (i == timeEnd && letter(i) == 'z') {
        ++i;
    } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        int sign = text[i++] == '-' ? -1 : 1, oh = 0, om = 0;
        size_t start = i;
        if (!number(1, 2, oh)) return false;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!number(2, 2, om)) return false;
        } else if (i < text.size() && (i - start != 2 || !number(2, 2, om))) {
            return false;
        }
        if (om > 59 || oh * 60 + om > 12 * 60) return false;
        offset = sign * (oh * 60 + om) * 60000;
    }
    if (i != text.size()) return false;
    if (meridian == 'a') {
        if (hh == 0) return false;
        if (hh == 12) hh = 0;
    } else if (meridian == 'p') {
        if (hh == 0 || hh > 12) return false;
        if (hh < 12) hh += 12;
    }
    int32_t t = timeOfDay(hh, mi, ss, frac);
    if (t < 0) return false;
    t -= offset;
    if (t < 0) {
        if (julian == 0) return false;  // a time alone cannot go back a day
        --julian;
        t += kMillisPerDay;
    } else if (t >= kMillisPerDay) {
        if (julian != 0) ++julian;
        t -= kMillisPerDay;
    }
    millis = t;
    return true;
}

std::string tsToStr(int32_t julian, int32_t millis, bool shortForm) {
    int y, m, d, hh, mi, ss, ms;
    civil(julian, y, m, d);
    splitTime(millis, hh, mi, ss, ms);
    std::string date;
    putDigits(date, y, 4);
    date += '-';
    putDigits(date, m, 2);
    date += '-';
    putDigits(date, d, 2);
    std::string time;
    putDigits(time, hh, 2);
    time += ':';
    putDigits(time, mi, 2);
    if (!shortForm || ss != 0 || ms != 0) {
        time += ':';
        putDigits(time, ss, 2);
    }
    if (!shortForm || ms != 0) {
        time += '.';
        putDigits(time, ms, 3);
    }
    if (!shortForm) return date + ' ' + time;
    if (julian == 0) return time;
    if (millis == 0) return date;
    return date + ' ' + time;
}

void now(int32_t& julian, int32_t& millis) noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    julian = dt::julian(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    millis = ((tm.tm_hour * 60 + tm.tm_min) * 60 + (tm.tm_sec > 59 ? 59 : tm.tm_sec)) * 1000 +
             int32_t(ts.tv_nsec / 1000000);
}

}  // namespace ts::dt
