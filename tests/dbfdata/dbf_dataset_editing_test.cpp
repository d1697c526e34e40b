// The editing cycle of a DBF dataset: the buffered cycle (AddNew, Edit,
// Update, Cancel, Save), the fast cycle, events and vetoes, and saves that
// must write all of the record or none of it.
#include <filesystem>

#include "dbf_fixture.h"
#include "other_process.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/functions.h"

namespace ts::testing {
namespace {

class DbfEditing : public DbfFixture {
protected:
    // A second dataset on the same table, through a source of its own.
    Item second(std::string_view table, std::string_view driver = "DBFCDX") { return open(table, driver); }

    Item recorder(std::vector<std::string>& log, const char* name, Item result = Item()) {
        return makeBlock([&log, name, result](NativeBlock&, Args) {
            log.push_back(name);
            return result;
        });
    }
};

// The buffered Edit/Update cycle writes only the fields changed through the buffer, so a change
// another user made to a different field of the same record survives; Save(.T.) writes every
// buffered field instead.
TEST_F(DbfEditing, EditWritesOnlyTheChangedFields) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    Item other = second("tiny_edit");
    msg(ds, "Goto", {5});
    msg(other, "Goto", {5});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // Meanwhile another user changes the quantity of the same record.
    ASSERT_TRUE(msg(other, "Edit").asBool());
    msg(other, "_QTY", {777});
    ASSERT_TRUE(msg(other, "Update").asBool());
    msg(ds, "_NAME", {"Renamed"});
    // NAME with argument 1 reads the stored value, not the buffer, so before Update ds still sees
    // the same name as other; only the first 7 characters are compared.
    EXPECT_EQ(text(msg(ds, "NAME", {1})).substr(0, 7), text(msg(other, "NAME")).substr(0, 7));
    ASSERT_TRUE(msg(ds, "Update").asBool());
    // nEditRecord 0 means no edit is pending once Update has succeeded.
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), 0);
    msg(other, "Goto", {5});
    // Stored character fields come back padded with spaces to the field width: "Renamed" plus 17
    // spaces is 24 characters.
    EXPECT_EQ(text(msg(other, "NAME")), "Renamed" + std::string(17, ' '));
    // The quantity other wrote is kept, because ds's Update wrote NAME alone.
    EXPECT_EQ(msg(other, "QTY").asInt(), 777);

    // Save(.T.) writes every field: the loaded quantity comes back.
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // Edit loaded 777 into ds's buffer, so this assignment changes nothing; only Save(.T.), which
    // writes every field, puts 777 back over the 1 that other stores next.
    msg(ds, "_QTY", {777});
    ASSERT_TRUE(msg(other, "Edit").asBool());
    msg(other, "_QTY", {1});
    ASSERT_TRUE(msg(other, "Update").asBool());
    ASSERT_TRUE(msg(ds, "Save", {true}).asBool());
    msg(other, "Goto", {5});
    EXPECT_EQ(msg(other, "QTY").asInt(), 777);
}

// Cancel discards the buffer and returns .F. when no edit is pending; moving the pointer during an
// edit makes Update fail and drop the edit without writing.
TEST_F(DbfEditing, CancelAndAMovedPointerLeaveTheTableAlone) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    msg(ds, "Goto", {5});
    Item name = msg(ds, "NAME");
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Gone"});
    EXPECT_TRUE(msg(ds, "Cancel").asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), text(name));
    // Nothing is left to undo, so a second Cancel returns .F.
    EXPECT_FALSE(msg(ds, "Cancel").asBool());

    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Gone"});
    msg(ds, "Skip");
    // Skip moved off the record being edited, so Update refuses, and the next check shows the edit
    // was dropped as well.
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), 0);
    msg(ds, "Goto", {5});
    EXPECT_EQ(text(msg(ds, "NAME")), text(name));

    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // Edit while already editing fails and leaves its reason in cLastError.
    EXPECT_FALSE(msg(ds, "Edit").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), "Already in edit mode");
    msg(ds, "Cancel");
    msg(ds, "GoBottom");
    msg(ds, "Skip");
    // GoBottom then Skip puts the pointer at end of file, where Edit fails.
    EXPECT_FALSE(msg(ds, "Edit").asBool());
}

// AddNew then Update appends one record and fires the events in the asserted order; only the
// fields set through the buffer reach the new record.
TEST_F(DbfEditing, AddNewWritesTheChangedFieldsOfANewRecord) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    std::vector<std::string> log;
    // Each event gets a recorder under its own name, so the log shows the firing order.
    for (const char* e : {"OnAddNew", "OnUpdate", "OnPreSave", "OnPostSave", "OnPreAppend", "OnPostAppend"})
        msg(ds, std::string("_") + e, {recorder(log, e)});
    msg(ds, "Goto", {5});
    ASSERT_TRUE(msg(ds, "AddNew", {false}).asBool());
    // AddNew only prepares the buffer: the record count stays at 340 until Update appends.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 340);
    msg(ds, "_CODE", {"NEW00001"});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    // OnPreAppend comes between OnPreSave and OnPostSave, and OnPostAppend comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"OnAddNew", "OnUpdate", "OnPreSave", "OnPreAppend", "OnPostSave",
                                             "OnPostAppend"}));
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 341);
    // After the append the pointer sits on the new record, the 341st.
    EXPECT_EQ(msg(ds, "Recno").asInt(), 341);
    EXPECT_EQ(text(msg(ds, "CODE")), "NEW00001");
    // AddNew(.F.) kept record 5's values in the buffer, but only CODE changed.
    EXPECT_EQ(text(msg(ds, "NAME")), std::string(24, ' '));
    EXPECT_EQ(msg(ds, "QTY").asInt(), 0);
    EXPECT_EQ(text(msg(ds, "NOTE")), "");
    msg(ds, "OrdSetFocus", {"CODE"});
    // Seek in the CODE order finds the new key, so the index took the append.
    EXPECT_TRUE(msg(ds, "Seek", {"NEW00001"}).asBool());

    // A plain AddNew sets memo, date and logical fields; Close and Open then show they reached the
    // file.
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    msg(ds, "_NOTE", {"a memo\r\nof two lines"});
    msg(ds, "_DAY", {callFunction("STOD", {"20240229"})});
    msg(ds, "_OK", {true});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    msg(ds, "Close");
    ASSERT_TRUE(msg(ds, "Open").asBool());
    // Record 342 is the second appended record.
    msg(ds, "Goto", {342});
    EXPECT_EQ(text(msg(ds, "NOTE")), "a memo\r\nof two lines");
    EXPECT_EQ(text(callFunction("DTOS", {msg(ds, "DAY")})), "20240229");
    EXPECT_TRUE(msg(ds, "OK").asBool());
}

// An OnPreSave block returning .F. vetoes Update: nothing is written, and the edit stays pending
// so it can be retried or canceled.
TEST_F(DbfEditing, AVetoedSaveWritesNothingAndKeepsTheEdit) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    Item other = second("tiny_edit");
    msg(ds, "_OnPreSave", {makeBlock([](NativeBlock&, Args) { return Item::logical(false); })});
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    msg(ds, "_CODE", {"VETOED"});
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 340);
    // nEditRecord is -1 while an AddNew is pending and holds the record number (5 below) during an
    // Edit.
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), -1);
    EXPECT_TRUE(msg(ds, "Cancel").asBool());

    msg(ds, "Goto", {5});
    Item name = msg(ds, "NAME");
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Vetoed"});
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), 5);
    // No lock was left behind: another user can edit the record.
    msg(other, "Goto", {5});
    // other can lock record 5, so the vetoed Update left no lock on it.
    EXPECT_TRUE(msg(other, "RecLock", {Item(), 1}).asBool());
    msg(other, "RecUnLock");
    EXPECT_EQ(text(msg(other, "NAME")), text(name));
    // With the veto block cleared, the still pending edit saves with a plain Update.
    msg(ds, "_OnPreSave", {Item()});
    EXPECT_TRUE(msg(ds, "Update").asBool());
    msg(other, "Goto", {5});
    EXPECT_EQ(text(msg(other, "NAME")).substr(0, 6), "Vetoed");
}

// Update checks every buffered value against its field before writing; one bad value fails the
// whole record, and cLastError names the field.
TEST_F(DbfEditing, AValueOfTheWrongKindWritesNothing) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    msg(ds, "_CODE", {"FINE"});
    // A string for the numeric QTY.
    msg(ds, "_QTY", {"twelve"});
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_NE(text(msg(ds, "cLastError")).find("'QTY'"), std::string::npos) << text(msg(ds, "cLastError"));
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 340);
    // Correcting the value in the buffer of the same AddNew lets it succeed.
    msg(ds, "_QTY", {12});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 341);
    EXPECT_EQ(msg(ds, "QTY").asInt(), 12);

    msg(ds, "Goto", {5});
    Item code = msg(ds, "CODE");
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_CODE", {"CHANGED"});
    msg(ds, "_PRICE", {123456789.0});  // wider than N(8,2)
    // A string for the date field is another mismatch, so Update fails with CODE unwritten.
    msg(ds, "_DAY", {"2024"});
    EXPECT_FALSE(msg(ds, "Update").asBool());
    msg(ds, "Cancel");
    // After Cancel CODE reads as stored, so "CHANGED" never reached the table.
    EXPECT_EQ(text(msg(ds, "CODE")), text(code));
}

// Update of a record another process holds locked fails, and the edit is dropped without writing.
TEST_F(DbfEditing, UpdateOfARecordLockedElsewhereFailsAndCancels) {
    copy("tiny_edit");
    Item src = source();
    msg(src, "_nTimeOut", {1});
    Item ds = dataset(src, "tiny_edit");
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "Goto", {5});
    Item name = msg(ds, "NAME");
    // The other process opens the table shared and locks record 5; ready() reports what its
    // function returned.
    OtherProcess holder([&] {
        callFunction("DBCLOSEALL", {});
        callFunction("DBUSEAREA", {true, "DBFCDX", Item::string(path("tiny_edit.dbf")), "HOLDER", true});
        return callFunction("DBRLOCK", {5}).asBool();
    });
    // The lock must be held before the edit starts, or Update could succeed.
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Blocked"});
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), 0);
    // Edit(.T.) also fails while the other process holds the lock.
    EXPECT_FALSE(msg(ds, "Edit", {true}).asBool());
    // Once the hold is released, the stored NAME shows the failed Update wrote nothing.
    EXPECT_TRUE(holder.release());
    msg(ds, "Goto", {5});
    EXPECT_EQ(text(msg(ds, "NAME")), text(name));
}

// The fast cycle writes each assignment straight to the table while the buffer keeps the loaded
// values; FastCancel restores them, and after FastAddNew it leaves the appended record deleted.
TEST_F(DbfEditing, FastCycleWritesAtOnceAndCancelUndoes) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    msg(ds, "Goto", {5});
    Item qty = msg(ds, "QTY");
    Item note = msg(ds, "NOTE");
    ASSERT_TRUE(msg(ds, "FastEdit").asBool());
    msg(ds, "_QTY", {31});
    msg(ds, "_NOTE", {"fast"});
    // QTY with 1 reads the stored field, which already holds 31.
    EXPECT_EQ(msg(ds, "QTY", {1}).asInt(), 31);
    EXPECT_EQ(msg(ds, "QTY").asInt(), qty.asInt());  // the buffer keeps the loaded value
    msg(ds, "FastCancel");
    EXPECT_EQ(msg(ds, "nEditRecord").asInt(), 0);
    EXPECT_EQ(msg(ds, "QTY").asInt(), qty.asInt());
    EXPECT_EQ(text(msg(ds, "NOTE")), text(note));

    ASSERT_TRUE(msg(ds, "FastEdit").asBool());
    msg(ds, "_QTY", {32});
    msg(ds, "FastUpdate");
    EXPECT_EQ(msg(ds, "QTY").asInt(), 32);

    ASSERT_TRUE(msg(ds, "FastAddNew").asBool());
    // FastAddNew appends at once: the count is 341 before any field is set.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 341);
    msg(ds, "_CODE", {"FAST"});
    // The stored CODE is padded to its 8 characters.
    EXPECT_EQ(text(msg(ds, "CODE", {1})), "FAST    ");
    msg(ds, "FastCancel");
    msg(ds, "Goto", {341});
    // Canceling a FastAddNew marks the appended record deleted; record 341 still exists.
    EXPECT_TRUE(msg(ds, "Deleted").asBool());
    // No fast edit is pending, so FastCancel returns .F.
    EXPECT_FALSE(msg(ds, "FastCancel").asBool());
}

// On an NTX table with two index files, a changed key field and a 5000-byte memo survive Close and
// Open.
TEST_F(DbfEditing, NtxTableWithMemosRoundTrips) {
    copy("customers");
    Item ds = dataset(source("DBFNTX"), "customers");
    msg(ds, "_aIdxFiles", {Array::of({"cust_name.ntx", "cust_id.ntx"})});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "Goto", {2});
    std::string longMemo(5000, 'x');
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Aaaaa, First"});
    msg(ds, "_HISTORY", {Item::string(longMemo)});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    msg(ds, "Close");
    ASSERT_TRUE(msg(ds, "Open").asBool());
    // Seek by the new name lands on record 2, so the name order took the edit.
    EXPECT_TRUE(msg(ds, "Seek", {"AAAAA, FIRST"}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    EXPECT_EQ(text(msg(ds, "HISTORY")), longMemo);
    msg(ds, "OrdSetFocus", {"CUST_ID"});
    // The ID order still finds the record by its own ID.
    EXPECT_TRUE(msg(ds, "Seek", {msg(ds, "ID")}).asBool());
}

}  // namespace
}  // namespace ts::testing
