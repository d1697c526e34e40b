// A writer killed (SIGKILL) at random points of its work, for both drivers:
// appends and key-moving updates with growing memos under shared locks, and
// pack, zap and reindex of an exclusive table. Whenever it dies the table
// opens, its records are whole records of its file, each holds its old
// contents or its new ones (nothing written before the work is lost), pack
// and zap leave the old table or the new one, memos read, and the orders are
// intact or `tsdata dbf verify` says they are not and `tsdata dbf reindex`
// repairs them.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "runtime/set.h"
#include "tool_run.h"

using namespace tooltest;
using rddtest::call;
using rddtest::row;

namespace {

// One record as the test sees it.
struct Rec {
    bool deleted = false;
    int64_t id = 0;
    std::string val;
    int64_t cnt = 0;
    std::string note;
    bool operator==(const Rec&) const = default;
};
using Table = std::vector<Rec>;

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << (r.deleted ? "*" : " ") << r.id << " '" << r.val << "' " << r.cnt << " note of " << r.note.size();
}

enum class Op { Append, Update, Pack, Zap, Reindex };
const char* name(Op op) {
    static const char* names[] = {"append", "update", "pack", "zap", "reindex"};
    return names[int(op)];
}

constexpr unsigned kSeed = 20261217;
constexpr int kRecords = 300, kAppends = 200, kKills = 8;

Rec appended(int64_t id) { return Rec{false, id, "a" + std::to_string(id * 7 % 1000), 0, std::string(size_t(id % 90), 'n')}; }
// An update moves the record's keys and grows its memo.
Rec updated(Rec r) {
    r.val = "u" + std::to_string((r.id * 31 + r.cnt) % 997);
    ++r.cnt;
    r.note += std::string(70, char('a' + r.cnt % 26));
    return r;
}

class KilledWriter : public ToolTest {
protected:
    bool cdx() const { return std::string(driver_) == "DBFCDX"; }
    std::string indexArgs() const { return cdx() ? " --index k.cdx" : " --index k_id.ntx --index k_val.ntx"; }

    // A fresh table of kRecords records, every fifth deleted, with an order
    // on ID and one on VAL.
    void create() {
        // A killed pack or zap leaves its new files beside the table; a
        // fresh table starts without them.
        for (const char* f : {"k.dbf", "k.dbt", "k.fpt", "k.cdx", "k_id.ntx", "k_val.ntx"})
            for (const char* left : {"", ".pack", ".zap"}) std::filesystem::remove(path(std::string(f) + left));
        ts::Item st = ts::Array::of({row("ID", "N", 8, 0), row("VAL", "C", 12, 0), row("CNT", "N", 6, 0), row("NOTE", "M", 10, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("k.dbf"), st, driver_}).asBool());
        call("DBUSEAREA", {true, driver_, path("k.dbf"), "K", false, false});
        for (int64_t i = 1; i <= kRecords; ++i) {
            call("DBAPPEND");
            put(appended(i));
            if (i % 5 == 0) call("DBDELETE");
        }
        call("ORDCREATE", {path(cdx() ? "k" : "k_id"), "ID", "ID"});
        call("ORDCREATE", {path(cdx() ? "k" : "k_val"), "VAL", "VAL"});
        call("DBCLOSEALL");
    }
    void put(const Rec& r) {
        call("FIELDPUT", {1, r.id});
        call("FIELDPUT", {2, r.val});
        call("FIELDPUT", {3, r.cnt});
        call("FIELDPUT", {4, r.note});
    }
    // Opens the table with its orders; false when it did not open.
    bool use(bool shared) {
        call("DBUSEAREA", {true, driver_, path("k.dbf"), "K", shared, false});
        if (call("NETERR").asBool() || !call("USED").asBool()) return false;
        if (!cdx())
            for (const char* f : {"k_id.ntx", "k_val.ntx"}) call("ORDLISTADD", {path(f)});
        return true;
    }

    // The work itself, in the child; every step is one the parent can foresee.
    void work(Op op) {
        switch (op) {
            case Op::Append:
                for (int i = 0; i < kAppends; ++i) {
                    if (!call("DBAPPEND").asBool()) _exit(1);
                    put(appended(int64_t(kRecords + 1 + i)));
                    call("DBUNLOCK");
                }
                break;
            case Op::Update:
                for (int64_t r = 1; r <= call("RECCOUNT").asInt(); ++r) {
                    while (!call("DBRLOCK", {r}).asBool()) std::this_thread::yield();
                    call("DBGOTO", {r});
                    put(updated(current()));
                    call("DBRUNLOCK", {r});
                }
                break;
            case Op::Pack: call("__DBPACK"); break;
            case Op::Zap: call("__DBZAP"); break;
            case Op::Reindex: call("ORDLISTREBUILD"); break;
        }
        call("DBCLOSEALL");
    }
    static bool sharedWork(Op op) { return op == Op::Append || op == Op::Update; }

    Rec current() {
        return Rec{call("DELETED").asBool(), call("FIELDGET", {1}).asInt(), trimmed(call("FIELDGET", {2}).str()),
                   call("FIELDGET", {3}).asInt(), std::string(call("FIELDGET", {4}).str())};
    }
    static std::string trimmed(std::string_view s) { return std::string(s.substr(0, s.find_last_not_of(' ') + 1)); }

    // The table as it is, read without its orders: every record, memo and
    // all. A record or memo that cannot be read fails the test.
    Table snapshot() {
        ts::SettingsGuard keep;
        ts::settings().autOpen = false;
        Table t;
        try {
            call("DBUSEAREA", {true, driver_, path("k.dbf"), "S", false, true});
            EXPECT_TRUE(call("USED").asBool()) << "the table does not open";
            int64_t n = call("RECCOUNT").asInt();
            int64_t header = call("HEADER").asInt(), width = call("RECSIZE").asInt();
            // The count is what the file holds: whole records, nothing after them but the end mark.
            EXPECT_GE(int64_t(std::filesystem::file_size(path("k.dbf"))), header + n * width);
            EXPECT_LT(int64_t(std::filesystem::file_size(path("k.dbf"))), header + (n + 1) * width);
            for (int64_t r = 1; r <= n; ++r) {
                call("DBGOTO", {r});
                t.push_back(current());
            }
        } catch (const ts::RuntimeError& e) {
            ADD_FAILURE() << "reading the table raised " << ts::errorText(e.error());
        }
        call("DBCLOSEALL");
        return t;
    }

    // The orders: intact, or reported not intact and then repaired.
    void checkOrders() {
        ToolRun v = tool("dbf verify k.dbf" + indexArgs());
        ASSERT_TRUE(v.status == 0 || v.status == 1) << v.out << v.err;
        if (v.status == 0) return;
        ToolRun r = tool("dbf reindex k.dbf" + indexArgs());
        ASSERT_EQ(r.status, 0) << v.out << r.out << r.err;
        v = tool("dbf verify k.dbf" + indexArgs());
        EXPECT_EQ(v.status, 0) << v.out << v.err;
    }

    // What the work leaves when it runs to its end.
    static Table expected(Op op, const Table& before) {
        Table after;
        switch (op) {
            case Op::Append:
                after = before;
                for (int i = 0; i < kAppends; ++i) after.push_back(appended(int64_t(kRecords + 1 + i)));
                break;
            case Op::Update:
                for (const Rec& r : before) after.push_back(updated(r));
                break;
            case Op::Pack:
                for (const Rec& r : before)
                    if (!r.deleted) after.push_back(r);
                break;
            case Op::Zap: break;
            case Op::Reindex: after = before; break;
        }
        return after;
    }

    // Every record old or new; pack and zap all one or all the other.
    static void checkRecords(Op op, const Table& before, const Table& after, const Table& got) {
        if (op == Op::Pack || op == Op::Zap || op == Op::Reindex) {
            EXPECT_TRUE(got == before || got == after) << "a mix of the old table (" << before.size()
                                                        << " records) and the new one (" << after.size() << "): "
                                                        << got.size() << " records";
            return;
        }
        ASSERT_GE(got.size(), before.size());
        ASSERT_LE(got.size(), after.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The record an append had added but not yet filled is blank.
            bool blankTail = op == Op::Append && i + 1 == got.size() && i >= before.size() && got[i] == Rec{};
            bool old = i < before.size() && got[i] == before[i];
            EXPECT_TRUE(old || got[i] == after[i] || blankTail)
                << "record " << i + 1 << " is " << got[i] << "; old " << (i < before.size() ? before[i] : Rec{})
                << ", new " << after[i];
        }
    }

    // Runs the work in a child and kills it after delay (never when the
    // delay is negative); returns how long the child ran.
    std::chrono::microseconds runAndKill(Op op, std::chrono::microseconds delay) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            bool opened = false;
            try {
                opened = use(sharedWork(op));
            } catch (...) {
            }
            if (!opened) _exit(2);
            char go = 1;
            if (write(ready[1], &go, 1) != 1) _exit(3);
            try {
                work(op);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        close(ready[1]);
        char go = 0;
        bool started = read(ready[0], &go, 1) == 1;
        close(ready[0]);
        auto t0 = std::chrono::steady_clock::now();
        if (started && delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        auto ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_TRUE(started) << "the writer did not open the table";
        if (delay.count() < 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed on its own";
        }
        return ran;
    }

    const char* driver_ = "DBFNTX";
};

TEST_F(KilledWriter, EveryPointLeavesOldOrNewRecordsAndRepairableOrders) {
    std::mt19937 rnd(kSeed);
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        driver_ = driver;
        for (Op op : {Op::Append, Op::Update, Op::Pack, Op::Zap, Op::Reindex}) {
            std::chrono::microseconds whole{0};
            // The first run goes to its end and says how long the work takes;
            // the others are killed somewhere inside it.
            for (int round = 0; round <= kKills; ++round) {
                create();
                Table before = snapshot();
                ASSERT_EQ(before.size(), size_t(kRecords));
                std::chrono::microseconds delay{-1};
                // Squared, the delays crowd the start of the work, where the
                // table itself changes; later the orders are being written.
                double u = std::uniform_real_distribution<double>(0, 1)(rnd);
                if (round > 0) delay = std::chrono::microseconds(int64_t(u * u * double(whole.count())));
                SCOPED_TRACE(std::string(driver) + " " + name(op) + ", round " + std::to_string(round) + ", killed after " +
                             std::to_string(delay.count()) + " us (seed " + std::to_string(kSeed) + ")");
                std::chrono::microseconds ran = runAndKill(op, delay);
                if (round == 0) whole = ran;
                Table after = expected(op, before);
                Table got = snapshot();
                checkRecords(op, before, after, got);
                if (round == 0) {
                    EXPECT_EQ(got, after);
                }
                checkOrders();
                if (HasFailure()) return;
            }
        }
    }
}

}  // namespace

// The state a killed appender leaves most often, made by hand: the record is
// in the file, the header one short of it. verify says so, and reindex (any
// exclusive writer) puts the count right.
TEST_F(KilledWriter, AnUncountedAppendIsReportedAndRepaired) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        driver_ = driver;
        create();
        std::string d = rddtest::readFile(path("k.dbf"));
        d[4] = char((kRecords - 1) & 0xFF);
        d[5] = char((kRecords - 1) >> 8);
        d.pop_back();
        rddtest::writeFile(path("k.dbf"), d);
        EXPECT_EQ(tool("dbf verify k.dbf" + indexArgs()).status, 1);
        ToolRun r = tool("dbf reindex k.dbf" + indexArgs());
        EXPECT_EQ(r.status, 0) << r.err;
        ToolRun v = tool("dbf verify k.dbf" + indexArgs());
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_EQ(snapshot().size(), size_t(kRecords));
    }
}
