// `tsdata dbf reindex` and `tsdata dbf pack`: stale orders come out intact, deleted records go, and every failure (no table, a table
// another process holds, a broken index) ends non-zero with the file named.
#include <sys/wait.h>

#include <cstdlib>

#include "fixture_json.h"

using namespace ts;
using namespace rddtest;

namespace {

class MaintenanceCommand : public TableTest {
protected:
    // Runs the tool; gives its exit status and what it wrote to stderr.
    int run(const std::string& args, std::string* err = nullptr) {
        std::string cmd = std::string(TS_BIN_DIR) + "/tsdata dbf " + args + " >/dev/null 2>" + path("stderr.txt");
        int status = std::system(cmd.c_str());
        if (err) *err = readFile(path("stderr.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string table() const { return path("customers.dbf"); }
    std::string indexes(std::initializer_list<const char*> bags) const {
        std::string s;
        for (const char* b : bags) s += " --index " + path(b);
        return s;
    }
    void copyCustomers() {
        copyFixture("customers.dbf");
        copyFixture("customers.dbt");
        for (const char* f : {"cust_name.ntx", "cust_id.ntx", "cust_actv.ntx"}) copyFixture(f);
    }
};

TEST_F(MaintenanceCommand, ReindexRepairsOrdersTheTableLeftBehind) {
    copyCustomers();
    // Keys changed with the NAME order closed leave it stale.
    call("DBUSEAREA", {true, "DBFNTX", table(), "C", false, false});
    for (int r = 1; r <= 40; ++r) {
        call("DBGOTO", {r});
        call("FIELDPUT", {2, "Zz renamed " + std::to_string(r)});
    }
    call("DBCLOSEAREA");
    const std::string all = indexes({"cust_name.ntx", "cust_id.ntx"});
    ASSERT_EQ(run("verify " + table() + all), 1);
    std::string err;
    EXPECT_EQ(run("reindex " + table() + all, &err), 0);
    // Not a terminal: no progress display.
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("verify " + table() + all), 0);
}

TEST_F(MaintenanceCommand, PackRemovesDeletedRecordsAndRebuildsTheOrders) {
    copyCustomers();
    const std::string all = indexes({"cust_name.ntx", "cust_id.ntx", "cust_actv.ntx"});
    std::string err;
    EXPECT_EQ(run("pack " + table() + all, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(run("verify " + table() + all), 0);
    call("DBUSEAREA", {true, "DBFNTX", table(), "C", true, true});
    EXPECT_EQ(call("LASTREC").asInt(), 2025 - 99);
    ASSERT_TRUE(call("ORDLISTADD", {path("cust_id.ntx")}).asBool());
    EXPECT_EQ(call("ORDKEYCOUNT").asInt(), 2025 - 99);
}

TEST_F(MaintenanceCommand, FailuresEndNonZeroNamingTheFile) {
    copyCustomers();
    std::string err;
    EXPECT_NE(run("reindex " + path("nosuch.dbf"), &err), 0);
    EXPECT_NE(err.find("nosuch.dbf"), std::string::npos) << err;

    // A header no NTX file has. (A broken tree behind a sound header is
    // simply built anew.)
    std::string bad = readFile(path("cust_id.ntx"));
    bad[0] = 0x34;
    writeFile(path("bad.ntx"), bad);
    EXPECT_NE(run("pack " + table() + indexes({"bad.ntx"}), &err), 0);
    EXPECT_NE(err.find("bad.ntx"), std::string::npos) << err;
    EXPECT_NE(err.find("Corruption"), std::string::npos) << err;

    // Another process holds the table: nothing is packed.
    call("DBUSEAREA", {true, "DBFNTX", table(), "C", true, false});
    EXPECT_NE(run("pack " + table() + indexes({"cust_id.ntx"}), &err), 0);
    EXPECT_NE(err.find("customers.dbf"), std::string::npos) << err;
    EXPECT_EQ(call("LASTREC").asInt(), 2025);
    call("DBCLOSEAREA");

    EXPECT_EQ(run("pack " + table() + " --bogus"), 2);
}

}  // namespace
