// Texts that do not compile, and texts that fail when they run: the
// language's error codes, the column a syntax error points at, and limits
// that turn runaway input into errors instead of crashes.
#include <gtest/gtest.h>

#include <string>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/case_table.h"
#include "runtime/macro/macro.h"
#include "runtime/memvar.h"
#include "runtime/object.h"

using namespace ts;

namespace {

// One expected syntax issue: the text, the column the checker reports (1-based, with the end of
// the text at length + 1, so "1 +" points at 4), and the exact message.
struct Fault {
    const char* text;
    size_t column;
    const char* message;
};

// Each text must fail the syntax check at its column with its message, and must also fail when
// evaluated.
TEST(SyntaxErrors, PointAtTheirColumn) {
    const Fault faults[] = {
        {"1 +", 4, "an operand was expected at the end of the expression"},
        {")", 1, "an operand was expected"},
        {"\"abc", 1, "unterminated string"},
        {"'abc' + [x", 9, "unterminated string"},
        {"(1, 2", 6, "')' expected"},
        {"{1, 2", 6, "'}' expected"},
        {"a[1", 4, "']' expected"},
        {"f(1, 2", 7, "')' expected"},
        {"1 2", 3, "unexpected text after the expression"},
        {"1 2 'abc", 3, "unexpected text after the expression"},
        {"e\"a\\\"", 1, "unterminated string"},
        {"", 1, "empty expression"},
        {"()", 2, "empty parentheses"},
        {"{|| }", 5, "empty codeblock"},
        {"{|a, a| a}", 6, "duplicate parameter name"},
        {"{|a b| a}", 5, "'|' expected after the parameters"},
        {"iif(1, 2, 3)", 1, "the condition of iif() is a constant that is not logical"},
        {"iif(.T., 1)", 1, "iif() takes three arguments"},
        {"1 := 2", 3, "this cannot be assigned to"},
        {"Upper('a') := 1", 12, "this cannot be assigned to"},
        {"5++", 2, "++ and -- need a variable"},
        {"f(@x + 1)", 3, "'@' passes a variable by reference only as a whole argument"},
        {"@Upper(1)", 8, "@name() takes no arguments"},
        {"a:", 3, "a message name was expected after ':'"},
        {"x->", 4, "a field name was expected after '->'"},
        {"M->1", 4, "a memvar name was expected after M->"},
        {"0x", 1, "malformed hexadecimal number"},
        {"12abc", 1, "malformed number"},
        {"0d20240230", 1, "invalid date"},
        {"d\"2024-13-01\"", 1, "invalid date"},
        {"t\"2024-01-31 25:00\"", 1, "invalid timestamp"},
        {"1 . 2", 3, "unexpected '.'"},
        {"& 1", 1, "'&' needs a name or a parenthesis"},
        {"1 ~ 2", 3, "unexpected character"},
    };
    // The ASSERT stops the test at the first text the checker accepts, before issue is
    // dereferenced.
    for (const Fault& f : faults) {
        auto issue = macro::checkSyntax(f.text);
        ASSERT_TRUE(issue.has_value()) << f.text;
        EXPECT_EQ(issue->column, f.column) << f.text;
        EXPECT_EQ(issue->message, f.message) << f.text;
        // Evaluation renders every fault the same way, as BASE/7/1449 on operation "&"; column and
        // message do not appear in this form.
        EXPECT_EQ(macro::evalRendered(f.text), "E:BASE/7/1449:Syntax error:&") << f.text;
    }
}

// The error object of a syntax error carries the text as its argument and the
// place in its Cargo; what the error block substitutes becomes the value.
TEST(SyntaxErrors, ErrorObjectAndSubstitution) {
    Item caught;
    // The recovery function receives the error object and stores it, so its slots can be read
    // after evaluate() returns.
    Item v = sequence([] { return macro::evaluate("(1 + )"); }, [&](Item e) {
        caught = e;
        return Item();
    }, breakBlock());
    ASSERT_TRUE(caught.isObject());
    const auto& slots = caught.obj().slots;
    EXPECT_EQ(slots[kErrGenCode].asInt(), EG_SYNTAX);
    EXPECT_EQ(slots[kErrSubCode].asInt(), 1449);
    EXPECT_TRUE(errorFlag(caught, kErrFlagCanSubstitute));
    // The column is counted in "(1 + )" from the '(' at 1, so the ')' where an operand was missing
    // is column 6.
    EXPECT_EQ(slots[kErrCargo].str(), "column 6: an operand was expected");
    ASSERT_TRUE(slots[kErrArgs].isArray());
    EXPECT_EQ(slots[kErrArgs].arr().items.at(0).str(), "(1 + )");

    // This handler answers every error with "instead", so both evaluate() and compileBlock() give
    // that text rather than raising; compileBlock() then gives a text, not a block.
    Item previous = setErrorBlock(makeBlock([](NativeBlock&, Args) -> Item { return Item("instead"); }));
    Item substituted = macro::evaluate("1 +");
    Item block = macro::compileBlock("{|");
    // The previous error block is restored before the expectations run, so later tests get the
    // default handler back.
    setErrorBlock(previous);
    EXPECT_EQ(substituted.str(), "instead");
    EXPECT_EQ(block.str(), "instead");
}

// With the default error block, a syntax error leaves as a C++ RuntimeError; FAIL() runs only if
// nothing was thrown.
TEST(SyntaxErrors, DefaultErrorBlockThrowsToCpp) {
    try {
        macro::compileBlockLiteral("{|x| x +}");
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(errorGenCode(e.error()), EG_SYNTAX);
        EXPECT_EQ(errorSubCode(e.error()), 1449);
    }
    try {
        // compileBlockLiteral() accepts only a text that is itself a codeblock literal; a plain
        // expression raises the same subcode.
        macro::compileBlockLiteral("1 + 1");  // not a codeblock literal
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(errorSubCode(e.error()), 1449);
    }
}

// Each row pairs a text with its rendered result, E:BASE/<general
// code>/<subcode>:<description>:<operation>. The first two rows differ because `a .AND. .T.` folds
// to `a`, while `a .AND. a` is tested at run time.
TEST(RuntimeErrors, CarryTheLanguagesCodes) {
    const struct {
        const char* text;
        const char* expected;
    } rows[] = {
        {"Eval({|a| a .AND. .T.}, 'x')", "C\"x\""},  // folded: x .AND. .T. is x
        {"Eval({|a| a .AND. a}, 'x')", "E:BASE/1/1066:Argument error:conditional"},
        {"Eval({|a| iif(a, 1, 2)}, 3)", "E:BASE/1/1066:Argument error:conditional"},
        {"Eval({|a| !a}, 'x')", "E:BASE/1/1077:Argument error:.NOT."},
        {"Eval({|a| a[1]}, 'abc')", "E:BASE/1/1068:Argument error:array access"},
        {"Eval({|a| a['k'] := 1}, 5)", "E:BASE/1/1069:Argument error:array assign"},
        {"Eval({|a| a[3] := 1}, {1})", "E:BASE/2/1133:Bound error:array assign"},
        {"Eval({|a| a[1, 2]}, {{1}})", "E:BASE/2/1132:Bound error:array access"},
        {"Eval({|h| h[{}]}, {'a' => 1})", "E:BASE/2/1132:Bound error:array access"},
        {"Eval({|h| h[{}] := 1}, {=>})", "E:BASE/2/1133:Bound error:array assign"},
        {"{'a' => 1, {|| 1} => 2}", "E:BASE/2/1133:Bound error:array assign"},
        {"No_Such_Function(1, 2)", "E:BASE/12/1001:Undefined function:NO_SUCH_FUNCTION"},
        {"(f := 'NO_SUCH', &f())", "E:BASE/12/1001:Undefined function:NO_SUCH"},
        {"no_such_var + 1", "E:BASE/14/1003:Variable does not exist:NO_SUCH_VAR"},
        {"1:NoMethod()", "E:BASE/13/1004:No exported method:NOMETHOD"},
        {"Eval({|x| x + 1}, 'a')", "E:BASE/1/1081:Argument error:+"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(macro::evalRendered(r.text), r.expected) << r.text;
        // Rows such as the one assigning f create memvars; clearing after each row keeps rows
        // independent, so no_such_var stays undefined.
        memvar::clearAll();
    }
}

TEST(Limits, RunawayInputIsAnErrorNotACrash) {
    std::string deep(5000, '(');
    deep += "1";
    deep += std::string(5000, ')');
    EXPECT_EQ(macro::checkSyntax(deep)->message, "expression nested too deeply");

    // This chain nests nothing, but its 5001 terms exceed a separate limit, which is reported as
    // "too complex".
    std::string longSum = "a";
    for (int i = 0; i < 5000; ++i) longSum += " + a";
    EXPECT_EQ(macro::checkSyntax(longSum)->message, "expression too complex");

    // A prefix of 5000 unary minus signs nests like parentheses and hits the depth limit.
    std::string minus(5000, '-');
    EXPECT_EQ(macro::checkSyntax(minus + "1")->message, "expression nested too deeply");

    // The key of a parameter's element counts one level as any other key:
    // the limit falls on the same column for both.
    for (size_t depth = 190; depth < 205; ++depth) {
        // At each depth, both texts must pass or fail alike, and where they fail they must do so
        // at the same column with the same message.
        std::string open(depth, '('), close(depth, ')');
        auto param = macro::checkSyntax("{|v| " + open + "v[1]" + close + "}");
        auto other = macro::checkSyntax("{|v| " + open + "x[1]" + close + "}");
        ASSERT_EQ(param.has_value(), other.has_value()) << depth;
        if (param) {
            EXPECT_EQ(param->column, other->column) << depth;
            EXPECT_EQ(param->message, other->message) << depth;
        }
    }

    // A block that calls itself ends in an error of the runtime.
    std::string out = macro::evalRendered("(b := {|| Eval(b)}, Eval(b))");
    // Only the prefix is checked: rfind(..., 0) == 0 holds only when the text starts with it.
    EXPECT_EQ(out.rfind("E:BASE/8/1302:Stack overflow", 0), 0u) << out;
    // The text made b a memvar; clearing it keeps it out of later tests.
    memvar::clearAll();
}

}  // namespace

// A stand-in for FERASE and its kind: counts the times it really ran.
static int g_fileCalls = 0;
// The counter rises only when the body really runs, so it shows whether the file-access gate let a
// call through.
TS_FILE_FUNCTION(TESTTOUCHFILE) {
    ++g_fileCalls;
    return Item::logical(true);
}

// Expression text may come from a program's users: functions that reach files
// do not exist for it unless the program allows them.
TEST(FileAccess, FunctionsThatReachFilesNeedTheProgramsConsent) {
    // The counter is static, so it is reset before counting.
    g_fileCalls = 0;
    // run() returns a raised error object as its value instead of throwing, which lets each route
    // be checked with isObject().
    auto run = [](std::string_view text) {
        return sequence([&] { return macro::evaluate(text); }, [](Item e) { return e; }, breakBlock());
    };
    ASSERT_FALSE(macro::fileAccessAllowed());
    // Three routes must be refused as undefined functions named TESTTOUCHFILE: a direct call, a
    // call by name through &, and a call inside an evaluated block.
    for (std::string_view text : {"TestTouchFile('x')", "(cFileFn := 'TestTouchFile', &cFileFn('x'))", "Eval({|| TestTouchFile()})"}) {
        Item r = run(text);
        ASSERT_TRUE(r.isObject()) << text;
        EXPECT_EQ(errorGenCode(r), EG_NOFUNC) << text;
        EXPECT_EQ(errorOperation(r), "TESTTOUCHFILE") << text;
    }
    // A count of zero shows the refusal happens before the body, not after it.
    EXPECT_EQ(g_fileCalls, 0);

    macro::allowFileAccess(true);
    Item r = run("TestTouchFile('x')");
    // Access is switched off right after the call, restoring the state asserted at the start for
    // later tests.
    macro::allowFileAccess(false);
    EXPECT_TRUE(r.asBool());
    EXPECT_EQ(g_fileCalls, 1);
}
