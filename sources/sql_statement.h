// SQL text made from values by the data source base: the messages of
// ZDataSource that fill a statement's placeholders, write INSERT and UPDATE
// statements and quote text, and the helpers behind them. The functions of
// the language CHECKSQLINJECTION and MYSQLDATEFORMAT live beside them.
#pragma once

#include <string>
#include <string_view>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts::sqlstatement {

// Messages of ZDataSource.
Item buildSqlSt(const Item& self, Args args);  // BuildSQLSt(cSql, ...)
Item sqlInsert(const Item& self, Args args);   // SqlInsert(oRecord, cTable, lOnlyModified)
Item sqlUpdate(const Item& self, Args args);   // SqlUpdate(oRecord, cTable, lOnlyModified)
Item sqlQuote(const Item& self, Args args);    // sql_quote(cValue)
Item dtoSql(const Item& self, Args args);      // DTOSQL(dDate)
Item getDateSql(const Item& self, Args args);  // GETDATESQL(tValue)

// The statement on one line: CR LF pairs become blanks, runs of blanks
// outside quotes shrink to one, leading blanks go.
std::string trimSelect(std::string_view sql);
// YYYY-MM-DD HH:MM:SS of a timestamp, "NULL" for an empty one.
std::string dateTimeText(const Item& t);
// Whether a semicolon stands outside apostrophe-quoted text.
bool hasSecondStatement(std::string_view sql);

}  // namespace ts::sqlstatement
