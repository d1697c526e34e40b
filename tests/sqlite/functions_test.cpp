// The SQL functions and collations every connection gets.
#include "runtime/set.h"
#include "sqlite_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

// What a value reads as, for comparing with the expected text: NULL is
// "NULL", texts are quoted, numbers bare.
std::string shown(const Item& v) {
    if (v.isNil()) return "NULL";
    if (v.isString()) return "'" + std::string(v.str()) + "'";
    if (v.isInteger()) return std::to_string(v.asInt());
    if (v.isDouble()) return std::to_string(v.asDouble());
    return "?";
}

class FunctionsTest : public SqliteTest {
protected:
    void SetUp() override {
        SqliteTest::SetUp();
        // Each test gets a fresh connection. The settings() changes made by tests live alongside
        // settings_, which lasts as long as the fixture.
        db_ = open();
        // Literals stay texts: the date functions read them as such.
        msg(db_, "_lDateAsString", {true});
    }
    void expectAll(std::initializer_list<std::pair<const char*, const char*>> cases) {
        for (const auto& [expr, expected] : cases)
            EXPECT_EQ(shown(valueOf(db_, std::string("SELECT ") + expr)), expected) << expr;
    }
    Item db_;
    SettingsGuard settings_;
};

TEST_F(FunctionsTest, DateParts) {
    // 43845 is 2020-01-15; adding 200 days lands in August, the third quarter. The empty date
    // -2415019 gives year 0, a fraction is ignored, and a date text with a time, or NULL, gives 0.
    // A day written with a leading space is still read.
    expectAll({
        {"year(43845)", "2020"},
        {"month(43845)", "1"},
        {"day(43845)", "15"},
        {"quarter(43845)", "1"},
        {"quarter(43845 + 200)", "3"},
        {"year(-2415019)", "0"},
        {"year(43845.9)", "2020"},
        {"year('2020-01-15')", "2020"},
        {"day('2020-01- 5')", "5"},
        {"year('2020-01-15 10:00:00')", "0"},
        {"month(NULL)", "0"},
        {"quarter('2020-11-15')", "4"},
    });
}

TEST_F(FunctionsTest, DatediffAndCtod) {
    settings().dateFormat = "dd/mm/yyyy";
    settings().epoch = 1950;
    // datediff is first minus second in days: 2020 is a leap year, so March 1 minus February 1 is
    // 29. An empty or impossible date gives 0. ctod reads ISO forms with either separator, or the
    // dateFormat order. A two-digit year takes the epoch's century: '15-01-20' is 1920-01-15, day
    // 7320. Failures give the empty date.
    expectAll({
        {"datediff('2020-03-01', '2020-02-01')", "29"},
        {"datediff(43845, -2415019)", "0"},
        {"datediff(43846, '2020-01-15')", "1"},
        {"datediff('2020-02-30', 43845)", "0"},
        {"ctod('2020-01-15')", "43845"},
        {"ctod('2020/01/15')", "43845"},
        {"ctod('15/01/2020')", "43845"},
        {"ctod('15-01-20')", "7320"},  // two digits: the epoch's century
        {"ctod('03/04/25')", "9225"},
        {"ctod(5)", "-2415019"},
        {"ctod('31/02/2020')", "-2415019"},
        {"ctod('x')", "-2415019"},
    });
    settings().dateFormat = "mm/dd/yyyy";
    expectAll({{"ctod('01/15/2020')", "43845"}});
}

TEST_F(FunctionsTest, Dtoc) {
    settings().dateFormat = "dd/mm/yyyy";
    // dtoc writes the day in dateFormat; NULL or unreadable input gives the blank template with
    // only the separators.
    expectAll({
        {"dtoc(43845)", "'15/01/2020'"},
        {"dtoc('2020-01-15')", "'15/01/2020'"},
        {"dtoc(NULL)", "'  /  /    '"},
        {"dtoc('15.01.2020')", "'  /  /    '"},
    });
}

TEST_F(FunctionsTest, TextFunctions) {
    // Pad functions pad or cut to the length. The pad text is repeated and cut, so 'xy' padding
    // 'ab' to 5 gives 'xyxab'. Cutting keeps the left part in both. A length of 0 or below gives
    // '', NULL reads as empty, an empty pad falls back to spaces, and a missing length gives NULL.
    // concat skips NULLs and writes numbers as text.
    expectAll({
        {"rpad('ab', 5)", "'ab   '"},
        {"rpad('abcdef', 3)", "'abc'"},
        {"lpad('ab', 5, 'xy')", "'xyxab'"},
        {"lpad('abcdef', 3, 'x')", "'abc'"},
        {"rpad('ab', 0)", "''"},
        {"rpad('ab', -3)", "''"},
        {"lpad(NULL, 3, '0')", "'000'"},
        {"rpad('ab', 4, '')", "'ab  '"},
        {"lpad('ab')", "NULL"},
        {"concat('a', NULL, 'b')", "'ab'"},
        {"concat()", "''"},
        {"concat('n', 1, 2.5)", "'n12.5'"},
        {"ansitoutf8(NULL)", "NULL"},
        {"utf8toansi('')", "''"},
        {"ansitoutf8('plain')", "'plain'"},
    });
}

TEST_F(FunctionsTest, GreatestLeastFloor) {
    // Any NULL argument makes greatest and least NULL. With mixed kinds the result follows
    // argument order, as the two 10 / '9' cases show. floor returns an integer, reads the text
    // '4.5' as a number, ignores an extra argument, and gives NULL with none.
    expectAll({
        {"least(3, 1, 2)", "1"},
        {"greatest('b', 'a')", "'b'"},
        {"least(10, '9')", "10"},
        {"least('9', 10)", "'9'"},
        {"greatest(1, NULL)", "NULL"},
        {"greatest(NULL, 1)", "NULL"},
        {"greatest(NULL)", "NULL"},
        {"greatest(7)", "7"},
        {"least(2, 2.0)", "2"},
        {"floor(2.7)", "2"},
        {"floor(-2.1)", "-3"},
        {"floor()", "NULL"},
        {"floor('4.5', 9)", "4"},
    });
}

TEST_F(FunctionsTest, LocalTimestampHasItsForm) {
    std::string ts(valueOf(db_, "SELECT local_timestamp()").str());
    // 23 characters fit yyyy-mm-dd hh:mm:ss.mmm, with '-' at 4, ' ' at 10 and '.' at 19.
    ASSERT_EQ(ts.size(), 23u) << ts;
    EXPECT_EQ(ts[4], '-');
    EXPECT_EQ(ts[10], ' ');
    EXPECT_EQ(ts[19], '.');
}

TEST_F(FunctionsTest, Collations) {
    run(db_, "CREATE TABLE w (v TEXT)");
    run(db_, "INSERT INTO w VALUES ('b'), ('A'), ('a'), ('B'), ('_'), ('\xC3\x89'), ('e'), ('F')");
    auto order = [&](const char* collation) {
        // The trailing ", v" breaks ties between rows the collation counts as equal, using the
        // default binary order, so each ordering is fixed.
        Item rows = rowsOf(db_, std::string("SELECT v FROM w ORDER BY v COLLATE ") + collation + ", v");
        std::string s;
        for (const Item& r : rows.arr().items) s += std::string(r.arr()[0].str()) + " ";
        return s;
    };
    EXPECT_EQ(order("WinLocaleAnsiCase"), "A B F _ a b e \xC3\x89 ");
    // Letters without regard to case; '_' sorts after the capitals it is compared as.
    EXPECT_EQ(order("WinLocaleAnsiNoCase"), "A a B b e F _ \xC3\x89 ");
    // UTF-8 letters weigh as their base letter; the code page sorts '_' before
    // the letters, as the reference's UTF8EX does.
    EXPECT_EQ(order("UTF8NoCase"), "_ A a B b e \xC3\x89 F ");
    // The NoCase collations count 'abc' and 'ABC' as equal; UTF8Case does not.
    EXPECT_EQ(valueOf(db_, "SELECT 'abc' = 'ABC' COLLATE UTF8NoCase").asInt(), 1);
    EXPECT_EQ(valueOf(db_, "SELECT 'abc' = 'ABC' COLLATE UTF8Case").asInt(), 0);
    EXPECT_EQ(valueOf(db_, "SELECT 'abc' = 'ABC' COLLATE WinLocaleAnsiNoCase").asInt(), 1);
}

}  // namespace
