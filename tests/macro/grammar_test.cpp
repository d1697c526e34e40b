// The expression grammar beyond what the golden table reaches: literal forms,
// precedence and associativity, folding, containers, assignments and
// increments, expression lists and nested codeblocks. Each row is a text and
// its canonical result.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/block.h"
#include "runtime/macro/case_table.h"
#include "runtime/macro/macro.h"
#include "runtime/memvar.h"

using namespace ts;

namespace {

struct Row {
    const char* text;
    const char* expected;
};

class Grammar : public ::testing::Test {
protected:
    void TearDown() override { memvar::clearAll(); }

    void check(std::initializer_list<Row> rows) {
        for (const Row& r : rows) {
            EXPECT_EQ(macro::evalRendered(r.text), r.expected) << r.text;
            memvar::clearAll();
        }
    }
};

TEST_F(Grammar, Literals) {
    check({
        {"0xff", "N\"       255\""},
        {"0XAbC", "N\"      2748\""},
        {".5", "N\"         0.5\""},
        {"12345678901.25", "N\"12345678901.25\""},
        {"-12345678901.5", "N\"        -12345678901.5\""},
        {"1.", "N\"         1\""},
        {"'it''s'", "E:BASE/7/1449:Syntax error:&"},  // no doubling of quotes in this language
        {"[a\"b'c]", "C\"a\\\"b'c\""},
        {"e\"tab\\tnl\\nq\\\"bs\\\\oct\\101hex\\x4a\"", "C\"tab\\x09nl\\x0Aq\\\"bs\\\\octAhexJ\""},
        {"'\\n'", "C\"\\\\n\""},  // escapes only in e"..."
        {".y. .and. .N. == .f.", ".T."},
        {"nil == NIL", ".T."},
        {"ValType(nIl)", "C\"U\""},
        // Widths around the short-integer path of the lexer.
        {"999999999", "N\" 999999999\""},
        {"1000000000", "N\" 1000000000\""},
        {"123456789012345678", "N\" 123456789012345678\""},
        {"1234567890123456789", "N\" 1234567890123456789\""},
        // Lists and parameter lists past the parser's inline stacks.
        {"{|a,b,c,d,e,f,g,h,i,j| j}:Eval(1,2,3,4,5,6,7,8,9,10)", "N\"        10\""},
        {"Len({1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35})",
         "N\"        35\""},
        {"d\"2024-02-29\"", "D\"20240229\""},
        {"d\"\"", "D\"        \""},
        {"0d20240229 + 1", "D\"20240301\""},
        {"t\"2024-01-31T23:59:59.999\"", "T\"20240131235959999\""},
        {"t'10:20:30'", "T\"00000000102030000\""},
    });
}

TEST_F(Grammar, PrecedenceAndAssociativity) {
    check({
        {"2 + 3 * 4 ^ 2", "N\"        50.00\""},
        {"(2 + 3) * 4", "N\"        20\""},
        {"-2 ^ 2", "N\"         4.00\""},        // unary minus binds tighter than ^
        {"2 ^ 3 ^ 2", "N\"        64.00\""},
        {"10 - 4 - 3", "N\"         3\""},
        {"100 / 10 / 5", "N\"         2\""},
        {"! 1 = 2", ".T."},                     // .NOT. covers the comparison
        {".NOT. .F. .AND. .F.", ".F."},
        {".F. .OR. .T. .AND. .F.", ".F."},
        {"1 + !(.F.) ", "E:BASE/1/1081:Argument error:+"},
        {"\"b\" $ \"abc\" == .T.", ".T."},
        {"1 < 2 = 2 > 1", ".T."},                 // relations before equality
        {"'ab' + 'cd' - 'ef'", "C\"abcdef\""},
    });
}

TEST_F(Grammar, FoldingAgreesWithRunTimeWhereTheLanguageDoes) {
    check({
        {"7 * 6 / 2", "N\"        21\""},
        {"Eval({|a| a * 6 / 2}, 7)", "N\"        21.00\""},  // run-time division keeps decimals
        {"1.5 * 2", "N\"         3.0\""},
        {"-(-5)", "N\"         5\""},
        {"-0x10", "N\"       -16\""},
        {".T. .AND. 'x'", "C\"x\""},
        {"'x' .OR. .F.", "C\"x\""},
        {"iif(.F., 1/0, 'no')", "C\"no\""},
        {"iif(1 > 0, 'yes', 'no')", "C\"yes\""},
    });
}

// {|a, ...| }: "..." spreads the arguments after the named ones into a call
// or an array literal; hb_AParams() and hb_PValue() see every argument passed.
TEST_F(Grammar, VariadicBlocks) {
    check({
        {"Eval({|...| hb_AParams()}, 1, 2, 3)", "{N\"         1\", N\"         2\", N\"         3\"}"},
        {"Eval({|...| hb_AParams()})", "{}"},
        {"Eval({|a, ...| {a, {...}}}, 1, 2, 3)", "{N\"         1\", {N\"         2\", N\"         3\"}}"},
        {"Eval({|...| {1, ..., 2}}, 7, 8)", "{N\"         1\", N\"         7\", N\"         8\", N\"         2\"}"},
        {"Eval({|...| Max(...)}, 3, 7)", "N\"         7\""},
        {"Eval({|...| Eval({|...| hb_AParams()}, ...)}, 1, 2)", "{N\"         1\", N\"         2\"}"},
        {"Eval({|...| Eval({|x| x:Args := {...}, x:Args}, ErrorNew())}, 4)", "E:BASE/7/1449:Syntax error:&"},
        {"Eval({|...| PCount()}, 1, 2, 3)", "N\"         3\""},
        {"Eval({|...| hb_PValue(2)}, 1, 2)", "N\"         2\""},
        {"Eval({|a, b| hb_AParams()}, 1, 2, 3)", "{N\"         1\", N\"         2\", N\"         3\"}"},
        {"Eval({|a, b| hb_AParams()}, 1)", "{N\"         1\"}"},
        {"Eval({|a| a := 5, hb_AParams()}, 1)", "{N\"         5\"}"},
        {"Eval({|...| Len({...})}, 1, 2)", "N\"         1\""},  // Len() of a literal is folded
        {"{|..., a| 1}", "E:BASE/7/1449:Syntax error:&"},
        {"Eval({|| {...}})", "E:BASE/7/1449:Syntax error:&"},
        {"Eval({|...| ... + 1}, 1)", "E:BASE/7/1449:Syntax error:&"},
        {"Eval({|...| iif(.T., ..., 0)}, 1)", "E:BASE/7/1449:Syntax error:&"},
    });
}

// Int() of a constant is folded: the double truncated as it stands and an
// integer as wide as a literal; at run time Int() takes a binary step first.
TEST_F(Grammar, IntOfAConstantIsFolded) {
    check({
        {"Int((0.1 + 0.7) * 10)", "N\"         7\""},
        {"Eval({|a, b| Int((a + b) * 10)}, 0.1, 0.7)", "N\"         8\""},
        {"Int(12345678901.5)", "N\" 12345678901\""},
        {"Int(-1000000000.5)", "N\"         -1000000000\""},
        {"Int(10 ^ 12)", "N\" 1000000000000\""},
        {"Int('a')", "E:BASE/1/1090:Argument error:INT"},
    });
}

TEST_F(Grammar, Containers) {
    check({
        {"{1, {2, 3}}[2, 1]", "N\"         2\""},
        {"{1, {2, 3}}[2][2]", "N\"         3\""},
        {"{{1, 2}, {3, 4}}[2, 2] + 1", "N\"         5\""},
        {"{}", "{}"},
        {"{,}", "{NIL, NIL}"},
        {"{1, }", "{N\"         1\", NIL}"},
        {"{=>}", "H{}"},
        {"{'a' => {1, 2}, 'b' => {'c' => 3}}['b']['c']", "N\"         3\""},
        {"{'k' => 1}['k'] + {5}[1]", "N\"         6\""},
        {"{|| 1}", "B"},
        {"({1, 2, 3})[3]", "N\"         3\""},
    });
}

TEST_F(Grammar, AssignmentsAndIncrements) {
    check({
        {"(x := 5, x += 2, x *= 3, x -= 1, x)", "N\"        20\""},
        {"(x := 7, x %= 4, x)", "N\"         3.00\""},
        {"(x := 2, x ^= 3, x)", "N\"         8.00\""},
        {"(x := 9, x /= 3, x)", "N\"         3.00\""},
        {"(x := 2, x **= 2, x)", "N\"         4.00\""},
        {"(a := b := 4, a + b)", "N\"         8\""},
        {"(n := 1, n++ + n)", "N\"         3\""},
        {"(n := 1, ++n + n)", "N\"         4\""},
        {"(n := 5, n--, --n)", "N\"         3\""},
        {"(a := {1, 2}, a[2] += 10, a[2]++, a)", "{N\"         1\", N\"        13\"}"},
        {"(h := {'x' => 1}, h['x'] *= 5, h['y'] := 2, h)", "H{C\"x\"=>N\"         5\", C\"y\"=>N\"         2\"}"},
        {"(d := 0d20240131, d++, d)", "D\"20240201\""},
        {"(s := 'ab', s += 'c')", "C\"abc\""},
        {"Eval({|p| p += 1, p * 2}, 4)", "N\"        10\""},
    });
}

TEST_F(Grammar, ListsAndIif) {
    check({
        {"1, 2, 3", "N\"         3\""},
        {"((1, 2), (3, 4))", "N\"         4\""},
        {"(x := 1, iif(x > 0, (x := 10, x * 2), 0))", "N\"        20\""},
        {"IF(.F., 1, IIF(.T., 2, 3))", "N\"         2\""},
        {"iif(.F., 1, )", "NIL"},
    });
}

// Conditions take a shorter way than values (no item for a comparison's
// result, a number compared where it lies in the row): they must still give
// what the values would, errors and substituted results included.
TEST_F(Grammar, ConditionsOverRows) {
    check({
        {"Eval({|v| v[2] > 5 .AND. v[1] = 'a'}, {'a', 7})", ".T."},
        {"Eval({|v| v[2] > 5 .AND. v[1] = 'a'}, {'a', 3})", ".F."},
        {"Eval({|v| v[2] > 5 .AND. v[1] = 'a'}, {'b', 7})", ".F."},
        {"Eval({|v| v[1] >= 2.5}, {2.5})", ".T."},
        {"Eval({|v| v[1] < 3}, {2.9})", ".T."},
        {"Eval({|v| v[1] = 3 .AND. v[1] <> 4}, {3})", ".T."},
        {"Eval({|v| iif(v[1] > 1, 'big', 'small')}, {2})", "C\"big\""},
        {"Eval({|v| v[1] > 5 .AND. .T.}, {'x'})", "E:BASE/1/1075:Argument error:>"},
        {"Eval({|v| v[1] > 5}, {{1}})", "E:BASE/1/1075:Argument error:>"},
        {"Eval({|v| v[3] > 5 .OR. .F.}, {1})", "E:BASE/2/1132:Bound error:array access"},
        {"Eval({|v| v[1] > 5}, 7)", "E:BASE/1/1068:Argument error:array access"},
        {"Eval({|a, b| a > b .OR. b > a}, 1, 2)", ".T."},
        {"Eval({|a, b| a > b .AND. a < b}, 1, 2)", ".F."},
        {"Eval({|a, b| (a .AND. b) .OR. a}, .F., 'x')", ".F."},
        {"Eval({|a, b| (a .OR. b) .AND. 1}, .F., 'x')", "E:BASE/1/1066:Argument error:conditional"},
        {"Eval({|a, b| iif(a = b, 1, 2)}, 'x', 'x')", "N\"         1\""},
        {"Eval({|a, b| iif(a < b, 1, 2)}, 'x', 3)", "E:BASE/1/1073:Argument error:<"},
        {"(o := ErrorBlock({|e| 'x'}), r := Eval({|v| v[1] > 5 .AND. v[2]}, {'a', 1}), ErrorBlock(o), r)", ".F."},
        {"(o := ErrorBlock({|e| .T.}), r := Eval({|v| v[1] > 5 .AND. v[2]}, {'a', 1}), ErrorBlock(o), r)",
         "N\"         1\""},
        {"(o := ErrorBlock({|e| 7}), r := Eval({|a, b| a < b .OR. 2}, 'x', 3), ErrorBlock(o), r)", "N\"         2\""},
        {"(o := ErrorBlock({|e| .F.}), r := Eval({|v| v[1] <= 5 .OR. 'y'}, {'a'}), ErrorBlock(o), r)", "C\"y\""},
        // A parameter's element is read the same whichever way the key is
        // written, and a text constant kept after another one stays whole.
        {"Eval({|v| v[2, 1] + (v)[2, 2] + v[2][1]}, {0, {4, 5}})", "N\"        13\""},
        {"Eval({|v| v[1.7] == (v)[1.7]}, {'a', 'b'})", ".T."},
        {"Eval({|v| v[1] = iif(.T., 'M', 'x') .AND. v[1] $ 'LMN'}, {'M'})", ".T."},
    });
}

TEST_F(Grammar, NestedCodeblocks) {
    check({
        {"Eval({|x| Eval({|y| y * 2}, x) + 1}, 5)", "N\"        11\""},
        {"Eval(Eval({|a| {|b| b + 1}}, 1), 41)", "N\"        42\""},
        {"Eval({|a, b| b}, 1)", "NIL"},
        {"Eval({|a| a}, 1, 2, 3)", "N\"         1\""},
        {"Eval({|a, b, c| PCount()}, 1, 2)", "N\"         2\""},
        {"Eval({|a, b| hb_PValue(2)}, 1, 'two')", "C\"two\""},
        {"Eval({|v| v})", "NIL"},
        {"Eval({|v| PCount()})", "N\"         0\""},
        {"Eval({|| PCount()}, 1, 2)", "N\"         2\""},
        {"Eval({|x| x := x * 2, {|y| y + 1}}, 3):Eval(1)", "N\"         2\""},
        // Every evaluation of a literal makes a new block.
        {"(f := {|| {|| 1}}, Eval(f) == Eval(f))", ".F."},
    });
}

TEST(MacroApi, CompilesAfreshAndBlocksWork) {
    Item a = macro::compileBlock("1 + 2");
    Item b = macro::compileBlock("1 + 2");
    ASSERT_TRUE(a.isBlock());
    ASSERT_TRUE(b.isBlock());
    EXPECT_FALSE(a.sameRef(b));
    EXPECT_EQ(evalBlock(a, {}).asInt(), 3);

    Item f = macro::compileBlockLiteral("{|v, w| v * 10 + w}");
    ASSERT_TRUE(f.isBlock());
    EXPECT_EQ(evalBlock(f, {Item(4), Item(2)}).asInt(), 42);

    EXPECT_EQ(macro::evaluate("'a' + 'b'").str(), "ab");
    EXPECT_FALSE(macro::checkSyntax("a[1] := {|x| x}"));
}

// The scanner reads its own copy of the text: short or long, the text ends
// where its length says, and a NUL byte is a character like any other.
TEST(MacroApi, TextsOfAnyLength) {
    for (size_t terms : {1, 63, 64, 65, 200}) {
        std::string text = "1";
        for (size_t i = 1; i < terms; ++i) text += " + 1";
        EXPECT_EQ(macro::evaluate(text).asInt(), int64_t(terms)) << text.size();
        // Cut short after an operator, the text ends there.
        if (terms > 1) {
            EXPECT_TRUE(macro::checkSyntax(std::string_view(text.data(), text.size() - 2)));
        }
    }
    std::optional<macro::SyntaxIssue> end = macro::checkSyntax(std::string(300, 'x') + " +");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->column, 303u);
    EXPECT_EQ(end->message, "an operand was expected at the end of the expression");
    std::string withNul("'a\0b' + 'c'", 11);
    EXPECT_EQ(macro::evaluate(withNul).str(), std::string_view("a\0bc", 4));
    std::optional<macro::SyntaxIssue> issue = macro::checkSyntax(std::string_view("1 +\0 2", 6));
    ASSERT_TRUE(issue);
    EXPECT_EQ(issue->column, 4u);
    EXPECT_EQ(issue->message, "unexpected character");
}

// The parser gets its tokens a window at a time. Whichever side of a
// window's end they fall on, a key the parser looks past, a '[' read by the
// token before it, and a malformed literal behind a syntax error keep their
// meaning.
TEST(MacroApi, TokensAcrossWindows) {
    std::string lead;
    for (size_t pad = 0; pad < 50; ++pad) lead += "+ ";
    for (size_t pad = 50; pad < 140; ++pad, lead += "+ ") {
        std::string text = "Eval({|v| " + lead + "v[2] + Len([ab]) + v[1, 1]}, {{3}, 5})";
        EXPECT_EQ(macro::evalRendered(text), "N\"        10\"") << pad;
        std::optional<macro::SyntaxIssue> issue = macro::checkSyntax(lead + "1 + 'x");
        ASSERT_TRUE(issue) << pad;
        EXPECT_EQ(issue->column, lead.size() + 5) << pad;
        EXPECT_EQ(issue->message, "unterminated string") << pad;
        issue = macro::checkSyntax(lead + "1 2 'x");
        ASSERT_TRUE(issue) << pad;
        EXPECT_EQ(issue->column, lead.size() + 3) << pad;
        EXPECT_EQ(issue->message, "unexpected text after the expression") << pad;
    }
}

TEST(MacroApi, BlocksOutliveTheirText) {
    Item inner;
    {
        std::string text = "{|n| {|m| m * 3 + 1}}";
        Item outer = macro::compileBlockLiteral(text);
        text.assign(text.size(), '#');
        inner = evalBlock(outer, {Item(1)});
    }
    ASSERT_TRUE(inner.isBlock());
    EXPECT_EQ(evalBlock(inner, {Item(5)}).asInt(), 16);
}

}  // namespace
