// The condition scanner: tokens, variables, top-level parts, NIL guards, name
// replacement, and the accent-free upper case its name matching uses.
#include "memory/exp_parser.h"

#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "runtime/set.h"

using namespace ts;
using namespace ts::testing;

namespace {

Names strings(const Item& a) {
    Names out;
    for (const Item& v : a.arr().items) out.push_back(v.isString() ? v.toStdString() : "#" + std::to_string(v.asInt()));
    return out;
}

Item parser(const char* text = "") { return msg(callFunction("TEXPPARSER", {}), "New", {text}); }

}  // namespace

TEST(ExpParser, TokensFollowedByTheTokensOfTheirBracketGroup) {
    Item p = parser("Left(Name, 3) = 'AB'");
    EXPECT_EQ(strings(msg(p, "GetTokens")), (Names{"Left(Name, 3)", "Name", "3", "'AB'"}));
    EXPECT_EQ(strings(msg(p, "GetVars")), (Names{"Name"}));
    // Separators inside quotes and blanks inside a group do not split a token;
    // a group of one kind counts only its own brackets.
    EXPECT_EQ(expr::tokens("'a b+c' $ f( x, y ) .AND. g([1, 2])"),
              (Names{"'a b+c'", "f( x, y )", "x", "y", ".AND.", "g([1, 2])", "[1, 2]", "1", "2"}));
    // A lone ":" is dropped; a message send stays one token and is no variable.
    EXPECT_EQ(expr::tokens("a : oObj:Name() = 1"), (Names{"a", "oObj:Name()", "1"}));
    EXPECT_EQ(expr::vars("a : oObj:Name() = 1"), (Names{"a"}));
    // Tokens are appended to an array passed in.
    Item acc = Array::of({"z"});
    EXPECT_EQ(strings(msg(p, "GetTokens", {"x+y", acc})), (Names{"z", "x", "y"}));
}

TEST(ExpParser, UnclosedQuotesAndBracketsRunToTheEnd) {
    EXPECT_EQ(expr::tokens("a = 'b c"), (Names{"a", "'b c"}));
    EXPECT_EQ(expr::tokens("f(a, b"), (Names{"f(a, b"}));
    std::vector<expr::Part> parts = expr::parts("a .AND. (b .OR. c");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].text, "a");
    EXPECT_EQ(parts[0].connector, expr::kConnectorAnd);
    EXPECT_EQ(parts[1].text, "(b .OR. c");
    EXPECT_EQ(parts[1].connector, 0);
}

TEST(ExpParser, IsVar) {
    struct Case {
        const char* token;
        bool var;
    } cases[] = {{"Name", true}, {"0", true}, {".NOT.", true}, {"5", false}, {"0.5", false}, {"3rd", false},
                 {".OR.", false}, {".and.", false}, {".T.", false}, {".f.", false}, {".T.x", false},
                 {"a:b", false}, {"f(x)", false}, {"a[1]", false}, {"'x'", false}, {"\"y\"", false}};
    for (const Case& c : cases) EXPECT_EQ(expr::isVar(c.token), c.var) << c.token;
    // ".T." = ".T.x" holds only while SET EXACT is OFF.
    SettingsGuard guard;
    settings().exact = true;
    EXPECT_TRUE(expr::isVar(".T.x"));
}

TEST(ExpParser, PartsSplitAtTopLevelConnectors) {
    Item p = parser("a > 1 .AND. b < 2 .or. (c .AND. d) .And. 'x .OR. y'");
    EXPECT_EQ(strings(msg(p, "GetExpr")), (Names{"a > 1", "#1", "b < 2", "#2", "(c .AND. d)", "#1", "'x .OR. y'"}));
    // A connector needs a blank before it.
    EXPECT_EQ(strings(msg(p, "GetExpr", {"x.AND.y"})), (Names{"x.AND.y"}));
    // Once a part opened a square bracket, parentheses are not counted.
    EXPECT_EQ(strings(msg(p, "GetExpr", {"a[1] = f(b .AND. c)"})), (Names{"a[1] = f(b", "#1", "c)"}));
}

TEST(ExpParser, NilGuards) {
    EXPECT_EQ(expr::addNoNilToVars("Age > 18 .AND. Name = 'X'"),
              "( Age != NIL .AND. Age > 18 ) .AND. ( Name != NIL .AND. Name = 'X' )");
    EXPECT_EQ(expr::addNoNilToVars("1 = 1 .OR. a = a"), "1 = 1 .OR. ( a != NIL .AND. a != NIL .AND. a = a )");
    // The number 0 reads as a name (its value is not above 0).
    EXPECT_EQ(msg(parser("x > 0"), "AddNoNILToVars").toStdString(), "( x != NIL .AND. 0 != NIL .AND. x > 0 )");
}

TEST(ExpParser, ReplaceVarsMatchesWholeNamesOutsideQuotes) {
    Item pairs = Array::of({Array::of({"Name", "v[1]"}), Array::of({"T.City", "v[2]"}), Array::of({"name", "zz"})});
    auto replace = [&](const char* text) { return msg(parser(), "ReplaceVars", {text, pairs}).toStdString(); };
    EXPECT_EQ(replace("Upper(NAME) = 'Name' .AND. Nameless > 1 .AND. name"), "Upper(v[1]) = 'Name' .AND. Nameless > 1 .AND. v[1]");
    EXPECT_EQ(replace("t.city $ \"T.City\""), "v[2] $ \"T.City\"");
    // Accents do not count in the comparison (Windows-1252 bytes).
    EXPECT_EQ(expr::replaceVars("N\xC1ME", [] {
                  expr::NameTable t;
                  t.add("name", "v[1]");
                  return t;
              }()),
              "v[1]");
    // Without a text the parser works on its cText.
    EXPECT_EQ(msg(parser("Name+1"), "ReplaceVars", {Item(), pairs}).toStdString(), "v[1]+1");
}

TEST(ExpParser, UpperSinTildes) {
    auto ust = [](std::string_view s) { return callFunction("UPPERSINTILDES", {Item::string(s)}).toStdString(); };
    EXPECT_EQ(ust("canci\xF3n"), "CANCION");
    EXPECT_EQ(ust("a\xF1" "ejo"), "A\xD1" "EJO");
    EXPECT_EQ(ust("\xC7" "a\xE7"), "\xC7" "A\xC7");
    EXPECT_EQ(ust("\xE3\xE5\xF8"), "\xE3\xE5\xF8");  // letters without a rule stay
    EXPECT_EQ(ust(std::string_view("ab\0cd", 5)), "AB");
    EXPECT_EQ(callFunction("UPPERSINTILDES", {42}).toStdString(), "");
}
