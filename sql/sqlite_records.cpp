// ZSQLiteRecords: the record engine of a dataset over a SQLite data source.
// The whole result is held in memory, one row array per row, with the row id
// of every row in a parallel array, so that one row can be read again,
// changed or deleted on its own. The dataset's SELECT is taken apart into its
// clauses once, at Open; filters, sort orders and searches are new SELECTs
// put together from those clauses, which SQLite evaluates.
//
// ZSQLiteRecordsReport reads forward only: a count, one open statement and
// the current row.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite_records.h"

#include "cgi/cgi_shell.h"
#include "core/row_cursor.h"
#include "core/include/sql_quote.h"
#include "core/include/text_util.h"
#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/json.h"
#include "runtime/native.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "sql/sql_records.h"

namespace ts {

namespace {

// SQLite's result codes as the connection's GetRows returns them.
constexpr int64_t kSqliteRow = 100;
constexpr int64_t kSqliteDone = 101;
// Rows asked for per GetRows: the application may process its events between batches.
constexpr int64_t kBatch = 1024;

using namespace sqlrecords;

// What the code both SQL engines share knows of this one, filled in when the
// class is built.
Engine g_engine;
const Slots& g_slot = g_engine.slot;
RowCursor g_cursor;
// The members only this engine has: the row id and the type string of every row.
struct RowIdSlots {
    uint32_t aRowId, aTypes;
};
RowIdSlots g_ids;

// The text of s up to its first blank or comma, whichever comes first: the
// name that opens a FROM list ("customers AS c, orders o").
std::string firstName(std::string_view s) { return std::string(s.substr(0, s.find_first_of(" ,"))); }

// The dataset's lUtfToAnsi, else the data source's.
bool utfToAnsi(const Item& self) {
    Item ds = dataset(g_engine, self);
    Item v = ds.isObject() ? send(ds, "lUtfToAnsi") : Item();
    if (v.isNil()) {
        Item src = source(g_engine, self);
        v = src.isObject() ? send(src, "lUtfToAnsi") : Item();
    }
    return v.asBool();
}

// --- SQL literals --------------------------------------------------------------------------

std::string adopt(char* buffer) {
    std::string s(buffer ? buffer : "");
    native::memFree(buffer);
    return s;
}

// Length 0 would read up to a NUL: no bytes, no digits.
std::string hexOf(std::string_view bytes) {
    return bytes.empty() ? std::string() : adopt(StringToHex(bytes.data(), int(bytes.size())));
}

// Whether the connection's date-literal rewriting would take a literal with
// this text for a date: 10 to 31 characters, "-" or "/" at the 5th and 8th,
// no blank at the 11th.
bool looksLikeDate(std::string_view s) {
    auto sep = [](char c) { return c == '-' || c == '/'; };
    return s.size() >= 10 && s.size() <= 31 && sep(s[4]) && sep(s[7]) && (s.size() == 10 || s[10] != ' ');
}

// A text value as a SQL literal. Quoting stops at a NUL byte, and the
// connection rewrites quoted literals that look like dates into day numbers
// (each half of a doubled apostrophe on its own): such texts go as hex
// digits cast to text, which store the same bytes and hold nothing either
// step could take apart.
std::string textLiteral(std::string_view s) {
    bool rewritten = false;
    for (size_t from = 0;;) {
        size_t quote = s.find('\'', from);
        rewritten = rewritten || looksLikeDate(s.substr(from, quote == std::string_view::npos ? quote : quote - from));
        if (quote == std::string_view::npos) break;
        from = quote + 1;
    }
    if (rewritten || s.find('\0') != std::string_view::npos) return "CAST(X'" + hexOf(s) + "' AS TEXT)";
    return "'" + adopt(sql_quote(std::string(s).c_str(), "'")) + "'";
}

// All the digits of a number: the decimals a number shows are a matter of
// display (1/8 shows as 0.13), and the column gets the value itself.
std::string numberLiteral(const Item& v) {
    if (v.isInteger()) return std::to_string(v.asInt());
    double d = v.asDouble();
    if (!std::isfinite(d)) return "NULL";
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return ec == std::errc() ? std::string(buffer, end) : toString(v);
}

std::string valToStr(const Item& v, bool utf) {
    switch (v.typeLetter()) {
        case 'C':
        case 'M':
            return textLiteral(utf ? cdp::toUtf8(v.str(), cdp::current()) : std::string(v.str()));
        case 'N':
            return numberLiteral(v);
        case 'D':
            return v.julian() == 0 ? "NULL" : "'" + callFunction("DTOSQL", {v}).toStdString() + "'";
        case 'T':
            return v.julian() == 0 && v.millis() == 0 ? "NULL"
                                                      : "'" + callFunction("DTTOSQL", {v}).toStdString() + "'";
        case 'L':
            return v.asBool() ? "1" : "0";
        default:
            return "NULL";
    }
}

// The literal of a field's value by the field's kind: JSON text, a blob as
// hex digits, anything else by its own type.
std::string fieldLiteral(const Item& value, const std::string& kind, bool utf, bool emptyJsonIsNull) {
    if (value.isNil()) return "NULL";
    if (kind == "H") {
        if (emptyJsonIsNull && isEmpty(value)) return "NULL";
        return textLiteral(json::encode(value));
    }
    if (kind == "B") return "X'" + hexOf(value.str()) + "'";
    return valToStr(value, utf);
}

// --- talking to the data source ----------------------------------------------------------

// Execute(sql, NIL, rows[, types, .F., lUtf]) into fresh arrays.
bool execute(const Item& self, const std::string& sql, Item* rows = nullptr, Item* types = nullptr) {
    Item src = source(g_engine, self);
    if (!src.isObject()) return false;
    Item r = Array::make();
    if (types) {
        Item t = Array::make();
        bool ok = send(src, "Execute", {sql, Item(), r, t, false, utfToAnsi(self)}).asBool();
        *types = t;
        if (rows) *rows = r;
        return ok;
    }
    bool ok = send(src, "Execute", {sql, Item(), r}).asBool();
    if (rows) *rows = r;
    return ok;
}

// Every row of a prepared statement into aData (and, with ids, the first
// column into aRowId), in batches. The last GetRows result.
int64_t fetchAll(const Item& self, const Item& src, const Item& handle, bool ids, bool utf) {
    Item data = member(self, g_slot.aData);
    Item rowIds = member(self, g_ids.aRowId);
    Item types = member(self, g_ids.aTypes);
    int64_t rc;
    for (;;) {
        rc = send(src, "GetRows", {handle, data, kBatch, ids ? rowIds : Item(), Item(), Item(), types, false, utf})
                 .asInt();
        if (rc != kSqliteRow) break;
        callFunction("PROCESSMESSAGES", {});
    }
    // Without ids every row counts as row 0.
    if (!ids) rowIds.arr().items.resize(data.arr().size(), Item::integer(0));
    return rc;
}

// --- statements ----------------------------------------------------------------------------

// The row id comes first, so that every row read keeps its own.
std::string composedSelect(const Item& self) {
    std::string columns = alias(g_engine, self) + "._RowId_ AS _RowId_," + fieldsOrStar(g_engine, self);
    return sqlrecords::composedSelect(g_engine, self, columns);
}

// --- column descriptions ---------------------------------------------------------------------

// The definitions between the outer parentheses of a CREATE TABLE text,
// split at the commas that stand outside parentheses.
std::vector<std::string> parseInfo(std::string_view sql) {
    std::vector<std::string> parts;
    size_t open = sql.find('(');
    if (open == std::string_view::npos) return parts;
    std::string piece;
    bool inside = false;
    for (size_t i = open + 1; i + 1 < sql.size(); ++i) {
        char c = sql[i];
        if (c == '(') inside = true;
        if (c == ')') inside = false;
        if (c == ',' && !inside) {
            parts.push_back(trimmed(piece));
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) parts.push_back(trimmed(piece));
    return parts;
}

struct ColumnFacts {
    std::vector<std::string> names, keys;
    std::vector<bool> autoInc, allowsNull;
    int find(const std::string& name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return int(i);
        return -1;
    }
    bool isKey(const std::string& name) const { return std::find(keys.begin(), keys.end(), name) != keys.end(); }
};

ColumnFacts columnFacts(const Item& self) {
    ColumnFacts facts;
    Item rows;
    std::string table = asciiUpper(text(self, g_slot.cTable));
    execute(self,
            "SELECT sql FROM SQLITE_MASTER WHERE TYPE = 'table' and upper( tbl_name ) = '" +
                adopt(sql_quote(table.c_str(), "'")) + "'",
            &rows);
    if (!rows.isArray() || rows.arr().size() == 0 || !rows.arr()[0].isArray() || rows.arr()[0].arr().size() == 0)
        return facts;
    for (const std::string& d : parseInfo(rows.arr()[0].arr()[0].str())) {
        std::string up = asciiUpper(d);
        if (startsWith(up, "PRIMARY KEY")) {
            size_t a = d.find('(');
            size_t b = a == std::string::npos ? a : d.find(')', a);
            if (a == std::string::npos || b == std::string::npos) continue;
            std::string list = d.substr(a + 1, b - a - 1);
            for (size_t from = 0; from <= list.size();) {
                size_t comma = std::min(list.find(',', from), list.size());
                std::string key;
                for (char c : list.substr(from, comma - from))
                    if (c != '[' && c != ']') key += c;
                facts.keys.push_back(asciiUpper(trimmed(key)));
                from = comma + 1;
            }
            continue;
        }
        size_t end = d.find(']');
        if (end == std::string::npos) end = d.find(' ');
        std::string name = asciiUpper(d.substr(0, end));
        if (startsWith(name, "[")) name.erase(0, 1);
        bool autoInc = up.find("AUTOINCREMENT") != std::string::npos;
        facts.names.push_back(name);
        facts.autoInc.push_back(autoInc);
        facts.allowsNull.push_back(up.find("NOT NULL") == std::string::npos);
        if (autoInc || up.find("PRIMARY KEY") != std::string::npos) facts.keys.push_back(name);
    }
    return facts;
}

struct Kind {
    const char* letter;
    int64_t len, dec;
    Item empty;
};

// Kind, length, decimals and empty value of a declared type (upper-cased).
bool kindOfType(const std::string& t, Kind& k) {
    auto any = [&](std::initializer_list<const char*> prefixes) {
        for (const char* p : prefixes)
            if (startsWith(t, p)) return true;
        return false;
    };
    if (any({"CHAR", "VARCHAR", "TEXT", "MEDIUMTEXT", "STRING"})) {
        bool sized = t.find('(') != std::string::npos;
        k = {sized ? "C" : "M", sized ? 0 : 10, 0, Item::string("")};
    } else if (any({"JSON"})) {
        k = {"H", 0, 0, Item::string("")};
    } else if (any({"MEMO"})) {
        k = {"M", 10, 0, Item::string("")};
    } else if (any({"INT"})) {
        k = {"N", 10, 0, Item::integer(0)};
    } else if (any({"BIGINT"})) {
        k = {"N", 19, 0, Item::integer(0)};
    } else if (any({"CURRENCY"})) {
        k = {"N", 16, 2, Item::integer(0)};
    } else if (any({"FLOAT"})) {
        k = {"N", 18, 4, Item::integer(0)};
    } else if (any({"DOUBLE", "DECIMAL", "NUMERIC", "REAL"})) {
        k = {"N", 20, 6, Item::integer(0)};
    } else if (any({"DATETIME", "TIMESTAMP"})) {
        k = {"T", 19, 0, Item::timestamp(0, 0)};
    } else if (any({"DATE"})) {
        k = {"D", 8, 0, Item::date(0)};
    } else if (any({"LOGICAL", "BOOL"})) {
        k = {"L", 1, 0, Item::logical(false)};
    } else if (any({"BLOB"})) {
        k = {"B", 0, 0, Item()};
    } else {
        return false;
    }
    return true;
}

// An expression column takes its kind from its value in the first row.
Kind kindOfValue(const Item& v, bool anyRow) {
    if (!anyRow) return {"C", 0, 0, Item::string("")};
    switch (v.typeLetter()) {
        case 'N': return {"N", 20, 6, Item::integer(0)};
        case 'D':
        case 'T': return {"D", 8, 0, Item::date(0)};
        case 'L': return {"L", 1, 0, Item::logical(false)};
        default: return {"U", 0, 0, Item()};
    }
}

void calcLenDec(const std::string& t, int64_t& len, int64_t& dec) {
    size_t open = t.find('(');
    if (open == std::string::npos) return;
    std::string rest = t.substr(open + 1);
    len = num::val(rest).asInt();
    if (size_t comma = rest.find(','); comma != std::string::npos) dec = num::val(rest.substr(comma + 1)).asInt();
}

// A column of the table the engine writes to: by its alias or by the table's name.
bool ofTable(const Item& self, std::string_view columnTable) {
    std::string table = text(self, g_slot.cTable);
    return !table.empty() && (sameName(columnTable, table) || sameName(columnTable, alias(g_engine, self)));
}

Item dbStruct(const Item& self, const Item& handle, int64_t first, int64_t last) {
    Item src = source(g_engine, self);
    std::vector<Item> names = itemsOf(send(src, "GetColumnNames", {handle}));
    std::vector<Item> types = itemsOf(send(src, "GetColumnTypes", {handle}));
    std::vector<Item> tables = itemsOf(send(src, "GetColumnTables", {handle}));
    if (last <= 0) last = int64_t(names.size());
    Item structs = Array::make();
    member(self, g_slot.aStruct) = structs;
    setNumber(self, g_slot.fCount, std::max<int64_t>(last - first + 1, 0));
    ColumnFacts facts = columnFacts(self);
    Array& data = arrayMember(self, g_slot.aData);
    auto at = [](const std::vector<Item>& v, int64_t i) {
        return i >= 1 && size_t(i) <= v.size() ? v[size_t(i - 1)].toStdString() : std::string();
    };
    for (int64_t i = first; i <= last; ++i) {
        std::string name = at(names, i);
        std::string t = asciiUpper(at(types, i));
        std::string table = at(tables, i);
        Kind k;
        if (t.empty()) {
            bool anyRow = data.size() > 0 && data[0].isArray();
            Item v = anyRow && size_t(i - first) < data[0].arr().size() ? data[0].arr()[size_t(i - first)] : Item();
            k = kindOfValue(v, anyRow);
        } else if (!kindOfType(t, k)) {
            k = {"C", 0, 0, Item::string("")};
            logDebug({Item::string("SQLite Field '" + name + "' with type (" + t + ") undefined. Treated as string.")});
        }
        calcLenDec(t, k.len, k.dec);
        bool autoInc = false, allowsNull = true, key = false;
        if (ofTable(self, table)) {
            std::string up = asciiUpper(name);
            if (int f = facts.find(up); f >= 0) {
                autoInc = facts.autoInc[size_t(f)];
                allowsNull = facts.allowsNull[size_t(f)];
            }
            key = facts.isKey(up);
        }
        structs.arr().push(Array::of({Item::string(name), k.letter, Item::integer(k.len), Item::integer(k.dec), k.empty,
                                      Item::string(t), Item::integer(0), Item::string(table), autoInc, allowsNull,
                                      key}));
    }
    return structs;
}

// --- loading -------------------------------------------------------------------------------

bool queryAll(const Item& self, bool force) {
    Item ds = dataset(g_engine, self);
    Item src = source(g_engine, self);
    std::string statement = statementOf(g_engine, self);
    bool composed = !text(self, g_slot.cFrom).empty() && (startsWithSelect(statement) || isTable(g_engine, self));
    bool utf = utfToAnsi(self);
    processMessages(g_engine, self);
    if (!send(ds, "lOpen").asBool() && !force) return true;
    int64_t recno = number(self, g_slot.recno);

    member(self, g_ids.aRowId) = Array::make();
    member(self, g_ids.aTypes) = Array::make();
    member(self, g_slot.aData) = Array::make();

    Item handle = Item::integer(0);
    int64_t rc = kSqliteDone;
    bool filtered = !text(self, g_slot.cFilter).empty() || !text(self, g_slot.cFilterHaving).empty();
    if (composed) {
        std::string sql = composedSelect(self);
        handle = send(src, "Prepare", {sql, true});
        if (handle.asInt() != 0) {
            rc = fetchAll(self, src, handle, true, utf);
            if (!structBuilt(g_engine, self)) dbStruct(self, handle, 2, 0);
        } else if (filtered) {
            // The filter is what broke the statement: say so, rather than
            // show every row of the unfiltered statement as if filtered.
            send(src, "Prepare", {sql});
        }
    }
    if (handle.asInt() == 0 && !(composed && filtered)) {
        // A table's name alone is no statement: its rows as they come.
        if (isTable(g_engine, self) && !startsWithSelect(statement) && !text(self, g_slot.cFrom).empty())
            statement = "SELECT * FROM " + text(self, g_slot.cFrom);
        handle = send(src, "Prepare", {statement});
        send(ds, "_lReadOnly", {true});
        if (handle.asInt() != 0) {
            rc = fetchAll(self, src, handle, false, utf);
            if (!structBuilt(g_engine, self)) dbStruct(self, handle, 1, 0);
        }
    }
    bool prepared = handle.asInt() != 0;
    if (prepared)
        send(src, "Finalize", {handle});
    else
        carryError(g_engine, self);

    placeAfterLoad(g_engine, self, int64_t(arrayMember(self, g_slot.aData).size()), recno);
    if (prepared && rc != kSqliteDone) {
        reportUnfinished(g_engine, self, rc);
        return false;
    }
    return prepared;
}

int64_t currentRowId(const Item& self) {
    int64_t r = number(self, g_slot.recno);
    Array& ids = arrayMember(self, g_ids.aRowId);
    return r >= 1 && size_t(r) <= ids.size() ? ids[size_t(r - 1)].asInt() : 0;
}

// The current row as the database holds it now, with its type string.
Reread rereadCurrent(const Item& self, Item& row, Item& rowTypes) {
    int64_t r = number(self, g_slot.recno);
    if (r < 1 || r > number(self, g_slot.recCount) || text(self, g_slot.cFrom).empty() ||
        r > int64_t(arrayMember(self, g_slot.aData).size()))
        return Reread::Failed;
    Item rows, types;
    std::string sql = "SELECT " + fieldsOrStar(g_engine, self) + " FROM " + text(self, g_slot.cFrom) + " WHERE " +
                      alias(g_engine, self) + "._RowId_=" + std::to_string(currentRowId(self));
    if (!execute(self, sql, &rows, &types)) return Reread::Failed;
    if (rows.arr().size() == 0) return Reread::Gone;
    row = rows.arr()[0];
    rowTypes = types.arr().size() > 0 ? types.arr()[0] : Item();
    return Reread::Found;
}

// Reads the current row again; into *row when given, else into its place.
bool queryCurrent(const Item& self, Item* row) {
    Item found, types;
    if (rereadCurrent(self, found, types) != Reread::Found) return false;
    if (row) {
        *row = found;
        return true;
    }
    size_t r = size_t(number(self, g_slot.recno));
    arrayMember(self, g_slot.aData)[r - 1] = found;
    Array& t = arrayMember(self, g_ids.aTypes);
    if (r <= t.size()) t[r - 1] = types;
    return true;
}

// --- messages: life ----------------------------------------------------------------------------

Item close(const Item& self, Args) {
    for (uint32_t s : {g_ids.aRowId, g_ids.aTypes}) member(self, s) = Item();
    closeRows(g_engine, self);
    return Item::logical(true);
}

Item dbStructMethod(const Item& self, Args args) {
    return dbStruct(self, args[0], args.integer(1, 2), args.integer(2, 0));
}

Item utfToAnsiMethod(const Item& self, Args) { return Item::logical(utfToAnsi(self)); }

// --- messages: fields ----------------------------------------------------------------------------

// The 13 items of a column from the 11 of dbStruct.
Item fieldInfoRow(const Item& self, const Array& s) {
    std::string type = s[5].toStdString();
    bool autoInc = s[8].asBool();
    Item defValue = type.empty() || autoInc ? Item() : callFunction("TS_GETDEFVALUE", {s[1]});
    return Array::of({s[0], s[5], s[1], s[2], s[2], s[3], s[3], s[9], ofTable(self, s[7].str()), defValue, s[8],
                      s[10], s[7]});
}

// --- messages: navigation --------------------------------------------------------------------------

Item gotoRowId(const Item& self, Args args) {
    Array& ids = arrayMember(self, g_ids.aRowId);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i].asInt() == args[0].asInt()) {
            send(self, "Goto", {Item::integer(int64_t(i) + 1)});
            break;
        }
    return Item();
}

Item rowId(const Item& self, Args) { return Item::integer(currentRowId(self)); }

// --- messages: editing -----------------------------------------------------------------------------

bool append(const Item& self) {
    bool utf = utfToAnsi(self);
    InsertLists lists = insertLists(g_engine, self, member(self, g_slot.aRecord),
                                    [utf](const Item& v, const std::string& kind) {
                                        return fieldLiteral(v, kind, utf, false);
                                    });
    std::string table = text(self, g_slot.cTable);
    std::string sql = lists.columns.empty()
                          ? "INSERT INTO " + table + " DEFAULT VALUES"
                          : "INSERT INTO " + table + "( " + lists.columns + " ) VALUES( " + lists.values + " )";
    if (!execute(self, sql)) {
        carryError(g_engine, self);
        return false;
    }
    int64_t id = send(source(g_engine, self), "LastInsertRowid").asInt();

    // Where the new row stands in the current order.
    Item ids;
    execute(self, "SELECT " + alias(g_engine, self) + "._RowId_" + fromToOrder(g_engine, self, false), &ids);
    Array& data = arrayMember(self, g_slot.aData);
    Array& rowIds = arrayMember(self, g_ids.aRowId);
    Array& types = arrayMember(self, g_ids.aTypes);
    long at = -1;
    const Array& list = ids.arr();
    for (size_t i = 0; i < list.size(); ++i)
        if (itemOf(list[i], 1).asInt() == id) {
            at = long(i);
            break;
        }
    bool last = list.size() == 0 || itemOf(list[list.size() - 1], 1).asInt() == id;
    if (last || at < 0 || size_t(at) >= data.size()) {
        data.push(Item());
        rowIds.push(Item::integer(id));
        types.push(Item());
        setNumber(self, g_slot.recno, int64_t(data.size()));
    } else {
        data.items.insert(data.items.begin() + at, Item());
        rowIds.items.insert(rowIds.items.begin() + at, Item::integer(id));
        types.items.insert(types.items.begin() + at, Item());
        setNumber(self, g_slot.recno, at + 1);
    }
    settleAppended(g_engine, self);
    return true;
}

bool replace(const Item& self) {
    Item src = source(g_engine, self);
    Item ds = dataset(g_engine, self);
    if (send(ds, "nLockType").asInt() == 3) {
        Item current, types;
        if (editOvertaken(g_engine, self, rereadCurrent(self, current, types), current)) return false;
    }
    bool utf = utfToAnsi(self);
    Item row = onRow(g_engine, self) ? currentRow(g_engine, self) : Item();
    std::string sets = assignments(g_engine, self, row, [utf](const Item& v, const std::string& kind) {
        return fieldLiteral(v, kind, utf, true);
    });
    if (sets.empty()) return true;
    if (!execute(self, "UPDATE " + text(self, g_slot.cTable) + " SET " + sets +
                           " WHERE _RowId_=" + std::to_string(currentRowId(self)))) {
        carryError(g_engine, self);
        return false;
    }
    // No row changed: someone deleted it since it was read, and nothing was saved.
    if (send(src, "nAffectedRows").asInt() == 0) {
        send(src, "NewError", {"Row deleted after the 'Edit' operation, 'Update' canceled", Item(), ds});
        return false;
    }
    if (send(src, "nAffectedRows").asInt() == 1) queryCurrent(self, nullptr);
    return true;
}

Item deleteRecord(const Item& self, Args) {
    int64_t r = number(self, g_slot.recno);
    Array& ids = arrayMember(self, g_ids.aRowId);
    if (r < 1 || int64_t(ids.size()) < r) return Item::logical(false);
    std::string sql = "DELETE FROM " + text(self, g_slot.cTable) + " WHERE _RowId_=" + std::to_string(currentRowId(self));
    if (!execute(self, sql)) {
        carryError(g_engine, self);
        return Item::logical(false);
    }
    if (send(source(g_engine, self), "nAffectedRows").asInt() != 1) return Item::logical(false);
    for (uint32_t s : {g_slot.aData, g_ids.aRowId, g_ids.aTypes}) {
        Array& a = arrayMember(self, s);
        if (size_t(r) <= a.size()) a.items.erase(a.items.begin() + (r - 1));
    }
    setNumber(self, g_slot.recCount, int64_t(arrayMember(self, g_slot.aData).size()));
    if (r > number(self, g_slot.recCount)) setFlag(self, g_slot.eof, true);
    return Item::logical(true);
}

// --- messages: searching, filtering, sorting ----------------------------------------------------

Item locate(const Item& self, Args args) {
    if (!args.logical(1, false)) {
        std::string where;
        for (const std::string& c : {text(self, g_slot.cWhere), text(self, g_slot.cFilter), args[0].toStdString()})
            if (!c.empty()) where += (where.empty() ? "" : " AND ") + c;
        std::string sql = "SELECT " + alias(g_engine, self) + "._RowId_ AS __ID__ FROM " + text(self, g_slot.cFrom) +
                          (where.empty() ? "" : " WHERE " + where);
        if (!text(self, g_slot.cGroupBy).empty()) sql += " GROUP BY " + text(self, g_slot.cGroupBy);
        sql += condition(" HAVING ", text(self, g_slot.cHaving), text(self, g_slot.cFilterHaving));
        if (!text(self, g_slot.cOrder).empty()) sql += " ORDER BY " + text(self, g_slot.cOrder);
        startLocate(g_engine, self, sql);
    }
    int64_t at = number(self, g_slot.nLocate);
    Item list = member(self, g_slot.aLocate);
    if (at >= 0 && list.isArray() && size_t(at) < list.arr().size()) {
        setNumber(self, g_slot.nLocate, at + 1);
        int64_t id = itemOf(list.arr()[size_t(at)], 1).asInt();
        Array& ids = arrayMember(self, g_ids.aRowId);
        for (size_t k = 0; k < ids.size(); ++k)
            if (ids[k].asInt() == id) {
                send(dataset(g_engine, self), "Goto", {Item::integer(int64_t(k) + 1)});
                return Item::logical(true);
            }
        return Item::logical(false);
    }
    if (at < 0) return Item::logical(false);
    return endLocate(g_engine, self);
}

std::string likeBody(std::string_view s) { return adopt(sql_quote(std::string(s).c_str(), "'")); }

// The operator a typed comparison starts with (two characters when the
// second is "="), and the rest.
std::pair<std::string, std::string> comparison(const std::string& f, bool withNotEqual) {
    for (const char* op : {"<=", ">=", "<>"})
        if (startsWith(f, op) && (withNotEqual || std::string_view(op) != "<>")) return {op, f.substr(2)};
    if (startsWith(f, "<") || startsWith(f, ">")) return {f.substr(0, 1), f.substr(1)};
    return {"=", f};
}

// The condition a browse column's filter text makes: text by LIKE, numbers
// and dates by comparison, logicals as 1 or 0.
std::string columnCondition(const std::string& kind, const std::string& full, const std::string& f, std::string c) {
    if ((kind == "C" || kind == "M") && c.empty()) {
        bool lead = startsWith(f, "%"), trail = !f.empty() && f.back() == '%';
        std::string body = f.substr(lead ? 1 : 0);
        if (trail && !body.empty()) body.pop_back();
        c = likeCondition(full, likeBody(body), lead, trail);
    } else if (kind == "N" && c.empty()) {
        auto [op, rest] = comparison(f, true);
        c = full + " " + op + " " + num::ntos(num::val(rest));
    } else if (kind == "D") {
        auto [op, rest] = comparison(f, false);
        Item d = callFunction("CTOD", {Item::string(rest)});
        c = full + " " + op + " '" + callFunction("DTOSQL", {d}).toStdString() + "'";
    } else if (kind == "L" && c.empty()) {
        char first = f.empty() ? ' ' : asciiUpper(f.substr(0, 1))[0];
        c = full + " = " + (std::string_view("YSTO1").find(first) != std::string_view::npos ? "1" : "0");
    }
    return c;
}

Item seekCondition(const std::string& kind, const std::string& full, const std::string& value) {
    if (kind == "C" || kind == "M") return Item::string(full + " LIKE '" + likeBody(value) + "%'");
    if (kind == "N") return Item::string("CAST(" + full + " AS CHAR) LIKE '" + likeBody(value) + "%'");
    if (kind == "D") return Item::string("Dtoc( " + full + " ) LIKE '" + likeBody(value) + "%'");
    if (kind == "L")
        return Item::string(full + (!value.empty() && std::string_view("1TYSO").find(value[0]) != std::string_view::npos
                                        ? " <> 0"
                                        : " = 0"));
    return Item();
}

// SQLite finds " AS " in a FROM text as it finds a clause.
Item aliasOf(const std::string& from) {
    int64_t a = clauseAt(" AS ", from, false);
    return a > 0 ? Item::string(firstName(std::string_view(from).substr(size_t(a - 1) + 4))) : Item();
}

// The next row of the open statement into aData (one row, or none at the end).
void fetchOne(const Item& self) {
    Item rows = Array::make();
    member(self, g_slot.aData) = rows;
    Item h = handleOf(g_engine, self);
    Item src = source(g_engine, self);
    if (h.asInt() == 0 || !src.isObject()) return;
    send(src, "GetRows", {h, rows, Item(), Item(), Item(), Item(), Item(), Item(), send(src, "lUtfToAnsi")});
}

Class* buildZSQLiteRecords() {
    ClassBuilder b("ZSQLiteRecords", {"TRecords"});
    declarePositionAndClauses(b);
    b.property("cFilter", "", kScopeExported);
    b.property("cFilterHaving", "", kScopeExported);
    for (const char* p : {"aData", "aRowId", "aTypes"}) b.property(p, Item(), kScopeExported);
    b.data("aLocate", Item(), kScopeProtected);
    b.data("nLocate", -1, kScopeProtected);
    b.data("lOnAppend", false, kScopeProtected);

    b.method("Close", &close);
    b.method("Delete", &deleteRecord);
    b.method("GotoRowID", &gotoRowId);
    b.method("RowID", &rowId);
    b.method("Locate", &locate);
    b.method("DbStruct", &dbStructMethod);
    b.method("UtfToAnsi", &utfToAnsiMethod);
    addSharedMethods<g_engine>(b);
    RowNavigation<g_cursor>::addTo(b);

    g_engine.slot = slotsOf(b);
    g_ids = RowIdSlots{uint32_t(b.slot("FaRowId")), uint32_t(b.slot("FaTypes"))};
    g_cursor = RowCursor{g_slot.recno, g_slot.recCount, g_slot.bof, g_slot.eof};
    g_engine.close = &close;
    g_engine.queryAll = &queryAll;
    g_engine.queryCurrent = &queryCurrent;
    g_engine.append = &append;
    g_engine.replace = &replace;
    g_engine.fieldInfoRow = &fieldInfoRow;
    g_engine.columnItems = 11;
    g_engine.tableOf = &firstName;
    g_engine.aliasOf = &aliasOf;
    g_engine.columnCondition = &columnCondition;
    g_engine.seekCondition = &seekCondition;
    g_engine.recordsClass = "TSQLITERECORDS";
    g_engine.resultName = "SQLite result";
    g_engine.logName = "Tesmar-TSQlite";
    g_engine.fetchNext = &fetchOne;
    g_engine.finalizeMessage = "Finalize";
    return b.create();
}

// --- the report engine ------------------------------------------------------------------------

Item reportQueryAll(const Item& self, Args args) {
    processMessages(g_engine, self);
    Item ds = dataset(g_engine, self);
    if (!ds.isObject() || !(send(ds, "lOpen").asBool() || args.logical(0, false))) return Item::logical(true);
    finalizeHandle(g_engine, self);
    Item src = source(g_engine, self);
    std::string s = statementOf(g_engine, self);
    member(self, g_slot.aData) = Array::make();
    Item rows;
    execute(self, "SELECT Count() FROM (" + s + ")", &rows);
    int64_t count = rows.arr().size() > 0 ? itemOf(rows.arr()[0], 1).asInt() : 0;
    setNumber(self, g_slot.recCount, count);
    int64_t err = send(src, "nLastError").asInt();
    if (err == 0 || err >= 100) {
        Item handle = send(src, "Prepare", {s});
        handleOf(g_engine, self) = handle;
        if (!structBuilt(g_engine, self) && handle.asInt() != 0) dbStruct(self, handle, 1, 0);
        fetchOne(self);
    }
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, count == 0);
    setNumber(self, g_slot.recno, 1);
    return Item::logical(true);
}

Class* buildZSQLiteRecordsReport() {
    return buildReport<g_engine>("ZSQLiteRecordsReport", "TSQLiteRecords", &reportQueryAll);
}

}  // namespace

TS_CLASS_FUNCTION(ZSQLITERECORDS, buildZSQLiteRecords);
TS_CLASS_FUNCTION(ZSQLITERECORDSREPORT, buildZSQLiteRecordsReport);

namespace sqlite {

std::string literal(const Item& value, bool utf) { return valToStr(value, utf); }

}  // namespace sqlite

}  // namespace ts
