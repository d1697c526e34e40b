// SQL text from values: placeholders, INSERT and UPDATE from a record object,
// quoting, the injection check and the MariaDB date format.
#include <gtest/gtest.h>

#include "runtime/class_builder.h"
#include "runtime/datetime.h"
#include "runtime/set.h"
#include "sources_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

Item source() {
    // Not registered in the process-wide list: the builders need no more.
    static Item* s = new Item(callFunction("TDATASOURCE", {}));
    return *s;
}

std::string build(std::initializer_list<Item> args) {
    ArgList a(args);
    return send(source(), "BuildSQLSt", Args(a)).toStdString();
}

// A record object: columns {name, value, modified}.
Item recordLen(const Item& self, Args) { return Item::integer(int64_t(msg(self, "aCols").arr().size())); }
Item recordColumn(const Item& self, size_t item, const Item& n) {
    return msg(self, "aCols").arr()[size_t(n.asInt() - 1)].arr()[item];
}
Class* buildRecord() {
    ClassBuilder b("TTestRecordObject");
    b.data("aCols", Array::make());
    b.method("Len", &recordLen);
    b.method("GetName", [](const Item& self, Args a) { return recordColumn(self, 0, a[0]); });
    b.method("GetValue", [](const Item& self, Args a) { return recordColumn(self, 1, a[0]); });
    b.method("Modified", [](const Item& self, Args a) { return recordColumn(self, 2, a[0]); });
    return b.create();
}

Item record(std::initializer_list<std::initializer_list<Item>> cols) {
    static Class* const cls = buildClass(&buildRecord);
    Item r = newInstance(cls);
    for (const auto& c : cols) msg(r, "aCols").arr().push(Array::of(c));
    return r;
}

}  // namespace

TEST(Statement, PlaceholdersFilledWithLiterals) {
    Item ts = Item::timestamp(dt::julian(2024, 1, 31), ((10 * 60 + 20) * 60 + 30) * 1000 + 456);
    struct Case {
        std::vector<Item> args;
        std::string sql;
    } cases[] = {
        {{}, ""},
        {{"SELECT 1"}, "SELECT 1"},
        {{"a=? b=?", Array::of({1, "x"})}, "a=1 b='x'"},
        {{"a=? b=?", 1, "x"}, "a=1 b='x'"},
        {{"x LIKE ?%", "ab"}, "x LIKE 'ab%'"},
        {{"x LIKE %?", "ab"}, "x LIKE '%ab'"},
        {{"x LIKE %?%", "ab"}, "x LIKE '%ab'%"},
        {{"?%", "ab"}, "'ab%'"},
        {{"a=? b=?", "what?", 1}, "a='what?' b=1"},
        {{"a = ? AND b LIKE %?", "O'Hara", "x"}, "a = 'O''Hara' AND b LIKE '%x'"},
        {{"v=?", "back\\slash"}, "v='back\\\\slash'"},
        {{"a=?,b=?,c=?,d=?", Item::number(1.5, 10, 1), true, false, Item()}, "a=1.5,b=1,c=0,d=NULL"},
        {{"a=?,b=?", Array::of({Array::make(), Item::date(dt::julian(2024, 1, 31))})}, "a=NULL,b='2024-01-31'"},
        {{"t=? e=?", ts, Item::timestamp(0, 0)}, "t='2024-01-31 10:20:30' e=NULL"},
        {{"d=?", Item::date(0)}, "d='" + callFunction("DTOSQL", {Item::date(0)}).toStdString() + "'"},
        {{"a=?", 1, 2}, "a=1"},
        {{"a=? b=?", 1}, "a=1 b=?"},
        {{"'?' = ?", 1, 2}, "'1' = 2"},
        {{"  SELECT  *\r\nFROM t   WHERE a = '  two  ' AND\tb=?  ", 2},
         "SELECT * FROM t WHERE a = '  two  ' AND\tb=2 "},
    };
    for (Case& c : cases) {
        ArgList a(c.args);
        EXPECT_EQ(send(source(), "BuildSQLSt", Args(a)).toStdString(), c.sql) << (c.args.empty() ? "" : c.args[0].toStdString());
    }
    // Escape sequences of the statement are decoded first.
    EXPECT_EQ(build({"a=?\\tb=?", 1, 2}), "a=1\tb=2");
}

TEST(Statement, InsertAndUpdateFromARecord) {
    Item r = record({{"name", "Ann", true}, {"age", 30, false}, {"note", "it's", true}});
    EXPECT_EQ(msg(source(), "SqlInsert", {r, "people"}).toStdString(),
              "INSERT INTO people ([name],[age],[note]) VALUES ('Ann',30,'it''s')");
    EXPECT_EQ(msg(source(), "SqlInsert", {r, "people", true}).toStdString(),
              "INSERT INTO people ([name],[note]) VALUES ('Ann','it''s')");
    EXPECT_EQ(msg(source(), "SqlUpdate", {r, "people"}).toStdString(),
              "UPDATE people SET [name]='Ann',[age]=30,[note]='it''s' WHERE ");
    EXPECT_EQ(msg(source(), "SqlUpdate", {r, "people", true}).toStdString(),
              "UPDATE people SET [name]='Ann',[note]='it''s' WHERE ");
    Item unchanged = record({{"name", "Ann", false}});
    EXPECT_EQ(msg(source(), "SqlInsert", {unchanged, "people", true}).toStdString(), "");
    EXPECT_EQ(msg(source(), "SqlUpdate", {unchanged, "people", true}).toStdString(), "");
    // Percent signs are not folded here.
    EXPECT_EQ(msg(source(), "SqlUpdate", {record({{"p", "?%", true}}), "t"}).toStdString(), "UPDATE t SET [p]='?%' WHERE ");
}

TEST(Statement, QuotingAndDates) {
    EXPECT_EQ(msg(source(), "sql_quote", {"a'b\\c"}).toStdString(), "a''b\\\\c");
    EXPECT_EQ(msg(source(), "sql_quote", {Item()}).toStdString(), "");
    EXPECT_EQ(msg(source(), "DTOSQL", {Item::date(dt::julian(2023, 12, 5))}).toStdString(), "2023-12-05");
    EXPECT_EQ(msg(source(), "GETDATESQL", {Item::timestamp(dt::julian(2023, 12, 5), 3723000)}).toStdString(),
              "2023-12-05 01:02:03");
    EXPECT_EQ(msg(source(), "GETDATESQL", {Item::timestamp(0, 0)}).toStdString(), "NULL");
}

TEST(Statement, InjectionCheck) {
    struct Case {
        Item sql;
        bool second;
    } cases[] = {// A doubled apostrophe flips the state twice; a backslash protects nothing.
                 {"a = 'x;y'", false}, {"a = 1; DROP TABLE t", true}, {"it''s; fine", true},
                 {"'a;b'", false},     {"a = \"x;y\"", true},           {"a = 'x\\';'", true},
                 {"a = 'x''; y'", false}, {"", false},                   {Item(), false},
                 {42, false}};
    for (const Case& c : cases)
        EXPECT_EQ(callFunction("CHECKSQLINJECTION", {c.sql}).asBool(), c.second) << c.sql.toStdString();
}

TEST(Statement, MariaDbDateFormat) {
    SettingsGuard guard;
    struct Case {
        const char* date;
        const char* mysql;
    } cases[] = {{"mm/dd/yy", "'%m/%d/%Y'"}, {"yy.mm.dd", "'%Y.%m.%d'"}, {"dd/mm/yy", "'%d/%m/%Y'"},
                 {"dd.mm.yy", "'%d.%m.%Y'"}, {"dd-mm-yy", "'%d-%m-%Y'"}, {"yy/mm/dd", "'%Y/%m/%d'"},
                 {"mm-dd-yy", "'%m-%d-%Y'"}, {"dd/mm/yyyy", "'%d-%m-%Y'"}, {"MM/DD/YY", "'%d-%m-%Y'"}};
    for (const Case& c : cases) {
        settings().dateFormat = c.date;
        EXPECT_EQ(callFunction("MYSQLDATEFORMAT", {}).toStdString(), c.mysql) << c.date;
    }
}
