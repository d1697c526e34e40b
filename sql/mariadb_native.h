// The MariaDB connection: the native methods of the MariaDB data source, over
// MariaDB Connector/C.
//
// Connections and streamed results reach Harbour code as handles
// (runtime/native.h), checked on every use, so a stale number finds nothing.
// A result keeps its connection busy until it is read to its end or released.
#pragma once

#include <cstdint>

#include <mysql.h>

#include "runtime/class_builder.h"
#include "runtime/item.h"

namespace ts {

// Declares the native methods on the MariaDB data source class being built:
// Connect, Disconnect, SetDatabase, Execute, Execute2, SqlNextResult,
// SqlPrepare, GetColumnNames, SqlGetRows, SqlFinalize, LastInsertId,
// GetTablePrimaryKey.
void declareMariadbMethods(ClassBuilder& b);

// The client connection behind a handle; nullptr for a handle that is not
// (or no longer) one of them.
MYSQL* mariadbConnection(int64_t handle) noexcept;

// The column descriptions of a result as the record engine keeps them: one
// 9-item row per column (name, kind letter, length, decimals, default text,
// SQL type name, flags, table alias, table name). An empty array for a handle
// that is no result.
Item mariadbColumnDescriptions(int64_t resultHandle);

}  // namespace ts
