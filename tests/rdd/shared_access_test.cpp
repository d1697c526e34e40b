// Shared access between work areas and between processes: byte-range locks
// at each lock scheme's offsets, appends serialised by the append lock, and
// other writers' records and counts seen as the reference makes them seen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "rdd/table_info.h"
#include "rdd_test_util.h"
#include "tests/support/processes.h"

using namespace ts;
using namespace rddtest;

namespace {

class SharedAccess : public TableTest {
protected:
    void makeTable(const char* driver, int records) {
        Item st = Array::of({row("ID", "N", 8, 0), row("WHO", "N", 3, 0), row("CNT", "N", 8, 0), row("NOTE", "M", 10, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("s.dbf"), st, driver}).asBool());
        call("DBUSEAREA", {true, driver, path("s.dbf"), "S", false, false});
        for (int i = 1; i <= records; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, i});
            call("FIELDPUT", {3, 0});
        }
        call("DBCLOSEALL");
    }
    void useShared(const char* driver, const char* alias) {
        call("DBUSEAREA", {true, driver, path("s.dbf"), alias, true, false});
        ASSERT_FALSE(call("NETERR").asBool());
    }
    void select(const char* alias) { call("DBSELECTAREA", {alias}); }
    // Whether another open of the file sees a write lock on byte pos.
    bool byteLocked(uint64_t pos) {
        int fd = ::open(path("s.dbf").c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(pos);
        fl.l_len = 1;
        ::fcntl(fd, F_OFD_GETLK, &fl);
        ::close(fd);
        return fl.l_type != F_UNLCK;
    }
};

TEST_F(SharedAccess, LocksLieAtTheSchemesOffsets) {
    struct Case {
        const char* driver;
        int scheme;
        uint64_t record3;  // byte locked for record 3
        uint64_t offset;   // dbInfo(DBI_LOCKOFFSET)
    };
    // s.dbf: header 32 * 5 + 2 = 162 bytes, records 30 bytes; no index open.
    const Case cases[] = {
        {"DBFNTX", 0, 1000000003ULL, 1000000000ULL},
        {"DBFCDX", 0, 0x40000000ULL + 162 + 2 * 30, 0x40000000ULL},
        {"DBFNTX", 4, 4000000003ULL, 4000000000ULL},
        {"DBFNTX", 5, 0x7FFFFFFF00000004ULL, 0x7FFFFFFF00000001ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.driver) + " scheme " + std::to_string(c.scheme));
        Item old = call("RDDINFO", {rdd::kRddiLockScheme, c.scheme, c.driver});
        makeTable(c.driver, 5);
        useShared(c.driver, "A");
        EXPECT_EQ(uint64_t(call("DBINFO", {rdd::kDbiLockOffset}).asInt()), c.offset);
        EXPECT_FALSE(byteLocked(c.record3));
        EXPECT_TRUE(call("DBRLOCK", {3}).asBool());
        EXPECT_TRUE(byteLocked(c.record3));
        call("DBRUNLOCK", {3});
        EXPECT_FALSE(byteLocked(c.record3));
        EXPECT_TRUE(call("FLOCK").asBool());
        EXPECT_TRUE(byteLocked(c.record3));
        call("DBCLOSEALL");
        call("RDDINFO", {rdd::kRddiLockScheme, old, c.driver});
    }
}

TEST_F(SharedAccess, TwoAreasOnOneTableContendAndSeeEachOther) {
    makeTable("DBFNTX", 5);
    useShared("DBFNTX", "A");
    useShared("DBFNTX", "B");
    select("A");
    EXPECT_TRUE(call("DBRLOCK", {3}).asBool());
    EXPECT_TRUE(call("DBRLOCK", {4}).asBool());
    EXPECT_EQ(call("DBRLOCKLIST").arr().size(), 2u);
    select("B");
    EXPECT_FALSE(call("DBRLOCK", {3}).asBool());
    EXPECT_FALSE(call("FLOCK").asBool());
    EXPECT_TRUE(call("DBRLOCK", {2}).asBool());
    select("A");
    call("DBUNLOCK");
    EXPECT_EQ(call("DBRLOCKLIST").arr().size(), 0u);
    EXPECT_FALSE(call("FLOCK").asBool());  // B still holds record 2
    select("B");
    call("DBUNLOCK");
    EXPECT_TRUE(call("FLOCK").asBool());
    select("A");
    EXPECT_FALSE(call("DBRLOCK", {1}).asBool());
    select("B");
    call("DBUNLOCK");

    // A record written under a lock in A is what B reads after moving.
    select("A");
    call("DBGOTO", {2});
    ASSERT_TRUE(call("DBRLOCK").asBool());
    call("FIELDPUT", {3, 77});
    call("DBUNLOCK");
    select("B");
    call("DBGOTO", {2});
    EXPECT_EQ(call("FIELDGET", {3}).asInt(), 77);

    // An append in A counts at once for B; its record is locked for A.
    select("A");
    call("DBAPPEND");
    EXPECT_FALSE(call("NETERR").asBool());
    EXPECT_EQ(call("RECNO").asInt(), 6);
    call("FIELDPUT", {1, 6});
    call("DBCOMMIT");
    select("B");
    EXPECT_EQ(call("RECCOUNT").asInt(), 6);
    EXPECT_FALSE(call("DBRLOCK", {6}).asBool());
    call("DBGOBOTTOM");
    EXPECT_EQ(call("FIELDGET", {1}).asInt(), 6);
    // Shared writers leave no end-of-file byte; the count is in the header.
    call("DBCLOSEALL");
    std::string dbf = readFile(path("s.dbf"));
    EXPECT_EQ(dbf.size(), 162u + 6 * 30);
    EXPECT_EQ(uint8_t(dbf[4]), 6);
    // An exclusive open is refused while a shared one lasts, and the other way.
    useShared("DBFNTX", "A");
    call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "X", false, false});
    EXPECT_TRUE(call("NETERR").asBool());
}

// Eight processes append and update one table for a while, each under its
// locks: every append arrives once, every update counts, the header agrees.
TEST_F(SharedAccess, ManyProcessesAppendAndUpdate) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver, 20);
        constexpr int kProcs = 8, kAppends = 150, kUpdates = 150;
        int failed = ts::testing::inProcesses(kProcs, [&](int worker) {
            const int p = worker + 1;
            useShared(driver, "W");
            std::mt19937 rnd{unsigned(p)};
            for (int i = 0; i < kAppends + kUpdates; ++i) {
                if (i % 2 == 0 && i / 2 < kAppends) {
                    call("DBAPPEND");
                    if (call("NETERR").asBool()) return false;
                    call("FIELDPUT", {1, p * 1000 + i / 2});
                    call("FIELDPUT", {2, p});
                    call("FIELDPUT", {3, 0});
                    call("FIELDPUT", {4, "appended by " + std::to_string(p)});
                    call("DBUNLOCK");
                } else {
                    int64_t r = 1 + int64_t(rnd() % 20);
                    while (!call("DBRLOCK", {r}).asBool()) std::this_thread::yield();
                    call("DBGOTO", {r});
                    call("FIELDPUT", {3, call("FIELDGET", {3}).asInt() + 1});
                    call("DBRUNLOCK", {r});
                }
            }
            call("DBCLOSEALL");
            return true;
        });
        EXPECT_EQ(failed, 0);
        call("DBUSEAREA", {true, driver, path("s.dbf"), "S", false, false});
        EXPECT_EQ(call("RECCOUNT").asInt(), 20 + kProcs * kAppends);
        int64_t counted = 0;
        std::map<int64_t, int> ids;
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP")) {
            counted += call("FIELDGET", {3}).asInt();
            int64_t id = call("FIELDGET", {1}).asInt(), who = call("FIELDGET", {2}).asInt();
            ++ids[id];
            if (who > 0) {
                EXPECT_EQ(call("FIELDGET", {4}).str(), "appended by " + std::to_string(who));
            }
        }
        EXPECT_EQ(counted, kProcs * kUpdates);
        EXPECT_EQ(ids.size(), size_t(20 + kProcs * kAppends));
        for (int p = 1; p <= kProcs; ++p)
            for (int i = 0; i < kAppends; ++i) EXPECT_EQ(ids[p * 1000 + i], 1);
        call("DBCLOSEALL");
        std::filesystem::remove(path("s.dbf"));
    }
}

// A writer killed in the middle of its appends leaves a table whose count
// matches whole records in the file.
TEST_F(SharedAccess, KilledWriterLeavesAConsistentCount) {
    makeTable("DBFNTX", 1);
    pid_t pid = fork();
    if (pid == 0) {
        useShared("DBFNTX", "W");
        for (int i = 2;; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, i});
            call("FIELDPUT", {4, std::string(600, 'k')});
            call("DBUNLOCK");
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "S", false, false});
    int64_t n = call("RECCOUNT").asInt();
    EXPECT_GT(n, 10);
    EXPECT_GE(readFile(path("s.dbf")).size(), size_t(162 + n * 30));
    // Only the record being filled when the writer died may still be blank.
    for (int64_t r = 1; r < n; ++r) {
        call("DBGOTO", {r});
        EXPECT_EQ(call("FIELDGET", {1}).asInt(), r) << r;
    }
    call("DBGOTO", {n - 1});
    EXPECT_EQ(call("FIELDGET", {4}).strLen(), n - 1 > 1 ? 600u : 0u);
}

// A writer that died between writing its new record and the header's count
// leaves the record in the file: it counts, as the reference counts it, so
// orders built over it open and the next append goes after it.
TEST_F(SharedAccess, TornAppendCountsTheRecordInTheFile) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver, 4);
        call("DBUSEAREA", {true, driver, path("s.dbf"), "S", false, false});
        call("ORDCREATE", {path("s_id"), "ID", "-ID", eval("{|| -FIELD->ID}")});
        call("DBCLOSEALL");
        // The header one short, and no end-of-file byte, as a shared writer
        // leaves it.
        std::string d = readFile(path("s.dbf"));
        d[4] = 3;
        d.pop_back();
        writeFile(path("s.dbf"), d);

        useShared(driver, "S");
        call("ORDLISTADD", {path("s_id")});
        EXPECT_EQ(call("RECCOUNT").asInt(), 4);
        call("DBGOTOP");
        EXPECT_EQ(call("RECNO").asInt(), 4);
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), 4);
        call("DBAPPEND");
        EXPECT_EQ(call("RECNO").asInt(), 5);
        call("FIELDPUT", {1, 5});
        call("DBCLOSEALL");
        d = readFile(path("s.dbf"));
        EXPECT_EQ(d[4], 5);
        call("DBUSEAREA", {true, driver, path("s.dbf"), "S", true, true});
        call("DBGOTO", {4});
        EXPECT_EQ(call("FIELDGET", {1}).asInt(), 4);
        call("DBCLOSEALL");
        for (const char* f : {"s.dbf", "s.dbt", "s.fpt", "s.cdx", "s_id.ntx", "s_id.cdx"}) std::filesystem::remove(path(f));
    }
}

}  // namespace
