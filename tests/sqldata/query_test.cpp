// Filters, sorts and searches as new statements, copies of a dataset, bad
// statements, report datasets, stored procedures and the C++ face.
#include <string>
#include <vector>

#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "sqldata_fixture.h"

namespace ts::testing {

namespace {

using Strings = std::vector<std::string>;

// The record engine behind a dataset, read from its oRecords member; engine-level messages such as
// the HAVING split, GetFilterExp, GetSeekExp and Clone are sent to it rather than to the dataset.
Item engine(const Item& ds) { return msg(ds, "oRecords"); }

// peopleSource holds Ann/Oslo/10.5, Bob/Bergen/20, Cid/Oslo/30.25, Dan/Tromso/40 and Eve/Bergen/50
// in id order, so "amount > 15" keeps the last four as they were inserted.
TEST_F(SqlDataTest, FiltersAndSortsAreRunBySQLite) {
    Item source = peopleSource();
    Item ds = table(source, "people");
    msg(ds, "Filter", {"amount > 15"});
    EXPECT_EQ(walk(ds, "NAME"), (Strings{"Bob", "Cid", "Dan", "Eve"}));
    // Sorting by city descending gives Tromso (Dan), then Oslo (Cid), then Bergen, where name
    // breaks the tie: Bob before Eve.
    msg(ds, "Sort", {"city DESC, name"});
    EXPECT_EQ(walk(ds, "NAME"), (Strings{"Dan", "Cid", "Bob", "Eve"}));
    // Filter returns the filter it replaces. The new condition takes the place of the old one
    // rather than adding to it, so Ann comes back, and the sort still holds, giving the two Oslo
    // rows as Ann, Cid.
    EXPECT_EQ(text(msg(ds, "Filter", {"city = 'Oslo'"})), "amount > 15");
    EXPECT_EQ(walk(ds, "NAME"), (Strings{"Ann", "Cid"}));
    // ClearFilter also returns the filter it drops; with none left all five rows count again.
    EXPECT_EQ(text(msg(ds, "ClearFilter")), "city = 'Oslo'");
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);

    // HAVING conditions go to the HAVING clause, alone or after a WHERE part.
    Item grouped = query(source, "SELECT city, sum(amount) AS total FROM people GROUP BY city ORDER BY city");
    // A filter sent to the engine is split at HAVING: the WHERE part goes to cFilter and the rest
    // to cFilterHaving.
    Item e = engine(grouped);
    msg(e, "Filter", {"HAVING count(*) > 1"});
    EXPECT_EQ(text(msg(e, "cFilter")), "");
    EXPECT_EQ(text(msg(e, "cFilterHaving")), "count(*) > 1");
    EXPECT_EQ(walk(grouped, "CITY"), (Strings{"Bergen", "Oslo"}));
    // The returned previous filter is rebuilt from its parts: an empty WHERE part plus " HAVING
    // ...", hence the leading space. With amount > 15, Oslo keeps only Cid and Tromso only Dan, so
    // only Bergen (Bob, Eve) passes count(*) > 1.
    EXPECT_EQ(text(msg(e, "Filter", {"amount > 15 having count(*) > 1"})), " HAVING count(*) > 1");
    EXPECT_EQ(text(msg(e, "cFilter")), "amount > 15");
    EXPECT_EQ(walk(grouped, "CITY"), (Strings{"Bergen"}));
    EXPECT_EQ(text(msg(e, "Filter")), "amount > 15 HAVING count(*) > 1");  // no argument: unchanged
    // RecCount counts the groups that pass both clauses, not the underlying people rows.
    EXPECT_EQ(msg(grouped, "RecCount").asInt(), 1);

    // A filter SQLite cannot run is an error, not every row.
    EXPECT_EQ(walk(ds, "NAME").size(), 5u);
    // Expected result of an unknown column: zero rows, SQLite's message in the source's error
    // list, and the dataset still writable.
    msg(ds, "Filter", {"no_such_column = 1"});
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
    EXPECT_NE(errors(source).back().find("no such column: no_such_column"), std::string::npos);
    EXPECT_FALSE(msg(ds, "lReadOnly").asBool());
}

// Sorted by name descending the order is Eve, Dan, Cid, Bob, Ann, so the first Oslo row is Cid. A
// true second argument continues the search past the current row to Ann, and a third try finds
// nothing and leaves the dataset at Eof.
TEST_F(SqlDataTest, LocateWalksTheRowsSQLiteFinds) {
    Item source = peopleSource();
    Item ds = table(source, "people");
    msg(ds, "Sort", {"name DESC"});
    ASSERT_TRUE(msg(ds, "Locate", {"city = 'Oslo'"}).asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), "Cid");
    ASSERT_TRUE(msg(ds, "Locate", {"city = 'Oslo'", true}).asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), "Ann");
    EXPECT_FALSE(msg(ds, "Locate", {"city = 'Oslo'", true}).asBool());
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_FALSE(msg(engine(ds), "Locate", {"", true}).asBool());  // no search active

    // The filter holds for the search too; a row added since the rows were
    // loaded is found by SQLite but cannot be gone to.
    msg(ds, "Filter", {"amount < 35"});
    EXPECT_FALSE(msg(ds, "Locate", {"name = 'Dan'"}).asBool());
    // Fay is written straight to the file after the rows were loaded, so she is not among the rows
    // the dataset can move to.
    exec(source, "INSERT INTO people(name, city, amount) VALUES ('Fay', 'Oslo', 1)");
    msg(ds, "GoTop");
    // The failed Locate leaves the record where GoTop put it.
    EXPECT_FALSE(msg(ds, "Locate", {"name = 'Fay'"}).asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), "Cid");
    // After Refresh, Fay (Oslo, amount 1) is among the loaded rows and sorts first by name
    // descending, so Locate can move to her.
    msg(ds, "Refresh");
    EXPECT_TRUE(msg(ds, "Locate", {"name = 'Fay'"}).asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), "Fay");
}

// What a browse offers GetFilterExp: cOrgFilter and columns, each with the
// text typed for it (cFilter), no ready condition (FilterEval) and its field.
Item filterEval(const Item&, Args) { return Item::string(""); }

// args[0] is the dataset and args[1] an array of {field name, typed text} pairs. Each pair becomes
// a column whose odata_field is the dataset's field object and whose cFilter is the typed text.
// aCols is replaced on every call, so each call sees only its own columns. The column class is
// built once, on the first call.
Item setColumns(const Item& self, Args args) {
    Item cols = Array::make();
    static Class* const column = [] {
        ClassBuilder b("TTestColumn");
        b.data("cFilter", "");
        b.data("odata_field");
        b.method("FilterEval", &filterEval);
        return b.create();
    }();
    for (const Item& pair : itemsOf(args[1])) {
        Item c = newInstance(column);
        msg(c, "_odata_field", {msg(args[0], "oFieldByName", {pair.arr()[0]})});
        msg(c, "_cFilter", {pair.arr()[1]});
        cols.arr().push(c);
    }
    msg(self, "_aCols", {cols});
    return Item();
}

// The browse class is built once; every call returns a fresh instance with an empty cOrgFilter and
// no columns.
Item newBrowse() {
    static Class* const browse = [] {
        ClassBuilder b("TTestBrowse");
        b.data("cOrgFilter", "");
        b.data("aCols", Array::make());
        b.method("SetColumns", &setColumns);
        return b.create();
    }();
    return newInstance(browse);
}

TEST_F(SqlDataTest, TypedColumnFiltersAndSeeksBecomeLiterals) {
    Item source = peopleSource();
    exec(source, "ALTER TABLE people ADD COLUMN born DATE");
    exec(source, "ALTER TABLE people ADD COLUMN active BOOLEAN");
    // Every row gets the same birth date, and active is id % 2: Ann, Cid and Eve (ids 1, 3, 5) are
    // 1 and Bob and Dan are 0. These counts explain the 3 and 2 rows below.
    exec(source, "UPDATE people SET born = '1990-05-01', active = (id % 2)");
    Item ds = table(source, "people");
    Item e = engine(ds);
    Item browse = newBrowse();
    struct Case {
        const char *field, *typed, *condition;
        int rows;
    };
    // Expected: typed quotes are doubled, and text with no % is wrapped in %...%. Numeric fields
    // keep only a leading operator and number, so ">=20); DROP..." becomes ">= 20" and matches
    // Bob, Cid, Dan and Eve. Logical "yes"/"no" become 1/0.
    const Case cases[] = {
        {"NAME", "%o'b", "people.name LIKE '%o''b'", 0},
        {"NAME", "a%", "people.name LIKE 'a%'", 1},
        {"NAME", "x' OR 1=1 --", "people.name LIKE '%x'' OR 1=1 --%'", 0},
        {"AMOUNT", ">=20); DROP TABLE people", "people.amount >= 20", 4},
        {"AMOUNT", "<>10.5", "people.amount <> 10.5", 4},
        {"BORN", ">=01/01/1990", "people.born >= '1990-01-01'", 5},
        {"ACTIVE", "yes", "people.active = 1", 3},
        {"ACTIVE", "no", "people.active = 0", 2},
    };
    // Each case's expression is checked, then used as the dataset's filter. Filter replaces the
    // previous one, so the row counts do not depend on earlier cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        msg(browse, "SetColumns", {ds, Array::of({Array::of({c.field, c.typed})})});
        std::string where = text(msg(e, "GetFilterExp", {browse}));
        EXPECT_EQ(where, c.condition);
        msg(ds, "Filter", {Item::string(where)});
        EXPECT_EQ(msg(ds, "RecCount").asInt(), c.rows);
    }
    // With cOrgFilter set, the expected expression puts the original filter in parentheses first
    // and joins each column's condition with AND, in column order.
    msg(browse, "SetColumns", {ds, Array::of({Array::of({"NAME", "%b"}), Array::of({"CITY", "O%"})})});
    msg(browse, "_cOrgFilter", {"amount > 1"});
    EXPECT_EQ(text(msg(e, "GetFilterExp", {browse})),
              "( amount > 1) AND people.name LIKE '%b' AND people.city LIKE 'O%'");

    Item name = msg(ds, "oFieldByName", {"NAME"});
    // A seek on a character field is expected to upper-case the typed text, double its quote and
    // add a trailing % for a prefix match, and to make that field the engine's cOrder.
    EXPECT_EQ(text(msg(e, "GetSeekExp", {name, "o'b"})), "people.name LIKE 'O''B%'");
    EXPECT_EQ(text(msg(e, "cOrder")), "people.name");
    // Non-character fields are compared as text: the amount through CAST, the date through Dtoc. A
    // logical "t" becomes a test for non-zero.
    EXPECT_EQ(text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"AMOUNT"}), "2"})),
              "CAST(people.amount AS CHAR) LIKE '2%'");
    EXPECT_EQ(text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"ACTIVE"}), "t"})), "people.active <> 0");
    EXPECT_EQ(text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"BORN"}), "01"})), "Dtoc( people.born ) LIKE '01%'");
}

TEST_F(SqlDataTest, ACloneHasItsOwnEngineAndTheSameView) {
    Item source = peopleSource();
    Item ds = table(source, "people");
    // The filter keeps Ann, Bob, Cid and Eve, so row 3 is Cid; the clone must show the same count,
    // position and row.
    msg(ds, "Filter", {"city <> 'Tromso'"});
    msg(ds, "GoTo", {3});
    Item copy = msg(engine(ds), "Clone");
    ASSERT_TRUE(copy.isObject());
    EXPECT_EQ(text(msg(copy, "ClassName")), "TSQLTABLE");
    EXPECT_TRUE(msg(copy, "lOpen").asBool());
    EXPECT_EQ(msg(copy, "RecCount").asInt(), 4);
    EXPECT_EQ(msg(copy, "Recno").asInt(), 3);
    EXPECT_EQ(text(msg(copy, "NAME")), "Cid");
    // The clone's engine points back at the clone, not at the original dataset.
    EXPECT_FALSE(msg(engine(copy), "odataset").sameRef(ds));

    // Editing the copy changes the copy's row and the file, not the original's fields.
    ASSERT_TRUE(msg(copy, "Edit").asBool());
    msg(copy, "_CITY", {"Hamar"});
    // The stream shows cLastError only when Update fails.
    ASSERT_TRUE(msg(copy, "Update").asBool()) << text(msg(copy, "cLastError"));
    EXPECT_EQ(column(source, "SELECT city FROM people WHERE name = 'Cid'"), Strings{"Hamar"});
    // The original keeps the value it loaded until Refresh reads the file again.
    EXPECT_EQ(text(msg(ds, "CITY")), "Oslo");
    msg(ds, "Refresh");
    EXPECT_EQ(text(msg(ds, "CITY")), "Hamar");

    Item q = query(source, "SELECT name FROM people");
    // A query-based dataset clones to its own class, TSQL_QUERY.
    EXPECT_EQ(text(msg(msg(engine(q), "Clone"), "ClassName")), "TSQL_QUERY");
}

TEST_F(SqlDataTest, BadStatementsAndBadFilesAreReportedThroughTheDataset) {
    Item source = peopleSource();
    // Passing false leaves the dataset unopened so Open's own result can be checked. nLastError 1
    // is SQLite's generic error code.
    Item ds = query(source, "SELECT name FROM people WHERE AND name = 'x'", false);
    EXPECT_FALSE(msg(ds, "Open").asBool());
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    EXPECT_NE(text(msg(ds, "cLastError")).find("syntax error"), std::string::npos) << text(msg(ds, "cLastError"));
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 1);
    EXPECT_NE(errors(source).back().find("syntax error"), std::string::npos);

    Item missing = table(source, "no_such_table", false);
    EXPECT_FALSE(msg(missing, "Open").asBool());
    EXPECT_EQ(text(msg(missing, "cLastError")), "no such table: no_such_table");
    // A table without row ids is read, but not written.
    exec(source, "CREATE TABLE k(code TEXT PRIMARY KEY, label TEXT) WITHOUT ROWID");
    exec(source, "INSERT INTO k VALUES ('a', 'one'), ('b', 'two')");
    Item keyed = table(source, "k");
    EXPECT_EQ(walk(keyed, "LABEL"), (Strings{"one", "two"}));
    EXPECT_TRUE(msg(keyed, "lReadOnly").asBool());

    // With the source's lAbortOnErrors the error reaches the error block as well.
    msg(source, "_lAbortOnErrors", {true});
    std::vector<std::string> raised;
    // The block records each error's Description. The saved block is put back before any assertion
    // runs, so later code never runs with this one installed.
    Item saved = setErrorBlock(makeBlock([&](NativeBlock&, Args a) {
        raised.push_back(text(msg(a[0], "Description")));
        return Item();
    }));
    Item again = query(source, "SELECT FROM", false);
    EXPECT_FALSE(msg(again, "Open").asBool());
    setErrorBlock(saved);
    ASSERT_FALSE(raised.empty());
    EXPECT_NE(raised.back().find("syntax error"), std::string::npos);
}

TEST_F(SqlDataTest, AReportReadsOneRowAtATimeForwardOnly) {
    Item source = peopleSource();
    // The report's engine, ZSQLITERECORDSREPORT, keeps a single row in memory (GetRows has size 1)
    // while RecCount still gives all five.
    Item report = msg(callFunction("ZSQLQUERYREPORT", {}), "Create",
                      {Item(), source, "SELECT name, amount FROM people ORDER BY name"});
    msg(report, "_lDisplayErrors", {false});
    ASSERT_TRUE(msg(report, "Open").asBool());
    Item e = engine(report);
    EXPECT_EQ(text(msg(e, "ClassName")), "ZSQLITERECORDSREPORT");
    EXPECT_EQ(msg(report, "RecCount").asInt(), 5);
    EXPECT_EQ(text(msg(report, "NAME")), "Ann");
    EXPECT_EQ(msg(e, "GetRows").arr().size(), 1u);
    EXPECT_TRUE(msg(report, "IsReadOnly").asBool());
    EXPECT_FALSE(msg(report, "Edit").asBool());
    EXPECT_FALSE(msg(report, "AddNew").asBool());

    // DelErrors empties the list so the counts below start at zero.
    msg(source, "DelErrors");
    // Names run Ann, Bob, Cid, Dan, Eve. Skip(3) adds one error but still moves one row, Ann to
    // Bob.
    msg(report, "Skip", {3});  // reported, and still one row
    EXPECT_EQ(text(msg(report, "NAME")), "Bob");
    EXPECT_EQ(errors(source).size(), 1u);
    // Skip() and Skip(1) are accepted without an error: Bob, then Cid, then Dan.
    msg(report, "Skip");
    msg(report, "Skip", {1});
    EXPECT_EQ(errors(source).size(), 1u);
    EXPECT_EQ(text(msg(report, "NAME")), "Dan");
    // Each of the five refused messages adds one error and leaves the row at Dan: 1 + 5 = 6
    // errors.
    for (const char* refused : {"GoTo", "Sort", "Filter", "Locate", "GoBottom"}) {
        msg(report, refused, {5});
        EXPECT_EQ(text(msg(report, "NAME")), "Dan") << refused;
    }
    EXPECT_EQ(errors(source).size(), 6u);
    // The first Skip reaches Eve and the second goes past her. Recno is then 6, one past the five
    // rows, and there is no row left, so fields read NIL.
    msg(report, "Skip");
    EXPECT_FALSE(msg(report, "Eof").asBool());
    msg(report, "Skip");
    EXPECT_TRUE(msg(report, "Eof").asBool());
    EXPECT_EQ(msg(report, "Recno").asInt(), 6);
    EXPECT_EQ(msg(e, "GetRow").arr().size(), 0u);
    EXPECT_TRUE(msg(report, "NAME").isNil());

    // Another dataset loading and letting go of its statement in between
    // does not end the report's reading.
    msg(report, "Refresh");
    msg(report, "Skip");
    Item other = query(source, "SELECT * FROM people");
    msg(other, "Refresh");
    msg(report, "Skip");
    EXPECT_EQ(text(msg(report, "NAME")), "Cid");

    // Reading again starts over; a report over nothing is at its end at once.
    msg(report, "Refresh");
    EXPECT_EQ(text(msg(report, "NAME")), "Ann");
    // Close succeeds after a restart; the empty report is at Eof straight after Open.
    EXPECT_TRUE(msg(report, "Close").asBool());
    Item empty = msg(callFunction("ZSQLQUERYREPORT", {}), "Create",
                     {Item(), source, "SELECT name FROM people WHERE 0"});
    ASSERT_TRUE(msg(empty, "Open").asBool());
    EXPECT_TRUE(msg(empty, "Eof").asBool());
}

TEST_F(SqlDataTest, StatementsAndTablesAreTheDatasetsName) {
    Item source = peopleSource();
    Item q = msg(callFunction("TSQL_QUERY", {}), "Create");
    msg(q, "_cSelect", {"SELECT 1 AS one"});
    EXPECT_EQ(text(msg(q, "cName")), "SELECT 1 AS one");
    // The first Create took no statement. Here the NIL third argument must not clear the cSelect
    // that was assigned.
    msg(q, "Create", {Item(), source, Item()});  // a NIL statement keeps the one assigned
    EXPECT_EQ(text(msg(q, "cSelect")), "SELECT 1 AS one");
    Item t = table(source, "people", false);
    EXPECT_EQ(text(msg(t, "cTableName")), "people");
    EXPECT_EQ(text(msg(t, "cName")), "people");
}

TEST_F(SqlDataTest, StoredProceduresAreSqlFunctionsReachedByName) {
    Item source = peopleSource();
    // RunProcDirect calls an SQL function by name with the parameters as bound values, so the
    // quote, semicolon and dashes stay part of the text.
    EXPECT_EQ(text(msg(source, "RunProcDirect", {"upper", "o'brien; --"})), "O'BRIEN; --");
    // An array parameter is spread into separate arguments, giving max(3, 9, 4) = 9.
    EXPECT_EQ(msg(source, "RunProcDirect", {"max", Array::of({3, 9, 4})}).asInt(), 9);
    EXPECT_TRUE(msg(source, "RunProcDirect", {"coalesce"}).isNil());  // one NIL parameter
    // A name that is not a function name runs nothing.
    EXPECT_TRUE(msg(source, "RunProcDirect", {"1); DROP TABLE people; --", 1}).isNil());
    // The table still holds its five rows after the odd name.
    EXPECT_EQ(column(source, "SELECT count(*) FROM people"), Strings{"5"});

    Item procs = msg(callFunction("ZSQLPROCS", {}), "Create", {Item(), source});
    Item proc = msg(callFunction("TSQLPROC", {}), "Create");
    msg(proc, "_cName", {"MyProc"});
    // Expected: ProcByName ignores case. Unknown messages on the collection reach the procedure of
    // that name: assigning sets its Value, reading returns the Value, and a call with an argument
    // returns the procedure object.
    msg(procs, "AddProc", {proc});
    EXPECT_TRUE(msg(procs, "ProcByName", {"myproc"}).sameRef(proc));
    EXPECT_EQ(msg(procs, "_MyProc", {10}).asInt(), 10);
    EXPECT_EQ(msg(proc, "Value").asInt(), 10);
    EXPECT_EQ(msg(procs, "MyProc").asInt(), 10);
    EXPECT_TRUE(msg(procs, "MyProc", {3}).sameRef(proc));

    std::vector<std::string> raised;
    Item saved = setErrorBlock(makeBlock([&](NativeBlock&, Args a) {
        raised.push_back(text(msg(a[0], "SubCode")) + " " + text(msg(a[0], "Operation")) + " " +
                         text(msg(a[0], "Description")));
        return Item();
    }));
    // Reading an unknown name gives NIL and raises sub-code 1004, and assigning one raises 1005.
    // Both name the operation as the class and message in upper case.
    EXPECT_TRUE(msg(procs, "Nothing").isNil());
    msg(procs, "_Nothing", {1});
    setErrorBlock(saved);
    EXPECT_EQ(raised, (Strings{"1004 ZSQLPROCS:NOTHING Message or stored procedure not found",
                               "1005 ZSQLPROCS:_NOTHING Message or stored procedure not found"}));

    // Deleting a procedure that was never added leaves the list unchanged. Destroy empties the
    // list and marks each held procedure as no longer created.
    msg(procs, "DelProc", {msg(callFunction("TSQLPROC", {}), "Create")});
    EXPECT_EQ(msg(procs, "aProcs").arr().size(), 1u);
    msg(procs, "Destroy");
    EXPECT_EQ(msg(procs, "aProcs").arr().size(), 0u);
    EXPECT_FALSE(msg(proc, "lCreated").asBool());
}

TEST_F(SqlDataTest, AQueryBecomesAMemoryDataset) {
    Item source = peopleSource();
    // The ? is bound to "Oslo", giving Ann then Cid by name.
    Item mem = msg(source, "QueryMemDataset", {"SELECT name, amount FROM people WHERE city = ? ORDER BY name",
                                               Array::of({"Oslo"})});
    ASSERT_TRUE(mem.isObject());
    EXPECT_EQ(text(msg(mem, "ClassName")), "TMEMDATASET");
    EXPECT_EQ(walk(mem, "NAME"), (Strings{"Ann", "Cid"}));
    EXPECT_EQ(msg(mem, "AMOUNT").asDouble(), 0);  // at the end
    msg(mem, "GoTop");
    // GoTop returns to Ann, whose amount is 10.5.
    EXPECT_EQ(msg(mem, "AMOUNT").asDouble(), 10.5);
    // A statement SQLite cannot prepare gives NIL instead of a dataset.
    EXPECT_TRUE(msg(source, "QueryMemDataset", {"SELECT nothing FROM nowhere"}).isNil());
}

TEST_F(SqlDataTest, TheCppFaceOpensQueriesWithParameters) {
    Item source = peopleSource();
    // Bergen rows are Bob (20) and Eve (50); only Eve passes amount > 25.
    DataSet q = SqlQuery(source, "SELECT id, name FROM people WHERE city = ? AND amount > ? ORDER BY id",
                         {"Bergen", 25});
    ASSERT_TRUE(q.Open()) << q.LastError();
    std::vector<std::string> names;
    for (q.GoTop(); !q.Eof(); q.Skip()) names.push_back(q["NAME"].asString());
    EXPECT_EQ(names, Strings{"Eve"});

    DataSet t = SqlTable(source, "people");
    ASSERT_TRUE(t.Open());
    // By name descending Eve is first, so the edit after GoTop changes Eve's city.
    t.Sort(Item("name DESC"));
    t.GoTop();
    ASSERT_TRUE(t.Edit());
    t["CITY"] = Item("Alta");
    ASSERT_TRUE(t.Update()) << t.LastError();
    EXPECT_EQ(column(source, "SELECT city FROM people WHERE name = 'Eve'"), Strings{"Alta"});

    // Parameters are literals: an apostrophe, a "?" or a backslash inside one
    // stays text, as SQLite stores it.
    exec(source, "INSERT INTO people(name, city) VALUES ('O''Neil ?', 'Oslo\\North')");
    // In C++, "\\" is a single backslash in the SQL text, so both values match the inserted row
    // exactly.
    DataSet odd = SqlQuery(source, "SELECT name FROM people WHERE name = ? AND city = ?", {"O'Neil ?", "Oslo\\North"});
    ASSERT_TRUE(odd.Open()) << odd.LastError();
    EXPECT_EQ(odd.RecCount(), 1);
}

}  // namespace

}  // namespace ts::testing
