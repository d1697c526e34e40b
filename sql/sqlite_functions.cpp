// The collations and SQL functions every SQLite connection of the library
// gets: date functions over the library's date storage (day numbers counted
// from 1899-12-30), padding and concatenation, code-page conversion, and
// orderings by the runtime's code pages.
//
// None of them raises an SQL error on input it cannot read: it answers with a
// neutral value (0, the empty date's day number, the empty text or NULL).
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/set.h"
#include "sql/sqlite_native.h"

namespace ts {

namespace {

// --- collations ---------------------------------------------------------------------

std::string_view view(const void* p, int n) { return {static_cast<const char*>(p), size_t(n)}; }

// Orders by raw bytes over the shared length, and on a tie the shorter text sorts first: "ab"
// against "abc" gives -1.
int byteCompare(std::string_view a, std::string_view b) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Folds only a to z; bytes of 128 and above pass unchanged, so accented letters compare by their
// raw byte.
int asciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Returns the difference of the first pair of folded bytes that differ, so only its sign is
// meaningful: "abc" against "ABD" gives 'C' - 'D' = -1. When all shared bytes match, the shorter
// text sorts first.
int ansiNoCase(void*, int na, const void* a, int nb, const void* b) {
    std::string_view x = view(a, na), y = view(b, nb);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        int d = asciiUpper(static_cast<unsigned char>(x[i])) - asciiUpper(static_cast<unsigned char>(y[i]));
        if (d != 0) return d;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
}

// Plain byte order, case included.
int ansiCase(void*, int na, const void* a, int nb, const void* b) { return byteCompare(view(a, na), view(b, nb)); }

// The lookup runs once and the static keeps its result, null included. While the page is missing,
// both UTF8 collations fall back to byte order.
const cdp::CodePage* utf8Page() {
    static const cdp::CodePage* page = cdp::find("UTF8EX");
    return page;
}

// Not exact, as the language compares under SET EXACT OFF.
int utf8Case(void*, int na, const void* a, int nb, const void* b) {
    const cdp::CodePage* page = utf8Page();
    if (!page) return byteCompare(view(a, na), view(b, nb));
    return cdp::compare(view(a, na), view(b, nb), *page, false);
}

int utf8NoCase(void*, int na, const void* a, int nb, const void* b) {
    const cdp::CodePage* page = utf8Page();
    if (!page) return byteCompare(view(a, na), view(b, nb));
    return cdp::compareNoCase(view(a, na), view(b, nb), *page, false);
}

// --- argument readers -------------------------------------------------------------------

std::string_view textOf(sqlite3_value* v) {
    // A number is read in its text form and NULL gives an empty view. The length is taken after
    // the text is fetched, so it counts the bytes of that text.
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? std::string_view(p, size_t(sqlite3_value_bytes(v))) : std::string_view();
}

// Up to the first NUL, as the C comparison reads it; "" for an empty blob.
const char* cText(sqlite3_value* v) {
    // NULL gives "" rather than a null pointer, so strcmp can take the result directly.
    const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return p ? p : "";
}

bool isNumber(sqlite3_value* v) {
    int t = sqlite3_value_type(v);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

bool isText(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_TEXT; }

// YYYY-MM-DD: a dash at positions 5 and 8.
bool isoDashed(std::string_view s) { return s.size() >= 10 && s[4] == '-' && s[7] == '-'; }

// Takes bytes 0-3, 5-6 and 8-9 unchecked, so YYYY-MM-DD becomes YYYYMMDD. The caller must ensure
// at least ten bytes.
std::string isoDigits(std::string_view s) {
    std::string d;
    d.append(s.substr(0, 4)).append(s.substr(5, 2)).append(s.substr(8, 2));
    return d;
}

// The argument is read as a double in the library's day count and converted to a julian day.
int32_t julianOf(sqlite3_value* v) { return julianOfDayNumber(sqlite3_value_double(v)); }

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the local string may go out of scope
// afterwards.
void resultText(sqlite3_context* ctx, const std::string& s) {
    sqlite3_result_text(ctx, s.data(), int(s.size()), SQLITE_TRANSIENT);
}

// --- dates ------------------------------------------------------------------------------------

void localTimestamp(sqlite3_context* ctx, int, sqlite3_value**) {
    // The result is "YYYY-MM-DD HH:MM:SS.mmm", 23 bytes, which fits the 32-byte buffer.
    int32_t julian = 0, millis = 0;
    dt::now(julian, millis);
    int y = 0, m = 0, d = 0, hh = 0, mi = 0, ss = 0, ms = 0;
    dt::civil(julian, y, m, d);
    dt::splitTime(millis, hh, mi, ss, ms);
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, hh, mi, ss, ms);
    sqlite3_result_text(ctx, buf, n, SQLITE_TRANSIENT);
}

void dtoc(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // Starts from the digits of julian day 0. These stand when there is no argument or the
    // argument is neither a number nor dashed ISO text.
    std::string digits = dt::dtos(0);
    if (argc >= 1 && isNumber(argv[0])) {
        digits = dt::dtos(julianOf(argv[0]));
    } else if (argc >= 1 && isText(argv[0]) && isoDashed(textOf(argv[0]))) {
        digits = isoDigits(textOf(argv[0]));  // as written, not checked
    }
    // Whatever the source, the eight digits are written out in the SET DATEFORMAT order.
    resultText(ctx, dt::formatDateDigits(digits, settings().dateFormat));
}

// Both separators must match: two dashes or two slashes, never one of each.
bool dateSeparators(std::string_view s, size_t first, size_t second) {
    return (s[first] == '-' && s[second] == '-') || (s[first] == '/' && s[second] == '/');
}

// The day number a date text spells: ISO order, or day and month in the
// order SET DATEFORMAT gives them with a two- or four-digit year.
void ctod(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The neutral answer is julian 0 expressed in SQLite's day count. It is returned for non-text
    // or unreadable input.
    int64_t day = -kSqliteDayOffset;
    if (isText(argv[0])) {
        std::string_view s = textOf(argv[0]);
        std::string ymd;
        // ISO order, with dashes or slashes at indexes 4 and 7.
        if (s.size() >= 10 && dateSeparators(s, 4, 7)) {
            ymd = isoDigits(s);
        } else if (s.size() >= 8 && dateSeparators(s, 2, 5)) {
            // An eight-byte text such as dd/mm/yy takes the two-digit path. In dd/mm/yyyy index 8
            // holds a digit, so it takes the four-digit path.
            bool fourDigits = (s.size() > 8 && s[8] != ' ') || s[1] == ' ';
            std::string year;
            if (!fourDigits) {
                char century[8];
                // The century comes from the epoch and the two digits are appended as typed. With
                // epoch 1950, "49" becomes 1949.
                std::snprintf(century, sizeof century, "%02d", settings().epoch / 100 % 100);
                year = century + std::string(s.substr(6, 2));
            } else if (s.size() >= 10) {
                year = std::string(s.substr(6, 4));
            }
            // Day comes first only when the format starts with D. Any other format, an empty one
            // included, reads month first.
            char first = settings().dateFormat.empty() ? ' ' : settings().dateFormat[0];
            bool dayFirst = first == 'D' || first == 'd';
            std::string_view dd = dayFirst ? s.substr(0, 2) : s.substr(3, 2);
            std::string_view mm = dayFirst ? s.substr(3, 2) : s.substr(0, 2);
            if (!year.empty()) ymd = year + std::string(mm) + std::string(dd);
        }
        // stod turns the YYYYMMDD digits into a julian day, and the offset moves it into SQLite's
        // count.
        if (!ymd.empty()) day = int64_t(dt::stod(ymd)) - kSqliteDayOffset;
    }
    sqlite3_result_int64(ctx, day);
}

enum class Part { Year, Month, Day, Quarter };

// When spaceIsZero is set a blank reads as 0. Otherwise any byte, a blank included, gives its code
// minus '0', since nothing checks for digits.
int digitAt(std::string_view s, size_t i, bool spaceIsZero) { return spaceIsZero && s[i] == ' ' ? 0 : s[i] - '0'; }

// A text must be exactly ten bytes and is read at fixed positions; its separators are not checked.
// Anything else answers 0.
int datePart(sqlite3_value* v, Part part) {
    int y = 0, m = 0, d = 0;
    if (isNumber(v)) {
        dt::civil(julianOf(v), y, m, d);
    } else if (isText(v) && textOf(v).size() == 10) {
        std::string_view s = textOf(v);
        bool spaces = part != Part::Quarter;
        y = ((digitAt(s, 0, spaces) * 10 + digitAt(s, 1, spaces)) * 10 + digitAt(s, 2, spaces)) * 10 +
            digitAt(s, 3, spaces);
        m = digitAt(s, 5, spaces) * 10 + digitAt(s, 6, spaces);
        d = digitAt(s, 8, spaces) * 10 + digitAt(s, 9, spaces);
    } else {
        return 0;
    }
    switch (part) {
        case Part::Year: return y;
        case Part::Month: return m;
        case Part::Day: return d;
        // Months 1-3 give 1, 4-6 give 2 and 12 gives (12 + 2) / 3 = 4.
        case Part::Quarter: return (m + 2) / 3;
    }
    return 0;
}

// Each part becomes its own function pointer, so every entry in the table below gets its own
// function.
template <Part P>
void datePartFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int(ctx, datePart(argv[0], P));
}

// Returns 0 for anything it cannot read; the digits of an ISO text are not checked.
int32_t julianForDiff(sqlite3_value* v) {
    if (isNumber(v)) return julianOf(v);
    if (!isText(v) || !isoDashed(textOf(v))) return 0;
    std::string_view s = textOf(v);
    auto num = [&](size_t from, size_t n) {
        int r = 0;
        for (size_t i = from; i < from + n; ++i) r = r * 10 + (s[i] - '0');
        return r;
    };
    return dt::julian(num(0, 4), num(5, 2), num(8, 2));
}

void datediff(sqlite3_context* ctx, int, sqlite3_value** argv) {
    int32_t a = julianForDiff(argv[0]), b = julianForDiff(argv[1]);
    // The answer is 0 when either side reads as 0. Otherwise it is the first date minus the
    // second, so a later first date gives a positive count.
    sqlite3_result_int64(ctx, a == 0 || b == 0 ? 0 : int64_t(a) - b);
}

// --- texts -------------------------------------------------------------------------------------

void concat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // NULL arguments are skipped rather than turning the whole result NULL, and numbers are
    // appended in their text form.
    std::string out;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) out.append(textOf(argv[i]));
    resultText(ctx, out);
}

// Pads or cuts to exactly n bytes. Fewer than two arguments give NULL, a
// negative length the empty text, and an empty or NULL pad pads with blanks.
template <bool Left>
void pad(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc < 2) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string_view text = textOf(argv[0]);
    // A negative length is read as 0, which gives the empty text.
    int64_t n = std::max<int64_t>(0, sqlite3_value_int64(argv[1]));
    // A limit argument of -1 only reads the connection's current length limit. Longer requests
    // raise SQLite's too-big error.
    if (n > sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1)) {
        sqlite3_result_error_toobig(ctx);
        return;
    }
    std::string_view padding = argc >= 3 ? textOf(argv[2]) : std::string_view();
    if (padding.empty()) padding = " ";
    size_t want = size_t(n);
    size_t kept = std::min(want, text.size());
    std::string fill;
    fill.reserve(want - kept);
    // The pad repeats from its start until the gap is full: a gap of 3 with pad "xy" gives "xyx".
    for (size_t i = 0; fill.size() < want - kept; i = (i + 1) % padding.size()) fill.push_back(padding[i]);
    std::string out;
    out.reserve(want);
    // lpad("ab",5,"xy") gives "xyxab" and rpad gives "abxyx". When the text is at least n bytes
    // long, both keep only its first n bytes: lpad("abcdef",3) gives "abc".
    if (Left && text.size() < want) out.append(fill).append(text);
    else out.append(text.substr(0, kept)).append(fill);
    resultText(ctx, out);
}

// Ties keep the earlier argument; the later argument's kind decides whether
// the two compare as numbers or as texts.
template <bool Greatest>
void extreme(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_value* best = argv[0];
    // A NULL among two or more arguments makes the result NULL. A single NULL argument is returned
    // as it is.
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL && argc > 1) {
            sqlite3_result_null(ctx);
            return;
        }
    for (int i = 1; i < argc; ++i) {
        sqlite3_value* v = argv[i];
        int c;
        if (isNumber(v)) {
            double x = sqlite3_value_double(v), y = sqlite3_value_double(best);
            c = x < y ? -1 : x > y ? 1 : 0;
        } else {
            // Compares by bytes up to the first NUL. For greatest(5,'10') the later value is text,
            // so "10" against "5" compares below and 5 is kept.
            c = std::strcmp(cText(v), cText(best));
        }
        if (Greatest ? c > 0 : c < 0) best = v;
    }
    // Returns the chosen argument itself, keeping its type.
    sqlite3_result_value(ctx, best);
}

void floorFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (argc == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    double f = std::floor(sqlite3_value_double(argv[0]));
    // Clamping keeps the conversion to int defined for values beyond 32 bits. floor(-2.5) gives
    // -3.
    f = std::clamp(f, double(INT32_MIN), double(INT32_MAX));
    sqlite3_result_int(ctx, int(f));
}

template <bool ToUtf8>
void convert(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL stays NULL. A number is converted in its text form.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string_view s = textOf(argv[0]);
    // Converts between the runtime's current code page and UTF-8.
    resultText(ctx, ToUtf8 ? cdp::toUtf8(s, cdp::current()) : cdp::fromUtf8(s, cdp::current()));
}

struct Collation {
    const char* name;
    int (*compare)(void*, int, const void*, int, const void*);
};

struct SqlFunction {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
};

// These names are what SQL COLLATE clauses refer to.
const Collation kCollations[] = {
    {"WinLocaleAnsiNoCase", &ansiNoCase},
    {"WinLocaleAnsiCase", &ansiCase},
    {"UTF8Case", &utf8Case},
    {"UTF8NoCase", &utf8NoCase},
};

// An argument count of -1 lets SQLite pass any number of arguments. The functions check the count
// themselves.
const SqlFunction kFunctions[] = {
    {"local_timestamp", 0, &localTimestamp},
    {"dtoc", 1, &dtoc},
    {"ctod", 1, &ctod},
    {"year", 1, &datePartFunction<Part::Year>},
    {"month", 1, &datePartFunction<Part::Month>},
    {"day", 1, &datePartFunction<Part::Day>},
    {"quarter", 1, &datePartFunction<Part::Quarter>},
    {"datediff", 2, &datediff},
    {"concat", -1, &concat},
    {"lpad", -1, &pad<true>},
    {"rpad", -1, &pad<false>},
    {"greatest", -1, &extreme<true>},
    {"least", -1, &extreme<false>},
    {"floor", -1, &floorFunction},
    {"ansitoutf8", 1, &convert<true>},
    {"utf8toansi", 1, &convert<false>},
};

}  // namespace

// Collations are registered before functions, and the first failing call's code is returned.
// Registrations made before that failure stay on the connection.
int registerSqliteFunctions(sqlite3* db) {
    for (const Collation& c : kCollations) {
        int rc = sqlite3_create_collation(db, c.name, SQLITE_UTF8, nullptr, c.compare);
        if (rc != SQLITE_OK) return rc;
    }
    for (const SqlFunction& f : kFunctions) {
        // Every function is registered as a deterministic scalar function over UTF-8 text, with no
        // user data and no aggregate steps.
        int rc = sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.fn,
                                         nullptr, nullptr);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace ts
