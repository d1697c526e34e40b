// tsdata sql: tables, JSON rows, change counts, and errors with SQLite's
// code on standard error and exit status 1.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "sqlite_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Arguments are single-quoted for the shell; none of the tests' own contain
// an apostrophe.
class SqlCommandTest : public SqliteTest {
protected:
    Outcome tsdata(const std::vector<std::string>& args, const std::string& input = "") {
        std::string cmd = std::string(TS_BIN_DIR) + "/tsdata sql";
        // Each argument is wrapped in single quotes without escaping, which is why none may
        // contain an apostrophe.
        for (const std::string& a : args) cmd += " '" + a + "'";
        std::ofstream(file("stdin")) << input;
        cmd += " <" + file("stdin") + " >" + file("stdout") + " 2>" + file("stderr");
        int raw = std::system(cmd.c_str());
        // A normal exit gives the program's status; anything else, such as a signal, gives -1.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(file("stdout")), slurp(file("stderr"))};
    }
};

TEST_F(SqlCommandTest, PrintsTablesJsonRowsAndChanges) {
    std::string db = file("c.db");
    Outcome made = tsdata({db, "CREATE TABLE p (id INTEGER, name TEXT, born DATE, ok BOOLEAN, amount REAL);"
                           "INSERT INTO p VALUES (1, \"Ann\", 43845, 1, 12.5), (22, \"Bo\", NULL, 0, -3)"});
    EXPECT_EQ(made.status, 0) << made.err;
    // Each statement prints its own "N rows changed" line: the CREATE changed 0 rows, and the
    // INSERT 2.
    EXPECT_EQ(made.out, "0 rows changed\n2 rows changed\n");

    Outcome table = tsdata({db, "SELECT * FROM p ORDER BY id"});
    EXPECT_EQ(table.status, 0) << table.err;
    // Numbers are right-aligned, DATE shows as yyyy-mm-dd, BOOLEAN as .T./.F., and NULL as blank.
    // A row count ends the table.
    EXPECT_EQ(table.out,
              "id  name  born        ok   amount\n"
              "--  ----  ----------  ---  ------\n"
              " 1  Ann   2020-01-15  .T.    12.5\n"
              "22  Bo                .F.      -3\n"
              "(2 rows)\n");

    Outcome json = tsdata({db, "--json", "SELECT id, name, born, ok FROM p ORDER BY id", "DELETE FROM p WHERE id = 22"});
    EXPECT_EQ(json.status, 0) << json.err;
    // --json prints one object per row, with dates as texts, booleans as true/false and NULL as
    // null. A change-making statement prints a changes object.
    EXPECT_EQ(json.out,
              "{\"id\":1,\"name\":\"Ann\",\"born\":\"2020-01-15\",\"ok\":true}\n"
              "{\"id\":22,\"name\":\"Bo\",\"born\":null,\"ok\":false}\n"
              "{\"changes\":1}\n");
}

TEST_F(SqlCommandTest, ErrorsGoToStandardErrorWithStatus1) {
    std::string db = file("e.db");
    ASSERT_EQ(tsdata({db, "CREATE TABLE u (k TEXT UNIQUE); INSERT INTO u VALUES (\"a\")"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{db, "SELEC 1"}, "tsdata sql: error 1: near \"SELEC\": syntax error\n"},
        {{db, "INSERT INTO u VALUES (\"a\")"}, "tsdata sql: error 19: UNIQUE constraint failed: u.k\n"},
        {{file("none/x.db"), "SELECT 1"}, "tsdata sql: error 14: unable to open database file\n"},
    };
    // Each error line carries SQLite's code and message: 1 for the syntax error, 19 for the
    // constraint, 14 for the unopenable file. Nothing goes to standard output, and the status is
    // 1.
    for (const Case& c : cases) {
        Outcome r = tsdata(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // The statements before an error have run; those after it have not.
    Outcome partial = tsdata({db, "INSERT INTO u VALUES (\"b\")", "SELEC", "INSERT INTO u VALUES (\"c\")"});
    EXPECT_EQ(partial.status, 1);
    // "b" was inserted before the failing statement and "c" never ran, so k is "a,b".
    EXPECT_EQ(tsdata({db, "--json", "SELECT group_concat(k) AS k FROM u"}).out, "{\"k\":\"a,b\"}\n");
    // A database with no statement exits with status 2.
    EXPECT_EQ(tsdata({db}).status, 2);
}

TEST_F(SqlCommandTest, PasswordOpensAnEncryptedDatabaseAndIsNeverShown) {
    std::string db = file("p.db");
    const std::string secret = "hunter2-secret";
    {
        Item source = open("p.db");
        ASSERT_TRUE(msg(source, "Encrypt", {Item::string(secret)}).asBool());
        run(source, "CREATE TABLE s (v)");
        run(source, "INSERT INTO s VALUES (42)");
        msg(source, "End");
    }
    EXPECT_EQ(tsdata({db, "--password", secret, "--json", "SELECT v FROM s"}).out, "{\"v\":42}\n");
    // "-" makes the password come from the first line of standard input.
    EXPECT_EQ(tsdata({db, "--password", "-", "--json", "SELECT v FROM s"}, secret + "\n").out, "{\"v\":42}\n");
    for (const std::string& wrong : {std::string("nope"), secret + "x"}) {
        Outcome r = tsdata({db, "--password", wrong, "SELECT v FROM s"});
        EXPECT_EQ(r.status, 1);
        // A wrong password fails with SQLite's code 26, and the error text never contains it.
        EXPECT_EQ(r.err, "tsdata sql: error 26: file is not a database\n");
        EXPECT_EQ(r.err.find(wrong), std::string::npos);
    }
}

}  // namespace
