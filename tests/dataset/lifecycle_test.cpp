// The dataset's life: creating, binding to a data source, opening and
// closing with their events and vetoes, renaming, error reporting and change
// notification.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/ops.h"
#include "runtime/set.h"

using namespace ts;
using namespace ts::testing;

namespace {

// A dataset whose class lets a test set the protected lAbortOnErrors.
Class* buildTAbortingDataSet() {
    ClassBuilder b("TAbortingDataSet", {"Tdataset"});
    b.method("AbortOnErrors", [](const Item& self, Args args) { return send(self, "_lAbortOnErrors", {args[0]}); });
    // SetDataSource is protected: only the dataset's own family may skip the kind check.
    b.method("BindUnchecked", [](const Item& self, Args args) { return send(self, "SetDataSource", {args[0], false}); });
    return b.create();
}
TS_CLASS_FUNCTION(TABORTINGDATASET, buildTAbortingDataSet);

// A data source that says it is a DBF one.
Class* buildTDbfLikeSource() {
    ClassBuilder b("TDbfLikeSource", {"TTestSource"});
    b.method("IsKindOf", [](const Item&, Args args) {
        return Item::logical(args[0].isString() && symbolCase(args[0].str()) == "TDBFDATASOURCE");
    });
    return b.create();
}
TS_CLASS_FUNCTION(TDBFLIKESOURCE, buildTDbfLikeSource);

const char* kOpenEvents[] = {"OnCreate", "OnOpen", "OnPostOpen", "OnClose", "OnPostClose", "OnPreChange",
                             "OnPostChange", "OnRecordLoad"};

void recordOpenEvents(const Item& ds, std::vector<std::string>& log) {
    for (const char* e : kOpenEvents) recordEvents(ds, {e}, log);
}

}  // namespace

TEST(DataSetLifecycle, OpenCreatesFieldsFromTheEngineAndRaisesItsEvents) {
    Item ds = newDataset();
    std::vector<std::string> log;
    recordOpenEvents(ds, log);
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(log, (std::vector<std::string>{"OnOpen()", "OnPostOpen()"}));  // GoTop inside Open is silent
    EXPECT_TRUE(msg(ds, "lOpen").asBool());

    Item fields = msg(ds, "aFields");
    ASSERT_EQ(fields.arr().size(), 4u);
    Item amount = fields.arr()[2];
    EXPECT_EQ(msg(amount, "cName").str(), "AMOUNT");
    EXPECT_EQ(msg(amount, "cType").str(), "N");
    EXPECT_EQ(msg(amount, "nLen").asInt(), 10);
    EXPECT_EQ(msg(amount, "nDec").asInt(), 2);
    EXPECT_EQ(msg(amount, "nIndex").asInt(), 3);
    EXPECT_EQ(msg(amount, "cFullname").str(), "AMOUNT");
    EXPECT_TRUE(msg(amount, "odataset").sameRef(ds));
    // The engine's buffer is sized and loaded with the first record.
    Item buffer = msg(msg(ds, "oRecords"), "aRecord");
    ASSERT_EQ(buffer.arr().size(), 4u);
    EXPECT_EQ(buffer.arr()[1].str(), "Ann");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
}

TEST(DataSetLifecycle, FieldNamesAreCleanedAndQualifiedFromTheFieldInfo) {
    Item structure = Array::of({infoRow("order-no.", "N", 5, 0, 0), infoRow("NAME", "C", 20, 0, "")});
    structure.arr()[1].arr()[12] = "cust";
    Item ds = openDataset(newSource(Array::of({Array::of({1, "x"})}), structure));
    Item f = msg(ds, "aFields");
    EXPECT_EQ(msg(f.arr()[0], "cDbfName").str(), "orderno");
    EXPECT_EQ(msg(f.arr()[0], "cDisplayName").str(), "order-no.");
    EXPECT_EQ(msg(f.arr()[1], "cFullname").str(), "cust.NAME");
}

TEST(DataSetLifecycle, SecondOpenReportsAndKeepsTheFields) {
    Item source = newSource();
    Item ds = openDataset(source);
    Item before = msg(ds, "aFields");
    Item first = before.arr()[0];
    EXPECT_TRUE(msg(ds, "Open").asBool());
    ASSERT_EQ(msg(source, "aErrors").arr().size(), 1u);
    EXPECT_EQ(msg(source, "LastError").str(), "Tdataset ");  // LT() texts are empty here
    EXPECT_EQ(msg(ds, "aFields").arr().size(), 4u);

    // Close and Open again: the very same field objects, no new field-info rows asked for.
    ASSERT_TRUE(msg(ds, "Close").asBool());
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_TRUE(msg(ds, "aFields").arr()[0].sameRef(first));
}

TEST(DataSetLifecycle, OpenAskedForBeforeCreateHappensAtItsEnd) {
    // As a form loader does it: properties first, in order, then Create.
    Item ds = callFunction("TDATASET", {});
    std::vector<std::string> log;
    recordOpenEvents(ds, log);
    msg(ds, "_odata_source", {newSource()});
    msg(ds, "_cName", {"customer"});
    msg(ds, "_lOpen", {true});
    EXPECT_TRUE(log.empty());
    msg(ds, "Create");
    EXPECT_EQ(log, (std::vector<std::string>{"OnOpen()", "OnPostOpen()", "OnCreate()"}));
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 4);

    // Create given the data source itself opens once, at its end.
    Item early = callFunction("TDATASET", {});
    log.clear();
    recordOpenEvents(early, log);
    EXPECT_TRUE(msg(early, "Open").asBool());
    EXPECT_TRUE(msg(early, "oRecords").isNil());
    msg(early, "Create", {Item(), newSource(), "customer"});
    EXPECT_EQ(log, (std::vector<std::string>{"OnOpen()", "OnPostOpen()", "OnCreate()"}));
    EXPECT_EQ(msg(early, "NAME").str(), "Ann");
}

TEST(DataSetLifecycle, OpenFailures) {
    // No data source: reported on the dataset itself.
    Item lone = send(callFunction("TDATASET", {}), "Create", {});
    msg(lone, "_lDisplayErrors", {false});
    EXPECT_FALSE(msg(lone, "Open").asBool());
    EXPECT_EQ(msg(lone, "cLastError").str(), "No data_source, impossible to continue");
    EXPECT_EQ(msg(lone, "nLastError").asInt(), 0);

    // A data source that cannot connect.
    Item source = newSource();
    msg(source, "_lConnected", {false});
    msg(source, "_lConnectResult", {false});
    Item ds = newDataset(source);
    EXPECT_FALSE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "cLastError").str(), "No connection with data_source");

    // An engine that does not open: .F. and nothing reported.
    Item quiet = newDataset();
    msg(msg(quiet, "oRecords"), "_lOpenResult", {false});
    EXPECT_FALSE(msg(quiet, "Open").asBool());
    EXPECT_EQ(msg(quiet, "cLastError").str(), "");
    EXPECT_FALSE(msg(quiet, "lOpen").asBool());
}

TEST(DataSetLifecycle, OpenAndCloseVetoes) {
    struct Case {
        Item result;
        bool vetoes;
    };
    for (const Case& c : {Case{false, true}, Case{Item(), false}, Case{true, false}, Case{0, false}, Case{"no", false}}) {
        SCOPED_TRACE(text(c.result));
        Item ds = newDataset();
        onEvent(ds, "OnOpen", c.result);
        EXPECT_EQ(msg(ds, "Open").asBool(), !c.vetoes);
        if (c.vetoes) continue;
        onEvent(ds, "OnClose", c.result);
        EXPECT_TRUE(msg(ds, "Close").asBool());
    }
    Item ds = openDataset();
    onEvent(ds, "OnClose", false);
    EXPECT_FALSE(msg(ds, "Close").asBool());
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
}

TEST(DataSetLifecycle, CloseAndOpenWithoutEventsAndCloseOfAClosedDataset) {
    Item ds = newDataset();
    std::vector<std::string> log;
    recordOpenEvents(ds, log);
    EXPECT_TRUE(msg(ds, "Close").asBool());  // closed already: no OnClose
    EXPECT_TRUE(msg(ds, "Open", {false}).asBool());
    EXPECT_TRUE(msg(ds, "Close", {false}).asBool());
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(msg(ds, "_lOpen", {true}).asBool());
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    msg(ds, "_lOpen", {false});
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(log, (std::vector<std::string>{"OnOpen()", "OnPostOpen()", "OnClose()", "OnPostClose()"}));
}

TEST(DataSetLifecycle, ControlsFollowOpenAndClose) {
    Item ds = newDataset();
    Item control = newControl();
    msg(ds, "AddLinkedControl", {control});
    msg(ds, "Open");
    msg(ds, "Close");
    EXPECT_EQ(controlLog(control), (std::vector<std::string>{"SETFIELDOBJECT()", "RESETDATA_FIELD()"}));
}

TEST(DataSetLifecycle, BindingMovesTheDatasetBetweenSources) {
    Item first = newSource();
    Item second = newSource(Array::of({Array::of({9, "Zed", 1.5, ""})}));
    msg(second, "_cProcess", {"billing"});
    Item ds = openDataset(first);
    Item oldEngine = msg(ds, "oRecords");
    ASSERT_EQ(msg(first, "aDataSet").arr().size(), 1u);

    msg(ds, "_odata_source", {second});
    EXPECT_TRUE(msg(ds, "odata_source").sameRef(second));
    EXPECT_EQ(msg(first, "aDataSet").arr().size(), 0u);
    ASSERT_EQ(msg(second, "aDataSet").arr().size(), 1u);
    EXPECT_EQ(msg(ds, "cProcess").str(), "BILLING");
    EXPECT_FALSE(msg(ds, "oRecords").sameRef(oldEngine));
    // It was open, so it is open again, now over the second source's rows.
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(msg(ds, "NAME").str(), "Zed");
    // The old engine was dropped, not destroyed: it still knows its dataset.
    EXPECT_TRUE(msg(oldEngine, "odataset").sameRef(ds));
}

TEST(DataSetLifecycle, ADbfDataSourceIsRefusedThroughTheErrorBlockUnlessTold) {
    Item ds = newDataset(Item());
    {
        CollectErrors errors;
        msg(ds, "_odata_source", {callFunction("TDBFLIKESOURCE", {})});
        ASSERT_EQ(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0],
                  "TESMAR:SetDataSource/0:Incorrect data_source type, should NOT be KindOf('TDbfDataSource') ");
        EXPECT_EQ(send(errors.errors()[0], "Severity", {}).asInt(), 2);
        EXPECT_FALSE(msg(ds, "odata_source").isNil());  // the block returned: the binding went on
    }
    {
        CollectErrors errors;
        Item aborting = send(callFunction("TABORTINGDATASET", {}), "Create", {});
        msg(aborting, "BindUnchecked", {callFunction("TDBFLIKESOURCE", {})});
        EXPECT_TRUE(errors.texts().empty());
        EXPECT_FALSE(msg(aborting, "odata_source").isNil());
    }
    // With the default error block the error reaches C++.
    Item again = newDataset(Item());
    EXPECT_THROW(msg(again, "_odata_source", {callFunction("TDBFLIKESOURCE", {})}), RuntimeError);
}

TEST(DataSetLifecycle, RenamingFreesTheFieldsOnlyForAReallyNewName) {
    SettingsGuard keep;
    struct Case {
        const char* newName;
        bool exact;
        bool keepsFields;
    };
    for (const Case& c : {Case{"customer", false, true}, Case{"customers", false, true},
                          Case{"customers", true, false}, Case{"orders", false, false}}) {
        SCOPED_TRACE(c.newName);
        settings().exact = c.exact;
        Item ds = openDataset();
        Item field = msg(ds, "aFields").arr()[0];
        msg(ds, "_cName", {c.newName});
        EXPECT_EQ(msg(ds, "cName").str(), c.newName);
        EXPECT_EQ(msg(ds, "lOpen").asBool(), c.keepsFields);
        EXPECT_EQ(msg(ds, "FieldCount").asInt(), c.keepsFields ? 4 : 0);
        EXPECT_EQ(msg(ds, "FieldPos", {"NAME"}).asInt(), c.keepsFields ? 2 : 0);
        EXPECT_EQ(msg(field, "odataset").isNil(), !c.keepsFields);  // a freed field lets go of its dataset
    }
    // A name given while the stored one is empty keeps what there is.
    Item unnamed = newDataset(newSource(), "");
    ASSERT_TRUE(msg(unnamed, "Open").asBool());
    msg(unnamed, "_cName", {"other"});
    EXPECT_EQ(msg(unnamed, "FieldCount").asInt(), 4);
}

TEST(DataSetLifecycle, UtfToAnsiNeedsADataSource) {
    Item lone = send(callFunction("TDATASET", {}), "Create", {});
    msg(lone, "_lUtfToAnsi", {true});
    EXPECT_TRUE(msg(lone, "lUtfToAnsi").isNil());

    Item ds = openDataset();
    Item engine = msg(ds, "oRecords");
    msg(ds, "_lUtfToAnsi", {false});
    EXPECT_TRUE(msg(ds, "lUtfToAnsi").isLogical());
    EXPECT_FALSE(msg(ds, "lUtfToAnsi").asBool());
    std::vector<std::string> calls;
    for (const Item& c : msg(engine, "aCalls").arr().items) calls.push_back(c.toStdString());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Refresh"), calls.end());
}

TEST(DataSetLifecycle, NewErrorWithoutDataSource) {
    Item ds = send(callFunction("TABORTINGDATASET", {}), "Create", {});
    msg(ds, "_lDisplayErrors", {false});
    msg(ds, "NewError", {"disk full", 7});
    EXPECT_EQ(msg(ds, "cLastError").str(), "disk full");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 7);
    msg(ds, "NewError", {"text only"});
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 0);
    msg(ds, "DelError");
    EXPECT_EQ(msg(ds, "cLastError").str(), "");

    msg(ds, "AbortOnErrors", {true});
    {
        CollectErrors errors;
        // The block sees the error before cLastError is set.
        Item block = makeBlock(
            [](NativeBlock& self, Args) {
                self.captured[1] = send(self.captured[0], "cLastError", {});
                return Item();
            },
            {ds, Item()});
        Item saved = setErrorBlock(block);
        msg(ds, "NewError", {"disk full", 7});
        Item lastSeen = block.blk().captured[1];
        setErrorBlock(saved);
        EXPECT_EQ(lastSeen.str(), "");
        msg(ds, "DelError");
        msg(ds, "NewError", {"disk full", 7});
        ASSERT_EQ(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0], "TESMAR/7:disk full");
        EXPECT_EQ(send(errors.errors()[0], "Severity", {}).asInt(), 2);
        EXPECT_EQ(msg(ds, "cLastError").str(), "disk full");
    }
    EXPECT_THROW(msg(ds, "NewError", {"fatal", 3}), RuntimeError);
}

TEST(DataSetLifecycle, NewErrorGoesThroughTheDataSource) {
    Item source = newSource();
    Item ds = openDataset(source);
    msg(ds, "NewError", {"bad row"});
    Item errors = msg(source, "aErrors");
    ASSERT_EQ(errors.arr().size(), 1u);
    errors.arr()[0].arr().items.resize(3);  // the fourth item is the place in the code
    EXPECT_EQ(text(errors.arr()[0]), "{customer,bad row,0}");
    EXPECT_EQ(msg(ds, "cLastError").str(), "bad row");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 0);

    msg(source, "_lAbortOnErrors", {true});
    CollectErrors collected;
    msg(ds, "NewError", {"worse", 12});
    ASSERT_EQ(collected.texts().size(), 1u);
    EXPECT_EQ(collected.texts()[0], "TESMAR/12:worse");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 12);
}

TEST(DataSetLifecycle, UpdateControlsWithAndWithoutCode) {
    Item ds = openDataset();
    Item control = newControl();
    msg(ds, "AddLinkedControl", {control});
    std::vector<std::string> log;
    recordEvents(ds, {"OnPostChange"}, log);
    msg(ds, "_lUpdLinked", {false});
    msg(ds, "UpdateControls");
    msg(ds, "UpdateControls", {4, 1, 1});
    EXPECT_EQ(controlLog(control), (std::vector<std::string>{"REFRESH(NIL,11)"}));
    EXPECT_TRUE(log.empty());
    msg(ds, "_lUpdLinked", {true});
    msg(ds, "UpdateControls", {4, 1, 1});
    EXPECT_EQ(controlLog(control), (std::vector<std::string>{"REFRESH(NIL,11)", "REFRESH(NIL,4,1,1)"}));
    EXPECT_EQ(log, (std::vector<std::string>{"OnPostChange(4,1,1)"}));
}

TEST(DataSetLifecycle, DestroyWithReleaseLetsGoOfEverything) {
    Item source = newSource();
    Item ds = openDataset(source);
    Item engine = msg(ds, "oRecords");
    Item field = msg(ds, "aFields").arr()[0];
    std::vector<std::string> log;
    recordEvents(ds, {"OnClose"}, log);
    msg(ds, "End");
    EXPECT_EQ(log, (std::vector<std::string>{"OnClose()"}));
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(msg(ds, "hFieldsList").asInt(), 0);
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 0);
    EXPECT_TRUE(msg(field, "odataset").isNil());
    EXPECT_TRUE(msg(ds, "oRecords").isNil());
    EXPECT_TRUE(msg(engine, "odataset").isNil());
    EXPECT_TRUE(msg(ds, "odata_source").isNil());
    EXPECT_EQ(msg(source, "aDataSet").arr().size(), 0u);
}
