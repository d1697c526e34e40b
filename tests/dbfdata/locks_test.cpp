// Record locks with their timed retry, appending with and without the reuse
// of deleted records, deleting; and several programs appending and editing
// one table at once.
#include <chrono>
#include <cstdlib>
#include <map>
#include <set>

#include "../support/processes.h"
#include "dbf_fixture.h"
#include "other_process.h"
#include "people_table.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/set.h"

namespace ts::testing {
namespace {

using Clock = std::chrono::steady_clock;

// people() builds and opens the shared table and adds an ID tag. errorCount reads how many errors
// the dataset's source has recorded in aErrors, so tests can compare counts before and after.
class Locks : public DbfFixture {
protected:
    Item people() {
        makeTable("people.dbf", peopleStructure(), peopleRows());
        Item ds = open("people");
        msg(ds, "AddTag", {"ID", "ID"});
        return ds;
    }
    static size_t errorCount(const Item& ds) { return msg(msg(ds, "odata_source"), "aErrors").arr().size(); }
    static double seconds(Clock::time_point since) {
        return std::chrono::duration<double>(Clock::now() - since).count();
    }
};

TEST_F(Locks, ALockHeldElsewhereFailsAfterTheBudgetOrAtOnce) {
    makeTable("people.dbf", peopleStructure(), peopleRows());
    // The other program opens the same table and locks record 1. ready() is asserted before this
    // process tries any lock on that record.
    OtherProcess other([&] {
        Item ds = open("people");
        msg(ds, "Goto", {1});
        return msg(ds, "RecLock").asBool();
    });
    ASSERT_TRUE(other.ready());

    Item ds = open("people");
    size_t errors = errorCount(ds);
    auto t = Clock::now();
    // Arguments are the record number and the budget. A budget of 1 fails only after retrying, and
    // each failure adds exactly one error to the source.
    EXPECT_FALSE(msg(ds, "RecLock", {1, 1}).asBool());
    EXPECT_GE(seconds(t), 0.9);  // two attempts half a second apart
    EXPECT_EQ(errorCount(ds), errors + 1);
    t = Clock::now();
    EXPECT_FALSE(msg(ds, "RecLock", {1, -1}).asBool());
    EXPECT_LT(seconds(t), 0.4);  // no attempt at all
    EXPECT_EQ(errorCount(ds), errors + 2);

    // IsRecordLocked reports the other program's lock on record 1 without leaving a lock in this
    // process, which DBRLOCKLIST confirms.
    msg(ds, "Goto", {1});
    EXPECT_TRUE(msg(ds, "IsRecordLocked").asBool());
    msg(ds, "Goto", {2});
    EXPECT_FALSE(msg(ds, "IsRecordLocked").asBool());
    EXPECT_EQ(text(callFunction("DBRLOCKLIST", {})), "{}");  // the probe's lock is gone
    EXPECT_TRUE(msg(ds, "RecLock", {2}).asBool());
    EXPECT_TRUE(msg(ds, "IsRecordLocked").asBool());
    EXPECT_FALSE(msg(ds, "FilLock", {-1}).asBool());  // the other program's record lock is in the way
    EXPECT_EQ(errorCount(ds), errors + 3);

    EXPECT_TRUE(other.release());
    // Once the other program has released its lock, both locks succeed. FilUnlock also drops the
    // record locks on 1 and 2, so the lock list ends up empty.
    EXPECT_TRUE(msg(ds, "RecLock", {1, 1}).asBool());
    EXPECT_TRUE(msg(ds, "FilLock", {1}).asBool());
    msg(ds, "FilUnlock");
    EXPECT_EQ(text(callFunction("DBRLOCKLIST", {})), "{}");
}

// MSGALERT counted while the object lives.
class CountAlerts {
public:
    // The registered function captures nothing, so the count lives in a static that the
    // constructor resets to 0. The destructor restores the saved MSGALERT.
    CountAlerts() : saved_(findFunction("MSGALERT")) {
        count_ = 0;
        registerFunction("MSGALERT", [](Args) {
            ++count_;
            return Item();
        });
    }
    ~CountAlerts() { registerFunction("MSGALERT", saved_); }
    int count() const { return count_; }

private:
    Function saved_;
    static inline int count_ = 0;
};

TEST_F(Locks, ABudgetOfZeroWaitsForEverAndKeepsTheUserTold) {
    makeTable("people.dbf", peopleStructure(), peopleRows());
    OtherProcess other(
        [&] {
            Item ds = open("people");
            msg(ds, "Goto", {1});
            return msg(ds, "RecLock").asBool();
        },
        1600);
    ASSERT_TRUE(other.ready());
    Item ds = open("people");
    // The source's timeout of 0.5 sets the alert interval. A budget of 0 keeps retrying until the
    // lock is obtained.
    msg(msg(ds, "odata_source"), "_nTimeOut", {0.5});
    CountAlerts alerts;
    EXPECT_TRUE(msg(ds, "RecLock", {1, 0}).asBool());  // once the other program has ended
    EXPECT_GE(alerts.count(), 2);  // after every half second of waiting
}

TEST_F(Locks, DeleteWithoutReuseMovesOffAHiddenRecord) {
    Item ds = people();
    // Order 0 is natural order, so Goto 3 reaches physical record 3.
    msg(ds, "OrdSetFocus", {0});
    msg(ds, "Goto", {3});
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_TRUE(msg(ds, "Deleted").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);
    EXPECT_EQ(text(msg(ds, "NAME")).substr(0, 9), "[Bracket]");  // the values stay

    Settings& set = settings();
    bool saved = set.deleted;
    // With deleted records hidden, deleting record 4 moves the dataset to the next visible record,
    // 5. The setting is restored so later tests are not affected.
    set.deleted = true;
    msg(ds, "Goto", {4});
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 5);
    set.deleted = saved;

    // GoBottom followed by Skip puts the dataset at end of file.
    msg(ds, "GoBottom");
    msg(ds, "Skip");
    ASSERT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_FALSE(msg(ds, "Delete").asBool());  // nothing to mark past the end
}

TEST_F(Locks, ADeletedRecordIsBlankedAndTakenBackByAppend) {
    Item ds = people();
    // With reuse on, Delete blanks the record as well as marking it: NAME becomes 20 spaces, ID 0
    // and OK false. Seek works on ID because of the tag added in people().
    msg(ds, "_lReUseDel", {true});
    msg(ds, "Seek", {3});
    ASSERT_EQ(msg(ds, "Recno").asInt(), 3);
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    msg(ds, "Goto", {3});
    EXPECT_TRUE(msg(ds, "Deleted").asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), std::string(20, ' '));
    EXPECT_EQ(msg(ds, "ID").asInt(), 0);
    EXPECT_FALSE(msg(ds, "OK").asBool());

    msg(ds, "Goto", {6});
    // Append takes back deleted record 3 instead of growing the table, undeletes it and leaves it
    // locked, so RecCount stays at 6.
    EXPECT_TRUE(msg(ds, "Append").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);
    EXPECT_FALSE(msg(ds, "Deleted").asBool());
    EXPECT_EQ(text(callFunction("DBRLOCKLIST", {})), "{3}");
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 6);

    // Nothing left to take back: a new record.
    EXPECT_TRUE(msg(ds, "Append").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 7);
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 7);
}

TEST_F(Locks, AppendWithoutReuseAddsAndAVetoStopsIt) {
    Item ds = people();
    msg(ds, "Goto", {2});
    // Without reuse, the deleted record 2 is left alone and Append adds record 7.
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_TRUE(msg(ds, "Append").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 7);
    // A pre-append block returning .F. vetoes the append, so RecCount stays at 7.
    msg(ds, "_OnPreAppend", {macro::compileBlockLiteral("{|o| .F.}")});
    EXPECT_FALSE(msg(ds, "Append").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 7);
}

// Four programs append 150 records each, edit some and delete some of them,
// all at once; every surviving record is there once, as last written, and
// the orders agree with the table.
class SharedWriters : public Locks, public ::testing::WithParamInterface<bool> {};

// The four writers append 150 records each, 600 in all.
constexpr int kWriters = 4, kEach = 150;

// Record k is deleted during the append of k+2, so only values with k+2 ≤ kEach qualify; k=148 is
// deleted while 150 is appended. Record k is edited during the append of k+1, and k=7 is both
// edited (at 8) and deleted (at 9).
bool deletedLater(int k) { return k % 3 == 1 && k + 2 <= kEach; }
bool edited(int k) { return k % 4 == 3; }

TEST_P(SharedWriters, NoRecordIsLostOrDuplicated) {
    const bool reuse = GetParam();
    makeTable("work.dbf",
              Array::of({Array::of({"ID", "N", 8, 0}), Array::of({"NAME", "C", 20, 0}), Array::of({"WHO", "N", 2, 0})}),
              Array::make());
    {
        // The tags are created once and the table closed, and DBCLOSEALL releases everything this
        // process holds before the writers start.
        Item ds = open("work");
        msg(ds, "AddTag", {"NAME", "Upper(NAME)"});
        msg(ds, "AddTag", {"ID", "ID"});
        msg(ds, "Close");
    }
    callFunction("DBCLOSEALL", {});

    // Writers p=0..3 run at once, and each returns false at its first failed step.
    int failed = inProcesses(kWriters, [&](int p) {
        Item src = source();
        // A 3-second timeout gives lock retries room while the four writers compete.
        msg(src, "_nTimeOut", {3});
        Item ds = dataset(src, "work");
        msg(ds, "_lReUseDel", {reuse});
        if (!msg(ds, "Open").asBool()) return false;
        msg(ds, "OrdSetFocus", {"ID"});
        for (int k = 1; k <= kEach; ++k) {
            // Writer p uses ids (p+1)*1000+k, so p=0 uses 1001..1150 and p=3 uses 4001..4150, and
            // no two writers share an id.
            int id = (p + 1) * 1000 + k;
            if (!msg(ds, "Append").asBool()) return false;
            msg(ds, "FieldPut", {1, id});
            msg(ds, "FieldPut", {2, "W" + std::to_string(p) + "-" + std::to_string(k)});
            msg(ds, "FieldPut", {3, p});
            // The append leaves the new record locked, so it is unlocked once its three fields are
            // written.
            msg(ds, "RecUnLock");
            if (k >= 2 && edited(k - 1)) {
                if (!msg(ds, "Seek", {id - 1}).asBool() || !msg(ds, "RecLock").asBool()) return false;
                msg(ds, "FieldPut", {2, "E" + std::to_string(p) + "-" + std::to_string(k - 1)});
                msg(ds, "RecUnLock");
            }
            if (k >= 3 && deletedLater(k - 2)) {
                if (!msg(ds, "Seek", {id - 2}).asBool() || !msg(ds, "Delete").asBool()) return false;
                // FilUnlock releases whatever locks Delete left, before the next append.
                msg(ds, "FilUnlock");
            }
        }
        return true;
    });
    EXPECT_EQ(failed, 0);

    Item ds = open("work");
    std::map<int64_t, std::string> expected;
    // The expected map holds each record that was never deleted, keyed by id. p=1, k=3 gives id
    // 2003 with "E1-3", because 3 is edited.
    for (int p = 0; p < kWriters; ++p)
        for (int k = 1; k <= kEach; ++k)
            if (!deletedLater(k))
                expected[(p + 1) * 1000 + k] = (edited(k) ? "E" : "W") + std::to_string(p) + "-" + std::to_string(k);
    Item rows = msg(ds, "SaveToArray", {Array::of({"ID", "NAME"}), macro::compileBlock("!Deleted()")});
    std::map<int64_t, std::string> found;
    for (const Item& r : itemsOf(rows)) {
        int64_t id = r.arr()[0].asInt();
        EXPECT_EQ(found.count(id), 0u) << "duplicate " << id;
        std::string name = text(r.arr()[1]);
        // NAME comes back padded to 20 characters and is trimmed on the right. An all-space name
        // gives npos+1 = 0 and so an empty string.
        found[id] = name.substr(0, name.find_last_not_of(' ') + 1);
    }
    EXPECT_EQ(found, expected);
    int64_t records = msg(ds, "RecCount").asInt();
    // Each writer deletes 50 records. With reuse those slots can be taken back, so the table holds
    // fewer than 600 records; without reuse every append adds one, giving exactly 600.
    if (reuse)
        EXPECT_LT(records, kWriters * kEach);
    else
        EXPECT_EQ(records, kWriters * kEach);
    msg(ds, "Close");

    // The external verifier must exit with 0 for the table and its orders to count as consistent.
    std::string verify = std::string(TS_BIN_DIR) + "/tsdata dbf verify " + path("work.dbf") + " --driver DBFCDX >/dev/null";
    EXPECT_EQ(std::system(verify.c_str()), 0) << verify;
}

// The suite runs once with reuse off and once with it on.
INSTANTIATE_TEST_SUITE_P(ReuseDeleted, SharedWriters, ::testing::Bool());

}  // namespace
}  // namespace ts::testing
