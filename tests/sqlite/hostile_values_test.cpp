// Values that try to break out of their place in a statement: stored through
// a bound parameter and through a STRSQLITE literal, they come back byte for
// byte and never change what the statement does.
#include <sqlite3.h>

#include "runtime/functions.h"
#include "sql/sqlite_native.h"
#include "sqlite_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

std::vector<std::string> hostileValues() {
    return {
        "O'Brien",
        "'); DROP TABLE t; --",
        "x'; DELETE FROM t WHERE '1'='1",
        std::string("before\0after", 12),
        std::string("\0'\0", 3),
        "-- not a comment",
        "/* nor this */ ;",
        "\\'\\\"\\\\",
        "\xff\xfe\xc3\x28 invalid UTF-8 \x80",
        std::string(1 << 20, 'L') + "'" + std::string(1000, ';'),
    };
}

using HostileValuesTest = SqliteTest;

TEST_F(HostileValuesTest, StoredAndReadBackUnchanged) {
    Item db = open();
    run(db, "CREATE TABLE t (n INTEGER, v TEXT)");
    run(db, "CREATE TABLE keep (k TEXT)");
    run(db, "INSERT INTO keep VALUES ('still here')");
    std::vector<std::string> values = hostileValues();
    sqlite3* raw = sqliteConnection(msg(db, "Handle").asInt());
    ASSERT_NE(raw, nullptr);

    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& v = values[i];
        // Bound.
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO t VALUES (?, ?)", -1, &stmt, nullptr), SQLITE_OK);
        sqlite3_bind_int64(stmt, 1, int64_t(i));
        sqlite3_bind_text(stmt, 2, v.data(), int(v.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        // Quoted.
        std::string quoted(callFunction("STRSQLITE", {Item::string(v)}).str());
        run(db, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + quoted + "')");
        EXPECT_EQ(msg(db, "nAffectedRows").asInt(), 1);
        // Found by a quoted condition: both copies and nothing else.
        Item found = valueOf(db, "SELECT count(*) FROM t WHERE v = '" + quoted + "'");
        EXPECT_EQ(found.asInt(), 2) << i;
    }

    Item rows = rowsOf(db, "SELECT n, v FROM t ORDER BY n, rowid");
    ASSERT_EQ(rows.arr().size(), values.size() * 2);
    for (size_t r = 0; r < rows.arr().size(); ++r) {
        const Array& row = rows.arr()[r].arr();
        size_t i = r / 2;
        EXPECT_EQ(row[0].asInt(), int64_t(i));
        EXPECT_EQ(row[1].str(), values[i]) << "value " << i << (r % 2 ? " quoted" : " bound");
    }
    EXPECT_EQ(valueOf(db, "SELECT k FROM keep").str(), "still here");
    EXPECT_EQ(valueOf(db, "SELECT count(*) FROM sqlite_master").asInt(), 2);
}

}  // namespace
