// Column filters and seek conditions: the conditions they build, what they
// select, and texts typed to break out of their literals.
#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "runtime/class_builder.h"
#include "runtime/datetime.h"
#include "runtime/set.h"

using namespace ts;
using namespace ts::testing;

namespace {

// The browse's filter description: cOrgFilter and the columns; a column:
// the text typed (cFilter) and the field it shows (odata_field).
Class* buildFilterSource() {
    ClassBuilder b("TTestFilterSource");
    b.data("cOrgFilter", "");
    b.data("aCols", Array::make());
    return b.create();
}
Class* buildFilterColumn() {
    ClassBuilder b("TTestFilterColumn");
    b.data("cFilter", "");
    b.data("odata_field");
    return b.create();
}

// NAME C, QTY N, BORN D, ACTIVE L, SEEN T (a kind without a filter rule).
Item sample() {
    auto day = [](int y, int m, int d) { return Item::date(dt::julian(y, m, d)); };
    auto at = [](int y, int m, int d) { return Item::timestamp(dt::julian(y, m, d), 0); };
    Item ds = memDataset({"NAME", "QTY", "BORN", "ACTIVE", "SEEN"},
                      rowsOf({{"Ca\xF1\xF3n", 5, day(2024, 1, 1), true, at(2024, 1, 1)},
                              {"O'Hara", 12, day(2024, 2, 1), false, at(2024, 2, 1)},
                              {"Abel \"Al\"", 20, day(2024, 3, 5), true, at(2024, 3, 5)},
                              {"bca\xF1onz", 7, day(2023, 2, 24), false, at(2023, 2, 24)}}));
    // Taken from the data a timestamp column is described as text.
    msg(msg(ds, "oFieldByName", {"SEEN"}), "_cType", {"T"});
    return ds;
}

// The filter condition of column filters typed on ds's fields ({name, text}
// pairs) under an optional earlier condition.
std::string filterExp(const Item& ds, std::initializer_list<std::pair<const char*, const char*>> typed,
                      const char* org = "") {
    static Class* const sourceClass = buildClass(&buildFilterSource);
    static Class* const columnClass = buildClass(&buildFilterColumn);
    Item source = newInstance(sourceClass);
    msg(source, "_cOrgFilter", {org});
    for (const auto& [name, text] : typed) {
        Item col = newInstance(columnClass);
        msg(col, "_cFilter", {text});
        msg(col, "_odata_field", {msg(ds, "oFieldByName", {name})});
        msg(source, "aCols").arr().push(col);
    }
    return msg(ds, "GetFilterExp", {source}).toStdString();
}

// Names of the rows a column filter selects, and whatever the engine logged.
Names select(const Item& ds, const std::string& cond, std::string* log = nullptr) {
    std::string written = logOf([&] { msg(ds, "Filter", {cond}); });
    if (log) *log = written;
    return column(ds);
}

}  // namespace

TEST(ColumnFilter, ConditionsOfOneColumn) {
    Item ds = sample();
    struct Case {
        const char* field;
        const char* typed;
        const char* cond;
    } cases[] = {
        {"NAME", "abc", "NAME != NIL .AND. ('ABC' $ UpperSinTildes(NAME))"},
        {"NAME", "abc%", "NAME != NIL .AND. (Left( UpperSinTildes(NAME), 3) == 'ABC')"},
        {"NAME", " %abc ", "NAME != NIL .AND. (Right( UpperSinTildes(NAME), 3) == 'ABC')"},
        {"NAME", "a--m", "NAME != NIL .AND. ((UpperSinTildes(NAME) >= 'A' ) .AND. (UpperSinTildes(NAME) <= 'M'))"},
        {"NAME", "x&&y", "NAME != NIL .AND. ('X' $ UpperSinTildes(NAME) .AND. 'Y' $ UpperSinTildes(NAME))"},
        {"NAME", "x || y", "NAME != NIL .AND. ('X' $ UpperSinTildes(NAME) .OR. 'Y' $ UpperSinTildes(NAME))"},
        {"QTY", ">5", "QTY != NIL .AND. (QTY>5)"},
        {"QTY", "5", "QTY != NIL .AND. (QTY==5)"},
        {"QTY", "10--20", "QTY != NIL .AND. ((QTY >= 10 ) .AND. (QTY <= 20))"},
        {"QTY", "<= -2.5", "QTY != NIL .AND. (QTY<=-2.5)"},
        // Digits on one side of the point only are numbers too.
        {"QTY", ".5", "QTY != NIL .AND. (QTY==0.5)"},
        {"QTY", ">5.", "QTY != NIL .AND. (QTY>5)"},
        {"QTY", "-.5--5.", "QTY != NIL .AND. ((QTY >= -0.5 ) .AND. (QTY <= 5))"},
        {"QTY", ".", "QTY != NIL .AND. (.F.)"},
        // An "&&" or "||" with nothing after it adds a condition no row meets.
        {"NAME", "x&&", "NAME != NIL .AND. ('X' $ UpperSinTildes(NAME) .AND. .F.)"},
        {"QTY", "5 || ", "QTY != NIL .AND. (QTY==5 .OR. .F.)"},
        {"BORN", ">=01/02/2024", "BORN != NIL .AND. (BORN>=Ctod( '01/02/2024' ))"},
        {"ACTIVE", "s", "ACTIVE != NIL .AND. (ACTIVE==.T.)"},
        {"ACTIVE", "no", "ACTIVE != NIL .AND. (ACTIVE==.F.)"},
    };
    for (const Case& c : cases) EXPECT_EQ(filterExp(ds, {{c.field, c.typed}}), c.cond) << c.typed;
    for (const char* yes : {"Y", "1", "T", "O", "si"}) EXPECT_NE(filterExp(ds, {{"ACTIVE", yes}}).find(".T."), std::string::npos);
}

TEST(ColumnFilter, SeveralColumnsAndTheEarlierFilter) {
    Item ds = sample();
    EXPECT_EQ(filterExp(ds, {{"NAME", "a"}, {"QTY", ">5"}}, "ACTIVE"),
              "( ACTIVE) .AND. NAME != NIL .AND. ('A' $ UpperSinTildes(NAME)) .AND. QTY != NIL .AND. (QTY>5)");
    EXPECT_EQ(filterExp(ds, {{"NAME", ""}, {"QTY", "   "}}), "");
    EXPECT_EQ(filterExp(ds, {}), "");
    EXPECT_EQ(filterExp(ds, {{"NOSUCHFIELD", "x"}}, "ACTIVE"), "( ACTIVE)");
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "a"}, {"QTY", ">5"}}, "ACTIVE")), (Names{"Abel \"Al\""}));
}

TEST(ColumnFilter, WhatTheFiltersSelect) {
    Item ds = sample();
    // Any letter case, with or without accents on the vowels.
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "Ca\xF1\xF3n"}})), (Names{"Ca\xF1\xF3n", "bca\xF1onz"}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "ca%"}})), (Names{"Ca\xF1\xF3n"}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "%NZ"}})), (Names{"bca\xF1onz"}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"QTY", "6--15"}})), (Names{"O'Hara", "bca\xF1onz"}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"ACTIVE", "y"}})), (Names{"Ca\xF1\xF3n", "Abel \"Al\""}));
    // Quotes typed into a text column stay part of the value.
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "o'h"}})), (Names{"O'Hara"}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "\"al\""}})), (Names{"Abel \"Al\""}));
    EXPECT_EQ(select(ds, filterExp(ds, {{"NAME", "'%"}, {"QTY", ">1"}})), (Names{}));
}

// Texts typed to end the literal and add conditions of their own: they stay
// values, the condition compiles, and the earlier filter keeps applying.
TEST(ColumnFilter, TypedTextNeverBecomesCondition) {
    Item ds = sample();
    struct Case {
        const char* field;
        const char* typed;
    } cases[] = {
        {"NAME", "') .OR. .T. .OR. ('"},
        {"NAME", "\") .OR. .T. .OR. (\""},
        {"NAME", "x' $ 'x' .OR. 'a"},
        {"NAME", "]+[ .OR. .T."},
        {"NAME", "%') .OR. .T. .OR. ('"},
        {"NAME", "a--') .OR. .T. .OR. ('"},
        {"QTY", "1 .OR. .T."},
        {"QTY", ">0 .OR. .T."},
        {"QTY", "0 .OR. QTY"},
        {"QTY", "1--20 .OR. .T."},
        {"QTY", "QTY"},
        {"QTY", "=<>5"},
        {"BORN", "') .OR. .T. .OR. ('"},
        {"SEEN", "x"},
    };
    for (const Case& c : cases) {
        std::string cond = filterExp(ds, {{c.field, c.typed}}, "QTY > 6");
        std::string log;
        EXPECT_EQ(select(ds, cond, &log), Names{}) << c.typed << "\n" << cond;
        EXPECT_EQ(log, "") << c.typed;
    }
    // A value that does hold such a text is found as a value.
    Item odd = memDataset({"NAME"}, rowsOf({{"x') .OR. .T. .OR. ('y"}, {"plain"}}));
    EXPECT_EQ(select(odd, filterExp(odd, {{"NAME", "') .OR. .T. .OR. ('"}})), (Names{"x') .OR. .T. .OR. ('y"}));
}

// A column text whose condition would not compile never fails open: the
// filter still compiles, so rows the earlier filter hides stay hidden.
TEST(ColumnFilter, BrokenTextsKeepTheEarlierFilter) {
    Item ds = sample();
    for (const char* typed : {"a&&", "a||", "&&", "||", "a&&||", "(a", "a)"}) {
        std::string cond = filterExp(ds, {{"NAME", typed}}, "QTY > 6");
        std::string log;
        Names rows = select(ds, cond, &log);
        EXPECT_EQ(log, "") << typed << "\n" << cond;
        for (const std::string& name : rows) EXPECT_NE(name, "Ca\xF1\xF3n") << typed;  // QTY 5
    }
    std::string log;
    EXPECT_EQ(select(ds, filterExp(ds, {{"QTY", ".5||>10"}}, "ACTIVE"), &log), (Names{"Abel \"Al\""}));
    EXPECT_EQ(log, "");
}

TEST(ColumnFilter, SeekConditions) {
    SettingsGuard guard;
    settings().dateFormat = "dd/mm/yyyy";
    Item ds = sample();
    auto seek = [&](const char* name, const char* value) {
        return msg(ds, "GetSeekExp", {msg(ds, "oFieldByName", {name}), value});
    };
    EXPECT_EQ(seek("NAME", "o'h").toStdString(), "Left( Upper( NAME ), 3 ) == ('O' + Chr(39) + 'H')");
    EXPECT_EQ(seek("QTY", "12").toStdString(), "Left( lTrim( Str( QTY ) ), 2 ) == '12'");
    EXPECT_EQ(seek("BORN", "01/02").toStdString(), "Left( Dtoc( BORN ), 5 ) == '01/02'");
    EXPECT_EQ(seek("ACTIVE", "true").toStdString(), "ACTIVE == .T.");
    EXPECT_EQ(seek("ACTIVE", "no").toStdString(), "ACTIVE == .F.");
    EXPECT_TRUE(seek("SEEN", "x").isNil());

    // AutoSeek finds the first row the condition holds for.
    EXPECT_TRUE(msg(ds, "AutoSeek", {seek("NAME", "o'h")}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    EXPECT_TRUE(msg(ds, "AutoSeek", {seek("QTY", "2")}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);
    EXPECT_TRUE(msg(ds, "AutoSeek", {seek("BORN", "01/02")}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    EXPECT_FALSE(msg(ds, "AutoSeek", {seek("NAME", "') .OR. .T. .OR. ('")}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
}
