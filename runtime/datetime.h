// Dates and timestamps: Julian day numbers (0 is the empty date), milliseconds
// of the day, and their texts under SET DATEFORMAT, SET EPOCH and SET TIMEFORMAT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts::dt {

constexpr int32_t kMillisPerDay = 86400000;

int32_t julian(int year, int month, int day) noexcept;  // 0 when invalid (years 0 to 9999)
// Day numbers before year 0 (and the empty date) give 0/0/0.
void civil(int32_t julian, int& year, int& month, int& day) noexcept;
int dow(int32_t julian) noexcept;                       // 1 is Sunday; 0 for the empty date
const char* monthName(int month) noexcept;              // "" outside 1..12
const char* dayName(int dow) noexcept;                  // "" outside 1..7

std::string dtos(int32_t julian);                       // "YYYYMMDD", 8 blanks when empty
int32_t stod(std::string_view text) noexcept;           // 0 when invalid
std::string dtoc(int32_t julian);                       // SET DATEFORMAT
int32_t ctod(std::string_view text) noexcept;           // SET DATEFORMAT and EPOCH
std::string ttos(int32_t julian, int32_t millis);       // "YYYYMMDDHHMMSSfff"

// A date in a format of d/m/y runs and separators; at most 10 characters of
// the format count, as the language has it.
std::string formatDate(int32_t julian, std::string_view format);
// The same for the eight characters YYYYMMDD, taken as they are (no check
// that they spell a date).
std::string formatDateDigits(std::string_view digits, std::string_view format);
// Reads the fields of text in the order the format gives them; any non-digit
// ends a field. Two-digit years follow epoch. *used receives how many bytes
// the date took, so a time may follow.
int32_t unformatDate(std::string_view text, std::string_view format, int epoch, size_t* used = nullptr) noexcept;

// Milliseconds of the day, or -1 when a part is out of range.
int32_t timeOfDay(int hour, int minute, int second, int millis) noexcept;
void splitTime(int32_t millis, int& hour, int& minute, int& second, int& ms) noexcept;
// A time in a format of h, m, s, f (fraction digits) and pp (AM/PM) runs.
std::string formatTime(int32_t millis, std::string_view format);
// Reads hours, minutes, seconds and fraction in the format's order; -1 when
// the time is out of range. "PM" counts only when the format has "pp".
int32_t unformatTime(std::string_view text, std::string_view format) noexcept;

// The date, a blank, and the time; an empty format leaves its part out.
std::string formatTimestamp(int32_t julian, int32_t millis, std::string_view dateFormat, std::string_view timeFormat);
void unformatTimestamp(std::string_view text, std::string_view dateFormat, std::string_view timeFormat, int epoch,
                       int32_t& julian, int32_t& millis) noexcept;

// "YYYYMMDD[HHMMSS[fff]]" as hb_SToT reads it; a bad time gives midnight.
void stot(std::string_view text, int32_t& julian, int32_t& millis) noexcept;
// The ISO text of timestamp literals: "YYYY-MM-DD[( |T)hh:mm[:ss[.fff]]]"
// or a time alone; up to nine places of a second, AM or PM, Z
// or an offset from UTC after the time. False when the text is not a valid
// timestamp; julian then still holds the date when that part was valid.
bool parseTimestamp(std::string_view text, int32_t& julian, int32_t& millis) noexcept;
// "YYYY-MM-DD hh:mm:ss.fff"; the short form drops a zero time, zero seconds
// and zero milliseconds, and the date of a time alone.
std::string tsToStr(int32_t julian, int32_t millis, bool shortForm);

// The local date and time now.
void now(int32_t& julian, int32_t& millis) noexcept;

}  // namespace ts::dt
