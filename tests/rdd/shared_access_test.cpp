// Shared access between work areas and between processes: byte-range locks
// at each lock scheme's offsets, appends serialised by the append lock, and
// other writers' records and counts seen as the reference makes them seen.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "rdd/rdd_error.h"
#include "rdd/table_info.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/object.h"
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

// An error block that keeps the errors it is handed and answers each with
// the next of its answers (.F. when they run out).
class ErrorRecorder {
public:
    explicit ErrorRecorder(std::vector<bool> answers = {}) : answers_(std::move(answers)) {
        previous_ = setErrorBlock(makeBlock([this](NativeBlock&, Args a) -> Item {
            seen.push_back(a[0]);
            bool again = seen.size() <= answers_.size() && answers_[seen.size() - 1];
            return Item::logical(again);
        }));
    }
    ~ErrorRecorder() { setErrorBlock(previous_); }
    std::vector<Item> seen;

private:
    std::vector<bool> answers_;
    Item previous_;
};

int64_t slot(const Item& err, const char* message) { return send(err, message).asInt(); }
bool flag(const Item& err, const char* message) { return send(err, message).asBool(); }

// Another program's committed change reaches a reader where the reference's
// reader sees it (settled by running the same steps with the reference):
// on moving onto the record (dbSkip(0), dbGoto, dbSkip either way, GoTop,
// GoBottom) and on locking it, never in the record already read.
TEST_F(SharedAccess, AnotherProgramsChangesAreSeenOnMovingOrLocking) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver, 5);
        useShared(driver, "A");
        // The other program: CNT of record r (0: a new record) set to v under
        // its lock, committed as it closes.
        constexpr int kNothing = 0, kAppend = -1;
        auto elsewhere = [&](int r, int v) {
            return ts::testing::inProcesses(1, [&](int) {
                call("DBUSEAREA", {true, driver, path("s.dbf"), "W", true, false});
                if (call("NETERR").asBool()) return false;
                if (r == kAppend) {
                    if (!call("DBAPPEND").asBool()) return false;
                    call("FIELDPUT", {1, int(call("RECNO").asInt())});
                } else {
                    if (!call("DBRLOCK", {r}).asBool()) return false;
                    call("DBGOTO", {r});
                }
                call("FIELDPUT", {3, v});
                call("DBCLOSEAREA");
                return true;
            });
        };
        struct Step {
            int record, value;                // the other program's change, if any
            std::function<void()> reader;     // what this one does next
            int64_t recno, seen;              // where it is and what it reads
        };
        const Step steps[] = {
            {kNothing, 0, [] { call("DBGOTO", {3}); }, 3, 0},
            {3, 11, [] {}, 3, 0},
            {kNothing, 0, [] { call("DBSKIP", {0}); }, 3, 11},
            {3, 22, [] { call("DBGOTO", {3}); }, 3, 22},
            {3, 33, [] {}, 3, 22},
            {kNothing, 0, [] { EXPECT_TRUE(call("DBRLOCK").asBool()); }, 3, 33},
            {kNothing, 0, [] { call("DBUNLOCK"); }, 3, 33},
            {4, 44, [] { call("DBSKIP", {1}); }, 4, 44},
            {3, 55, [] { call("DBSKIP", {-1}); }, 3, 55},
            {1, 66, [] { call("DBGOTOP"); }, 1, 66},
            {1, 77, [] { EXPECT_TRUE(call("FLOCK").asBool()); }, 1, 77},
            {kNothing, 0, [] { call("DBUNLOCK"); }, 1, 77},
            {5, 88, [] { call("DBGOBOTTOM"); }, 5, 88},
            {kAppend, 99, [] { call("DBGOBOTTOM"); }, 6, 99},
            {6, 100, [] { call("DBSKIP", {-1}); call("DBSKIP", {1}); }, 6, 100},
        };
        for (size_t i = 0; i < std::size(steps); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            if (s.record != kNothing) {
                ASSERT_EQ(elsewhere(s.record, s.value), 0);
            }
            s.reader();
            EXPECT_EQ(call("RECNO").asInt(), s.recno);
            EXPECT_EQ(call("FIELDGET", {3}).asInt(), s.seen);
        }
        // Another program's append counts at once.
        EXPECT_EQ(call("RECCOUNT").asInt(), 6);
        call("DBCLOSEALL");
        for (const char* f : {"s.dbf", "s.dbt", "s.fpt"}) std::filesystem::remove(path(f));
    }
}

// A table another program cuts short while it is open shared: what is cut
// off is past the end, as the reference takes it (settled by running the
// same steps with the reference), never a crash and never a record of
// zeros. The first move after the cut meets the file as it was last seen:
// onto a page that is gone, onto the torn record, past it in the page that
// holds the new end, or onto a whole record before it.
TEST_F(SharedAccess, TableCutShortByAnotherProgramEndsWhereTheCutIs) {
    struct Step {
        std::function<void()> reader;
        int64_t recno, id;
        bool eof;
    };
    const Step firstMoves[] = {
        {[] { call("DBSKIP", {0}); }, 101, 0, false},
        {[] { call("DBGOTO", {101}); }, 101, 0, true},
        {[] { call("DBGOTO", {102}); }, 101, 0, true},
        {[] { call("DBGOTO", {100}); }, 100, 100, false},
    };
    const Step thenSteps[] = {
        {[] { call("DBGOTO", {450}); }, 101, 0, true},
        {[] { call("DBGOTO", {99}); call("DBSKIP", {1}); }, 100, 100, false},
        {[] { call("DBSKIP", {1}); }, 101, 0, true},
        {[] { call("DBGOBOTTOM"); }, 100, 100, false},
    };
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        for (size_t first = 0; first < std::size(firstMoves); ++first) {
            SCOPED_TRACE(std::string(driver) + ", first move " + std::to_string(first));
            makeTable(driver, 600);  // 18 KB of records: five pages
            useShared(driver, "A");
            call("DBGOTO", {450});
            ASSERT_EQ(call("FIELDGET", {1}).asInt(), 450);
            ASSERT_EQ(ts::testing::inProcesses(1, [&](int) {
                          return ::truncate(path("s.dbf").c_str(), 162 + 100 * 30 + 10) == 0;
                      }),
                      0);
            EXPECT_EQ(call("FIELDGET", {1}).asInt(), 450);  // the record already read
            ErrorRecorder errors;
            std::vector<const Step*> steps{&firstMoves[first]};
            for (const Step& s : thenSteps) steps.push_back(&s);
            for (size_t i = 0; i < steps.size(); ++i) {
                SCOPED_TRACE("step " + std::to_string(i));
                steps[i]->reader();
                EXPECT_EQ(call("RECNO").asInt(), steps[i]->recno);
                EXPECT_EQ(call("FIELDGET", {1}).asInt(), steps[i]->id);
                EXPECT_EQ(call("EOF").asBool(), steps[i]->eof);
            }
            EXPECT_EQ(call("LASTREC").asInt(), 100);
            EXPECT_TRUE(errors.seen.empty());
            call("DBCLOSEALL");
            for (const char* f : {"s.dbf", "s.dbt", "s.fpt"}) std::filesystem::remove(path(f));
        }
    }
}

// dbRLock(0), or with anything but a number, adds the current record to
// the locks held; with NIL it is RLock().
TEST_F(SharedAccess, RecordLockOfTheCurrentRecord) {
    makeTable("DBFNTX", 5);
    useShared("DBFNTX", "A");
    ASSERT_TRUE(call("DBRLOCK", {3}).asBool());
    struct Case {
        int goTo;
        Item arg;
        std::vector<int64_t> held;
    } cases[] = {{2, Item(0), {3, 2}}, {1, Item("x"), {3, 2, 1}}, {4, Item(), {4}}};
    for (const Case& c : cases) {
        call("DBGOTO", {c.goTo});
        EXPECT_TRUE(call("DBRLOCK", {c.arg}).asBool());
        std::vector<int64_t> held;
        Item list = call("DBRLOCKLIST");
        for (size_t i = 0; i < list.arr().size(); ++i) held.push_back(list.arr()[i].asInt());
        EXPECT_EQ(held, c.held) << c.goTo;
        EXPECT_TRUE(byteLocked(1000000000 + uint64_t(c.goTo)));
    }
}

// Two programs that each hold a record and ask for the file lock: the one
// refused gives up its record, so the other gets the file.
TEST_F(SharedAccess, RefusedFileLockGivesUpTheRecordLocks) {
    makeTable("DBFNTX", 5);
    useShared("DBFNTX", "A");
    useShared("DBFNTX", "B");
    select("A");
    ASSERT_TRUE(call("DBRLOCK", {3}).asBool());
    select("B");
    ASSERT_TRUE(call("DBRLOCK", {2}).asBool());
    EXPECT_FALSE(call("FLOCK").asBool());
    EXPECT_EQ(call("DBRLOCKLIST").arr().size(), 0u);
    EXPECT_FALSE(byteLocked(1000000000 + 2));
    select("A");
    EXPECT_TRUE(call("FLOCK").asBool());
}

// An append refused under another program's file lock raises the
// defaultable append-lock error; by default it is NetErr() and .F.
TEST_F(SharedAccess, RefusedAppendRaisesTheAppendLockError) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver, 2);
        useShared(driver, "A");
        useShared(driver, "B");
        select("A");
        ASSERT_TRUE(call("FLOCK").asBool());
        select("B");
        {
            ErrorRecorder errors;
            EXPECT_FALSE(call("DBAPPEND").asBool());
            ASSERT_EQ(errors.seen.size(), 1u);
            const Item& e = errors.seen[0];
            EXPECT_EQ(slot(e, "GENCODE"), EG_APPENDLOCK);
            EXPECT_EQ(slot(e, "SUBCODE"), rdd::kSubAppendLock);
            EXPECT_TRUE(flag(e, "CANDEFAULT"));
            EXPECT_FALSE(flag(e, "CANRETRY"));
        }
        EXPECT_FALSE(call("DBAPPEND").asBool());
        EXPECT_TRUE(call("NETERR").asBool());
        EXPECT_EQ(call("RECCOUNT").asInt(), 2);
        select("A");
        call("DBUNLOCK");
        select("B");
        EXPECT_TRUE(call("DBAPPEND").asBool());
        EXPECT_FALSE(call("NETERR").asBool());
        call("DBCLOSEALL");
        for (const char* f : {"s.dbf", "s.dbt", "s.fpt"}) std::filesystem::remove(path(f));
    }
}

// Every refused open (the table another program holds, a missing memo file
// or index) raises an open error that may be retried or defaulted; each
// retry opens again, counted in Tries.
TEST_F(SharedAccess, RefusedOpensMayBeRetried) {
    makeTable("DBFNTX", 2);
    call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "X", false, false});
    {
        ErrorRecorder errors({true, true, false});
        call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "S", true, false});
        EXPECT_TRUE(call("NETERR").asBool());
        ASSERT_EQ(errors.seen.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const Item& e = errors.seen[size_t(i)];
            EXPECT_EQ(slot(e, "GENCODE"), EG_OPEN);
            EXPECT_EQ(slot(e, "SUBCODE"), rdd::kSubOpen);
            EXPECT_EQ(slot(e, "OSCODE"), 32);
            EXPECT_EQ(slot(e, "TRIES"), i + 1);
            EXPECT_TRUE(flag(e, "CANRETRY"));
            EXPECT_TRUE(flag(e, "CANDEFAULT"));
        }
    }
    call("DBCLOSEALL");

    // A retry that finds the file free opens it.
    call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "X", false, false});
    int holder = int(call("SELECT").asInt()), calls = 0;
    Item previous = setErrorBlock(makeBlock([&](NativeBlock&, Args) -> Item {
        ++calls;
        rdd::closeArea(holder);
        return Item::logical(true);
    }));
    call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "S", true, false});
    setErrorBlock(previous);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(call("USED").asBool());
    EXPECT_FALSE(call("NETERR").asBool());
    call("DBCLOSEALL");

    // A missing memo file or index.
    std::filesystem::rename(path("s.dbt"), path("away.dbt"));
    {
        ErrorRecorder errors({true, false});
        call("DBUSEAREA", {true, "DBFNTX", path("s.dbf"), "S", true, false});
        ASSERT_EQ(errors.seen.size(), 2u);
        EXPECT_EQ(slot(errors.seen[1], "SUBCODE"), rdd::kSubOpenMemo);
        EXPECT_EQ(slot(errors.seen[1], "OSCODE"), ENOENT);
        EXPECT_EQ(slot(errors.seen[1], "TRIES"), 2);
        EXPECT_TRUE(flag(errors.seen[1], "CANRETRY"));
    }
    std::filesystem::rename(path("away.dbt"), path("s.dbt"));
    useShared("DBFNTX", "S");
    {
        ErrorRecorder errors({true, false});
        EXPECT_FALSE(call("ORDLISTADD", {path("none.ntx")}).asBool());
        ASSERT_EQ(errors.seen.size(), 2u);
        EXPECT_EQ(slot(errors.seen[1], "SUBCODE"), rdd::kSubOpenIndex);
        EXPECT_EQ(slot(errors.seen[1], "TRIES"), 2);
        EXPECT_TRUE(flag(errors.seen[1], "CANRETRY"));
    }
}

}  // namespace
