// The state stack, copying values and whole definitions between datasets,
// rows as arrays and hashes, and the list of linked controls.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/functions.h"
#include "runtime/hash.h"

using namespace ts;
using namespace ts::testing;

TEST(DataSetState, SaveAndRestoreReturnSilentlyToRecordAndFilter) {
    Item ds = openDataset();
    std::vector<std::string> log;
    msg(ds, "GoTo", {2, false});
    EXPECT_TRUE(msg(ds, "SaveState").asBool());
    msg(ds, "Filter", {"v[1] > 3"});
    msg(ds, "Skip", {2});
    recordEvents(ds, {"OnPreChange", "OnPostChange"}, log);
    EXPECT_TRUE(msg(ds, "RestoreState").asBool());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(msg(ds, "Filter").str(), "");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    EXPECT_TRUE(msg(ds, "lUpdLinked").asBool());
    EXPECT_FALSE(msg(ds, "RestoreState").asBool());
}

TEST(DataSetState, StatesNestAndARecordGoneMeanwhileGivesTheFirst) {
    Item ds = openDataset();
    msg(ds, "GoTo", {6, false});
    msg(ds, "SaveState");
    msg(ds, "Filter", {"v[1] < 5"});
    msg(ds, "GoTo", {3, false});
    msg(ds, "SaveState");
    msg(ds, "ClearFilter");
    msg(ds, "GoTo", {1, false});
    EXPECT_TRUE(msg(ds, "RestoreState").asBool());
    EXPECT_EQ(msg(ds, "Filter").str(), "v[1] < 5");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);
    // The filter of the outer state hides nothing; record 6 was deleted meanwhile.
    msg(ds, "ClearFilter");
    msg(ds, "GoTo", {6, false});
    msg(ds, "FastDelete");
    EXPECT_TRUE(msg(ds, "RestoreState").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    EXPECT_FALSE(msg(ds, "RestoreState").asBool());
}

TEST(DataSetState, SuspendResumeAndRelease) {
    Item ds = openDataset();
    msg(ds, "GoTo", {4, false});
    EXPECT_TRUE(msg(ds, "SaveState", {true}).asBool());
    EXPECT_FALSE(msg(ds, "lUpdLinked").asBool());
    EXPECT_TRUE(msg(ds, "ReleaseState", {true}).asBool());
    EXPECT_TRUE(msg(ds, "lUpdLinked").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 4);
    EXPECT_FALSE(msg(ds, "ReleaseState", {false}).asBool());  // empty: nothing changes
    EXPECT_TRUE(msg(ds, "lUpdLinked").asBool());
    msg(ds, "SaveState");
    EXPECT_TRUE(msg(ds, "RestoreState", {false}).asBool());
    EXPECT_FALSE(msg(ds, "lUpdLinked").asBool());
}

TEST(DataSetState, ForwardOnlyDatasetsKeepNoState) {
    Item ds = openDataset();
    msg(ds, "_nCursorType", {0});
    EXPECT_FALSE(msg(ds, "SaveState", {true}).asBool());
    EXPECT_FALSE(msg(ds, "lUpdLinked").asBool());  // the suspend flag still applies
    EXPECT_FALSE(msg(ds, "RestoreState", {true}).asBool());
    EXPECT_FALSE(msg(ds, "lUpdLinked").asBool());
}

TEST(DataSetState, GetRecordSaveFromAndInitFrom) {
    Item ds = openDataset();
    msg(ds, "GoTo", {3});
    Item record = msg(ds, "GetRecord");
    EXPECT_EQ(msg(record, "ClassName").str(), "TEXSTRUCT");
    EXPECT_EQ(msg(record, "Len").asInt(), 4);
    EXPECT_EQ(msg(record, "GetName", {2}).str(), "NAME");
    EXPECT_EQ(msg(record, "GetValue", {2}).str(), "Cid");

    Item other = openDataset();
    msg(other, "AddUserVar", {"NOTE", ""});
    msg(other, "Edit");
    msg(other, "SaveFrom", {record});
    EXPECT_EQ(msg(other, "NAME").str(), "Cid");
    EXPECT_EQ(msg(other, "ID").asInt(), 3);
    msg(other, "Update");

    // From a dataset: by name, namesakes only, user fields included.
    Item structure = Array::of({infoRow("NOTE", "C", 10, 0, ""), infoRow("NAME", "C", 10, 0, "")});
    Item third = openDataset(newSource(Array::of({Array::of({"memo", "Gus"})}), structure));
    msg(other, "GoTo", {5});
    msg(other, "Edit");
    msg(other, "InitFrom", {third});
    EXPECT_EQ(msg(other, "NAME").str(), "Gus");
    EXPECT_EQ(msg(other, "NOTE").str(), "memo");
    EXPECT_EQ(msg(other, "ID").asInt(), 5);
    // The columns need the edit state.
    msg(other, "Cancel");
    EXPECT_EQ(raised([&] { msg(other, "SaveFrom", {third}); }), "TESMAR:FieldPut()/0/0:");
}

TEST(DataSetState, AssignTakesOverTheWholeDefinition) {
    Item source = newSource();
    Item original = openDataset(source);
    msg(original, "AddCalcField", {"TWICE", makeBlock([](NativeBlock&, Args a) {
                                          return Item(send(send(a[0], "odataset", {}), "ID", {}).asInt() * 2);
                                      })});
    msg(original, "AddUserVar", {"NOTE", "x"});
    msg(original, "Filter", {"v[1] > 2"});
    msg(original, "GoTo", {3});
    msg(original, "_nMaxRecords", {50});

    Item copy = openDataset(newSource());
    msg(copy, "_cName", {"other"});
    msg(copy, "Open");
    msg(copy, "AddCalcField", {"MINE", makeBlock([](NativeBlock&, Args) { return Item(1); })});
    ASSERT_TRUE(msg(copy, "Assign", {original}).asBool());
    EXPECT_EQ(msg(copy, "cName").str(), "customer");
    EXPECT_TRUE(msg(copy, "odata_source").sameRef(source));
    EXPECT_TRUE(msg(copy, "lOpen").asBool());
    EXPECT_EQ(msg(copy, "nMaxRecords").asInt(), 50);
    EXPECT_EQ(msg(copy, "Filter").str(), "v[1] > 2");
    EXPECT_EQ(msg(copy, "Recno").asInt(), 3);
    EXPECT_EQ(msg(copy, "ID").asInt(), 5);
    EXPECT_EQ(msg(copy, "TWICE").asInt(), 10);
    EXPECT_TRUE(msg(copy, "oFieldByName", {"MINE"}).isNil());
    // A user variable comes over as a calculated field without a block.
    Item note = msg(copy, "oFieldByName", {"NOTE"});
    ASSERT_TRUE(note.isObject());
    EXPECT_TRUE(msg(note, "bGetValue").isNil());
    // It has no value: reading it is an error, not the first column's value.
    EXPECT_EQ(raised([&] { msg(copy, "NOTE"); }), "TESMAR:NOTE/0/0:");
    EXPECT_EQ(msg(source, "aDataSet").arr().size(), 2u);
}

TEST(DataSetState, AssignRefusals) {
    Item ds = openDataset();
    msg(msg(ds, "odata_source"), "_lDisplayErrors", {false});
    Item notADataset = send(callFunction("TDATA_FIELD", {}), "Create", {});
    EXPECT_FALSE(msg(ds, "Assign", {notADataset}).asBool());
    EXPECT_EQ(msg(ds, "cLastError").str(), "TDataset:Assign(): Dataset should be exactly the same type");
    Item unbound = newDataset(Item());
    EXPECT_FALSE(msg(ds, "Assign", {unbound}).asBool());
    EXPECT_EQ(msg(ds, "cLastError").str(), "TDataset:Assign(): Dataset:odata_source member can not be NIL");
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 4);
}

TEST(DataSetState, RowsAsHashes) {
    Item ds = openDataset();
    msg(ds, "Filter", {"v[1] <= 2"});
    Item hashes = msg(ds, "GetRowsHash");
    ASSERT_EQ(hashes.arr().size(), 2u);
    const Hash& first = hashes.arr()[0].hsh();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first.at(0).key.str(), "ID");
    EXPECT_EQ(first.at(3).key.str(), "MOREDATA");
    EXPECT_EQ(first.get("NAME")->str(), "Ann");
    EXPECT_EQ(hashes.arr()[1].hsh().get("NAME")->str(), "Bob");
    // The hashes are copies: the engine's rows stay as they were.
    hashes.arr()[0].hsh().set("NAME", "Changed");
    EXPECT_EQ(msg(ds, "NAME").str(), "Ann");

    Item one = msg(ds, "GetRowHash", {2});
    EXPECT_EQ(one.hsh().get("ID")->asInt(), 2);
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);  // the engine moved there, silently
    EXPECT_TRUE(msg(ds, "GetRowHash", {9}).isNil());
    EXPECT_EQ(text(msg(ds, "GetRow", {1, false})), "{1,Ann,10.50,}");
    EXPECT_EQ(msg(ds, "GetRows").arr().size(), 2u);
}

TEST(DataSetState, RowHashesOfShortRowsAndContainerValues) {
    Item nested = Array::of({1, 2});
    Item ds = openDataset(newSource(Array::of({Array::of({1, "Ann", nested})})));
    Item hashes = msg(ds, "GetRowsHash");
    Item value = *hashes.arr()[0].hsh().get("AMOUNT");
    EXPECT_FALSE(value.sameRef(nested));  // a copy of the engine's array
    EXPECT_EQ(hashes.arr()[0].hsh().size(), 3u);  // the row is shorter than the fields
}

TEST(DataSetState, LinkedControlList) {
    Item ds = openDataset();
    Item a = newControl();
    Item b = newControl();
    EXPECT_TRUE(msg(ds, "AddLinkedControl", {a}).asBool());
    EXPECT_FALSE(msg(ds, "AddLinkedControl", {a}).asBool());
    EXPECT_TRUE(msg(ds, "AddLinkedControl", {b}).asBool());
    EXPECT_EQ(msg(ds, "aLinkedControls").arr().size(), 2u);
    EXPECT_TRUE(msg(ds, "DelLinkedControl", {a}).asBool());
    EXPECT_FALSE(msg(ds, "DelLinkedControl", {a}).asBool());
    EXPECT_TRUE(msg(ds, "aLinkedControls").arr()[0].sameRef(b));

    // Temporary controls (Handle() 0) go, NIL entries stay, order is kept.
    Item t1 = newControl(Item(), 0);
    Item c = newControl();
    msg(ds, "AddLinkedControl", {t1});
    msg(ds, "aLinkedControls").arr().push(Item());
    msg(ds, "AddLinkedControl", {c});
    msg(t1, "_odataset", {ds});
    msg(ds, "DelTempControls");
    Item list = msg(ds, "aLinkedControls");
    ASSERT_EQ(list.arr().size(), 3u);
    EXPECT_TRUE(list.arr()[0].sameRef(b));
    EXPECT_TRUE(list.arr()[1].isNil());
    EXPECT_TRUE(list.arr()[2].sameRef(c));
    EXPECT_TRUE(msg(t1, "odataset").isNil());
}

TEST(DataSetState, UpdDataControlValueReachesTheFirstControlOfTheField) {
    Item ds = openDataset();
    Item name = msg(ds, "aFields").arr()[1];
    Item first = newControl(name);
    Item second = newControl(name);
    msg(ds, "AddLinkedControl", {first});
    msg(ds, "AddLinkedControl", {second});
    clearLog(first);
    msg(ds, "UpdDataControlValue", {2, "x"});
    msg(ds, "UpdDataControlValue", {1, "y"});
    EXPECT_EQ(controlLog(first), (std::vector<std::string>{"_VALUE(x)"}));
    EXPECT_TRUE(controlLog(second).empty());
}
