// tsdata eval as a shell user meets it: help, plain values, syntax errors
// that point at their column, settings by any case, and a program start that
// makes Application and app_data.
#include <climits>
#include <cstdlib>

#include "tool_run.h"

using namespace tooltest;

namespace {

class EvalCommand : public ToolTest {};

TEST_F(EvalCommand, HelpIsAnsweredByTheToolAndEverySubcommand) {
    for (const char* args : {"--help", "-h", "help", "help eval", "eval --help", "eval -h", "dbf --help",
                             "dbf verify --help", "dbf reindex t.dbf --help"}) {
        ToolRun r = tool(args);
        SCOPED_TRACE(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: tsdata ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("exit status: 0 success; 1 the data is at fault"), std::string::npos) << r.out;
    }
    EXPECT_NE(tool("dbf --help").out.find("--driver D      DBFNTX or DBFCDX"), std::string::npos);
    // Without a command the usage goes to stderr, as a usage error.
    ToolRun bare = tool("");
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    EXPECT_EQ(bare.err.rfind("usage: tsdata COMMAND", 0), 0u) << bare.err;
}

TEST_F(EvalCommand, PlainValuesReadAsAUserReadsThem) {
    struct Case {
        const char* expr;
        const char* plain;
    };
    const Case cases[] = {
        {"1", "1"},
        {"1.5", "1.5"},
        {"-7", "-7"},
        {"10/4", "2.50"},
        {"'abc' + ' d'", "abc d"},
        {"0d20240131", "01/31/24"},
        {".T.", ".T."},
        {"NIL", "NIL"},
        {"{1, 'a', {2}}", "{1, \"a\", {2}}"},
        {"{'a' => 1, 'b' => 'x'}", "{\"a\" => 1, \"b\" => \"x\"}"},
        {"{=>}", "{=>}"},
        {"ErrorNew()", "ERROR object"},
    };
    std::string args = "eval --plain";
    std::string expected;
    for (const Case& c : cases) {
        args += std::string(" \"") + c.expr + "\"";
        expected += std::string(c.plain) + "\n";
    }
    ToolRun r = tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    // The canonical form stays the default.
    EXPECT_EQ(tool("eval 1.5 \"'abc'\"").out, "N\"         1.5\"\nC\"abc\"\n");

    // A failed expression: nothing on stdout, the error on stderr, exit 1.
    ToolRun failed = tool("eval --plain 1/0 2");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "2\n");
    EXPECT_EQ(failed.err, "tsdata eval: Error BASE/1340  Zero divisor: /\n");
}

TEST_F(EvalCommand, SyntaxErrorsSayWhatWasExpectedAndWhere) {
    struct Case {
        const char* expr;
        const char* err;
    };
    const Case cases[] = {
        {"1 +", "tsdata eval: syntax error at column 4: an operand was expected at the end of the expression\n"
                "  1 +\n"
                "     ^\n"},
        {"(1 + 2", "tsdata eval: syntax error at column 7: ')' expected\n"
                   "  (1 + 2\n"
                   "        ^\n"},
        {"{1, 2", "tsdata eval: syntax error at column 6: '}' expected\n"
                  "  {1, 2\n"
                  "       ^\n"},
        // A macro inside the expression: its own text is shown.
        {"&('1 2')", "tsdata eval: syntax error at column 3: unexpected text after the expression\n"
                     "  1 2\n"
                     "    ^\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        ToolRun r = tool(std::string("eval \"") + c.expr + "\"");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "E:BASE/7/1449:Syntax error:&\n");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(EvalCommand, SettingNamesAreCaseInsensitive) {
    for (const char* set : {"EXACT=ON", "exact=ON", "Exact=on"}) {
        ToolRun r = tool(std::string("eval --plain --set ") + set + " \"'ab' = 'a'\"");
        EXPECT_EQ(r.status, 0) << set << r.err;
        EXPECT_EQ(r.out, ".F.\n") << set;
    }
    EXPECT_EQ(tool("eval --plain \"'ab' = 'a'\"").out, ".T.\n");
    EXPECT_EQ(tool("eval --plain --set decimals=4 1/3").out, "0.3333\n");
    EXPECT_EQ(tool("eval --plain --set DateFormat=yyyy-mm-dd 0d20240131").out, "2024-01-31\n");
}

TEST_F(EvalCommand, StartsAsAProgramOfTheLibrary) {
    char self[PATH_MAX];
    ASSERT_NE(realpath((std::string(TS_BIN_DIR) + "/tsdata").c_str(), self), nullptr);
    ToolRun r = tool("eval --plain Application:cFileName \"Application:ClassName()\" \"app_data:ClassName()\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(self) + "\nTAPPLICATION\nTAPP_DATA\n");
}

TEST_F(EvalCommand, ArgumentsAfterTheDoubleDashAreExpressions) {
    ToolRun r = tool("eval --plain -- \"--help\"");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tsdata eval: Error BASE/1003  Variable does not exist: HELP\n");
    // A leading minus is an expression, not an option.
    EXPECT_EQ(tool("eval --plain -1").out, "-1\n");
}

}  // namespace
