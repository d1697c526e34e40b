// End to end over the memory engine: the dataset driving ZMemRecords through
// a TMemDataSet, with conditions that fail, divide by zero or do not compile,
// orders by column names, and the C++ face.
#include <gtest/gtest.h>

#include "fixture.h"
#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/hash.h"

using namespace ts;
using namespace ts::testing;

namespace {

// ID, CITY, AMOUNT, QTY
Item cityRows() {
    return Array::of({Array::of({1, "Oslo", 700, 2}), Array::of({2, "Bergen", 300, 0}),
                      Array::of({3, "Malmo", 900, 3}), Array::of({4, "Bergen", 800, 4}),
                      Array::of({5, "Munich", 100, 0})});
}

// A memory dataset whose columns carry names from the start.
Item namedMemoryDataset(Item rows = cityRows()) {
    Item ds = send(callFunction("TMEMDATASET", {}), "Create", {});
    for (const char* name : {"ID", "CITY", "AMOUNT", "QTY"}) msg(ds, "AddField", {name});
    EXPECT_TRUE(msg(ds, "Open", {rows}).asBool());
    return ds;
}

std::vector<int64_t> ids(const Item& ds) {
    std::vector<int64_t> out;
    for (msg(ds, "GoTop"); !msg(ds, "Eof").asBool(); msg(ds, "Skip")) out.push_back(msg(ds, "ID").asInt());
    return out;
}

}  // namespace

TEST(MemoryDataSet, WalksFiltersSortsAndLocates) {
    Item ds = namedMemoryDataset();
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    EXPECT_EQ(msg(ds, "FieldPos", {"amount"}).asInt(), 3);
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{1, 2, 3, 4, 5}));

    EXPECT_TRUE(msg(ds, "Sort", {"CITY, AMOUNT DESC"}).asBool());
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{4, 2, 3, 5, 1}));
    msg(ds, "Filter", {"AMOUNT > 500 .AND. Upper(CITY) = 'M'"});
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{3}));
    msg(ds, "ClearFilter");
    EXPECT_TRUE(msg(ds, "Locate", {"CITY = 'Munich'"}).asBool());
    EXPECT_EQ(msg(ds, "ID").asInt(), 5);
    EXPECT_FALSE(msg(ds, "Locate", {"CITY = 'Munich'", true}).asBool());
    EXPECT_EQ(msg(ds, "ID").asInt(), 5);
}

TEST(MemoryDataSet, FiltersThatFailShowEveryRow) {
    Item ds = namedMemoryDataset();
    msg(ds, "Filter", {"AMOUNT > 500"});
    ASSERT_EQ(msg(ds, "RecCount").asInt(), 3);
    for (const char* bad : {"AMOUNT >", "CITY + 1 > 0", "NOSUCHFUNC(CITY)"}) {
        SCOPED_TRACE(bad);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(msg(ds, "Filter", {bad}).isString(), true);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Tesmar-TMemDataSet: Filter error:"), std::string::npos);
        EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
        EXPECT_EQ(msg(ds, "Filter").str(), bad);  // the failing text stays
    }
    // The rows are untouched.
    EXPECT_EQ(text(msg(ds, "GetRow", {2})), "{2,Bergen,300,0,2}");
}

TEST(MemoryDataSet, DivisionByZeroInAConditionIsZero) {
    Item ds = namedMemoryDataset();
    // Rows with QTY 0 give 0 for AMOUNT / QTY: they do not pass, and nothing is raised.
    msg(ds, "Filter", {"AMOUNT / QTY > 200"});
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{1, 3}));
    msg(ds, "ClearFilter");
    EXPECT_TRUE(msg(ds, "Locate", {"AMOUNT / QTY = 0"}).asBool());
    EXPECT_EQ(msg(ds, "ID").asInt(), 2);
}

TEST(MemoryDataSet, BadInputLeavesTheRowsAlone) {
    Item ds = namedMemoryDataset();
    msg(ds, "Sort", {"CITY"});
    std::vector<int64_t> before = ids(ds);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(msg(ds, "Sort", {"NOSUCH DESC"}).asBool());
    EXPECT_FALSE(msg(ds, "Locate", {"CITY = "}).asBool());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("TESMAR Tdataset:Sort() invalid expression (NOSUCH DESC)"), std::string::npos);
    EXPECT_EQ(ids(ds), before);
    EXPECT_EQ(raised([&] { msg(ds, "FieldPut", {2, "Paris"}); }), "TESMAR:FieldPut()/0/0:");
    EXPECT_EQ(raised([&] { msg(ds, "FieldName", {5}); }), "BASE/2/1132:array access");
    EXPECT_EQ(raised([&] { msg(ds, "COUNTRY"); }), "BASE/0/1004:TMEMDATASET:COUNTRY");
    EXPECT_EQ(ids(ds), before);
}

TEST(MemoryDataSet, EditingCycleOverMemoryRows) {
    Item ds = namedMemoryDataset();
    std::vector<std::string> events;
    recordEvents(ds, {"OnAddNew", "OnPreSave", "OnPostSave", "OnPostChange"}, events);
    msg(ds, "GoTo", {2, false});
    msg(ds, "Edit");
    msg(ds, "_CITY", {"Bergen N"});
    EXPECT_TRUE(msg(ds, "Update").asBool());
    msg(ds, "AddNew");
    msg(ds, "_ID", {6});
    msg(ds, "_CITY", {"Lund"});
    EXPECT_TRUE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 6);
    EXPECT_EQ(msg(ds, "CITY").str(), "Lund");
    EXPECT_EQ(events, (std::vector<std::string>{"OnPreSave()", "OnPostSave()", "OnPostChange(10,2,NIL)",
                                                 "OnAddNew()", "OnPreSave()", "OnPostSave()",
                                                 "OnPostChange(8,6,2)"}));
    msg(ds, "GoTo", {2});
    msg(ds, "Edit");
    msg(ds, "_CITY", {"Nowhere"});
    msg(ds, "Cancel");
    EXPECT_EQ(msg(ds, "CITY").str(), "Bergen N");
}

TEST(MemoryDataSet, RowsOutAsHashes) {
    Item ds = namedMemoryDataset();
    msg(ds, "Filter", {"CITY = 'Bergen'"});
    Item hashes = msg(ds, "GetRowsHash");
    ASSERT_EQ(hashes.arr().size(), 2u);
    EXPECT_EQ(hashes.arr()[0].hsh().size(), 4u);  // the engine's position item is left out
    EXPECT_EQ(hashes.arr()[1].hsh().get("ID")->asInt(), 4);

    Item empty = namedMemoryDataset(Array::make());
    EXPECT_TRUE(msg(empty, "GetRowHash").isNil());
}

// Bound to a data source, a memory dataset stays open over its own engine and
// rows (the source would make it another engine); the source lists it and
// takes its errors.
TEST(MemoryDataSet, BoundToADataSourceKeepsItsEngineAndRows) {
    Item source = newSource();
    msg(source, "_lDisplayErrors", {false});
    msg(source, "_cProcess", {"sales"});
    Item ds = namedMemoryDataset();
    msg(ds, "_lDisplayErrors", {false});
    Item engine = msg(ds, "oRecords");
    msg(ds, "Sort", {"AMOUNT"});
    msg(ds, "GoTo", {2});

    msg(ds, "_odata_source", {source});
    EXPECT_TRUE(msg(ds, "oRecords").sameRef(engine));
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(msg(ds, "ID").asInt(), 2);
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{5, 2, 1, 4, 3}));
    EXPECT_EQ(msg(ds, "cProcess").str(), "SALES");
    Item listed = msg(source, "aDataSet");
    ASSERT_EQ(listed.arr().size(), 1u);
    EXPECT_TRUE(listed.arr()[0].sameRef(ds));

    // Opening it again is an error of the dataset, on the source's list.
    EXPECT_TRUE(msg(ds, "Open").asBool());
    Item errors = msg(source, "GetErrors");
    ASSERT_EQ(errors.arr().size(), 1u);
    std::string expected = "Tdataset " + text(callFunction("LT", {32875}));
    EXPECT_EQ(text(errors.arr()[0].arr()[1]), expected);
    EXPECT_EQ(msg(ds, "cLastError").str(), expected);

    // Unbound, it leaves the source's list and still has its rows.
    msg(ds, "_odata_source", {Item()});
    EXPECT_EQ(msg(source, "aDataSet").arr().size(), 0u);
    EXPECT_TRUE(msg(ds, "oRecords").sameRef(engine));
    EXPECT_EQ(ids(ds), (std::vector<int64_t>{5, 2, 1, 4, 3}));

    // Made with the source, it opens over rows all the same.
    Item made = msg(callFunction("TMEMDATASET", {}), "Create", {Item(), source, "mem"});
    for (const char* name : {"ID", "CITY", "AMOUNT", "QTY"}) msg(made, "AddField", {name});
    ASSERT_TRUE(msg(made, "Open", {cityRows()}).asBool());
    EXPECT_EQ(msg(msg(made, "oRecords"), "ClassName").str(), "ZMEMRECORDS");
    msg(made, "Filter", {"CITY = 'Bergen'"});
    EXPECT_EQ(ids(made), (std::vector<int64_t>{2, 4}));
    EXPECT_TRUE(msg(made, "odata_source").sameRef(source));
}

TEST(MemoryDataSet, AssignNeedsTheSameClass) {
    Item mem = namedMemoryDataset();
    Item plain = openDataset();
    msg(msg(plain, "odata_source"), "_lDisplayErrors", {false});
    EXPECT_FALSE(msg(plain, "Assign", {mem}).asBool());
    EXPECT_EQ(msg(plain, "cLastError").str(), "TDataset:Assign(): Dataset should be exactly the same type");
}

TEST(DataSetFace, WalkReadEditAndExportInAFewLines) {
    // Rows alone: the engine names the columns itself.
    DataSet rows = DataSet::memory(cityRows());
    EXPECT_EQ(rows.RecCount(), 5);
    EXPECT_EQ(rows[2].asString(), "Oslo");
    EXPECT_EQ(rows.send("FieldName", {2}).str(), "Field # 2");

    DataSet named(namedMemoryDataset());
    EXPECT_EQ(named.FieldCount(), 4);
    EXPECT_TRUE(named.Sort("CITY"));
    named.Filter("AMOUNT >= 300");
    std::vector<std::string> cities;
    for (named.GoTop(); !named.Eof(); named.Skip()) cities.push_back(named["CITY"].asString());
    EXPECT_EQ(cities, (std::vector<std::string>{"Bergen", "Bergen", "Malmo", "Oslo"}));

    named.GoTop();
    EXPECT_EQ(named["AMOUNT"].asInt(), 300);
    EXPECT_EQ(named[2].asString(), "Bergen");
    EXPECT_EQ(named["ID"].position(), 1);
    EXPECT_TRUE(named["CITY"].object().isObject());
    ASSERT_TRUE(named.Edit());
    named["CITY"] = "Bergen N";
    EXPECT_TRUE(named.Update());
    EXPECT_EQ(named.send("FieldGet", {2}).str(), "Bergen N");
    EXPECT_TRUE(named.Locate("ID = 3"));
    EXPECT_EQ(named.Recno(), 3);
    EXPECT_EQ(named.ToJson(),
              R"([{"ID":2,"CITY":"Bergen N","AMOUNT":300,"QTY":0},{"ID":4,"CITY":"Bergen","AMOUNT":800,"QTY":4},)"
              R"({"ID":3,"CITY":"Malmo","AMOUNT":900,"QTY":3},{"ID":1,"CITY":"Oslo","AMOUNT":700,"QTY":2}])");
    named.End();
}

TEST(DataSetFace, UserFieldsAndErrorsThroughTheFace) {
    DataSet ds(openDataset());
    ds.send("AddUserVar", {"TOTAL", 3});
    EXPECT_EQ(ds["TOTAL"].position(), 0);
    EXPECT_EQ(ds["TOTAL"].asInt(), 3);
    ds["TOTAL"] = 8;
    EXPECT_EQ(ds["TOTAL"].asInt(), 8);
    EXPECT_EQ(ds["AMOUNT"].asString(), "10.50");
    EXPECT_THROW(ds["NOSUCH"].value(), RuntimeError);
    EXPECT_THROW(ds["NAME"] = "x", RuntimeError);  // not editing
    EXPECT_EQ(ds["NAME"].asString(), "Ann");
}
