// The SQLite connection: connecting with its events, running statements,
// fetching in batches, the value mapping, hash rows, date literals, the stop
// of a statement, and errors reported through the data source.
#include <fstream>

#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "runtime/set.h"
#include "sql/sqlite_native.h"
#include "sqlite_fixture.h"
#include "tests/support/runtime_calls.h"

using namespace ts;
using namespace ts::testing;

namespace {

// Records the events of a data source, in order, into a shared list.
void recordEvents(const Item& source, std::vector<std::string>& log) {
    // The event name is captured by value, so each of the four blocks logs its own event. The "_"
    // prefix sets the handler, the same way "_nLastError" sets the value that "nLastError" reads.
    for (const char* e : {"OnConnect", "OnConnected", "OnDisconnect", "OnDisconnected"}) {
        std::string name = e;
        msg(source, std::string("_") + e, {makeBlock([&log, name](NativeBlock&, Args) {
                log.push_back(name);
                return Item();
            })});
    }
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    // The separator goes in front of every item but the first: {"a","b"} gives "a,b", and an empty
    // list gives "".
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

int32_t julianOf(int y, int m, int d) { return dt::julian(y, m, d); }

using ConnectionTest = SqliteTest;

// A Connect with a new file name on an open source closes the old connection first. That is why
// the second log holds both disconnect events before the two connect events.
TEST_F(ConnectionTest, ConnectFiresEventsInOrderAndReopens) {
    Item source = newSqliteSource(file("a.db"));
    std::vector<std::string> log;
    recordEvents(source, log);
    // A successful Connect leaves a non-zero Handle and lConnected true. OnConnect fires before
    // OnConnected.
    ASSERT_TRUE(msg(source, "Connect").asBool());
    EXPECT_NE(msg(source, "Handle").asInt(), 0);
    EXPECT_TRUE(msg(source, "lConnected").asBool());
    EXPECT_EQ(joined(log), "OnConnect,OnConnected");

    log.clear();
    ASSERT_TRUE(msg(source, "Connect", {Item::string(file("b.db"))}).asBool());
    EXPECT_EQ(joined(log), "OnDisconnect,OnDisconnected,OnConnect,OnConnected");
    // cConnect now holds the new name, and opening the connection created the file on disk.
    EXPECT_EQ(msg(source, "cConnect").str(), file("b.db"));
    EXPECT_TRUE(std::filesystem::exists(file("b.db")));

    // Warming the cache and double-quoted texts change nothing else.
    msg(source, "_lReadToCache", {true});
    msg(source, "_lDoubleQuotes", {true});
    // This reconnect's events are not checked; the log is cleared before Disconnect.
    ASSERT_TRUE(msg(source, "Connect").asBool());
    // With no column named dq in the statement, the double-quoted word still comes back as the
    // text "dq".
    EXPECT_EQ(valueOf(source, "SELECT \"dq\"").str(), "dq");

    log.clear();
    msg(source, "Disconnect");
    EXPECT_EQ(msg(source, "Handle").asInt(), 0);
    EXPECT_FALSE(msg(source, "lConnected").asBool());
    // The second Disconnect finds the source closed, so the log keeps only the one pair from the
    // first.
    msg(source, "Disconnect");  // closed: nothing fires
    EXPECT_EQ(joined(log), "OnDisconnect,OnDisconnected");
}

// An empty file name makes Connect return false after OnConnect but before OnConnected. nLastError
// keeps the 77 set beforehand, so the failure leaves no SQLite error code behind.
TEST_F(ConnectionTest, EmptyNameFailsWithoutError) {
    Item source = newSqliteSource("");
    msg(source, "_nLastError", {77});
    std::vector<std::string> log;
    recordEvents(source, log);
    EXPECT_FALSE(msg(source, "Connect").asBool());
    EXPECT_EQ(msg(source, "nLastError").asInt(), 77);
    EXPECT_EQ(joined(log), "OnConnect");
}

TEST_F(ConnectionTest, ExecuteCollectsRowsAndCountsChanges) {
    Item db = open();
    run(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    run(db, "INSERT INTO t (name) VALUES ('a'), ('b'), ('c')");
    // Both counts are 3: the multi-row INSERT changed three rows, and the INTEGER PRIMARY KEY ids
    // ran 1, 2, 3.
    EXPECT_EQ(msg(db, "nAffectedRows").asInt(), 3);
    EXPECT_EQ(msg(db, "LastInsertRowid").asInt(), 3);

    // Three rows replace ten; no row leaves the ten alone.
    Item rows = Array::make(10);
    RefVar types;
    // Execute's third argument receives the result rows and its fourth, passed by reference,
    // receives an array of column type codes. The first code is only compared as the text given.
    ASSERT_TRUE(msg(db, "Execute", {"SELECT id, name FROM t ORDER BY id", Item(), rows, types.ref}).asBool());
    ASSERT_EQ(rows.arr().size(), 3u);
    EXPECT_EQ(rows.arr()[2].arr()[1].str(), "c");
    ASSERT_TRUE(types.value().isArray());
    EXPECT_EQ(types.value().arr()[0].str(), "13");
    Item ten = Array::make(10);
    // No row has an id above 3, so the ten-element array comes back as it was.
    ASSERT_TRUE(msg(db, "Execute", {"SELECT id FROM t WHERE id > 5", Item(), ten}).asBool());
    EXPECT_EQ(ten.arr().size(), 10u);

    std::vector<std::string> executed;
    // The handler's second argument carries the SQL text. One run gives exactly one call, with the
    // statement unchanged.
    msg(db, "_OnExecute", {makeBlock([&](NativeBlock&, Args a) {
            executed.push_back(std::string(a[1].str()));
            return Item();
        })});
    run(db, "UPDATE t SET name = 'x' WHERE id = 1");
    ASSERT_EQ(executed.size(), 1u);
    EXPECT_EQ(executed[0], "UPDATE t SET name = 'x' WHERE id = 1");
}

TEST_F(ConnectionTest, GetRowsFetchesInBatches) {
    Item db = open();
    run(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    // The recursive CTE writes ids 1 to 1034: one full batch of 1024, then ten more.
    run(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1034) "
            "INSERT INTO t SELECT i, 'v' || i FROM n");
    Item h = msg(db, "Prepare", {"SELECT id, v FROM t ORDER BY id"});
    ASSERT_NE(h.asInt(), 0);
    Item names = msg(db, "GetColumnNames", {h});
    ASSERT_EQ(names.arr().size(), 2u);
    EXPECT_EQ(names.arr()[1].str(), "v");
    EXPECT_EQ(msg(db, "GetColumnTypes", {h}).arr()[0].str(), "INTEGER");
    EXPECT_EQ(msg(db, "GetColumnTables", {h}).arr()[1].str(), "t");

    // rows and ids each start with two elements, so fetched rows are appended after them: 2 + 1024
    // = 1026.
    RefVar rows(Array::make(2));  // two rows already there: appended after them
    Item ids = Array::make(2);
    RefVar pos;
    RefVar types;
    // Arguments: handle, rows by reference, nMax 1024, ids, the id to look for (500), pos by
    // reference, types by reference. The result is 100 (SQLITE_ROW) because rows remain. ids[2] is
    // 1, so id 500 sits at index 2 + 499 = 501, reported in pos as 502.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1024, ids, 500, pos.ref, types.ref}).asInt(), 100);
    ASSERT_EQ(rows.value().arr().size(), 1026u);
    EXPECT_EQ(ids.arr().size(), 1026u);
    // Types stand at their rows' positions; the row id's digit is left out.
    ASSERT_EQ(types.value().arr().size(), 1026u);
    EXPECT_EQ(types.value().arr()[2].str(), "3");
    EXPECT_EQ(ids.arr()[2].asInt(), 1);
    // The row id is split off the row.
    ASSERT_EQ(rows.value().arr()[2].arr().size(), 1u);
    EXPECT_EQ(rows.value().arr()[2].arr()[0].str(), "v1");
    EXPECT_EQ(pos.value().asInt(), 502);

    // The last ten rows give 1026 + 10 = 1036 and return 101 (SQLITE_DONE). With nil as the id to
    // look for, pos comes back 1.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1024, ids, Item(), pos.ref}).asInt(), 101);
    EXPECT_EQ(rows.value().arr().size(), 1036u);
    EXPECT_EQ(ids.arr().size(), 1036u);
    EXPECT_EQ(pos.value().asInt(), 1);  // id 0 is none of the rows

    // nMax below 1 fetches nothing.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 0, Item(), Item(), pos.ref}).asInt(), 0);
    // A call that fetches nothing leaves pos untouched.
    EXPECT_EQ(pos.value().asInt(), 1);
    EXPECT_EQ(msg(db, "Finalize", {h}).asInt(), 0);

    // Without row ids every row's id is 0: an id of 0 marks the last row.
    Item h3 = msg(db, "Prepare", {"SELECT v FROM t WHERE id <= 3"});
    RefVar few;
    // Three rows are fewer than nMax 10, so one call reaches 101. Searching for id 0 with no ids
    // array gives pos 3, the position of the last row.
    EXPECT_EQ(msg(db, "GetRows", {h3, few.ref, 10, Item(), 0, pos.ref}).asInt(), 101);
    EXPECT_EQ(pos.value().asInt(), 3);
    msg(db, "Finalize", {h3});
}

TEST_F(ConnectionTest, FinalizeStopsItsOwnStatementOnly) {
    Item db = open();
    run(db, "CREATE TABLE t (id INTEGER)");
    run(db, "INSERT INTO t VALUES (1), (2), (3)");
    Item a = msg(db, "Prepare", {"SELECT id FROM t"});
    Item b = msg(db, "Prepare", {"SELECT id FROM t"});
    RefVar rowsA, rowsB;
    // nMax 1 takes one of the three rows and returns 100, so the statement is left open mid-fetch.
    EXPECT_EQ(msg(db, "GetRows", {a, rowsA.ref, 1}).asInt(), 100);
    EXPECT_EQ(msg(db, "Finalize", {a}).asInt(), 0);

    // The finalized statement answers 4 and changes nothing; the other reads on.
    Item before = rowsA.value();
    // 4 is SQLITE_ABORT. The finalized handle adds no row, and rowsA keeps its single row.
    EXPECT_EQ(msg(db, "GetRows", {a, rowsA.ref, 10}).asInt(), 4);
    EXPECT_EQ(rowsA.value().arr().size(), 1u);
    // Statement b was prepared on the same connection but is untouched by a's Finalize, so it
    // reads all three rows.
    EXPECT_EQ(msg(db, "GetRows", {b, rowsB.ref, 10}).asInt(), 101);
    EXPECT_EQ(rowsB.value().arr().size(), 3u);
    EXPECT_EQ(msg(db, "Finalize", {a}).asInt(), 0);  // twice: nothing left to free

    // Finalize(0) stops every fetch until the next Prepare or Execute.
    Item c = msg(db, "Prepare", {"SELECT id FROM t"});
    // Finalize with 0 blocks every fetch: c returns SQLITE_ABORT until the next statement runs
    // through run(). After that, c reads all three rows and returns 101.
    EXPECT_EQ(msg(db, "Finalize", {0}).asInt(), 0);
    RefVar rowsC;
    EXPECT_EQ(msg(db, "GetRows", {c, rowsC.ref, 10}).asInt(), 4);
    run(db, "SELECT 1");
    EXPECT_EQ(msg(db, "GetRows", {c, rowsC.ref, 10}).asInt(), 101);
    EXPECT_EQ(rowsC.value().arr().size(), 3u);
    msg(db, "Finalize", {b});
    msg(db, "Finalize", {c});
}

TEST_F(ConnectionTest, StatementsOutliveTheirConnectionSafely) {
    Item db = open();
    run(db, "CREATE TABLE t (id INTEGER)");
    run(db, "INSERT INTO t VALUES (1), (2)");
    Item h = msg(db, "Prepare", {"SELECT id FROM t"});
    RefVar rows;
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1}).asInt(), 100);
    msg(db, "Disconnect");
    // After Disconnect, the open handle answers SQLITE_MISUSE and adds no row. Finalize on it
    // still returns 0.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1}).asInt(), SQLITE_MISUSE);
    EXPECT_EQ(rows.value().arr().size(), 1u);
    EXPECT_EQ(msg(db, "Finalize", {h}).asInt(), 0);
    // Handles that never were, or were made up, find nothing.
    EXPECT_EQ(msg(db, "GetRows", {123456789, rows.ref, 1}).asInt(), SQLITE_ABORT);
    EXPECT_EQ(msg(db, "GetColumnNames", {987654321}).arr().size(), 0u);
    EXPECT_EQ(msg(db, "Finalize", {424242}).asInt(), 0);
}

// A function that stops every statement from inside a running one, as an
// event handler run between rows would.
void stopFromInside(sqlite3_context* ctx, int, sqlite3_value**) {
    // The user data is the data source Item given at registration. Sending Finalize(0) here runs
    // while the statement is inside its step.
    send(*static_cast<const Item*>(sqlite3_user_data(ctx)), "Finalize", {0});
    sqlite3_result_int(ctx, 1);
}

// Finalizes the statement being fetched from inside its own step, as a
// cancel button's handler run between rows would.
struct Cancel {
    // handle starts at 0 because the statement exists only after Prepare; the test fills it in
    // before fetching. calls counts each evaluation of the function.
    Item source;
    int64_t handle = 0;
    int64_t calls = 0;
};

void cancelFromInside(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* c = static_cast<Cancel*>(sqlite3_user_data(ctx));
    // The fifth evaluation finalizes the very statement being stepped. The function's result is
    // the call count so far.
    if (++c->calls == 5) send(c->source, "Finalize", {Item::integer(c->handle)});
    sqlite3_result_int64(ctx, c->calls);
}

TEST_F(ConnectionTest, FinalizeDuringItsOwnFetchStopsIt) {
    Item db = open();
    Cancel cancel{db};
    // cancel is passed by pointer as user data. It is a local of the test, so it stays alive for
    // every call made during the fetch.
    ASSERT_EQ(sqlite3_create_function(sqliteConnection(msg(db, "Handle").asInt()), "cancel_me", 0, SQLITE_UTF8,
                                      &cancel, &cancelFromInside, nullptr, nullptr),
              SQLITE_OK);
    Item h = msg(db, "Prepare", {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                                 "SELECT cancel_me() FROM n"});
    cancel.handle = h.asInt();
    RefVar rows;
    // The query could yield 100000 rows, but the fifth call finalizes it. GetRows returns
    // SQLITE_ABORT with five rows, keeping the row whose step made the call.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1000}).asInt(), SQLITE_ABORT);
    EXPECT_EQ(rows.value().arr().size(), 5u);
    EXPECT_EQ(cancel.calls, 5);
    // The aborted handle keeps answering SQLITE_ABORT, while the connection itself still runs new
    // statements.
    EXPECT_EQ(msg(db, "GetRows", {h, rows.ref, 1000}).asInt(), SQLITE_ABORT);
    EXPECT_EQ(valueOf(db, "SELECT 2").asInt(), 2);
}

TEST_F(ConnectionTest, StopInterruptsARunningStatement) {
    Item db = open();
    msg(db, "_lAllowProcessMessages", {true});
    // The user data must be a non-const pointer. db lives until the test ends, which covers the
    // Execute below.
    ASSERT_EQ(sqlite3_create_function(sqliteConnection(msg(db, "Handle").asInt()), "stop_all", 0, SQLITE_UTF8,
                                      const_cast<Item*>(&db), &stopFromInside, nullptr, nullptr),
              SQLITE_OK);
    // Counting to a billion would take minutes; the stop ends it at once.
    Item rows = Array::make();
    // stop_all sits in the CTE's seed row, so it fires on the very first step. Execute returns
    // false with SQLITE_INTERRUPT and leaves the rows array empty.
    EXPECT_FALSE(msg(db, "Execute",
                     {"WITH RECURSIVE n(i) AS (SELECT stop_all() UNION ALL SELECT i + 1 FROM n WHERE i < 1000000000) "
                      "SELECT count(*) FROM n",
                      Item(), rows})
                     .asBool());
    EXPECT_EQ(msg(db, "nLastError").asInt(), SQLITE_INTERRUPT);
    EXPECT_EQ(rows.arr().size(), 0u);
    // The next statement runs.
    EXPECT_EQ(valueOf(db, "SELECT 41 + 1").asInt(), 42);
}

TEST_F(ConnectionTest, ValuesMapByDeclaredType) {
    Item db = open();
    run(db, "CREATE TABLE v (d DATE, b BOOLEAN, l LOGICAL, ls LOGICALS, j JSON, n NUMERIC, blob BLOB)");
    run(db, "INSERT INTO v VALUES (0, 1, 0, 1, '{\"a\":[1,2]}', 2.5, x'00ff41')");
    run(db, "INSERT INTO v VALUES (-2415019, 0, 1, 0, '', NULL, NULL)");
    // These five dates cover NULL, a date text, a date-time text, an empty text, and a fractional
    // day number.
    run(db, "INSERT INTO v (d) VALUES (NULL), ('2021-03-04'), ('2021-03-04 05:06:07.089'), (''), (43845.7)");
    Item rows = rowsOf(db, "SELECT d, b, l, ls, j, n, blob FROM v ORDER BY rowid");
    ASSERT_EQ(rows.arr().size(), 7u);
    const Array& r1 = rows.arr()[0].arr();
    // A stored 0 maps to 1899-12-30, the day numbers' zero.
    EXPECT_EQ(r1[0].julian(), julianOf(1899, 12, 30));
    EXPECT_TRUE(r1[0].isDate());
    EXPECT_TRUE(r1[1].isLogical() && r1[1].asBool());
    EXPECT_TRUE(r1[2].isLogical() && !r1[2].asBool());
    // LOGICALS is not read as logical; its 1 stays an integer.
    EXPECT_TRUE(r1[3].isInteger());
    ASSERT_TRUE(r1[4].isHash());
    // The JSON text is parsed into a hash whose "a" key holds a two-element array.
    EXPECT_EQ(r1[4].hsh().get(Item("a"))->arr().size(), 2u);
    EXPECT_DOUBLE_EQ(r1[5].asDouble(), 2.5);
    // The blob comes back as a three-byte string, with its zero byte kept.
    EXPECT_EQ(r1[6].str(), std::string_view("\0\xff" "A", 3));
    const Array& r2 = rows.arr()[1].arr();
    EXPECT_TRUE(r2[0].isDate());
    // -2415019 maps to julian 0, which is also what NULL, '' and bad dates give below.
    EXPECT_EQ(r2[0].julian(), 0);
    EXPECT_TRUE(r2[4].isNil());  // empty JSON text
    EXPECT_TRUE(r2[5].isNil());
    auto date = [&](size_t row) { return rows.arr()[row].arr()[0]; };
    EXPECT_TRUE(date(2).isDate());
    EXPECT_EQ(date(2).julian(), 0);
    EXPECT_EQ(date(3).julian(), julianOf(2021, 3, 4));
    EXPECT_TRUE(date(3).isDate());
    ASSERT_TRUE(date(4).isTimestamp());
    EXPECT_EQ(date(4).julian(), julianOf(2021, 3, 4));
    // Time of day in milliseconds: ((5*60+6)*60+7)*1000+89 = 18367089.
    EXPECT_EQ(date(4).millis(), ((5 * 60 + 6) * 60 + 7) * 1000 + 89);
    EXPECT_EQ(date(5).julian(), 0);
    // 43845.7 maps to 2020-01-15; only the julian day is checked.
    EXPECT_EQ(date(6).julian(), julianOf(2020, 1, 15));
}

TEST_F(ConnectionTest, HashRowsKeepDuplicateNamesApart) {
    Item db = open();
    run(db, "CREATE TABLE a (id INTEGER, x TEXT)");
    run(db, "CREATE TABLE b (id INTEGER)");
    run(db, "INSERT INTO a VALUES (1, 'p')");
    run(db, "INSERT INTO b VALUES (2)");
    Item rows = Array::make();
    // The fifth Execute argument, true, turns each row into a hash. The first "id" keeps its bare
    // name, the second is qualified by its table as "b.id", and the expression column is named by
    // its 1-based position.
    ASSERT_TRUE(msg(db, "Execute", {"SELECT a.id, b.id, 3 AS id FROM a, b", Item(), rows, Item(), true}).asBool());
    ASSERT_EQ(rows.arr().size(), 1u);
    const Hash& h = rows.arr()[0].hsh();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h.at(0).key.str(), "id");
    EXPECT_EQ(h.at(1).key.str(), "b.id");
    EXPECT_EQ(h.at(2).key.str(), ":Column:3");
    EXPECT_EQ(h.get(Item("ID"))->asInt(), 1);  // keys ignore case
    EXPECT_EQ(h.get(Item("B.ID"))->asInt(), 2);

    // A table joined to itself: each column gets the alias it is read under.
    Item self = Array::make();
    ASSERT_TRUE(msg(db, "Execute", {"SELECT p.id, q.id FROM a AS p JOIN a q ON p.id = q.id", Item(), self, Item(),
                                    true})
                    .asBool());
    // In a self join the qualifier is the alias the column is read under, here q.
    EXPECT_EQ(self.arr()[0].hsh().at(1).key.str(), "q.id");
    Item h2 = msg(db, "Prepare", {"SELECT p.id, q.x, 1 + 1 FROM a AS p JOIN a q ON p.id = q.id"});
    Item tables = msg(db, "GetColumnTables", {h2});
    EXPECT_EQ(tables.arr()[0].str(), "p");
    EXPECT_EQ(tables.arr()[1].str(), "q");
    // An expression column has no table, so its entry is "".
    EXPECT_EQ(tables.arr()[2].str(), "");
    msg(db, "Finalize", {h2});
}

TEST(DateLiterals, RewrittenToDayNumbers) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"d >= '2020-01-15'", "d >= 43845"},
        {"d = '2020/01/15'", "d = 43845"},
        {"'2020-01-15T10:00'", "43845"},
        {"'2020-01-15 10:00'", "'2020-01-15 10:00'"},
        {"'15/01/2020'", "'15/01/2020'"},
        {"'2020-02-30'", "'2020-02-30'"},
        {"'it''s'", "'it''s'"},
        {"'unterminated 2020-01-15", "'unterminated 2020-01-15"},
        {"'2020-01-15", "'2020-01-15"},
        {"'a text much longer than thirty-one characters 2020-01-15' || '2020-01-15'",
         "'a text much longer than thirty-one characters 2020-01-15' || 43845"},
        {"\"2020-01-15\"", "\"2020-01-15\""},
    };
    // Single-quoted dates in yyyy-mm-dd or yyyy/mm/dd form, with an optional T-time that is
    // dropped, become day numbers such as 43845. These stay as written: a space-separated time,
    // day-first dates, impossible dates, unterminated literals, double-quoted names, and the long
    // literal. The literal after the long one is still rewritten.
    for (const Case& c : cases) EXPECT_EQ(rewriteDateLiterals(c.in), c.out) << c.in;
}

TEST_F(ConnectionTest, DateAsStringPassesTextUnchanged) {
    Item db = open();
    // By default the literal is rewritten, so the SELECT yields the number 43845. With
    // _lDateAsString set, the text passes through unchanged.
    EXPECT_EQ(valueOf(db, "SELECT '2020-01-15'").asInt(), 43845);
    msg(db, "_lDateAsString", {true});
    EXPECT_EQ(valueOf(db, "SELECT '2020-01-15'").str(), "2020-01-15");
}

TEST_F(ConnectionTest, BadInputIsAClearErrorThroughTheErrorMembers) {
    Item db = open();
    run(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)");
    run(db, "INSERT INTO t VALUES (1, 'a')");
    struct Case {
        const char* sql;
        int code;
        const char* text;
    } cases[] = {
        {"SELEC 1", SQLITE_ERROR, "syntax error"},
        {"INSERT INTO t VALUES (2, 'a')", SQLITE_CONSTRAINT, "UNIQUE constraint failed: t.name"},
        {"INSERT INTO t VALUES (3, NULL)", SQLITE_CONSTRAINT, "NOT NULL constraint failed: t.name"},
        {"SELECT * FROM missing", SQLITE_ERROR, "no such table: missing"},
    };
    for (const Case& c : cases) {
        // DelErrors clears the list before each case, so LastError can only come from this
        // statement.
        msg(db, "DelErrors");
        EXPECT_FALSE(msg(db, "Execute", {c.sql}).asBool()) << c.sql;
        EXPECT_EQ(msg(db, "nLastError").asInt(), c.code) << c.sql;
        EXPECT_NE(msg(db, "cLastError").str().find(c.text), std::string::npos) << msg(db, "cLastError").str();
        // CheckError put it in the data source's error list.
        EXPECT_EQ(msg(db, "LastError").str(), msg(db, "cLastError").str());
    }
    // Both failed INSERTs left the table with its one row.
    EXPECT_EQ(valueOf(db, "SELECT count(*) FROM t").asInt(), 1);  // nothing lost
    // A bad Prepare returns handle 0 and sets SQLITE_ERROR. With a true second argument it stays
    // quiet: nLastError was reset to 0 first, so any change would show.
    EXPECT_EQ(msg(db, "Prepare", {"SELEC 1"}).asInt(), 0);
    EXPECT_EQ(msg(db, "nLastError").asInt(), SQLITE_ERROR);
    msg(db, "_nLastError", {0});
    EXPECT_EQ(msg(db, "Prepare", {"SELEC 1", true}).asInt(), 0);  // quiet
    EXPECT_EQ(msg(db, "nLastError").asInt(), 0);
}

TEST_F(ConnectionTest, BadFilesAreClearErrors) {
    Item missingDir = newSqliteSource(file("no/such/dir/x.db"));
    EXPECT_FALSE(msg(missingDir, "Connect").asBool());
    // A missing directory fails Connect with SQLITE_CANTOPEN and leaves Handle at 0.
    EXPECT_EQ(msg(missingDir, "nLastError").asInt(), SQLITE_CANTOPEN);
    EXPECT_EQ(msg(missingDir, "Handle").asInt(), 0);
    EXPECT_EQ(msg(missingDir, "LastError").str(), "unable to open database file");

    std::ofstream(file("text.db")) << std::string(4096, 'x');
    Item notDb = open("text.db");
    // 4096 bytes of 'x' are not a database; the failure is SQLITE_NOTADB from the first statement.
    EXPECT_FALSE(msg(notDb, "Execute", {"SELECT * FROM sqlite_master"}).asBool());
    EXPECT_EQ(msg(notDb, "nLastError").asInt(), SQLITE_NOTADB);
    EXPECT_EQ(msg(notDb, "cLastError").str(), "file is not a database");

    // A database cut short after its first pages.
    {
        Item db = open("whole.db");
        run(db, "CREATE TABLE t (v TEXT)");
        run(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO t SELECT printf('%0500d', i) FROM n");
        msg(db, "Disconnect");
    }
    std::filesystem::resize_file(file("whole.db"), 8192);
    auto sizeBefore = std::filesystem::file_size(file("whole.db"));
    Item cut = open("whole.db");
    EXPECT_FALSE(msg(cut, "Execute", {"SELECT count(*), sum(length(v)) FROM t", Item(), Array::make()}).asBool());
    EXPECT_EQ(msg(cut, "nLastError").asInt(), SQLITE_CORRUPT);
    EXPECT_NE(msg(cut, "cLastError").str().find("malformed"), std::string::npos);
    // The failed read changed nothing in the file.
    EXPECT_EQ(std::filesystem::file_size(file("whole.db")), sizeBefore);

    Item closed = newSqliteSource(file("closed.db"));
    EXPECT_FALSE(msg(closed, "Execute", {"SELECT 1"}).asBool());
    // A source that never connected fails Execute with its own text rather than an SQLite message.
    EXPECT_EQ(msg(closed, "cLastError").str(), "Not connected!");
}

TEST_F(ConnectionTest, ErrorsRaiseWithAbortOnErrors) {
    Item db = open();
    msg(db, "_lAbortOnErrors", {true});
    // With _lAbortOnErrors set, the failure raises instead of returning false. raised() gives the
    // raised text, and only its first seven characters are compared.
    std::string raisedBy = raised([&] { msg(db, "Execute", {"SELEC 1"}); });
    EXPECT_EQ(raisedBy.substr(0, 7), "TESMAR/");
}

}  // namespace
