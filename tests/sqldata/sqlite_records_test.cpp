// The SQLite record engine through real datasets on database files.
#include <string>
#include <vector>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/gc.h"
#include "sqldata_fixture.h"

namespace ts::testing {

namespace {

using Strings = std::vector<std::string>;

Item engine(const Item& ds) { return msg(ds, "oRecords"); }
// Undefined clauses read as the text "NIL", which is why the cases below expect "NIL".
std::string member(const Item& ds, const char* name) { return text(msg(engine(ds), name)); }

TEST_F(SqlDataTest, StatementIsTakenApartIntoItsClauses) {
    Item source = peopleSource();
    exec(source, "CREATE TABLE orders(id INTEGER PRIMARY KEY, person INTEGER, total REAL)");
    exec(source, "INSERT INTO orders(person, total) VALUES (1, 5), (3, 7), (3, 9)");
    struct Case {
        const char* sql;
        const char *fields, *from, *where, *order, *limit, *table, *alias;
        int rows;
        bool readOnly = false;
    };
    // In the join, orders holds person 1 once and person 3 twice, so Ann and Cid give 3 rows. The
    // subquery stays whole in cFields, and its WHERE is not taken as the statement's.
    const Case cases[] = {
        {"SELECT name, city FROM people WHERE amount > 15 ORDER BY name LIMIT 2", "name, city", "people", "amount > 15",
         "name", "2", "people", "people", 2},
        {"SELECT * FROM people AS p, orders o WHERE p.id = o.person", "*", "people AS p, orders o", "p.id = o.person",
         "NIL", "NIL", "people", "p", 3},
        {"SELECT name, (SELECT count(*) FROM orders WHERE person = 1) AS n FROM people",
         "name, (SELECT count(*) FROM orders WHERE person = 1) AS n", "people", "NIL", "NIL", "NIL", "people",
         "people", 5},
        // A lower-case "as" is not an alias keyword: the row ids cannot be
        // read by the table's name, so the rows are read as they come.
        {"SELECT name FROM people as p", "name", "people as p", "NIL", "NIL", "NIL", "people", "people", 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        Item ds = query(source, c.sql);
        EXPECT_EQ(member(ds, "cFields"), c.fields);
        EXPECT_EQ(member(ds, "cFrom"), c.from);
        EXPECT_EQ(member(ds, "cWhere"), c.where);
        EXPECT_EQ(member(ds, "cOrder"), c.order);
        EXPECT_EQ(member(ds, "cLimit"), c.limit);
        EXPECT_EQ(member(ds, "cTable"), c.table);
        EXPECT_EQ(member(ds, "cTableAlias"), c.alias);
        EXPECT_EQ(msg(ds, "lReadOnly").asBool(), c.readOnly);
        EXPECT_EQ(msg(ds, "RecCount").asInt(), c.rows);
        // End releases each dataset before the next case opens another.
        msg(ds, "End");
    }
    Item limited = query(source, cases[0].sql);
    // nMaxRecords is taken from the LIMIT clause.
    EXPECT_EQ(msg(limited, "nMaxRecords").asInt(), 2);
    EXPECT_EQ(walk(limited, "NAME"), (Strings{"Bob", "Cid"}));
    EXPECT_EQ(msg(engine(limited), "RowID").asInt(), 0);  // at the end
    msg(limited, "GoTop");
    // After GoTop the engine's RowID is Bob's id, 2; past the end it is 0.
    EXPECT_EQ(msg(engine(limited), "RowID").asInt(), 2);
}

TEST_F(SqlDataTest, StatementsThatCannotBeWrittenBackAreReadOnly) {
    Item source = peopleSource();
    for (const char* sql : {"SELECT city, count(*) AS n FROM people GROUP BY city", "SELECT 1 AS one, 'x' AS two",
                            "PRAGMA table_info(people)"}) {
        SCOPED_TRACE(sql);
        Item ds = query(source, sql);
        EXPECT_TRUE(msg(ds, "lReadOnly").asBool());
        EXPECT_GT(msg(ds, "RecCount").asInt(), 0);
        EXPECT_FALSE(msg(ds, "Edit").asBool());
        msg(ds, "End");
    }
    Item grouped = query(source, "SELECT city, count(*) AS n FROM people GROUP BY city ORDER BY city");
    EXPECT_EQ(walk(grouped, "CITY"), (Strings{"Bergen", "Oslo", "Tromso"}));
    // Counts per city: Bergen 2, Oslo 2, Tromso 1.
    EXPECT_EQ(walk(grouped, "N"), (Strings{"2", "2", "1"}));
}

// "KIND LEN,DEC" and the flags of a column as the engine describes it.
std::string describe(const Item& ds, int n) {
    // FieldInfo takes a 1-based column number. The string is built from indexes 0 (name), 2, 3 and
    // 5, and the flags at 7, 8, 10 and 11.
    Item info = msg(engine(ds), "FieldInfo", {n});
    const Array& a = info.arr();
    std::string d = text(a[0]) + " " + text(a[2]) + " " + text(a[3]) + "," + text(a[5]);
    if (a[7].asBool()) d += " null";
    if (a[8].asBool()) d += " editable";
    if (a[10].asBool()) d += " autoinc";
    if (a[11].asBool()) d += " key";
    return d;
}

TEST_F(SqlDataTest, ColumnsAreDescribedByTheirDeclaredTypes) {
    Item source = connect();
    exec(source,
         "CREATE TABLE t(a INTEGER, b VARCHAR(30) NOT NULL, c TEXT, d DECIMAL(10,2), e TINYINT, f BLOB, g DATE, "
         "h BOOLEAN, i DATETIME, j JSON, [k] BIGINT, PRIMARY KEY (a, [k]))");
    exec(source, "CREATE TABLE u(id INTEGER PRIMARY KEY AUTOINCREMENT, t_a INTEGER)");
    exec(source, "INSERT INTO t(a, b, k) VALUES (1, 'x', 2)");
    exec(source, "INSERT INTO u(t_a) VALUES (1)");
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the open because the TINYINT warning is written there while the
    // columns are described.
    Item ds = query(source, "SELECT t.*, u.id, 1 + 1 AS two, 'x' AS ex FROM t, u WHERE u.t_a = t.a");
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("SQLite Field 'e' with type (TINYINT) undefined. Treated as string."), std::string::npos) << log;
    // Both parts of the composite primary key are flagged key. u.id comes from the joined table
    // and is not editable. Expressions are typed by their first value.
    const Strings expected = {"a N 10,0 null editable key", "b C 30,0 editable", "c M 10,0 null editable",
                              "d N 10,2 null editable",     "e C 0,0 null editable", "f B 0,0 null editable",
                              "g D 8,0 null editable",      "h L 1,0 null editable", "i T 19,0 null editable",
                              "j H 0,0 null editable",      "k N 19,0 null editable key",
                              // another table's column, and expressions typed by their value
                              "id N 10,0 null", "two N 20,6 null", "ex U 0,0 null"};
    ASSERT_EQ(msg(ds, "FieldCount").asInt(), int64_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(describe(ds, int(i) + 1), expected[i]);
    // The default value of a blob is a block that gives NIL; of a column without declared type, NIL.
    Item blobDefault = msg(engine(ds), "FieldInfo", {6, 10});
    ASSERT_TRUE(blobDefault.isBlock());
    EXPECT_TRUE(msg(blobDefault, "Eval").isNil());
    EXPECT_TRUE(msg(engine(ds), "FieldInfo", {13, 10}).isNil());
    EXPECT_EQ(text(msg(engine(ds), "FieldInfo", {1, 10})), "0");

    Item autoinc = table(source, "u");
    EXPECT_EQ(describe(autoinc, 1), "id N 10,0 null editable autoinc key");
    // An empty result describes an expression column as text.
    Item empty = query(source, "SELECT 1 AS one FROM t WHERE 0");
    EXPECT_EQ(describe(empty, 1), "one C 0,0 null");
}

TEST_F(SqlDataTest, NavigationStopsAtBothEnds) {
    Item source = connect();
    exec(source, "CREATE TABLE n(v INTEGER)");
    // The recursive CTE inserts v = 1 to 10 in order, so each row id equals its v.
    exec(source, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 10) "
                 "INSERT INTO n SELECT x FROM c");
    Item ds = table(source, "n");
    Item e = engine(ds);
    // Skipping back past the top stops at row 1 with Bof set; skipping past the bottom stops at
    // 11, one past the last row, with Eof set.
    msg(ds, "GoTo", {2});
    msg(ds, "Skip", {-5});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    EXPECT_TRUE(msg(ds, "Bof").asBool());
    msg(ds, "GoBottom");
    msg(ds, "Skip", {5});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 11);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    msg(ds, "GoTo", {8});
    // nSkip returns how far it actually moved: from 8, only 2 of the 10 requested rows remain.
    EXPECT_EQ(msg(e, "nSkip", {10}).asInt(), 2);
    EXPECT_EQ(msg(e, "Recno").asInt(), 10);
    EXPECT_FALSE(msg(e, "Eof").asBool());
    // GetRow with a row number moves the engine there and returns that row's values.
    Item row = msg(e, "GetRow", {3});
    ASSERT_EQ(row.arr().size(), 1u);
    EXPECT_EQ(row.arr()[0].asInt(), 3);
    EXPECT_EQ(msg(e, "Recno").asInt(), 3);
    msg(e, "GotoRowID", {7});
    EXPECT_EQ(msg(ds, "V").asInt(), 7);
    // A row number past the end, with false as the second argument, is expected to give an empty
    // array.
    EXPECT_EQ(msg(e, "GetRow", {99, false}).arr().size(), 0u);

    Item none = query(source, "SELECT v FROM n WHERE v > 100");
    EXPECT_EQ(msg(none, "RecCount").asInt(), 0);
    EXPECT_TRUE(msg(none, "Eof").asBool());
    EXPECT_EQ(msg(engine(none), "RowID").asInt(), 0);
}

TEST_F(SqlDataTest, DatasetsOpenedAndEndedLeaveNothingBehind) {
    Item source = peopleSource();
    auto useAndDrop = [&](int i) {
        // Every third round uses a query and the rest use tables; even rounds close before End,
        // odd rounds leave End to close everything.
        Item ds = i % 3 == 0 ? query(source, "SELECT name FROM people ORDER BY name") : table(source, "people");
        msg(ds, "Filter", {"amount > 15"});
        msg(ds, "GoTo", {2});
        Item copy = msg(msg(ds, "oRecords"), "Clone");
        msg(copy, "End");
        if (i % 2 == 0) msg(ds, "Close");  // ending closes the others
        msg(ds, "End");
    };
    // Two warm-up rounds run before counting, so objects made once on first use are not counted as
    // leaks.
    useAndDrop(0);
    useAndDrop(1);
    gc::collect();
    size_t before = gc::liveCount();
    for (int i = 0; i < 300; ++i) useAndDrop(i);
    gc::collect();
    // After 300 rounds the live object count and the source's dataset list must be back where they
    // were.
    EXPECT_EQ(gc::liveCount(), before);
    EXPECT_EQ(msg(source, "aDataSet").arr().size(), 0u);
}

// The source whose fetches PROCESSMESSAGES stops, as an application's
// cancel button would.
Item g_stopping;

// Stands in for PROCESSMESSAGES during a load and sends Finalize to the source held in g_stopping,
// ending its fetch part way.
Item stopFetching(Args) {
    if (g_stopping.isObject()) msg(g_stopping, "Finalize", {0});
    return Item();
}

TEST_F(SqlDataTest, ALoadStoppedHalfWayIsAnErrorNotAShortResult) {
    Item source = connect();
    exec(source, "CREATE TABLE n(v INTEGER)");
    exec(source, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                 "INSERT INTO n SELECT x FROM c");
    Function saved = findFunction("PROCESSMESSAGES");
    // The hook is installed only for this Open. g_stopping is cleared and the saved function put
    // back before any assertion runs.
    registerFunction("PROCESSMESSAGES", &stopFetching);
    g_stopping = source;
    Item ds = table(source, "n", false);
    bool opened = msg(ds, "Open").asBool();
    g_stopping = Item();
    registerFunction("PROCESSMESSAGES", saved);
    EXPECT_FALSE(opened);
    // The code 4 appears both in the message and in nLastError.
    EXPECT_EQ(text(msg(ds, "cLastError")), "Rows could not be read completely (SQLite result 4)");
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 4);

    // The next load reads everything again.
    EXPECT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 3000);
}

}  // namespace

}  // namespace ts::testing
