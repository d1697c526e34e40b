// SQL quoting must keep any text inside its literal; the clause search must
// skip keywords inside parentheses.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/native.h"
#include "sql_quote.h"
#include "tests/support/runtime_calls.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;

TEST(SqlQuote, Cases) {
    struct Case {
        const char* fn;
        Item text;
        Item chars;
        std::string expected;
    } cases[] = {
        {"STRSQLITE", "O'Brien", Item(), "O''Brien"},
        {"STRSQLITE", "a\\b", Item(), "a\\b"},
        {"STRMYSQL", "O'Brien", Item(), "O''Brien"},
        {"STRMYSQL", "a\\b", Item(), "a\\\\b"},
        {"STRSQL", "a'b", "", "a''b"},
        {"STRSQL", "a\\b", 5, "a\\\\b"},
        {"STRSQL", "a|b'", "|", "a||b'"},
        {"STRSQL", 123, Item(), ""},
        {"STRMYSQL", Item(), Item(), ""},
        {"STRSQLITE", "", Item(), ""},
        {"STRSQLITE", "x", Item(), "x"},  // no surrounding quotes
        {"STRSQLITE", "''''", Item(), "''''''''"},
        {"STRSQLITE", bytes(std::string_view("ab\0'c", 5)), Item(), "ab' || char(0) || '''c"},
        {"STRSQLITE", bytes(std::string_view("\0", 1)), Item(), "' || char(0) || '"},
        {"STRMYSQL", "\xE2\x80\x99 \xC3\xA9", Item(), "\xE2\x80\x99 \xC3\xA9"},
    };
    for (const Case& c : cases) {
        Item r = call(c.fn, {c.text, c.chars});
        ASSERT_TRUE(r.isString()) << c.fn;
        EXPECT_EQ(r.str(), c.expected) << c.fn << " " << c.text.str();
    }
}

TEST(SqlQuote, NativeRoutineOwnsItsBuffer) {
    struct Case {
        const char* text;
        const char* chars;
        const char* expected;
    } cases[] = {
        {nullptr, "'", ""}, {"", "'", ""}, {"a'b", nullptr, ""}, {"a'b", "", "a'b"}, {"'\\", "'\\", "''\\\\"},
    };
    for (const Case& c : cases) {
        char* r = sql_quote(c.text, c.chars);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.expected);
        native::memFree(r);
    }
    // The worst case, every byte doubled, fills the buffer up to its terminator.
    std::string quotes(1000, '\'');
    char* r = sql_quote(quotes.c_str(), "'");
    EXPECT_EQ(std::strlen(r), 2000u);
    EXPECT_GE(native::memSize(r), 2001u);
    native::memFree(r);
}

namespace {

// Reads one string literal starting at s[0] == '\'' as the engine would and
// returns its value; *end receives the position after the closing quote
// (npos when the literal never closes).
std::string readLiteral(std::string_view s, bool backslashEscapes, size_t* end) {
    std::string v;
    for (size_t i = 1; i < s.size(); ++i) {
        if (backslashEscapes && s[i] == '\\' && i + 1 < s.size()) {
            ++i;
            v += s[i] == '0' ? '\0' : s[i];
        } else if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
                v += '\'';
                ++i;
            } else {
                *end = i + 1;
                return v;
            }
        } else {
            v += s[i];
        }
    }
    *end = std::string_view::npos;
    return v;
}

// The SQLite form: literals joined by " || char(0) || ", one per run of
// text between NULs.
std::string readSqliteText(std::string_view s, size_t* end) {
    const std::string_view join = " || char(0) || ";
    std::string v = readLiteral(s, false, end);
    while (*end != std::string_view::npos && s.substr(*end, join.size()) == join) {
        size_t next = 0;
        v += '\0';
        v += readLiteral(s.substr(*end + join.size()), false, &next);
        *end = next == std::string_view::npos ? next : *end + join.size() + next;
    }
    return v;
}

}  // namespace

// Generated texts made mostly of quotes, backslashes and NULs: spliced between
// apostrophes, each reads back as the whole text (MariaDB reads \0 as a NUL,
// SQLite joins NULs in as char(0)), so nothing after it can become SQL.
TEST(SqlQuote, NoTextEscapesItsLiteral) {
    std::mt19937 rng(4711);
    const char pool[] = {'\'', '\\', '"', 'a', ';', '-', '\0', ' ', '\x27', '\xBF', '\x5C'};
    for (int i = 0; i < 5000; ++i) {
        std::string text(rng() % 24, ' ');
        for (char& c : text) c = pool[rng() % sizeof pool];
        for (bool mysql : {false, true}) {
            Item body = call(mysql ? "STRMYSQL" : "STRSQLITE", {bytes(text)});
            std::string sql = "'" + std::string(body.str()) + "' OR 1=1";
            size_t end = 0;
            std::string value = mysql ? readLiteral(sql, true, &end) : readSqliteText(sql, &end);
            ASSERT_EQ(end, sql.size() - 7) << sql;  // just before " OR 1=1"
            EXPECT_EQ(value, text);
        }
    }
}

TEST(SqlClauseSearch, FindsKeywordsOnlyOutsideParentheses) {
    const char* sub = "SELECT A, (SELECT B FROM T2) FROM T1";
    struct Case {
        const char* fn;
        Item search;
        Item text;
        int64_t expected;
    } cases[] = {
        {"__TS_SQL_AT", " FROM ", sub, 29},
        {"__TS_SQL_RAT", " FROM ", sub, 29},
        {"__TS_SQL_AT", "SELECT ", sub, 1},
        {"__TS_SQL_RAT", " WHERE ", "SELECT A FROM T WHERE X IN (SELECT Y FROM U WHERE Z)", 16},
        {"__TS_SQL_RAT", " WHERE ", "SELECT A FROM (SELECT B FROM T WHERE C)", 0},
        {"__TS_SQL_AT", " ORDER BY ", "SELECT A FROM T ORDER BY A, B ORDER BY C", 16},
        {"__TS_SQL_RAT", " ORDER BY ", "SELECT A FROM T ORDER BY A, B ORDER BY C", 30},
        {"__TS_SQL_AT", " FROM ", "SELECT ')' FROM T", 0},  // quotes do not hide parentheses
        {"__TS_SQL_AT", " FROM ", "SELECT A) FROM (T", 0},    // unbalanced: depth below 0
        {"__TS_SQL_AT", "(", "(A)", 0},
        {"__TS_SQL_AT", "", "ABC", 0},
        {"__TS_SQL_AT", "A", "", 0},
        {"__TS_SQL_AT", " from ", "SELECT A FROM T", 0},      // exact bytes
        {"__TS_SQL_AT", "ABCD", "XABC", 0},                   // never past the end
        {"__TS_SQL_AT", 1, "ABC", 0},
        {"__TS_SQL_RAT", "A", Item(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.fn, {c.search, c.text}).asInt(), c.expected) << c.fn << " " << c.text.str();
}
