// Field values and descriptions: by position, by name, as messages of the
// dataset (ds:NAME, the DF_ messages into the "moredata" column), user
// variables and calculated fields, and the field object itself.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace ts::testing;

namespace {

Item field(const Item& ds, int n) { return msg(ds, "aFields").arr()[size_t(n - 1)]; }

}  // namespace

TEST(DataSetFields, ReadingByPositionNameAndMessage) {
    Item ds = openDataset();
    msg(ds, "GoTo", {2});
    EXPECT_EQ(msg(ds, "FieldGet", {2}).str(), "Bob");
    EXPECT_EQ(msg(ds, "VarGet", {1}).asInt(), 2);
    EXPECT_EQ(msg(ds, "FieldGetByName", {"name"}).str(), "Bob");
    EXPECT_EQ(msg(ds, "NAME").str(), "Bob");
    EXPECT_EQ(msg(ds, "name", {1}).str(), "Bob");  // 1 asks for the stored value
    EXPECT_TRUE(msg(ds, "NAME", {3}).sameRef(field(ds, 2)));
    EXPECT_EQ(msg(ds, "FieldPos", {"  Amount"}).asInt(), 3);
    EXPECT_TRUE(msg(ds, "FieldExist", {"MOREDATA"}).asBool());
    EXPECT_FALSE(msg(ds, "FieldExist", {"AMOUNT "}).asBool());
    EXPECT_TRUE(msg(ds, "oFieldByName", {"id"}).sameRef(field(ds, 1)));
    EXPECT_TRUE(msg(ds, "oFieldByName", {"nope"}).isNil());
    EXPECT_EQ(text(msg(ds, "FieldNames")), "{ID,NAME,AMOUNT,MOREDATA}");
    EXPECT_EQ(msg(ds, "FieldName", {3}).str(), "AMOUNT");
    EXPECT_EQ(msg(ds, "FieldDisplayName", {3}).str(), "AMOUNT");
    EXPECT_EQ(msg(ds, "FieldType", {3}).str(), "N");
    EXPECT_EQ(msg(ds, "FieldSQLType", {3}).asInt(), 0);
    EXPECT_EQ(msg(ds, "FieldLen", {3}).asInt(), 10);
    EXPECT_EQ(msg(ds, "FieldDec", {3}).asInt(), 2);
    EXPECT_EQ(msg(ds, "FCount").asInt(), 4);
}

TEST(DataSetFields, BadPositionsAndNames) {
    Item ds = openDataset();
    // Descriptions read aFields[n]: outside it, the language's bound error.
    for (Item n : {Item(0), Item(5), Item(-1)}) {
        SCOPED_TRACE(text(n));
        EXPECT_EQ(raised([&] { msg(ds, "FieldName", {n}); }), "BASE/2/1132:array access");
    }
    EXPECT_EQ(raised([&] { msg(ds, "FieldType", {"NAME"}); }), "BASE/1/1068:array access");
    EXPECT_EQ(msg(ds, "FieldPos", {""}).asInt(), 0);
    EXPECT_EQ(msg(ds, "FieldPos", {42}).asInt(), 0);

    // A name that is neither a column nor a user field, as a message.
    EXPECT_EQ(raised([&] { msg(ds, "NOSUCH"); }), "BASE/0/1004:TDATASET:NOSUCH");
    EXPECT_EQ(raised([&] { msg(ds, "_NoSuch", {5}); }), "BASE/0/1005:TDATASET:NOSUCH");
    EXPECT_EQ(raised([&] { msg(ds, "NAME", {7}); }), "BASE/0/1004:TDATASET:NAME");
    EXPECT_EQ(raised([&] { msg(ds, "NAME", {"x"}); }), "BASE/0/1004:TDATASET:NAME");
    CollectErrors errors;
    EXPECT_TRUE(msg(ds, "NOSUCH", {2}).isNil());
    ASSERT_EQ(errors.errors().size(), 1u);
    EXPECT_EQ(errors.texts()[0], "BASE/1004:Message or field name not found");
    EXPECT_EQ(text(send(errors.errors()[0], "Args", {})), "{2}");
}

TEST(DataSetFields, FieldPutNeedsTheEditStateAndAPosition) {
    Item ds = openDataset();
    Item engine = msg(ds, "oRecords");
    EXPECT_EQ(raised([&] { msg(ds, "FieldPut", {2, "Zoe"}); }), "TESMAR:FieldPut()/0/0:");
    EXPECT_EQ(raised([&] { msg(ds, "_NAME", {"Zoe"}); }), "TESMAR:FieldPut()/0/0:");
    EXPECT_EQ(msg(ds, "NAME").str(), "Ann");
    {
        // With a block that returns, the put outside an edit goes on...
        CollectErrors errors;
        EXPECT_EQ(msg(ds, "FieldPut", {2, "Zoe"}).str(), "Zoe");
        EXPECT_EQ(errors.texts(), (std::vector<std::string>{
                                      "TESMAR:FieldPut()/0:Not in Edit or AddNew mode. FieldPut() not allowed"}));
        EXPECT_EQ(msg(ds, "NAME").str(), "Zoe");
    }
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    for (Item n : {Item(0), Item(5), Item("2"), Item()}) {
        SCOPED_TRACE(text(n));
        CollectErrors errors;
        // ...but one outside the fields reaches neither the engine nor a field.
        EXPECT_TRUE(msg(ds, "FieldPut", {n, "Max"}).isNil());
        ASSERT_EQ(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0], "TESMAR:FieldPut()/0:Parameter <nField> out of range: " + text(n));
    }
    EXPECT_EQ(text(msg(engine, "aWork").arr()[0]), "{1,Zoe,10.50,}");
    EXPECT_EQ(raised([&] { msg(ds, "FieldPut", {9, "Max"}); }), "TESMAR:FieldPut()/0/0:");
}

TEST(DataSetFields, WritingMarksModifiedAndReachesTheControlShowingTheField) {
    Item ds = openDataset();
    Item nameControl = newControl(field(ds, 2));
    Item idControl = newControl(field(ds, 1));
    msg(ds, "AddLinkedControl", {idControl});
    msg(ds, "AddLinkedControl", {nameControl});
    msg(ds, "Edit");
    clearLog(nameControl);
    clearLog(idControl);

    EXPECT_EQ(msg(ds, "_NAME", {"Ann"}).str(), "Ann");
    EXPECT_FALSE(msg(field(ds, 2), "lModified").asBool());  // the same value as loaded
    EXPECT_EQ(msg(ds, "FieldPut", {2, "Anne"}).str(), "Anne");
    EXPECT_TRUE(msg(field(ds, 2), "lModified").asBool());
    EXPECT_TRUE(msg(ds, "Modified").asBool());
    EXPECT_EQ(controlLog(nameControl), (std::vector<std::string>{"_VALUE(Ann)", "_VALUE(Anne)"}));
    EXPECT_TRUE(controlLog(idControl).empty());
    msg(ds, "FieldPut", {2, "Annie", true});  // the write came from a control
    msg(ds, "VarPut", {1, 7});
    EXPECT_EQ(controlLog(nameControl).size(), 2u);
    EXPECT_EQ(controlLog(idControl), (std::vector<std::string>{"_VALUE(7)"}));
    EXPECT_EQ(msg(field(ds, 1), "Value").asInt(), 7);
    msg(ds, "Cancel");

    // While appending every write counts as a change, even of the default.
    msg(ds, "AddNew");
    msg(ds, "_ID", {0});
    EXPECT_TRUE(msg(field(ds, 1), "lModified").asBool());
    EXPECT_FALSE(msg(field(ds, 2), "lModified").asBool());  // worked out by comparison: still the default
}

TEST(DataSetFields, MoreDataKeysInTheJsonColumn) {
    Item ds = openDataset();
    msg(ds, "GoTo", {2});
    EXPECT_EQ(msg(ds, "DF_SIZE").str(), "L");
    EXPECT_EQ(msg(ds, "df_size").str(), "L");
    EXPECT_TRUE(msg(ds, "DF_WEIGHT").isNil());
    EXPECT_EQ(msg(ds, "DF_NAME").str(), "Bob");  // a column wins over the JSON

    msg(ds, "Edit");
    EXPECT_EQ(msg(ds, "_DF_COLOR", {"red"}).str(), "red");
    EXPECT_EQ(msg(ds, "DF_color").str(), "red");
    Item h = json::decode(msg(ds, "MOREDATA").str()).value;
    ASSERT_TRUE(h.isHash());
    EXPECT_EQ(h.hsh().size(), 2u);
    EXPECT_EQ(h.hsh().get("SIZE")->str(), "L");
    EXPECT_EQ(h.hsh().get("COLOR")->str(), "red");
    // A date written there comes back as a date.
    msg(ds, "_DF_DUE", {Item::date(2460341)});
    EXPECT_TRUE(msg(ds, "DF_DUE").isDate());
    EXPECT_EQ(msg(ds, "DF_DUE").julian(), 2460341);
    msg(ds, "_DF_NAME", {"Bobby"});
    EXPECT_EQ(msg(ds, "NAME").str(), "Bobby");
    std::string before = msg(ds, "MOREDATA").toStdString();
    EXPECT_EQ(raised([&] { msg(ds, "_DF_COLOR", {Item()}); }), "BASE/0/1005:TDATASET:COLOR");
    EXPECT_EQ(msg(ds, "MOREDATA").toStdString(), before);
    msg(ds, "Update");

    // An empty column starts an empty object.
    msg(ds, "GoTo", {3});
    EXPECT_TRUE(msg(ds, "DF_SIZE").isNil());
}

// A DF_ write never replaces a column that holds something other than a JSON
// object: it is refused with an error and the column keeps its text.
TEST(DataSetFields, MoreDataThatIsNotAnObject) {
    for (const char* held : {"[1,2]", "5", "not json", "\"text\""}) {
        SCOPED_TRACE(held);
        Item ds = openDataset();
        msg(msg(ds, "odata_source"), "_lDisplayErrors", {false});
        msg(ds, "GoTo", {3});
        msg(ds, "Edit");
        msg(ds, "_MOREDATA", {held});
        EXPECT_EQ(raised([&] { msg(ds, "_DF_COLOR", {"red"}); }), "BASE/0/1005:TDATASET:COLOR");
        EXPECT_EQ(msg(ds, "MOREDATA").toStdString(), held);
        EXPECT_EQ(msg(ds, "cLastError").str(),
                  "TDataset:!COLOR: Field <MoreData> does not hold a JSON object. Impossible to continue.");
    }
    // Blank text starts a new object.
    Item ds = openDataset();
    msg(ds, "GoTo", {3});
    msg(ds, "Edit");
    msg(ds, "_MOREDATA", {"  "});
    EXPECT_EQ(msg(ds, "_DF_COLOR", {"red"}).str(), "red");
    EXPECT_EQ(msg(ds, "DF_COLOR").str(), "red");
}

TEST(DataSetFields, MoreDataWithoutTheColumn) {
    Item structure = Array::of({infoRow("ID", "N", 5, 0, 0)});
    Item ds = openDataset(newSource(Array::of({Array::of({1})}), structure));
    msg(msg(ds, "odata_source"), "_lDisplayErrors", {false});
    EXPECT_EQ(raised([&] { msg(ds, "DF_COLOR"); }), "BASE/0/1004:TDATASET:COLOR");
    EXPECT_EQ(msg(ds, "cLastError").str(),
              "TDataset:!COLOR: Field <MoreData> not found on Dataset. Impossible to continue.");
    msg(ds, "Edit");
    EXPECT_EQ(raised([&] { msg(ds, "_DF_COLOR", {"red"}); }), "BASE/0/1005:TDATASET:COLOR");
}

TEST(DataSetFields, UserVariablesAndCalculatedFields) {
    Item ds = openDataset();
    Item total = msg(ds, "AddUserVar", {"TOTAL", 0});
    EXPECT_EQ(msg(total, "nIndex").asInt(), 1);
    EXPECT_EQ(msg(ds, "TOTAL").asInt(), 0);
    EXPECT_EQ(msg(ds, "_TOTAL", {5}).asInt(), 5);
    EXPECT_EQ(msg(ds, "total").asInt(), 5);
    msg(ds, "_TOTAL", {Item()});  // NIL leaves the value
    EXPECT_EQ(msg(ds, "TOTAL").asInt(), 5);
    EXPECT_TRUE(msg(ds, "TOTAL", {3}).sameRef(total));
    EXPECT_EQ(msg(ds, "FieldPos", {"TOTAL"}).asInt(), 0);
    EXPECT_FALSE(msg(ds, "FieldExist", {"TOTAL"}).asBool());
    EXPECT_TRUE(msg(ds, "oFieldByName", {"TOTAL"}).sameRef(total));
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 4);

    // A calculated field follows the current record; a write changes nothing.
    Item doubled = makeBlock([](NativeBlock&, Args args) {
        Item ds = send(args[0], "odataset", {});
        return Item::number(send(ds, "AMOUNT", {}).asDouble() * 2, 10, 2);
    });
    Item calc = msg(ds, "AddCalcField", {"DOUBLE", doubled});
    EXPECT_TRUE(msg(calc, "bGetValue").sameRef(doubled));
    EXPECT_DOUBLE_EQ(msg(ds, "DOUBLE").asDouble(), 21.0);
    msg(ds, "Skip");
    EXPECT_DOUBLE_EQ(msg(ds, "DOUBLE").asDouble(), 42.0);
    EXPECT_TRUE(msg(ds, "_DOUBLE", {1}).sameRef(calc));
    EXPECT_DOUBLE_EQ(msg(ds, "DOUBLE").asDouble(), 42.0);
}

// A calculated field given no codeblock has no value to read: an error, never
// the column that has its position among the columns.
TEST(DataSetFields, CalculatedFieldWithoutABlock) {
    Item ds = openDataset();
    msg(ds, "GoTo", {2});
    msg(ds, "AddCalcField", {"C1", Item()});
    msg(ds, "AddCalcField", {"C2", "ID * 2"});
    msg(ds, "AddCalcField", {"C3", 7});
    for (const char* name : {"C1", "C2", "C3"}) EXPECT_EQ(raised([&] { msg(ds, name); }), std::string("TESMAR:") + name + "/0/0:");
}

TEST(DataSetFields, CalculatedFieldRelinksControlsThatNamedIt) {
    Item ds = openDataset();
    Item control = newControl("DOUBLE");
    Item other = newControl(field(ds, 1));
    msg(ds, "AddLinkedControl", {control});
    msg(ds, "AddLinkedControl", {other});
    clearLog(other);
    msg(ds, "AddCalcField", {"DOUBLE", makeBlock([](NativeBlock&, Args) { return Item(1); })});
    EXPECT_EQ(msg(control, "odata_field").str(), "DOUBLE");
    EXPECT_TRUE(controlLog(other).empty());
}

TEST(DataSetFields, SetUserFieldsAddsNamesWithoutClearing) {
    Item ds = openDataset();
    msg(ds, "AddUserVar", {"A", 1});
    Item b = send(callFunction("TDATA_FIELD", {}), "Create", {ds, 1, "B"});
    Item a2 = send(callFunction("TDATA_FIELD", {}), "Create", {ds, 2, "A"});
    msg(ds, "_aUserFields", {Array::of({b, a2})});
    EXPECT_TRUE(msg(ds, "oFieldByName", {"B"}).sameRef(b));
    // A keeps its earlier value (-1), which now names B's place.
    EXPECT_TRUE(msg(ds, "oFieldByName", {"A"}).sameRef(b));
}

// --- the field object ---------------------------------------------------------------------

TEST(DataField, NewFieldDefaults) {
    Item f = send(callFunction("TDATA_FIELD", {}), "Create", {Item(), 3, "price"});
    for (const char* m : {"cName", "cDbfName", "cDisplayName", "cFullname"}) EXPECT_EQ(msg(f, m).str(), "price");
    EXPECT_EQ(msg(f, "nLen").asInt(), 10);
    EXPECT_EQ(msg(f, "nDec").asInt(), 0);
    EXPECT_EQ(msg(f, "nIndex").asInt(), 3);
    EXPECT_TRUE(msg(f, "lAllowsNull").asBool());
    EXPECT_TRUE(msg(f, "lEditable").asBool());
    EXPECT_FALSE(msg(f, "lAutoInc").asBool());
    EXPECT_EQ(msg(f, "nSQLType").str(), "");
    EXPECT_TRUE(msg(f, "lCreated").asBool());
}

TEST(DataField, BasicTypes) {
    Item f = send(callFunction("TDATA_FIELD", {}), "Create", {Item(), 1, "x"});
    struct Case {
        const char* type;
        const char* basic;
    };
    for (const Case& c : {Case{"AUTOINC", "N"}, Case{"INTEGER", "N"}, Case{"DOUBLE", "N"}, Case{"TIMESTAMP", "C"},
                          Case{"TIME", "C"}, Case{"B", "M"}, Case{"BLOB", "M"}, Case{"IMAGE", "M"}, Case{"L", "L"},
                          Case{"C", "C"}, Case{"integer", "integer"}, Case{"", ""}}) {
        SCOPED_TRACE(c.type);
        msg(f, "_cType", {c.type});
        EXPECT_EQ(msg(f, "BasicType").str(), c.basic);
    }
}

TEST(DataField, EmptyLengthOfANumericFieldIsReported) {
    Item ds = openDataset();
    msg(msg(ds, "odata_source"), "_lDisplayErrors", {false});
    Item amount = field(ds, 3);
    msg(amount, "_nLen", {0});
    EXPECT_EQ(msg(amount, "nLen").asInt(), 0);
    EXPECT_EQ(msg(ds, "cLastError").str(), "Invalid Tdata_field [AMOUNT] length");
    msg(ds, "DelError");
    msg(field(ds, 2), "_nLen", {0});
    EXPECT_EQ(msg(ds, "cLastError").str(), "");
}

TEST(DataField, ValuesThroughTheDataset) {
    Item ds = openDataset();
    Item name = field(ds, 2);
    Item amount = field(ds, 3);
    EXPECT_EQ(msg(name, "Value").str(), "Ann");
    EXPECT_EQ(msg(name, "Buffer").str(), "Ann");
    EXPECT_EQ(msg(name, "FieldGet").str(), "Ann");
    EXPECT_EQ(msg(name, "ValType").str(), "C");
    msg(ds, "Edit");
    EXPECT_EQ(msg(name, "_Value", {"Bea"}).str(), "Bea");
    EXPECT_EQ(msg(name, "InitValue").str(), "Ann");
    EXPECT_TRUE(msg(name, "HasChanged", {"Bea"}).asBool());
    EXPECT_FALSE(msg(name, "HasChanged", {"Ann"}).asBool());
    // An empty value is stored as NIL when the field asks for it.
    msg(amount, "_lSetNullIfEmpty", {true});
    msg(amount, "_Value", {0});
    EXPECT_TRUE(msg(ds, "AMOUNT").isNil());
    EXPECT_EQ(msg(amount, "ValType").str(), "N");  // no value: the basic type
    msg(name, "_lSetNullIfEmpty", {true});
    msg(name, "FieldPut", {""});  // the field's own FieldPut bypasses SetValue
    EXPECT_EQ(msg(ds, "NAME").str(), "");
}

TEST(DataField, ModifiedFlagAfterLoad) {
    Item ds = openDataset();
    Item name = field(ds, 2);
    msg(ds, "Edit");
    EXPECT_FALSE(msg(name, "lModified").asBool());  // worked out: the value is the one loaded
    msg(ds, "FieldPut", {2, "Ann"});
    EXPECT_FALSE(msg(name, "lModified").asBool());
    msg(ds, "FieldPut", {2, "Ben"});
    EXPECT_TRUE(msg(name, "lModified").asBool());
    EXPECT_EQ(msg(name, "Load").str(), "Ben");  // the field's Load forgets the flag...
    EXPECT_TRUE(msg(name, "lModified").asBool());  // ...and compares with the buffer, still Ann
    msg(ds, "Load");                                // the dataset's loads the buffer too
    EXPECT_FALSE(msg(name, "lModified").asBool());
    // A comparison that fails counts as modified.
    msg(msg(ds, "oRecords"), "aRecord").arr()[1] = Item(5);
    EXPECT_TRUE(msg(name, "lModified").asBool());
    msg(msg(ds, "oRecords"), "_aRecord", {Array::make()});
    EXPECT_TRUE(msg(name, "lModified").asBool());
}

TEST(DataField, HandlersReplaceTheDataset) {
    Item f = send(callFunction("TDATA_FIELD", {}), "Create", {Item(), 1, "x"});
    std::vector<std::string> log;
    recordEvents(f, {"OnGetValue", "OnSetValue"}, log, "handled");
    EXPECT_EQ(msg(f, "Value", {}).str(), "handled");  // no dataset asked: there is none
    EXPECT_EQ(msg(f, "_Value", {4}).str(), "handled");
    EXPECT_EQ(msg(f, "GetValue", {true}).str(), "handled");
    EXPECT_EQ(log, (std::vector<std::string>{"OnGetValue(NIL)", "OnSetValue(4,NIL)", "OnGetValue(.T.)"}));
    EXPECT_EQ(msg(f, "SetGetFValue").str(), "handled");
    EXPECT_EQ(msg(f, "SetGetFValue", {9}).asInt(), 9);
    EXPECT_EQ(msg(f, "SetGetFValue", {Item()}).asInt(), 9);
}

TEST(DataField, DeprecatedVarGetAndVarPut) {
    Item ds = openDataset();
    Item name = field(ds, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(msg(name, "VarGet").isNil());
    msg(ds, "Edit");
    EXPECT_TRUE(msg(name, "VarPut", {"Eva"}).isNil());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TDatafield:Varget() deprecated, use Value Ann"), std::string::npos);
    EXPECT_NE(err.find("TDatafield:Varput() deprecated, use Value := ? Eva"), std::string::npos);
    EXPECT_EQ(msg(ds, "NAME").str(), "Eva");
}

TEST(DataField, FreeLetsGoOfDatasetAndHandlers) {
    Item ds = openDataset();
    Item f = msg(ds, "AddUserVar", {"T", 1});
    msg(f, "Free");
    EXPECT_TRUE(msg(f, "odataset").isNil());
    EXPECT_TRUE(msg(f, "oParent").isNil());
    EXPECT_FALSE(msg(f, "EventAssigned", {"OnGetValue"}).asBool());
    EXPECT_FALSE(msg(f, "EventAssigned", {"OnSetValue"}).asBool());
}
