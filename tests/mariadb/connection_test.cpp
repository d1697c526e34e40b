// The MariaDB connection against a real server: connecting and failing to,
// the value mapping of every field type, statements, batches, binary
// parameters in chunks, streamed results, and connections that go away.
#include <string>
#include <vector>

#include "mariadb_fixture.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/hash.h"

namespace ts::testing {

namespace {

using Strings = std::vector<std::string>;

// Each Connect failure leaves the handle zero and the error fields set, except an empty host,
// which returns .F. without touching them.
TEST_F(MariadbTest, ConnectStoresItsArgumentsAndFailsClearly) {
    Item src = source(false);
    // An empty host: .F. and nothing stored.
    msg(src, "_nLastError", {7});
    EXPECT_FALSE(msg(src, "Connect", {""}).asBool());
    EXPECT_EQ(msg(src, "nLastError").asInt(), 7);

    ASSERT_TRUE(msg(src, "Connect", {Item::string(server_.host)}).asBool()) << text(msg(src, "cLastError"));
    EXPECT_EQ(text(msg(src, "cHost")), server_.host);
    EXPECT_TRUE(msg(src, "lConnected").asBool());
    EXPECT_NE(msg(src, "Handle").asInt(), 0);
    // source() did set the password, yet it reads back empty.
    EXPECT_EQ(text(msg(src, "cPassword")), "");  // never read back
    msg(src, "Disconnect");
    EXPECT_EQ(msg(src, "Handle").asInt(), 0);
    EXPECT_FALSE(msg(src, "lConnected").asBool());

    // A wrong password: the server's refusal, and the password in no text.
    const std::string wrong = "not-the-password-'x";
    EXPECT_FALSE(msg(src, "Connect", {Item::string(server_.host), Item::integer(server_.port),
                                      Item::string(server_.user), Item::string(wrong)})
                     .asBool());
    // 1045 is the server's access-denied code.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1045);
    EXPECT_NE(text(msg(src, "cLastError")).find("Access denied"), std::string::npos);
    EXPECT_EQ(msg(src, "Handle").asInt(), 0);
    // The wrong password is looked for in every stored error text, and it must appear in none.
    for (const std::string& e : errors(src)) EXPECT_EQ(e.find(wrong), std::string::npos);

    // Nobody listening: connection refused.
    EXPECT_FALSE(msg(src, "Connect", {Item::string("127.0.0.1"), Item::integer(1)}).asBool());
    // 2002 is the client's cannot-connect code, for a port where nothing listens.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 2002);
    EXPECT_FALSE(msg(src, "lConnected").asBool());

    // Statements on a closed connection.
    EXPECT_FALSE(msg(src, "Execute", {"SELECT 1", "label"}).asBool());
    // Without a connection, Execute reports -1 and fixed text instead of a server code, and
    // SqlPrepare returns handle 0.
    EXPECT_EQ(msg(src, "nLastError").asInt(), -1);
    EXPECT_EQ(text(msg(src, "cLastError")), "Not connected!");
    EXPECT_EQ(msg(src, "SqlPrepare", {"SELECT 1"}).asInt(), 0);
}

TEST_F(MariadbTest, FieldTypesMapToValues) {
    Item src = source();
    std::string t = table("types");
    exec(src, "CREATE TABLE " + t +
                  "(ti TINYINT, ti0 TINYINT, si SMALLINT, i INT, mi MEDIUMINT, bi BIGINT, "
                  "ubi BIGINT UNSIGNED, de DECIMAL(10,3), fl FLOAT, db DOUBLE, d DATE, dt DATETIME(3), "
                  "ts TIMESTAMP NULL, tm TIME, y YEAR, vc VARCHAR(10), ch CHAR(3), tx TEXT, bl BLOB, "
                  "bt BIT(1), en ENUM('a','b'), nl INT)");
    exec(src, "INSERT INTO " + t +
                  " VALUES (5, 0, -12, 2000000000, 70000, -9000000000, 18446744073709551615, 1234.567, 1.5, "
                  "-2.25, '2021-03-04', '2021-03-04 05:06:07.123', '2020-01-02 03:04:05', '12:34:56', 2024, "
                  "'abc', 'xy', 'long text', X'00FF41', b'1', 'b', NULL)");
    // One row as an array, in column order.
    Item row = rows(src, "SELECT * FROM " + t).arr()[0];
    const Array& r = row.arr();
    // TINYINT maps to a logical: 5 gives .T. and 0 gives .F. BIT(1) maps the same way.
    EXPECT_TRUE(r[0].isLogical() && r[0].asBool());
    EXPECT_TRUE(r[1].isLogical() && !r[1].asBool());
    EXPECT_EQ(r[2].asInt(), -12);
    EXPECT_EQ(r[3].asInt(), 2000000000);
    EXPECT_EQ(r[4].asInt(), 70000);
    // BIGINT stays an integer beyond 32 bits.
    EXPECT_TRUE(r[5].isInteger());
    EXPECT_EQ(r[5].asInt(), -9000000000LL);
    // The largest BIGINT UNSIGNED does not fit in a signed 64-bit integer, so it arrives as a
    // double.
    EXPECT_DOUBLE_EQ(r[6].asDouble(), 18446744073709551615.0);
    EXPECT_DOUBLE_EQ(r[7].asDouble(), 1234.567);
    EXPECT_DOUBLE_EQ(r[8].asDouble(), 1.5);
    EXPECT_DOUBLE_EQ(r[9].asDouble(), -2.25);
    EXPECT_TRUE(r[10].isDate());
    // A DATE becomes a date item, compared by its Julian day number.
    EXPECT_EQ(r[10].julian(), dt::stod("20210304"));
    EXPECT_EQ(r[11].typeLetter(), 'T');
    EXPECT_EQ(r[11].julian(), dt::stod("20210304"));
    // DATETIME(3) becomes a 'T' item whose millis count from midnight: 05:06:07.123 is 18367 s, so
    // 18367123 ms.
    EXPECT_EQ(r[11].millis(), ((5 * 60 + 6) * 60 + 7) * 1000 + 123);
    EXPECT_EQ(r[12].millis(), ((3 * 60 + 4) * 60 + 5) * 1000);
    // TIME is not mapped to a number; it stays text.
    EXPECT_EQ(text(r[13]), "12:34:56");
    EXPECT_EQ(r[14].asInt(), 2024);
    EXPECT_EQ(text(r[15]), "abc");
    EXPECT_EQ(text(r[16]), "xy");
    EXPECT_EQ(text(r[17]), "long text");
    // BLOB bytes, including the leading NUL, arrive as an exact 3-byte string.
    EXPECT_EQ(r[18].str(), std::string_view("\0\xff" "A", 3));
    EXPECT_TRUE(r[19].isLogical() && r[19].asBool());
    EXPECT_EQ(text(r[20]), "b");  // the server sends an ENUM as a STRING
    EXPECT_TRUE(r[21].isNil());

    // A type without a mapping reads as NIL.
    EXPECT_TRUE(value(src, "SELECT POINT(1, 2)").isNil());

    // NULL in every column reads as NIL.
    exec(src, "DELETE FROM " + t);
    // Only nl is given, so every other column is NULL.
    exec(src, "INSERT INTO " + t + "(nl) VALUES (NULL)");
    for (const Item& v : itemsOf(rows(src, "SELECT * FROM " + t).arr()[0])) EXPECT_TRUE(v.isNil());
}

TEST_F(MariadbTest, StatementsErrorsAndHashRows) {
    Item src = source();
    std::string t = people(src);
    std::vector<std::string> executed;
    // The _OnExecute block receives the statement text as its second argument; collecting it shows
    // that Execute passes the exact text.
    msg(src, "_OnExecute", {makeBlock([&](NativeBlock&, Args a) {
            executed.push_back(std::string(a[1].str()));
            return Item();
        })});
    std::string insert = "INSERT INTO " + t + "(name) VALUES ('Fay'), ('Gus')";
    EXPECT_TRUE(msg(src, "Execute", {Item::string(insert)}).asBool());
    EXPECT_EQ(executed, Strings{insert});
    EXPECT_EQ(msg(src, "nAffectedRows").asInt(), 2);
    // people() inserted ids 1 to 5, so Fay gets 6 and Gus 7. The server reports the first id of a
    // multi-row insert, which is 6.
    EXPECT_EQ(msg(src, "LastInsertId").asInt(), 6);

    // A syntax error and a constraint violation: .F., the server's error,
    // listed with the label.
    EXPECT_FALSE(msg(src, "Execute", {"SELEC nothing", "my label"}).asBool());
    // 1064 is the parse error. It is also the last entry of the error list, whose entries hold the
    // label first.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1064);
    EXPECT_EQ(errors(src).back(), text(msg(src, "cLastError")));
    EXPECT_EQ(text(itemsOf(msg(src, "GetErrors")).back().arr()[0]), "my label");
    EXPECT_FALSE(msg(src, "Execute", {Item::string("INSERT INTO " + t + "(id, name) VALUES (1, 'dup')")}).asBool());
    // Id 1 already exists, so the server reports the duplicate-key code 1062.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1062);
    EXPECT_FALSE(msg(src, "Execute", {Item::string("INSERT INTO " + t + "(city) VALUES ('no name')")}).asBool());
    // name is NOT NULL with no default, so the server reports 1364.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1364);
    EXPECT_TRUE(msg(src, "Execute", {"SELECT 1"}).asBool());
    // A later success resets nLastError to 0.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 0);

    // Names and hash rows; a repeated name takes its table's alias.
    Item rowsOut = Array::make(), names = Array::make();
    // The arguments are the statement, a label (NIL), the rows array, the names array, and .T. for
    // rows as hashes.
    ASSERT_TRUE(msg(src, "Execute", {Item::string("SELECT a.name, b.name FROM " + t + " a JOIN " + t +
                                                  " b ON b.id = a.id + 1 ORDER BY a.id"),
                                     Item(), rowsOut, names, true})
                    .asBool());
    EXPECT_EQ(names.arr().size(), 2u);
    // After the two inserts ids run from 1 to 7, so joining id n to id n+1 gives 6 rows.
    ASSERT_EQ(rowsOut.arr().size(), 6u);
    Item first = rowsOut.arr()[0];
    ASSERT_TRUE(first.isHash());
    // The first name is keyed NAME; the repeated one is keyed by its table alias, as b.name.
    EXPECT_EQ(text(*first.hsh().get(Item::string("NAME"))), "Ann");
    EXPECT_EQ(text(*first.hsh().get(Item::string("b.name"))), "Bob");
    // Without a table to tell them apart, the position does.
    rowsOut = Array::make();
    ASSERT_TRUE(msg(src, "Execute", {"SELECT 1 AS a, 2 AS A", Item(), rowsOut, Item(), true}).asBool());
    // Without a table, the second column named a/A is keyed by its position: ":Column:2".
    EXPECT_EQ(rowsOut.arr()[0].hsh().get(Item::string(":Column:2"))->asInt(), 2);

    // A statement with no row leaves the rows array as it was.
    Item kept = Array::of({Item::string("kept")});
    // WHERE 0 returns no row, so the array keeps its one element.
    ASSERT_TRUE(msg(src, "Execute", {Item::string("SELECT * FROM " + t + " WHERE 0"), Item(), kept}).asBool());
    EXPECT_EQ(kept.arr().size(), 1u);

    EXPECT_EQ(text(msg(src, "GetTablePrimaryKey", {Item::string(t)}).arr()[0]), "id");
    // A database-qualified name with the table in backquotes finds the same key.
    EXPECT_EQ(text(msg(src, "GetTablePrimaryKey", {Item::string(server_.database + ".`" + t + "`")}).arr()[0]), "id");
    std::string pair = table("pair");
    exec(src, "CREATE TABLE " + pair + "(a INT, b INT, c INT, PRIMARY KEY (b, a))");
    Item keys = msg(src, "GetTablePrimaryKey", {Item::string(pair)});
    ASSERT_EQ(keys.arr().size(), 2u);
    // The key is declared as (b, a), and the first name reported is a.
    EXPECT_EQ(text(keys.arr()[0]), "a");
    // A name that holds a statement is one (missing) name, never a statement.
    std::string hostile = t + " WHERE 0; DROP TABLE " + t + "; --";
    // The whole text is looked up as one table name: no keys come back and an error is set. The
    // count of 7 shows the table survived.
    EXPECT_EQ(msg(src, "GetTablePrimaryKey", {Item::string(hostile)}).arr().size(), 0u);
    EXPECT_NE(msg(src, "nLastError").asInt(), 0);
    EXPECT_EQ(text(value(src, "SELECT COUNT(*) FROM " + t)), "7");

    // Choosing a database.
    EXPECT_FALSE(msg(src, "SetDatabase", {"no_such_database"}).asBool());
    // 1044 is the server's access-denied code for a database.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1044);
    EXPECT_TRUE(msg(src, "SetDatabase", {Item::string(server_.database)}).asBool());
    EXPECT_EQ(text(msg(src, "cDatabase")), server_.database);
}

TEST_F(MariadbTest, BatchesMoveOnWithSqlNextResult) {
    Item src = source();
    std::string t = people(src);
    Item first = Array::make();
    ASSERT_TRUE(msg(src, "Execute", {Item::string("SELECT 1; UPDATE " + t + " SET city = 'X' WHERE id < 3; SELECT "
                                                  "name FROM " + t + " WHERE city = 'X' ORDER BY id"),
                                     Item(), first})
                    .asBool())
        << text(msg(src, "cLastError"));
    // Execute fills only the first result: SELECT 1 gives one row.
    EXPECT_EQ(first.arr().size(), 1u);
    Item second = Array::make();
    EXPECT_TRUE(msg(src, "SqlNextResult", {second}).asBool());
    // The second result is the UPDATE: ids 1 and 2 are affected and no rows come back.
    EXPECT_EQ(msg(src, "nAffectedRows").asInt(), 2);
    EXPECT_EQ(second.arr().size(), 0u);
    Item third = Array::make(), names = Array::make();
    // The third result brings column names and two rows, Ann then Bob.
    EXPECT_TRUE(msg(src, "SqlNextResult", {third, names}).asBool());
    ASSERT_EQ(third.arr().size(), 2u);
    EXPECT_EQ(text(third.arr()[1].arr()[0]), "Bob");
    EXPECT_EQ(text(names.arr()[0]), "name");
    // Past the last result, SqlNextResult returns .F. with nLastError 0, so the end of a batch is
    // not an error.
    EXPECT_FALSE(msg(src, "SqlNextResult", {third}).asBool());
    EXPECT_EQ(msg(src, "nLastError").asInt(), 0);

    // An error inside a batch shows when the batch reaches it.
    ASSERT_TRUE(msg(src, "Execute", {"SELECT 1; SELEC 2"}).asBool());
    // Execute succeeds on the first SELECT; the SELEC error surfaces only when SqlNextResult
    // reaches it.
    EXPECT_FALSE(msg(src, "SqlNextResult").asBool());
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1064);

    // A batch left half read does not block the next statement.
    ASSERT_TRUE(msg(src, "Execute", {"SELECT 1; SELECT 2; SELECT 3"}).asBool());
    // A new statement runs although two results of the batch were never read.
    EXPECT_EQ(text(value(src, "SELECT 'next'")), "next");
}

TEST_F(MariadbTest, BinaryParametersTravelInChunks) {
    Item src = source();
    std::string t = table("blobs");
    exec(src, "CREATE TABLE " + t + "(id INT PRIMARY KEY, data LONGBLOB, note TEXT, n INT)");
    // Larger than the block size, every byte value, a NUL first.
    std::string big;
    // (i*7 + i/256) & 0xFF cycles through every byte value. For example i=1 gives 7 and i=256
    // gives 1793 & 255 = 1.
    for (size_t i = 0; i < 300000; ++i) big.push_back(char((i * 7 + i / 256) & 0xFF));
    big[0] = '\0';
    // The data must exceed GetBlockSize so it is sent in more than one piece.
    ASSERT_GT(big.size(), size_t(msg(src, "GetBlockSize").asInt()));
    // Quotes, a backslash and comment marks must come back unchanged, because they travel as
    // parameter data and never as statement text.
    std::string hostile = "a'b\\c\";--\0d";
    ASSERT_TRUE(msg(src, "Execute2", {Item::string("INSERT INTO " + t + " VALUES (1, ?, ?, ?)"), Item(),
                                      Array::of({Item::string(big), Item::string(hostile), Item::integer(5)})})
                    .asBool())
        << text(msg(src, "cLastError"));
    EXPECT_EQ(msg(src, "nAffectedRows").asInt(), 1);
    Item row = rows(src, "SELECT data, note, n FROM " + t).arr()[0];
    EXPECT_TRUE(row.arr()[0].str() == big);
    EXPECT_EQ(row.arr()[1].str(), hostile);
    EXPECT_TRUE(row.arr()[2].isNil());  // a number is sent as NULL

    // An empty text is a value, not NULL.
    ASSERT_TRUE(msg(src, "Execute2", {Item::string("INSERT INTO " + t + "(id, note) VALUES (2, ?)"), Item(),
                                      Array::of({Item::string("")})})
                    .asBool());
    // An empty string is stored as an empty value; the column does not read as NIL.
    EXPECT_TRUE(value(src, "SELECT note FROM " + t + " WHERE id = 2").isString());

    // Two placeholders but one value: the client rejects it with -1 and fixed text. "two" is only
    // the label.
    EXPECT_FALSE(msg(src, "Execute2", {Item::string("INSERT INTO " + t + "(id, note) VALUES (?, ?)"), "two",
                                       Array::of({Item::string("3")})})
                     .asBool());
    EXPECT_EQ(text(msg(src, "cLastError")), "Wrong parameters number!");
    EXPECT_EQ(msg(src, "nLastError").asInt(), -1);
    EXPECT_FALSE(msg(src, "Execute2", {Item::string("INSERT INTO " + t + "(id) VALUES (?)"), Item(),
                                       Array::of({Item::string("1")})})
                     .asBool());
    // Id 1 exists, so the insert is refused with 1062.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1062);
    EXPECT_FALSE(msg(src, "Execute2", {"INSER ?", Item(), Array::of({Item::string("1")})}).asBool());
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1064);
}

TEST_F(MariadbTest, StreamedResultsReadInBatches) {
    Item src = source();
    Item r = Array::make();
    // seq_1_to_10 is a table of MariaDB's sequence engine; a nonzero handle means the statement
    // was prepared.
    Item h = msg(src, "SqlPrepare", {"SELECT seq FROM seq_1_to_10"});
    ASSERT_NE(h.asInt(), 0) << text(msg(src, "cLastError"));
    EXPECT_EQ(msg(src, "GetColumnNames", {h}).arr().size(), 1u);
    // SqlGetRows appends up to the batch size to r. It returns -1 once the result ends within the
    // call and 0 when the batch filled first.
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 1024}).asInt(), -1);
    EXPECT_EQ(r.arr().size(), 10u);
    EXPECT_EQ(r.arr()[9].arr()[0].asInt(), 10);
    msg(src, "SqlFinalize", {h});
    // A batch size far beyond the result takes no room for it.
    h = msg(src, "SqlPrepare", {"SELECT seq FROM seq_1_to_70000"});
    r = Array::make();
    // A batch size of 2^40 still reads exactly the 70000 rows.
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, Item::integer(int64_t(1) << 40)}).asInt(), -1);
    EXPECT_EQ(r.arr().size(), 70000u);
    EXPECT_EQ(r.arr()[69999].arr()[0].asInt(), 70000);
    msg(src, "SqlFinalize", {h});

    h = msg(src, "SqlPrepare", {"SELECT seq FROM seq_1_to_1024"});
    r = Array::make();
    // Exactly 1024 rows fill the batch before the end is seen, so the call returns 0. The next
    // call adds nothing and returns -1.
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 1024}).asInt(), 0);
    EXPECT_EQ(r.arr().size(), 1024u);
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 1024}).asInt(), -1);
    EXPECT_EQ(r.arr().size(), 1024u);
    msg(src, "SqlFinalize", {h});

    // After SqlFinalize the stop flag drains any result still open.
    h = msg(src, "SqlPrepare", {"SELECT seq FROM seq_1_to_5000"});
    msg(src, "SqlFinalize", {Item::integer(0)});
    r = Array::make();
    // After finalize with handle 0, the still-open result yields no rows and -1.
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 10}).asInt(), -1);
    EXPECT_EQ(r.arr().size(), 0u);
    msg(src, "SqlFinalize", {h});
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 10}).asInt(), -1);  // a released handle finds nothing
    // The connection takes a new statement, so nothing is left pending on it.
    EXPECT_EQ(text(value(src, "SELECT 'free again'")), "free again");
    // A failed prepare returns handle 0 and keeps the server's error.
    EXPECT_EQ(msg(src, "SqlPrepare", {"SELEC 1", "prep"}).asInt(), 0);
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1064);
}


TEST_F(MariadbTest, AKilledConnectionIsAClearError) {
    Item src = source();
    Item killer = source();
    // The connection's own id, so the second source can kill it.
    Item id = rows(src, "SELECT CONNECTION_ID()").arr()[0].arr()[0];

    // Killed during a fetch: the rows stop with the client's error, never -1.
    Item h = msg(src, "SqlPrepare", {"SELECT seq, REPEAT('x', 200) FROM seq_1_to_2000000"});
    ASSERT_NE(h.asInt(), 0);
    Item r = Array::make();
    // 10 of the 2000000 rows are read, so more remain and the call returns 0.
    EXPECT_EQ(msg(src, "SqlGetRows", {h, r, 10}).asInt(), 0);
    ASSERT_TRUE(msg(killer, "Execute", {Item::string("KILL CONNECTION " + text(id))}).asBool())
        << text(msg(killer, "cLastError"));
    int64_t rc = 0;
    while (rc == 0) rc = msg(src, "SqlGetRows", {h, r, 100000}).asInt();
    // The loop stops on the first nonzero return, which must be a client error code above 2000 and
    // not -1.
    EXPECT_GT(rc, 2000);
    EXPECT_NE(msg(src, "nLastError").asInt(), 0);
    msg(src, "SqlFinalize", {h});

    // Without reconnecting, the next statement fails and says why.
    EXPECT_FALSE(msg(src, "Execute", {"SELECT 1"}).asBool());
    // Client-side error codes start at 2000.
    EXPECT_GE(msg(src, "nLastError").asInt(), 2000);
}

TEST_F(MariadbTest, AutoReconnectAfterTheConnectionWasKilled) {
    Item src = source(false);
    msg(src, "_lAutoReconnect", {true});
    msg(src, "_nTimeOut", {0});  // a ping before every statement
    ASSERT_TRUE(msg(src, "Connect").asBool());
    Item killer = source();
    Item id = value(src, "SELECT CONNECTION_ID()");
    // The next-ping value is kept to check that reconnecting does not move it backwards.
    int64_t before = msg(src, "nNextPing").asInt();
    ASSERT_TRUE(msg(killer, "Execute", {Item::string("KILL CONNECTION " + text(id))}).asBool());
    EXPECT_EQ(text(value(src, "SELECT 'back'")), "back");
    // A different connection id proves that a new connection was made.
    EXPECT_NE(text(value(src, "SELECT CONNECTION_ID()")), text(id));
    EXPECT_GE(msg(src, "nNextPing").asInt(), before);
}

}  // namespace

}  // namespace ts::testing
