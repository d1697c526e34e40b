// What the tool says and how it exits when the files or the command line are
// at fault: the file and the system's reason are named, and the exit status
// follows one rule (1 the data is at fault, 2 usage or a file that cannot be
// opened) whatever the subcommand.
#include <functional>

#include "tool_run.h"

using namespace tooltest;
using rddtest::call;

namespace {

struct ErrorCase {
    const char* name;
    std::function<void()> prepare;
    const char* args;
    int status;
    const char* firstErrLine;  // "" when stderr stays empty
    const char* outContains;   // "" when stdout is not looked at
};

class ErrorTable : public ToolTest {
protected:
    void customers() {
        for (const char* f : {"customers.dbf", "customers.dbt", "cust_id.ntx"}) copyWritable(f);
    }
    void clear() {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry);
    }
};

TEST_F(ErrorTable, EachCaseGivesItsMessageAndExitStatus) {
    auto nothing = [] {};
    auto withCustomers = [this] { customers(); };
    const std::string bad = " (EXACT=ON|OFF, FIXED=ON|OFF, DECIMALS=N, EPOCH=N, DATEFORMAT=..., CDP=...)";
    const std::string badExact = "tsdata eval: bad setting EXACT=maybe" + bad;
    const std::string badColour = "tsdata eval: bad setting colour=blue" + bad;
    const ErrorCase cases[] = {
        {"missing table", nothing, "dbf verify customers.dbf", 2,
         "tsdata dbf verify: cannot open customers.dbf: No such file or directory", ""},
        {"missing memo",
         [this] {
             customers();
             std::filesystem::remove(path("customers.dbt"));
         },
         "dbf describe customers.dbf", 2, "tsdata dbf describe: cannot open customers.dbt: No such file or directory", ""},
        {"missing index", withCustomers, "dbf verify customers.dbf --index cust_name.ntx", 2,
         "tsdata dbf verify: cannot open cust_name.ntx: No such file or directory", ""},
        {"truncated table",
         [this] {
             customers();
             truncateTo("customers.dbf", 5000);
         },
         "dbf verify customers.dbf", 1, "",
         "table customers.dbf: NOT INTACT\n  the header counts 2025 records of 373 bytes after a 418-byte header "
         "(755743 bytes), but the file has 5000 bytes: 12 whole records\n"},
        {"truncated index",
         [this] {
             customers();
             truncateTo("cust_id.ntx", 3000);
         },
         "dbf verify customers.dbf --index cust_id.ntx", 1,
         "tsdata dbf verify: cust_id.ntx is damaged: Error DBFNTX/1012  Corruption detected", ""},
        {"truncated index, describe",
         [this] {
             customers();
             truncateTo("cust_id.ntx", 3000);
         },
         "dbf describe customers.dbf --index cust_id.ntx", 1,
         "tsdata dbf describe: cust_id.ntx is damaged: Error DBFNTX/1012  Corruption detected", ""},
        {"unknown option", withCustomers, "dbf verify customers.dbf --bogus", 2,
         "tsdata dbf verify: unknown option --bogus", ""},
        {"unknown option of eval", nothing, "eval --bogus 1", 2,
         "tsdata eval: unknown option --bogus (an expression starting with -- goes after --)", ""},
        {"bad setting", nothing, "eval --set EXACT=maybe 1", 2, badExact.c_str(), ""},
        {"unknown setting", nothing, "eval --set colour=blue 1", 2, badColour.c_str(), ""},
        {"bad driver", withCustomers, "dbf describe customers.dbf --driver ADS", 2,
         "tsdata dbf describe: unknown driver ADS (accepted: DBFNTX, DBFCDX)", ""},
        {"missing table argument", nothing, "dbf reindex --index a.ntx", 2, "tsdata dbf reindex: missing TABLE", ""},
        {"missing option value", withCustomers, "dbf verify customers.dbf --index", 2,
         "tsdata dbf verify: missing value after --index", ""},
        {"missing expression", nothing, "eval --set EXACT=ON", 2, "tsdata eval: missing EXPR", ""},
        {"missing expression file", nothing, "eval --file exprs.txt", 2,
         "tsdata eval: cannot read exprs.txt: No such file or directory", ""},
        {"unknown command", nothing, "frobnicate", 2, "tsdata: unknown command 'frobnicate'", ""},
        {"unknown subcommand", nothing, "dbf mend t.dbf", 2,
         "tsdata dbf: unknown subcommand mend (describe, verify, reindex or pack)", ""},
        {"failed expression", nothing, "eval 1/0", 1, "", "E:BASE/5/1340:Zero divisor:/\n"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        c.prepare();
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.firstErrLine(), c.firstErrLine);
        if (*c.outContains) {
            EXPECT_NE(r.out.find(c.outContains), std::string::npos) << r.out;
        }
    }
}

// A table another process holds exclusively cannot be packed or rebuilt:
// an open error, named as such, and nothing changes.
TEST_F(ErrorTable, ATableHeldElsewhereIsAnOpenError) {
    customers();
    call("DBUSEAREA", {true, "DBFNTX", path("customers.dbf"), "C", false, false});
    for (const char* sub : {"pack", "reindex"}) {
        ToolRun r = tool(std::string("dbf ") + sub + " customers.dbf");
        EXPECT_EQ(r.status, 2) << sub;
        EXPECT_EQ(r.firstErrLine(), "tsdata dbf " + std::string(sub) +
                                        ": cannot open customers.dbf exclusively: in use by another process");
    }
    EXPECT_EQ(call("LASTREC").asInt(), 2025);
}

}  // namespace
