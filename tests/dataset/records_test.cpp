// The record-engine base: the answers of an engine with no rows, the
// field-info rows, the record buffer and record identity by values.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"

using namespace ts;
using namespace ts::testing;

namespace {

Class* buildTBareSource() {
    ClassBuilder b("TBareSource", {"TTestSource"});
    b.method("GetRecords", [](const Item&, Args args) {
        return send(callFunction("TRECORDS", {}), "Create", {args[0], args[1]});
    });
    return b.create();
}
TS_CLASS_FUNCTION(TBARESOURCE, buildTBareSource);

Item bareEngine() { return send(callFunction("TRECORDS", {}), "Create", {}); }

}  // namespace

TEST(Records, ABareEngineHasNoRows) {
    Item source = callFunction("TBARESOURCE", {});
    Item ds = newDataset(source);
    Item engine = msg(ds, "oRecords");
    EXPECT_EQ(msg(engine, "ClassName").str(), "TRECORDS");
    EXPECT_TRUE(msg(engine, "odataset").sameRef(ds));
    EXPECT_TRUE(msg(engine, "odata_source").sameRef(source));
    EXPECT_EQ(msg(ds, "Recno").asInt(), 0);
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_TRUE(msg(ds, "Bof").asBool());
    EXPECT_FALSE(msg(ds, "CanEdit").asBool());
    EXPECT_TRUE(msg(ds, "CanBrowse").asBool());
    EXPECT_EQ(msg(ds, "GetRows").arr().size(), 0u);
    EXPECT_FALSE(msg(engine, "Update").asBool());
    EXPECT_TRUE(msg(engine, "Save").asBool());
    EXPECT_EQ(msg(engine, "nSkip", {3}).asInt(), 0);
    EXPECT_EQ(msg(engine, "GetSeekExp", {Item(), "x"}).str(), "");
    EXPECT_FALSE(msg(engine, "AutoSeek", {1}).asBool());
    // Virtual messages answer NIL: the engine does not open, and the dataset says so.
    EXPECT_TRUE(msg(engine, "Open").isNil());
    EXPECT_FALSE(msg(ds, "Open").asBool());
    // Nothing to edit: Recno() is 0.
    msg(source, "_lDisplayErrors", {false});
    EXPECT_FALSE(msg(ds, "Edit").asBool());
}

TEST(Records, FieldInfoHandsOutCopies) {
    Item engine = bareEngine();
    msg(engine, "_aStruct", {sampleStructure()});
    EXPECT_EQ(msg(engine, "FieldInfo", {2, 3}).str(), "C");
    Item info = msg(engine, "FieldInfo", {2});
    ASSERT_EQ(info.arr().size(), 13u);
    EXPECT_EQ(info.arr()[0].str(), "NAME");
    info.arr()[0] = "CHANGED";
    EXPECT_EQ(msg(engine, "FieldInfo", {2, 1}).str(), "NAME");
    EXPECT_EQ(raised([&] { msg(engine, "FieldInfo", {5}); }), "BASE/2/1132:array access");
    EXPECT_EQ(raised([&] { msg(engine, "FieldInfo", {1, 14}); }), "BASE/2/1132:array access");
}

TEST(Records, TheRecordBuffer) {
    Item engine = bareEngine();
    EXPECT_EQ(msg(engine, "FieldCount").asInt(), 0);
    msg(engine, "CreateRecord", {3});
    EXPECT_EQ(msg(engine, "FieldCount").asInt(), 3);
    EXPECT_TRUE(msg(engine, "InitValue", {2}).isNil());
    msg(engine, "ResetRecord");
    EXPECT_EQ(msg(engine, "FieldCount").asInt(), 0);
    EXPECT_EQ(raised([&] { msg(engine, "InitValue", {1}); }), "BASE/2/1132:array access");

    // LoadRecord sizes the buffer to the fields; BlankRecord puts their defaults.
    Item ds = openDataset();
    Item records = msg(ds, "oRecords");
    msg(records, "ResetRecord");
    msg(records, "LoadRecord", {msg(ds, "aFields")});
    EXPECT_EQ(text(msg(records, "aRecord")), "{1,Ann,10.50,}");
    msg(records, "BlankRecord", {msg(ds, "aFields")});
    EXPECT_EQ(text(msg(records, "aRecord")), "{0,,0,}");
    EXPECT_TRUE(msg(records, "HasChanged", {msg(ds, "aFields").arr()[1], "x"}).asBool());
}

TEST(Records, RecordIdentityByValues) {
    Item rows = Array::of({Array::of({1, "Ann", 1, ""}), Array::of({2, "Bob", 1, ""}),
                           Array::of({1, "Ann", 1, ""})});
    Item ds = openDataset(newSource(rows));
    Item engine = msg(ds, "oRecords");
    msg(ds, "GoTo", {3});
    Item id = msg(engine, "RecordID");
    EXPECT_EQ(text(id), "{1,Ann,1,}");
    EXPECT_FALSE(id.sameRef(msg(engine, "aWork").arr()[2]));  // a copy
    msg(ds, "GoTo", {2});
    EXPECT_TRUE(msg(engine, "RecordID", {id}).sameRef(id));
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);  // the first of two identical rows

    msg(ds, "GoTo", {2});
    msg(engine, "RecordID", {Array::of({9, "Nobody", 1, ""})});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    msg(engine, "RecordID", {Array::of({1, "Ann", 1})});  // shorter than the row: no match
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
}

TEST(Records, DestroyWithReleaseDropsTheReferences) {
    Item ds = openDataset();
    Item engine = msg(ds, "oRecords");
    msg(engine, "Destroy");
    EXPECT_TRUE(msg(engine, "odataset").sameRef(ds));
    msg(engine, "Destroy", {true});
    EXPECT_TRUE(msg(engine, "odataset").isNil());
    EXPECT_TRUE(msg(engine, "odata_source").isNil());
    std::vector<std::string> calls;
    for (const Item& c : msg(engine, "aCalls").arr().items) calls.push_back(c.toStdString());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Close"), 2);
}

TEST(Records, DataSourceIsReadOnlyFromOutside) {
    Item engine = bareEngine();
    EXPECT_EQ(raised([&] { msg(engine, "_odata_source", {1}); }), "BASE/13/42:TRECORDS:_ODATA_SOURCE");
}
