// Pack, Zap and Reindex through an exclusive reopen, the state stack, rows
// as arrays and cloning, on the people table (people_table.h).
#include <fstream>
#include <iterator>

#include "dbf_fixture.h"
#include "other_process.h"
#include "people_table.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"

namespace ts::testing {
namespace {

// people() builds the table with ID and NAME tags. ids lists ID in the current order, scope and
// filter. bytes reads a whole file so it can be compared byte for byte, and verified runs the
// external checker.
class Maintenance : public DbfFixture {
protected:
    // The people table shared, tags ID and NAME in people.cdx, NAME controlling.
    Item people() {
        makeTable("people.dbf", peopleStructure(), peopleRows());
        Item ds = open("people");
        msg(ds, "AddTag", {"ID", "ID"});
        msg(ds, "AddTag", {"NAME", "Upper(NAME)"});
        return ds;
    }
    static std::string ids(const Item& ds) { return text(msg(ds, "SaveToArray", {"ID"})); }
    std::string bytes(std::string_view file) const {
        std::ifstream f(path(file), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool verified(std::string_view table) const {
        std::string cmd = std::string(TS_BIN_DIR) + "/tsdata dbf verify " + path(table) + " --driver DBFCDX >/dev/null";
        return std::system(cmd.c_str()) == 0;
    }
};

TEST_F(Maintenance, PackReopensSharedWithOrderFilterAndScope) {
    Item ds = people();
    // Natural order makes Goto 2 and 4 reach those physical records.
    msg(ds, "OrdSetFocus", {0});
    for (int r : {2, 4}) {
        msg(ds, "Goto", {r});
        ASSERT_TRUE(msg(ds, "Delete").asBool());
    }
    // Order, scope, filter and position are all set before Pack so the test can check that each
    // one survives the reopen.
    msg(ds, "OrdSetFocus", {"NAME"});
    msg(ds, "SetScope", {"J", "S"});
    msg(ds, "SetFilter", {"AMOUNT > 50"});
    msg(ds, "Goto", {3});
    std::string alias = text(msg(ds, "Alias"));

    EXPECT_TRUE(msg(ds, "Pack").asBool());
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_TRUE(msg(ds, "lShared").asBool());
    EXPECT_EQ(text(msg(ds, "Alias")), alias);
    // Two of the six records were deleted, leaving 4.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 4);
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);  // the same record number
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "NAME");
    EXPECT_EQ(text(msg(ds, "Filter")), "AMOUNT > 50");
    EXPECT_EQ(text(msg(ds, "GetScope")), "{J,S}");
    EXPECT_EQ(ids(ds), "{1,5}");
    msg(ds, "Close");
    EXPECT_TRUE(verified("people.dbf"));
}

// The reopen cannot bring back the orders Sort made: the state comes back
// without them, quietly.
TEST_F(Maintenance, PackAfterSortLosesOnlyTheSortOrder) {
    Item ds = people();
    msg(ds, "SetScope", {"A", "P"});
    // Sort makes an order whose name begins with "_", which the check below shows is not
    // controlling after Pack. The scope set on NAME survives.
    msg(ds, "Sort", {"CITY"});
    CollectErrors errors;
    EXPECT_TRUE(msg(ds, "Pack").asBool());
    EXPECT_TRUE(errors.errors().empty());
    EXPECT_NE(text(msg(ds, "OrdSetFocus")).substr(0, 1), "_");
    msg(ds, "OrdSetFocus", {"NAME"});
    EXPECT_EQ(text(msg(ds, "GetScope")), "{A,P}");
    EXPECT_EQ(ids(ds), "{4,6,1}");
}

TEST_F(Maintenance, PackIsRefusedWhileAnotherProgramHoldsTheTable) {
    Item ds = people();
    msg(ds, "Goto", {2});
    ASSERT_TRUE(msg(ds, "Delete").asBool());
    msg(ds, "FilUnlock");
    // Committing before taking the snapshot puts the deletion on disk, so the later byte
    // comparison sees only what the refused Pack did or did not change.
    callFunction("DBCOMMITALL", {});
    std::string table = bytes("people.dbf"), index = bytes("people.cdx");
    {
        // The other program keeps the table open, which blocks the exclusive reopen Pack needs.
        OtherProcess other([&] { return !open("people").isNil(); });
        ASSERT_TRUE(other.ready());
        size_t errors = msg(msg(ds, "odata_source"), "aErrors").arr().size();
        EXPECT_FALSE(msg(ds, "Pack", {false}).asBool());
        EXPECT_GT(msg(msg(ds, "odata_source"), "aErrors").arr().size(), errors);
        // The refused Pack adds an error but leaves both files byte-identical and the dataset open
        // on record 2 with 6 records.
        EXPECT_EQ(bytes("people.dbf"), table);
        EXPECT_EQ(bytes("people.cdx"), index);
        EXPECT_TRUE(msg(ds, "lOpen").asBool());
        EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
        EXPECT_EQ(msg(ds, "RecCount").asInt(), 6);
        EXPECT_TRUE(other.release());
    }
    // Once the other program has released the table, the same Pack succeeds and removes the
    // deleted record.
    EXPECT_TRUE(msg(ds, "Pack").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
}

TEST_F(Maintenance, ZapInPlaceOnAnExclusiveTable) {
    makeTable("people.dbf", peopleStructure(), peopleRows());
    Item ds = dataset(source(), "people");
    // Clearing the shared flag before Open opens the table exclusively, and Zap keeps it
    // exclusive.
    msg(ds, "_lShared", {false});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "Clone").isNil(), true);  // an exclusive table has no clone
    EXPECT_TRUE(msg(ds, "Zap").asBool());
    EXPECT_FALSE(msg(ds, "lShared").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
}

// A progress object that remembers the highest value it reached.
Item setProgress(const Item& self, Args args) {
    // The setter stores the value through _FnValue, raises nPeak when the value exceeds it, and
    // returns the assigned value.
    send(self, "_FnValue", {args[0]});
    if (args[0].asInt() > send(self, "nPeak").asInt()) send(self, "_nPeak", {args[0]});
    return args[0];
}

// nPeak starts at 0 and nValue is a property written through setProgress. TS_CLASS_FUNCTION
// registers TTESTPROGRESS so that calling it returns an instance.
Class* buildTestProgress() {
    ClassBuilder b("TTestProgress");
    b.data("nMin");
    b.data("nMax");
    b.data("nStep");
    b.data("nPeak", 0);
    b.property("nValue", 0).setter(Method(&setProgress));
    return b.create();
}
TS_CLASS_FUNCTION(TTESTPROGRESS, buildTestProgress);

TEST_F(Maintenance, ReindexRebuildsEveryOrderAndMovesTheProgress) {
    Item ds = people();
    Item progress = callFunction("TTESTPROGRESS", {});
    EXPECT_TRUE(msg(ds, "Reindex", {true, progress}).asBool());
    EXPECT_EQ(msg(progress, "nMax").asInt(), 12);  // 6 records, 2 orders
    EXPECT_GE(msg(progress, "nPeak").asInt(), 12);  // at least a step per record and order
    // The progress value is back at 0 after the rebuild, and NAME is still the controlling order.
    EXPECT_EQ(msg(progress, "nValue").asInt(), 0);
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "NAME");
    EXPECT_EQ(ids(ds), "{4,6,1,5,2,3}");
    msg(ds, "Close");
    EXPECT_TRUE(verified("people.dbf"));
}

TEST_F(Maintenance, TheStateStackReappliesTheLiveScopes) {
    Item ds = people();
    // On an empty stack, both RestoreState and ReleaseState return false.
    EXPECT_FALSE(msg(ds, "RestoreState").asBool());
    EXPECT_FALSE(msg(ds, "ReleaseState").asBool());
    msg(ds, "Goto", {5});
    EXPECT_TRUE(msg(ds, "SaveState").asBool());
    msg(ds, "OrdSetFocus", {"ID"});
    msg(ds, "SetScope", {2, 4});
    msg(ds, "OrdSetFocus", {"NAME"});
    msg(ds, "SetFilter", {"OK"});
    msg(ds, "Goto", {1});
    EXPECT_TRUE(msg(ds, "RestoreState").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 5);
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "NAME");
    // RestoreState puts back the record, the order and the empty filter.
    EXPECT_EQ(text(msg(ds, "Filter")), "");
    msg(ds, "OrdSetFocus", {"ID"});
    EXPECT_EQ(ids(ds), "{2,3,4}");  // the scope set after SaveState is applied too

    // SaveState(true) clears lUpdLinked until ReleaseState(true) sets it again. ReleaseState pops
    // the entry, so nothing is left for RestoreState.
    msg(ds, "SaveState", {true});
    EXPECT_FALSE(msg(ds, "lUpdLinked").asBool());
    EXPECT_TRUE(msg(ds, "ReleaseState", {true}).asBool());
    EXPECT_TRUE(msg(ds, "lUpdLinked").asBool());
    EXPECT_FALSE(msg(ds, "RestoreState").asBool());
}

TEST_F(Maintenance, RowsAsArrays) {
    Item ds = people();
    msg(ds, "OrdSetFocus", {"ID"});
    msg(ds, "Goto", {4});
    // SaveToArray returns every record's CITY padded to 12 characters, in ID order.
    EXPECT_EQ(text(msg(ds, "SaveToArray", {"CITY"})), "{Dublin      ,London      ,Paris       ,Oslo        ,"
                                                      "Bergen      ,Dublin      }");
    // The block keeps only records whose ID is above 4.
    Item pairs = msg(ds, "SaveToArray", {Array::of({"ID", "OK"}), macro::compileBlock("ID > 4")});
    EXPECT_EQ(text(pairs), "{{5,.T.},{6,.F.}}");
    EXPECT_EQ(msg(ds, "GetRows").arr().size(), 6u);
    EXPECT_EQ(msg(ds, "Recno").asInt(), 4);  // the scans leave the position

    // A NIL record number reads the current record, record 4. An unknown field gives NIL, and
    // unlike SaveToArray the strings come back without padding.
    EXPECT_EQ(text(msg(ds, "GetRow", {Item(), Item(), Array::of({"CITY", "NAME", "NOSUCH"})})), "{Oslo,Anderson,NIL}");
    EXPECT_EQ(text(msg(ds, "GetRow", {1, Item(), "NAME"})), "{O'Brien}");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 4);
    // With false as the second argument, GetRow moves the dataset to record 2. With no field list
    // it returns all 6 fields.
    EXPECT_EQ(msg(ds, "GetRow", {2, false}).arr().size(), 6u);
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
}

TEST_F(Maintenance, ACloneSharesOrderScopeFilterAndUserFields) {
    Item ds = people();
    msg(ds, "SetScope", {"A", "P"});
    msg(ds, "SetFilter", {"AMOUNT > 50"});
    msg(ds, "AddCalcField", {"ANSWER", macro::compileBlockLiteral("{|| 42}")});
    msg(ds, "Goto", {1});
    // The clone is open under its own alias and has the same order, scope, filter, position and
    // calculated field as the original.
    Item twin = msg(ds, "Clone");
    ASSERT_TRUE(twin.isObject());
    EXPECT_TRUE(msg(twin, "lOpen").asBool());
    EXPECT_NE(text(msg(twin, "Alias")), text(msg(ds, "Alias")));
    EXPECT_EQ(text(msg(twin, "OrdSetFocus")), "NAME");
    EXPECT_EQ(text(msg(twin, "GetScope")), "{A,P}");
    EXPECT_EQ(text(msg(twin, "Filter")), "AMOUNT > 50");
    EXPECT_EQ(msg(twin, "Recno").asInt(), 1);
    EXPECT_EQ(ids(twin), ids(ds));
    EXPECT_EQ(msg(twin, "ANSWER").asInt(), 42);
    msg(twin, "Close");
}

TEST_F(Maintenance, ACloneSetsTheRelationsWithoutKeepingThem) {
    Item ds = people();
    Item child = open("people");
    msg(child, "OrdSetFocus", {"ID"});
    msg(ds, "OrdSetFocus", {0});
    // The parent is in natural order and the child in ID order, with the relation joining them on
    // the expression ID.
    msg(ds, "SetRelation", {"ID", child});
    Item twin = msg(ds, "Clone");
    ASSERT_TRUE(twin.isObject());
    EXPECT_EQ(msg(twin, "aRelations").arr().size(), 0u);
    // The relation is set in the clone's area with the expression as stored.
    msg(twin, "Select");
    // The stored expression carries the parent's alias, so the clone's area shows "<parent
    // alias>->ID".
    EXPECT_EQ(text(callFunction("DBRELATION", {1})), text(msg(ds, "Alias")) + "->ID");
    msg(twin, "Close");
}

}  // namespace
}  // namespace ts::testing
