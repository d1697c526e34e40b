// Several writers on one database file: the busy and locked retry holds
// them within nTimeOut, and no row is lost or written twice.
#include <sqlite3.h>

#include <chrono>

#include "sqlite_fixture.h"
#include "tests/support/processes.h"

using namespace ts;
using namespace ts::testing;

namespace {

using ConcurrencyTest = SqliteTest;

TEST_F(ConcurrencyTest, FourProcessesWriteOneDatabase) {
    constexpr int kWorkers = 4;
    constexpr int kRows = 100;
    {
        Item db = open("shared.db");
        run(db, "CREATE TABLE w (worker INTEGER, seq INTEGER, PRIMARY KEY (worker, seq))");
        msg(db, "Disconnect");
    }
    std::string path = file("shared.db");
    int failed = inProcesses(kWorkers, [&](int worker) {
        Item db = newSqliteSource(path);
        msg(db, "_nTimeOut", {60000});
        if (!msg(db, "Connect").asBool()) return false;
        for (int seq = 0; seq < kRows; ++seq) {
            // Each row in a transaction of its own, with a read first, so
            // the writers meet in every state of the lock.
            std::string sql = "INSERT INTO w SELECT " + std::to_string(worker) + ", " + std::to_string(seq) +
                              " WHERE (SELECT count(*) FROM w) >= 0";
            if (!msg(db, "Execute", {Item::string(sql)}).asBool()) return false;
        }
        msg(db, "Disconnect");
        return true;
    });
    EXPECT_EQ(failed, 0);

    Item db = open("shared.db");
    Item rows = rowsOf(db, "SELECT count(*), count(DISTINCT worker * 1000 + seq), min(seq), max(seq) FROM w");
    const Array& r = rows.arr()[0].arr();
    EXPECT_EQ(r[0].asInt(), kWorkers * kRows);
    EXPECT_EQ(r[1].asInt(), kWorkers * kRows);
    EXPECT_EQ(r[2].asInt(), 0);
    EXPECT_EQ(r[3].asInt(), kRows - 1);
}

TEST_F(ConcurrencyTest, BusyPastTheDeadlineIsError5) {
    Item holder = open("busy.db");
    run(holder, "CREATE TABLE t (v)");
    run(holder, "BEGIN EXCLUSIVE");
    run(holder, "INSERT INTO t VALUES (1)");

    Item waiter = open("busy.db");
    msg(waiter, "_nTimeOut", {200});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(msg(waiter, "Execute", {"INSERT INTO t VALUES (2)"}).asBool());
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(msg(waiter, "nLastError").asInt(), SQLITE_BUSY);
    EXPECT_EQ(msg(waiter, "cLastError").str(), "database is locked");
    EXPECT_GE(waited, std::chrono::milliseconds(200));

    run(holder, "COMMIT");
    run(waiter, "INSERT INTO t VALUES (2)");
    EXPECT_EQ(valueOf(waiter, "SELECT group_concat(v) FROM t").str(), "1,2");
}

}  // namespace
