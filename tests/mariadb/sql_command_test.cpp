// tsdata sql --mariadb: batches printed result by result, the password taken
// from the environment or standard input only, errors on standard error with
// exit status 1.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mariadb_fixture.h"

namespace ts::testing {

namespace {

// Result of one tsdata run: the exit status (-1 when the process did not exit normally) and the
// full stdout and stderr text.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SqlCommandTest : public MariadbTest {
protected:
    // Arguments are single-quoted for the shell; none of the tests' own hold
    // an apostrophe. The password goes through TS_MARIADB_PASSWORD (the
    // test's own environment) unless passwordOnStdin.
    Outcome tsdata(const std::vector<std::string>& args, bool passwordOnStdin = false) {
        // The per-process directory keeps the redirect files of parallel test processes apart. It
        // is removed after each run.
        std::string dir = std::filesystem::temp_directory_path() / ("tsdata-sql-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        // Removing the variable leaves standard input as the only place tsdata can take the
        // password from.
        std::string cmd = passwordOnStdin ? "env -u TS_MARIADB_PASSWORD " : "";
        cmd += std::string(TS_BIN_DIR) + "/tsdata sql --mariadb '" + server_.host + ":" +
               std::to_string(server_.port) + "/" + server_.database + "' --user '" + server_.user + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        {
            // The stdin file is always created, so the redirect below always has a file to read.
            // It is empty unless the password goes on stdin.
            std::ofstream in(dir + "/stdin");
            if (passwordOnStdin) in << server_.password << "\n";
        }
        cmd += " <" + dir + "/stdin >" + dir + "/stdout 2>" + dir + "/stderr";
        int raw = std::system(cmd.c_str());
        // WEXITSTATUS is only meaningful after a normal exit, so a signal-killed run reports -1.
        Outcome o{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir + "/stdout"), slurp(dir + "/stderr")};
        std::filesystem::remove_all(dir);
        return o;
    }
};

TEST_F(SqlCommandTest, RunsBatchesAndReportsErrors) {
    std::string t = table("cli");
    Outcome made = tsdata({"DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t + "(a INT, b VARCHAR(5)); INSERT INTO " +
                           t + " VALUES (1, \"x\"), (22, NULL)"});
    tables_.push_back(t);
    EXPECT_EQ(made.status, 0) << made.err;
    // One line per statement: DROP and CREATE change 0 rows, and the two-row INSERT reports 2.
    EXPECT_EQ(made.out, "0 rows changed\n0 rows changed\n2 rows changed\n");

    Outcome rows = tsdata({"SELECT * FROM " + t + " ORDER BY a", "SELECT COUNT(*) AS n FROM " + t}, true);
    EXPECT_EQ(rows.status, 0) << rows.err;
    // Columns are padded to their widest value, with the number column right-aligned (" 1" under
    // "22"). NULL prints as text, and each result ends with its row count.
    EXPECT_EQ(rows.out, " a  b\n--  ----\n 1  x\n22  NULL\n(2 rows)\nn\n-\n2\n(1 row)\n");

    Outcome json = tsdata({"--json", "SELECT a, b FROM " + t + " WHERE a = 1"});
    EXPECT_EQ(json.out, "{\"a\":1,\"b\":\"x\"}\n");

    Outcome bad = tsdata({"SELECT 1; SELEC 2"});
    EXPECT_EQ(bad.status, 1);
    // The first statement is valid, but "SELEC" is a server parse error (1064), which is printed
    // on stderr with status 1.
    EXPECT_NE(bad.err.find("error 1064"), std::string::npos) << bad.err;

    Outcome onCommandLine = tsdata({"--password", server_.password, "SELECT 1"});
    // A password given as an argument is refused with status 2 before anything is printed.
    EXPECT_EQ(onCommandLine.status, 2);
    EXPECT_EQ(onCommandLine.out, "");
}

}  // namespace

}  // namespace ts::testing
