// The SQLite connection: the native methods of the SQLite data source, the
// open and close wrappers and the column-alias entry point.
//
// Connections and statements reach Harbour code as handles (runtime/native.h):
// numbers that are checked on every use, so a stale or made-up number finds
// nothing instead of reaching freed memory. C++ code that needs the client's
// own pointers (benchmarks, tests) turns a handle back with the functions below.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "runtime/class_builder.h"

namespace ts {

// Opens the database file named in UTF-8 for reading and writing, creating it
// when missing. Returns 0 on success; on failure *db may still hold a
// connection whose sqlite3_errcode/sqlite3_errmsg tell why, which the caller
// passes to ts_sqlite3_close.
int ts_sqlite3_open(const char* fileName, sqlite3** db);
// Closes a connection (nullptr does nothing). A connection with statements
// still open is closed once their last one is finalized. Returns 0 on success.
int ts_sqlite3_close(sqlite3* db);

// The alias under which the statement's FROM clause names the table that
// result column col (0-based) comes from, or the table's own name when it has
// no alias; nullptr for a column that is not read from a table (an expression,
// a constant). The text stays valid until the next call on this thread.
const char* sqlite3_column_table_alias_name(sqlite3_stmt* stmt, int col);

// The client pointers behind handles; nullptr for a handle that is not (or no
// longer) one of them.
sqlite3* sqliteConnection(int64_t handle) noexcept;
sqlite3_stmt* sqliteStatement(int64_t handle) noexcept;

// SQL text with every quoted date literal ('2020-01-15', '2020/01/15',
// '2020-01-15T10:00') replaced by the date's day number counted from
// 1899-12-30.
std::string rewriteDateLiterals(std::string_view sql);

// Declares the native methods on the SQLite data source class being built:
// Connect, Disconnect, SetPassword, Encrypt, Execute, Prepare, GetRows,
// GetColumnNames, GetColumnTypes, GetColumnTables, Finalize, LastInsertRowid.
void declareSqliteMethods(ClassBuilder& b);

// Registers the collations and SQL functions every connection gets. Returns
// SQLITE_OK or the first registration's error.
int registerSqliteFunctions(sqlite3* db);

// The day number of Julian day 0 (1899-12-30 is day 0): dates are stored as
// the Julian day minus this.
constexpr int32_t kSqliteDayOffset = 2415019;

// The Julian day of a day number (its fraction dropped); 0, the empty date,
// for one outside the calendar's range.
inline int32_t julianOfDayNumber(double day) noexcept {
    double julian = std::trunc(day) + kSqliteDayOffset;
    return julian >= 0 && julian <= INT32_MAX ? int32_t(julian) : 0;
}

}  // namespace ts
