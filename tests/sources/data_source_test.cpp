// The data source base: the process-wide list, datasets grouped by process,
// connection, error reporting with and without lAbortOnErrors, and memory
// datasets filled from a query.
#include <gtest/gtest.h>

#include "cgi/cgi_shell.h"
#include "cgi/kernel.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/gc.h"
#include "runtime/symbol.h"
#include "sources_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

// DATASOURCES with no arguments returns the current list.
Item sourceList() { return callFunction("DATASOURCES", {}); }
size_t listed() { return sourceList().arr().size(); }

Item dataset(const Item& source, const char* name, const char* process = nullptr) {
    // The process goes as NIL when none is given.
    return msg(source, "Newdataset", {name, process ? Item(process) : Item()});
}

std::vector<Item> entries(const Item& source) {
    // Each entry of the list is itself an array of name, text, code and place.
    Item list = msg(source, "GetErrors");
    return std::vector<Item>(list.arr().items.begin(), list.arr().items.end());
}

std::string entryText(const Item& e) {
    const Array& a = e.arr();
    // Joins the four fields with | so a whole entry compares in one expectation; a NIL name
    // renders as "[]".
    return toString(a[0]) + "|" + toString(a[1]) + "|" + std::to_string(a[2].asInt()) + "|" + toString(a[3]);
}

// TTestNamed: a Tdataset that records every name it is given.
Item setNameRecorded(const Item& self, Args args) {
    // Records the name in aNames, then runs the inherited SetName, so tests can count how often a
    // dataset is renamed.
    Item log = msg(self, "aNames");
    log.arr().push(args[0]);
    return callSuper(self, "SetName", args);
}

Class* buildNamed() {
    ClassBuilder b("TTestNamed", {"Tdataset"});
    b.data("aNames", Array::make());
    b.method("SetName", &setNameRecorded, kScopeProtected);
    return b.create();
}

// The error a call raises through the default error block, as
// "SUBSYSTEM/SUBCODE:DESCRIPTION:OPERATION", or "".
template <class Fn>
std::string raised(Fn fn) {
    try {
        fn();
    } catch (const RuntimeError& e) {
        const Item& err = e.error();
        return std::string(msg(err, "SubSystem").str()) + "/" + std::to_string(msg(err, "SubCode").asInt()) + ":" +
               std::string(msg(err, "Description").str()) + ":" + std::string(msg(err, "Operation").str());
    }
    return "";
}

}  // namespace

TEST_F(SourcesTest, TheProcessWideList) {
    Item a = msg(callFunction("TDATASOURCE", {}), "New", {Item(), "first"});
    // Create registers the source: the list goes from 0 to 1, and New's second argument is stored
    // as cConnect.
    msg(a, "Create");  // registered once
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(msg(a, "cConnect").toStdString(), "first");
    Item b = msg(callFunction("TDATASOURCE", {}), "New");
    msg(b, "New");  // New does not look: twice
    // New registers again without looking, so b's two News bring the list from 1 to 3.
    EXPECT_EQ(listed(), 3u);

    // Passing an array replaces the list and returns the old one; with an empty array listed()
    // reads 0 until the three are put back.
    Item previous = callFunction("DATASOURCES", {Array::make()});
    EXPECT_EQ(previous.arr().size(), 3u);
    EXPECT_EQ(listed(), 0u);
    callFunction("DATASOURCES", {previous});

    // Ending a data source takes it out; closing all ends every one.
    msg(a, "End");
    // Ending a removes it: 3 becomes 2.
    EXPECT_EQ(listed(), 2u);
    Item c = newSource();
    // Closing all ends each listed source, so c is no longer created.
    callFunction("DATASOURCECLOSEALL", {});
    EXPECT_EQ(listed(), 0u);
    EXPECT_FALSE(msg(c, "lCreated").asBool());

    // A list replaced by NIL still takes the next data source.
    callFunction("DATASOURCES", {Item()});
    newSource();
    EXPECT_EQ(listed(), 1u);
}

TEST_F(SourcesTest, ExitProcWarnsOfOpenDatasetsInDebugMode) {
    ShownMessages shown;
    Item source = newSource();
    Item ds = dataset(source, "orders");
    msg(ds, "Open", {});
    ASSERT_TRUE(msg(ds, "lOpen").asBool());
    // The global debug flag is set around the call only and cleared right after, so later tests
    // run without it.
    lIsDebug = 1;
    callFunction("DATASOURCEEXITPROC", {});
    lIsDebug = 0;
    EXPECT_EQ(shown.calls(), (std::vector<std::string>{"MSGALERT:TESMAR TTESTMEMSOURCE: 1 files not closed correctly"}));
    EXPECT_EQ(listed(), 0u);
}

TEST_F(SourcesTest, DestroyEndsTheDatasetsLeftUnlessDebugging) {
    Item source = newSource();
    Item a = dataset(source, "a");
    // Ending a source ends its datasets and empties aDataSet.
    msg(source, "End");
    EXPECT_FALSE(msg(a, "lCreated").asBool());
    EXPECT_EQ(msg(source, "aDataSet").arr().size(), 0u);

    Item kept = newSource();
    Item b = dataset(kept, "b");
    lIsDebug = 1;
    ::testing::internal::CaptureStderr();
    // In debug mode Destroy writes a warning to stderr for each dataset still held and leaves it
    // created, so b is ended by hand.
    msg(kept, "Destroy");
    std::string log = ::testing::internal::GetCapturedStderr();
    lIsDebug = 0;
    EXPECT_NE(log.find("Object TDATASET (b) not destroyed correctly."), std::string::npos) << log;
    EXPECT_TRUE(msg(b, "lCreated").asBool());
    msg(b, "End");
}

TEST_F(SourcesTest, DatasetsByNameAndProcess) {
    Item source = newSource();
    Item general = dataset(source, "Customer");
    Item p1 = dataset(source, "Customer", "p1");
    // The dataset stores its process upper-cased, while the source's cProcess keeps the spelling
    // given. Lookups ignore case in both name and process, never match a prefix, and an empty name
    // makes no dataset.
    EXPECT_EQ(msg(p1, "cProcess").toStdString(), "P1");
    EXPECT_EQ(msg(source, "cProcess").toStdString(), "p1");  // the class-wide name moved
    EXPECT_TRUE(msg(source, "Getdataset", {"customer"}).sameRef(general));
    EXPECT_TRUE(msg(source, "Getdataset", {"CUSTOMER", "p1"}).sameRef(p1));
    EXPECT_TRUE(msg(source, "Getdataset", {"customer", "p2"}).isNil());
    EXPECT_TRUE(msg(source, "Getdataset", {"cust"}).isNil());
    EXPECT_TRUE(msg(source, "Newdataset", {""}).isNil());
}

TEST_F(SourcesTest, Processes) {
    Item source = newSource();
    Item a = dataset(source, "a", "P"), b = dataset(source, "b", "P"), c = dataset(source, "c", "P");
    Item other = dataset(source, "x", "Q");
    // b's OnOpen returns .F., so OpenProcess opens a, stops at b without trying c, and returns .F.
    msg(b, "_OnOpen", {makeBlock([](NativeBlock&, Args) { return Item::logical(false); })});
    EXPECT_FALSE(msg(source, "OpenProcess", {"p"}).asBool());
    EXPECT_TRUE(msg(a, "lOpen").asBool());
    EXPECT_FALSE(msg(b, "lOpen").asBool());
    EXPECT_FALSE(msg(c, "lOpen").asBool());
    // Process names compare without case: "Q" opens x and "q" closes it.
    EXPECT_TRUE(msg(source, "OpenProcess", {"Q"}).asBool());
    msg(source, "CloseProcess", {"q"});
    EXPECT_FALSE(msg(other, "lOpen").asBool());

    // DelProcess ends and removes the process's datasets and returns how many, 3 here; EndProcess
    // returns 1 for x.
    EXPECT_EQ(msg(source, "DelProcess", {"p"}).asInt(), 3);
    Item left = msg(source, "aDataSet");
    ASSERT_EQ(left.arr().size(), 1u);
    EXPECT_TRUE(left.arr()[0].sameRef(other));
    EXPECT_FALSE(msg(a, "lCreated").asBool());
    EXPECT_EQ(msg(source, "EndProcess", {"Q"}).asInt(), 1);

    // Deldataset without ending only takes the dataset out of the list.
    Item d = dataset(source, "d");
    // With .F. the dataset is only taken out of the list, not ended; a second call finds nothing
    // and returns .F.
    EXPECT_TRUE(msg(source, "Deldataset", {d, false}).asBool());
    EXPECT_FALSE(msg(source, "Deldataset", {d, false}).asBool());
    EXPECT_TRUE(msg(d, "lCreated").asBool());
}

TEST_F(SourcesTest, ConnectionAndNewConnectText) {
    Item source = newSource();
    std::vector<std::string> log;
    for (const char* e : {"OnConnect", "OnConnected", "OnDisconnect", "OnDisconnected"})
        msg(source, std::string("_") + e, {makeBlock([&log, e](NativeBlock&, Args a) {
                EXPECT_TRUE(a[0].isObject());
                log.push_back(e);
                return Item("done");
            })});
    // Setting lConnected to .T. fires OnConnect then OnConnected; DisConnect fires the other two
    // and returns "done".
    msg(source, "_lConnected", {true});
    EXPECT_TRUE(msg(source, "lConnected").asBool());
    EXPECT_EQ(msg(source, "DisConnect").toStdString(), "done");
    EXPECT_EQ(log, (std::vector<std::string>{"OnConnect", "OnConnected", "OnDisconnect", "OnDisconnected"}));

    // Names relative to the connection are assigned again; paths are left alone.
    static Class* const named = buildClass(&buildNamed);
    Item customer = msg(newInstance(named), "Create", {Item(), source, "Customer"});
    Item orders = msg(newInstance(named), "Create", {Item(), source, "C:\\data\\orders.dbf"});
    // A new cConnect renames datasets named relative to it: "Customer" has two names recorded
    // (Create and the rename), the path only one.
    msg(source, "_cConnect", {"other"});
    EXPECT_EQ(msg(source, "cConnect").toStdString(), "other");
    EXPECT_EQ(msg(customer, "aNames").arr().size(), 2u);
    EXPECT_EQ(msg(orders, "aNames").arr().size(), 1u);
}

TEST_F(SourcesTest, ErrorsAreRecordedShownOrKept) {
    ShownMessages shown;
    Item source = newSource();
    Item ds = dataset(source, "Orders");
    // The frame names MYAPP as the caller, so each entry's place reads ": MYAPP : 0".
    CallFrame app(Symbol::intern("MYAPP"), nullptr);

    // With display on, each error records an entry, sets cLastError and nLastError, and shows one
    // titled alert.
    msg(ds, "NewError", {"first", 7});
    ASSERT_EQ(entries(source).size(), 1u);
    EXPECT_EQ(entryText(entries(source)[0]), "Orders|first|7|: MYAPP : 0");
    EXPECT_EQ(msg(ds, "cLastError").toStdString(), "first");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 7);
    ASSERT_EQ(shown.calls().size(), 1u);
    EXPECT_EQ(shown.calls()[0], "MSGALERT:Orders\r\n     first [# 7]\r\n     : MYAPP : 0|Tesmar: DataControls error");

    // Neither object displays: recorded, nothing shown, nothing logged.
    msg(source, "_lDisplayErrors", {false});
    msg(ds, "_lDisplayErrors", {false});
    ::testing::internal::CaptureStderr();
    // A dataset as third argument names the entry after it, and a NIL code is recorded as 0, which
    // also resets ds's nLastError.
    msg(source, "NewError", {"second", Item(), ds});
    // The fourth argument names the entry's place directly.
    msg(source, "NewError", {"third", 3, Item(), "Somewhere"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shown.calls().size(), 1u);
    EXPECT_EQ(entryText(entries(source)[1]), "Orders|second|0|: MYAPP : 0");
    EXPECT_EQ(entryText(entries(source)[2]), "Somewhere|third|3|: MYAPP : 0");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 0);
    msg(source, "_lDisplayErrors", {true});
    // A fifth argument .T. keeps this error from being shown although display is on; with no
    // dataset or name the entry's name is NIL, rendered "[]".
    msg(source, "NewError", {"quiet", 1, Item(), Item(), true});
    EXPECT_EQ(shown.calls().size(), 1u);
    EXPECT_EQ(entryText(entries(source)[3]), "[]|quiet|1|: MYAPP : 0");

    // A code passed by reference as NIL comes back as 0.
    Item code = Item::ref(new RefCell());
    msg(source, "NewError", {"byref", code, Item(), Item(), true});
    EXPECT_EQ(code.deref().asInt(), 0);
    EXPECT_TRUE(code.deref().isNumeric());

    // IsError is .T. while entries exist and LastError is the last text; GetErrors returns aErrors
    // itself, not a copy, and DelErrors empties it.
    EXPECT_TRUE(msg(source, "IsError").asBool());
    EXPECT_EQ(msg(source, "LastError").toStdString(), "byref");
    EXPECT_TRUE(msg(source, "GetErrors").sameRef(msg(source, "aErrors")));
    msg(source, "DelErrors");
    EXPECT_FALSE(msg(source, "IsError").asBool());
    EXPECT_EQ(msg(source, "LastError").toStdString(), "");
}

TEST_F(SourcesTest, AbortOnErrorsRaisesTheTesmarError) {
    ShownMessages shown;
    Item source = newSource();
    Item ds = dataset(source, "Orders");
    msg(source, "_lAbortOnErrors", {true});
    msg(source, "_lDisplayErrors", {false});
    msg(ds, "_lDisplayErrors", {false});

    // With lAbortOnErrors the entry is recorded and an error is raised with TESMAR as subsystem,
    // the code as sub-code, the text as description and the dataset name as operation.
    EXPECT_EQ(raised([&] { msg(ds, "NewError", {"broken", 42}); }), "TESMAR/42:broken:Orders");
    EXPECT_EQ(entries(source).size(), 1u);
    EXPECT_EQ(msg(ds, "cLastError").toStdString(), "broken");

    // OnError sees the error first; .F. keeps it from the error block.
    std::vector<std::string> seen;
    Item veto;
    // OnError gets the error object in a[1] and the dataset, if any, in a[2]; returning .F. stops
    // the error, NIL lets it go on.
    msg(source, "_OnError", {makeBlock([&](NativeBlock&, Args a) {
            seen.push_back(std::string(msg(a[1], "Description").str()) + "@" +
                           (a[2].isObject() ? std::string(msg(a[2], "cName").str()) : "none"));
            return veto;
        })});
    veto = Item::logical(false);
    EXPECT_EQ(raised([&] { msg(ds, "NewError", {"vetoed"}); }), "");
    veto = Item();
    // Raised by the source with no dataset, the operation is "[]" and OnError sees no object in
    // a[2].
    EXPECT_EQ(raised([&] { msg(source, "NewError", {"passed", 0}); }), "TESMAR/0:passed:[]");
    EXPECT_EQ(seen, (std::vector<std::string>{"vetoed@Orders", "passed@none"}));

    // The error block gets the error and the dataset.
    Item args;
    // setErrorBlock returns the block it replaces, put back afterwards; this block returns NIL, so
    // the call does not raise. veto is still NIL, so OnError passes the error on.
    Item saved = setErrorBlock(makeBlock([&](NativeBlock&, Args a) {
        args = Array::of({a[0], a[1]});
        return Item();
    }));
    msg(ds, "NewError", {"to the block", 5});
    setErrorBlock(saved);
    ASSERT_TRUE(args.isArray());
    EXPECT_EQ(msg(args.arr()[0], "Severity").asInt(), 2);
    EXPECT_TRUE(args.arr()[1].sameRef(ds));
    EXPECT_TRUE(shown.calls().empty());
}

TEST_F(SourcesTest, ShowingAllErrorsAtOnce) {
    ShownMessages shown;
    Item source = newSource();
    // The fifth argument .T. keeps both entries from being shown as they are made.
    msg(source, "NewError", {"one", 1, Item(), "A", true});
    msg(source, "NewError", {"two", 2, Item(), "B", true});
    // Both entries come from this test body, so they share one place text, read from the first
    // entry's fourth field.
    std::string place = msg(source, "GetErrors").arr()[0].arr()[3].toStdString();
    // ShowMasiveError joins each entry as name, "text [# code]" and place, separated by blank
    // lines, shows the whole text in one alert, returns it and keeps the entries.
    std::string all = msg(source, "ShowMasiveError").toStdString();
    EXPECT_EQ(all, "A\r\n\r\none [# 1]\r\n\r\n" + place + "\r\n\r\nB\r\n\r\ntwo [# 2]\r\n\r\n" + place);
    EXPECT_EQ(shown.calls(), (std::vector<std::string>{"MSGALERT:" + all + "|Tesmar: DataControls error"}));
    EXPECT_EQ(msg(source, "GetErrors").arr().size(), 2u);

    msg(source, "_lDisplayErrors", {false});
    msg(source, "_lAbortOnErrors", {true});
    ::testing::internal::CaptureStderr();
    // With display off and abort on, the joined text goes to stderr followed by a blank, and the
    // error raised carries the last entry; with no entries it raises code 0 with empty fields.
    EXPECT_EQ(raised([&] { msg(source, "ShowMasiveError"); }), "TESMAR/2:two:B");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), all + " ");
    msg(source, "DelErrors");
    EXPECT_EQ(raised([&] { msg(source, "ShowMasiveError"); }), "TESMAR/0::");
}

TEST_F(SourcesTest, ErrorListWithoutWindows) {
    ShownMessages shown;
    // With no error recorded ShowErrorList shows one MSGINFO holding the connect text; with one
    // recorded it returns NIL.
    Item source = newSource("db.sqlite");
    msg(source, "ShowErrorList");
    EXPECT_EQ(shown.calls(), (std::vector<std::string>{"MSGINFO:TDataSource: |: db.sqlite"}));
    msg(source, "NewError", {"x", 1, Item(), Item(), true});
    EXPECT_TRUE(msg(source, "ShowErrorList", {"Title"}).isNil());
}

TEST_F(SourcesTest, QueryMemDataset) {
    Item source = newSource();
    // The query runs through a query object kept as oLastQuery; its rows fill an open TMEMDATASET
    // whose field names are upper-cased, and the query is ended afterwards.
    Item mem = msg(source, "QueryMemDataset", {"SELECT id, name FROM t"});
    ASSERT_TRUE(mem.isObject());
    EXPECT_EQ(msg(mem, "ClassName").toStdString(), "TMEMDATASET");
    EXPECT_TRUE(msg(mem, "lOpen").asBool());
    EXPECT_EQ(msg(mem, "cCommand").toStdString(), "SELECT id, name FROM t");
    EXPECT_EQ(msg(mem, "FieldName", {2}).toStdString(), "NAME");
    EXPECT_EQ(msg(mem, "RecCount").asInt(), 2);
    EXPECT_EQ(msg(mem, "NAME").toStdString(), "Ann");
    Item query = msg(source, "oLastQuery");
    EXPECT_EQ(msg(query, "nCursorLocation").asInt(), 3);
    EXPECT_EQ(msg(query, "nLockType").asInt(), 1);
    EXPECT_TRUE(msg(query, "lReadOnly").asBool());
    EXPECT_FALSE(msg(query, "lCreated").asBool());  // ended

    // A dataset passed in is filled again; a query that does not open leaves it alone.
    msg(source, "_aQueryRows", {Array::of({Array::of({3, "Cid"})})});
    EXPECT_TRUE(msg(source, "QueryMemDataset", {"SELECT 3", Item(), mem}).sameRef(mem));
    EXPECT_EQ(msg(mem, "RecCount").asInt(), 1);
    EXPECT_EQ(msg(mem, "NAME").toStdString(), "Cid");
    // When the query fails, a dataset passed in comes back unchanged; with none passed the result
    // is NIL.
    msg(source, "_lQueryFails", {true});
    EXPECT_TRUE(msg(source, "QueryMemDataset", {"SELECT 4", Item(), mem}).sameRef(mem));
    EXPECT_EQ(msg(mem, "NAME").toStdString(), "Cid");
    EXPECT_TRUE(msg(source, "QueryMemDataset", {"SELECT 4"}).isNil());

    // The base class has no queries of its own.
    Item plain = msg(callFunction("TDATASOURCE", {}), "Create");
    EXPECT_TRUE(msg(plain, "QueryMemDataset", {"SELECT 1"}).isNil());
}

TEST_F(SourcesTest, ThousandsOfSourcesAndDatasetsLeaveNothingBehind) {
    auto useAndDrop = [](bool end) {
        Item source = newSource();
        Item ds = dataset(source, "orders");
        // The blocks capture the source and its dataset, so each run leaves cycles through OnError
        // and OnOpen.
        msg(source, "_OnError", {makeBlock([](NativeBlock& b, Args) { return msg(b.captured[1], "cName"); },
                                           {source, ds})});
        msg(ds, "_OnOpen", {makeBlock([](NativeBlock& b, Args) { return msg(b.captured[0], "lConnected"); }, {source})});
        msg(source, "_lDisplayErrors", {false});
        msg(ds, "_lDisplayErrors", {false});
        msg(ds, "Open");
        msg(ds, "NewError", {"x", 1});
        msg(source, "QueryMemDataset", {"SELECT 1"});
        // Half the runs end the source, the other half drop it from the list without ending it.
        if (end) {
            msg(source, "End");
        } else {
            callFunction("DATASOURCES", {Array::make()});  // dropped without ending
        }
    };
    // One run of each kind before before is read, so anything made only on first use is already
    // counted in it.
    useAndDrop(true);
    useAndDrop(false);
    gc::collect();
    size_t before = gc::liveCount();
    for (int i = 0; i < 2000; ++i) useAndDrop(i % 2 == 0);
    gc::collect();
    // After 2000 runs and a collection the count is back to before and no source stays listed.
    EXPECT_EQ(gc::liveCount(), before);
    EXPECT_EQ(listed(), 0u);
}
