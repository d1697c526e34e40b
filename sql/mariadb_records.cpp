// ZMariaDBRecords: the record engine of a dataset over a MariaDB data source.
// The whole result is held in memory, one row array per row. A row is known
// by the values of its primary-key columns, found from the server's column
// flags and SHOW COLUMNS; a dataset whose key columns are not all selected is
// read-only. The dataset's SELECT is taken apart into its clauses once, at
// Open; filters, sort orders and searches are new SELECTs put together from
// them, which the server evaluates. Binary values travel as statement
// parameters, and no INSERT or UPDATE text with a statement separator outside
// its quotes is run.
//
// ZMariaDBRecordsReport reads forward only: a count, one streamed result and
// the current row.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi_shell.h"
#include "core/row_cursor.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "sql/mariadb_native.h"
#include "sql/mariadb_records.h"
#include "sql/sql_records.h"

namespace ts {

namespace {

// Rows asked for per SqlGetRows: the application may process its events between batches.
constexpr int64_t kBatch = 1024;
// Column flags as the server sends them.
constexpr int64_t kNotNullFlag = 1;
// The bit tested against a column's flags in chooseKey, fieldInfoRow and autoIncrementKey; a set
// bit makes that column the row's key when it is selected.
constexpr int64_t kAutoIncrementFlag = 512;

using namespace sqlrecords;

// What the code both SQL engines share knows of this one, filled in when the
// class is built.
Engine g_engine;
// A reference, so it reads the slots that buildZMariaDBRecords stores into g_engine.slot after
// this binding is made; every slot number used below is valid only once the class is built.
const Slots& g_slot = g_engine.slot;
// Filled from the record-number and end-flag slots when the class is built, and read by
// RowNavigation<g_cursor>, so it must be set after g_engine.slot.
RowCursor g_cursor;
// The members only this engine has: what it knows of the row's key and of
// the columns' defaults.
struct KeySlots {
    // Slot numbers looked up by name in the built class: the key column names, the (lowered name,
    // default) pairs and the 1-based positions of the key columns among the selected columns.
    uint32_t aPrimaryKey, aDefValues, aPKFields;
};
KeySlots g_key;

// The text of s up to its first blank, or else its first comma.
std::string firstName(std::string_view s) {
    // The first blank wins over any comma: "orders o" gives "orders", "orders,items" gives
    // "orders", "a,b c" gives "a,b", and text with neither character comes back whole.
    size_t blank = s.find(' ');
    return std::string(s.substr(0, blank != std::string_view::npos ? blank : s.find(',')));
}

// --- SQL literals --------------------------------------------------------------------------

std::string valToStr(const Item& v) {
    // Turns a value into SQL text by its type letter: strings go through STRMYSQL inside single
    // quotes, a date or datetime with a zero day number (and, for datetimes, zero milliseconds)
    // becomes the all-zero literal, logicals become 1 or 0, and any other kind, nil included,
    // becomes NULL.
    switch (v.typeLetter()) {
        case 'C':
        case 'M':
            return "'" + callFunction("STRMYSQL", {v}).toStdString() + "'";
        case 'N':
            return toString(v);
        case 'D':
            return v.julian() == 0 ? "'0000-00-00'" : "'" + callFunction("DTOSQL", {v}).toStdString() + "'";
        case 'T':
            return v.julian() == 0 && v.millis() == 0 ? "'0000-00-00 00:00:00'"
                                                      : "'" + callFunction("DTTOSQL", {v}).toStdString() + "'";
        case 'L':
            return v.asBool() ? "1" : "0";
        default:
            return "NULL";
    }
}

// --- talking to the data source ----------------------------------------------------------

bool execute(const Item& self, const std::string& sql, Item* rows = nullptr) {
    // With rows given, an array travels as the third argument for the data source to fill, and it
    // is handed back even when Execute fails; without a source object nothing runs and the answer
    // is false.
    Item src = source(g_engine, self);
    if (!src.isObject()) return false;
    Item r = Array::make();
    bool ok = rows ? send(src, "Execute", {sql, Item(), r}).asBool() : send(src, "Execute", {sql}).asBool();
    if (rows) *rows = r;
    return ok;
}

// Execute, or Execute2 when binary values wait as parameters.
bool executeWith(const Item& self, const std::string& sql, const Item& params) {
    // The parameter list stays empty unless valueText met a binary value, so text-only statements
    // take the plain Execute path.
    if (params.arr().size() == 0) return execute(self, sql);
    Item src = source(g_engine, self);
    return src.isObject() && send(src, "Execute2", {sql, Item(), params}).asBool();
}

// --- statements ----------------------------------------------------------------------------

std::string composedSelect(const Item& self) {
    // The SELECT rebuilt from the clauses kept at Open, with the current filter and sort, over the
    // dataset's field list or *.
    return sqlrecords::composedSelect(g_engine, self, fieldsOrStar(g_engine, self));
}

// --- column descriptions and the key ------------------------------------------------------

Item dbStruct(const Item& self, const Item& handle) {
    // A handle that is no result gives an empty array, so fCount becomes 0.
    Item structs = mariadbColumnDescriptions(handle.asInt());
    member(self, g_slot.aStruct) = structs;
    setNumber(self, g_slot.fCount, int64_t(structs.arr().size()));
    return structs;
}

// The key names and defaults SHOW COLUMNS tells; an error leaves none.
void readColumnFacts(const Item& self) {
    // Both lists are emptied before the query, so a failing SHOW COLUMNS, or an error inside the
    // guarded block, leaves no key names and no defaults. In each SHOW COLUMNS row, item 1 is the
    // column name, item 4 the key kind and item 5 the default. Key names keep their case because
    // chooseKey compares them exactly; default names are lowered for defaultOf.
    member(self, g_key.aPrimaryKey) = Array::make();
    member(self, g_key.aDefValues) = Array::make();
    guarded(
        [&] {
            Item rows;
            if (!execute(self, "SHOW COLUMNS FROM " + text(self, g_slot.cTable), &rows)) return Item();
            Item keys = Array::make();
            for (const Item& row : itemsOf(rows)) {
                std::string field = itemOf(row, 1).toStdString();
                if (startsWith(itemOf(row, 4).toStdString(), "PRI")) keys.arr().push(Item::string(field));
                Item def = itemOf(row, 5);
                if (!isEmpty(def))
                    arrayMember(self, g_key.aDefValues).push(Array::of({Item::string(asciiLower(field)), def}));
            }
            member(self, g_key.aPrimaryKey) = keys;
            return Item();
        },
        [](Item) { return Item(); });
}

// The columns that identify a row: the auto-increment column, else every
// key column SHOW COLUMNS names, each selected under its exact name.
void chooseKey(const Item& self) {
    // The loop does not stop at its first hit, so when several columns carry the auto-increment
    // bit the last one becomes the only key column and replaces the names SHOW COLUMNS gave.
    std::vector<Item> structs = itemsOf(member(self, g_slot.aStruct));
    Item positions = Array::make();
    for (size_t i = 0; i < structs.size(); ++i)
        if (itemOf(structs[i], 7).asInt() & kAutoIncrementFlag) {
            member(self, g_key.aPrimaryKey) = Array::of({itemOf(structs[i], 1)});
            positions = Array::of({Item::integer(int64_t(i) + 1)});
        }
    // The fallback is all-or-nothing: keys {a, b} over selected columns id, a, x, b give positions
    // {2, 4}, but if b is not selected the key is cleared and positions stay empty, which makes
    // the dataset read-only below.
    if (positions.arr().size() == 0) {
        for (const Item& name : itemsOf(member(self, g_key.aPrimaryKey))) {
            size_t at = structs.size();
            for (size_t i = 0; i < structs.size(); ++i)
                if (itemOf(structs[i], 1).str() == name.str()) at = i;
            if (at == structs.size()) {
                member(self, g_key.aPrimaryKey) = Item();
                positions = Array::make();
                break;
            }
            positions.arr().push(Item::integer(int64_t(at) + 1));
        }
    }
    member(self, g_key.aPKFields) = positions;
    // A grouped statement stays read-only whatever its key.
    bool grouped = !text(self, g_slot.cGroupBy).empty();
    // Read-only when grouped or when no key position was found.
    send(dataset(g_engine, self), "_lReadOnly", {grouped || positions.arr().size() == 0});
}

// --- loading -------------------------------------------------------------------------------

// Room for one more batch, doubling: SqlGetRows sizes the array to exactly
// what it needs, which would move every row at every batch.
void makeRoom(Array& a) {
    // Growth trace with a batch of 1024: capacity 0 reserves 1024; at 1024 rows it reserves
    // max(2048, 2048); at 2048 rows it reserves max(3072, 4096) = 4096. Capacity therefore doubles
    // instead of rising by one batch at a time.
    size_t need = a.size() + size_t(kBatch);
    if (a.items.capacity() < need) a.items.reserve(std::max(need, a.items.capacity() * 2));
}

// Loads the whole result into aData in batches. force reloads a dataset that is not open. Text
// that is neither a SELECT nor a table, or that has no FROM clause, runs exactly as given and
// makes the dataset read-only.
bool queryAll(const Item& self, bool force) {
    Item ds = dataset(g_engine, self);
    Item src = source(g_engine, self);
    std::string statement = statementOf(g_engine, self);
    bool composed = !text(self, g_slot.cFrom).empty() && (startsWithSelect(statement) || isTable(g_engine, self));
    processMessages(g_engine, self);
    if (!ds.isObject() || (!send(ds, "lOpen").asBool() && !force)) return false;
    // Read before aData is replaced, so placeAfterLoad can put the cursor back near the same row
    // number.
    int64_t recno = number(self, g_slot.recno);

    std::string sql = statement;
    if (composed)
        sql = composedSelect(self);
    else
        send(ds, "_lReadOnly", {true});
    Item data = Array::make();
    member(self, g_slot.aData) = data;
    // The column descriptions and the key are chosen only on the first load; later loads, such as
    // refilters and resorts, keep them.
    bool firstLoad = !structBuilt(g_engine, self);
    // SHOW COLUMNS must run before SqlPrepare: once the result is open it keeps the connection
    // busy until it is read to its end or released.
    if (firstLoad && composed && !text(self, g_slot.cTable).empty()) readColumnFacts(self);

    Item handle = send(src, "SqlPrepare", {sql});
    int64_t rc = -1;
    if (handle.asInt() != 0) {
        if (firstLoad) {
            dbStruct(self, handle);
            if (composed) chooseKey(self);
        }
        // A return of 0 means a full batch was read and more may follow. Any other value ends the
        // loop, and -1 marks the normal end of the rows.
        for (;;) {
            makeRoom(data.arr());
            rc = send(src, "SqlGetRows", {handle, data, kBatch}).asInt();
            if (rc != 0) break;
            processMessages(g_engine, self);
        }
        // Released whatever rc was, so the connection is free for the next statement.
        send(src, "SqlFinalize", {handle});
    } else {
        carryError(g_engine, self);
    }
    // Runs even after a failed prepare or an early stop, with however many rows were read.
    placeAfterLoad(g_engine, self, int64_t(data.arr().size()), recno);
    if (handle.asInt() != 0 && rc != -1) {
        reportUnfinished(g_engine, self, rc);
        carryError(g_engine, self);
        return false;
    }
    return handle.asInt() != 0;
}

// The condition that picks the current row by its key: the key as it was
// when editing began (so a changed key still finds its row), else as loaded.
std::string currentWhere(const Item& self, bool withTable) {
    // withTable chooses the qualifier: the dataset's table for UPDATE and DELETE, or the column's
    // alias (item 8) for a SELECT over the FROM clause. Key positions out of range are skipped,
    // and no positions give an empty string. Example: key position 1 is column id with alias o and
    // value 7, giving "o.id=7".
    Item ds = dataset(g_engine, self);
    bool editing = ds.isObject() && send(ds, "lOnEdit").asBool();
    Item row = editing ? member(self, g_slot.aRecord) : (onRow(g_engine, self) ? currentRow(g_engine, self) : Item());
    std::vector<Item> structs = itemsOf(member(self, g_slot.aStruct));
    std::string table = text(self, g_slot.cTable);
    std::string where;
    for (const Item& p : itemsOf(member(self, g_key.aPKFields))) {
        int64_t pos = p.asInt();
        if (pos < 1 || size_t(pos) > structs.size()) continue;
        const Item& col = structs[size_t(pos - 1)];
        std::string qualifier = withTable ? table : itemOf(col, 8).toStdString();
        if (!where.empty()) where += " AND ";
        where += (qualifier.empty() ? "" : qualifier + ".") + itemOf(col, 1).toStdString() + "=" +
                 valToStr(itemOf(row, pos));
    }
    return where;
}

// Failed when the record number is past the count or the loaded rows, when there is no FROM
// clause, or when the query fails. Gone when no row matches. Found puts the first matching row in
// row.
Reread rereadCurrent(const Item& self, Item& row) {
    int64_t r = number(self, g_slot.recno);
    if (r > number(self, g_slot.recCount) || text(self, g_slot.cFrom).empty() ||
        r > int64_t(arrayMember(self, g_slot.aData).size()))
        return Reread::Failed;
    Item rows;
    std::string sql =
        "SELECT " + fieldsOrStar(g_engine, self) + " FROM " + text(self, g_slot.cFrom) + " WHERE " +
        currentWhere(self, false);
    if (!execute(self, sql, &rows)) return Reread::Failed;
    if (rows.arr().size() == 0) return Reread::Gone;
    row = rows.arr()[0];
    return Reread::Found;
}

// Without a destination, the reread row replaces the current row of aData in place.
bool queryCurrent(const Item& self, Item* row) {
    Item found;
    if (rereadCurrent(self, found) != Reread::Found) return false;
    if (row)
        *row = found;
    else
        currentRow(g_engine, self) = found;
    return true;
}

// --- messages: life ----------------------------------------------------------------------------

Item close(const Item& self, Args) {
    // Empties the key positions as well as the rows.
    closeRows(g_engine, self);
    member(self, g_key.aPKFields) = Array::make();
    return Item::logical(true);
}

Item dbStructMethod(const Item& self, Args args) { return dbStruct(self, args[0]); }
// The argument defaults to false, which gives the alias-qualified form.
Item currentWhereMethod(const Item& self, Args args) {
    return Item::string(currentWhere(self, args.logical(0, false)));
}

// --- messages: fields ----------------------------------------------------------------------------

bool inList(const Item& list, const std::string& lowerName) {
    // Case-blind on the list side only, so the caller must pass lowerName already lowered.
    for (const Item& k : itemsOf(list))
        if (asciiLower(k.str()) == lowerName) return true;
    return false;
}

// s is a 0-based description row. The server default is used only when the column's alias (s[7])
// names the dataset's table, and it is converted by kind: strings as given, numbers through
// num::val, logicals as anything but "0". Other kinds, and columns with no server default, use
// TS_GETDEFVALUE of the kind letter, except a binary column, which defaults to nil.
Item defaultOf(const Item& self, const Array& s) {
    std::string kind = s[1].toStdString();
    std::string table = text(self, g_slot.cTable);
    if (!table.empty() && sameName(s[7].str(), table)) {
        std::string name = asciiLower(s[0].str());
        for (const Item& pair : itemsOf(member(self, g_key.aDefValues))) {
            if (itemOf(pair, 1).str() != name) continue;
            Item def = itemOf(pair, 2);
            if (kind == "C" || kind == "M") return def;
            if (kind == "N") return num::val(def.str());
            if (kind == "L") return Item::logical(def.str() != "0");
            return callFunction("TS_GETDEFVALUE", {s[1]});
        }
    }
    return kind == "B" ? Item() : callFunction("TS_GETDEFVALUE", {s[1]});
}

// The 13 items of a column from the 9 of its description.
Item fieldInfoRow(const Item& self, const Array& s) {
    // Builds the 13 items in this order: name, SQL type, kind, length twice, decimals twice,
    // nullable (the not-null bit clear), editable (table name equals the dataset's table), default
    // (nil for auto-increment), auto-increment, key membership and alias.
    int64_t flags = s[6].asInt();
    bool autoInc = flags & kAutoIncrementFlag;
    std::string table = text(self, g_slot.cTable);
    bool editable = !table.empty() && sameName(s[8].str(), table);
    return Array::of({s[0], s[5], s[1], s[2], s[2], s[3], s[3], Item::logical(!(flags & kNotNullFlag)), editable,
                      autoInc ? Item() : defaultOf(self, s), autoInc,
                      inList(member(self, g_key.aPrimaryKey), asciiLower(s[0].str())), s[7]});
}

// --- messages: editing -----------------------------------------------------------------------------

// The SQL of a value to write: NULL, a placeholder whose value joins the
// parameters (binary values), or a literal.
std::string valueText(const Item& value, const std::string& kind, const Item& params) {
    // Every binary placeholder pushes its value onto the shared params array as it is written. The
    // order of the "?" marks in the text therefore matches the order of the parameters.
    if (value.isNil()) return "NULL";
    if (kind == "B") {
        params.arr().push(value);
        return "?";
    }
    return valToStr(value);
}

// The caller gives up, running nothing, when CHECKSQLINJECTION answers true.
bool refused(const std::string& text) { return callFunction("CHECKSQLINJECTION", {Item::string(text)}).asBool(); }

// The single key column, when it is auto-increment: its position, else 0.
int64_t autoIncrementKey(const Item& self) {
    // A compound key never counts, even when one of its columns is auto-increment.
    std::vector<Item> keys = itemsOf(member(self, g_key.aPKFields));
    if (keys.size() != 1) return 0;
    int64_t pos = keys[0].asInt();
    Item col = itemOf(member(self, g_slot.aStruct), pos);
    return (itemOf(col, 7).asInt() & kAutoIncrementFlag) ? pos : 0;
}

// Places the new row with key id where the current order puts it.
void placeInOrder(const Item& self, int64_t keyPos, const Item& id) {
    // Reads only the key column over the current FROM and ORDER to see where id falls, then puts a
    // row there that holds only the key. Example: keys [3, 5, 9] and id 5 give at = 1, so the row
    // is inserted second and recno becomes 2. With id 9, at is the last index, so the row is
    // appended and recno becomes the new row count.
    Item col = itemOf(member(self, g_slot.aStruct), keyPos);
    std::string qualifier = itemOf(col, 8).toStdString();
    std::string sql = "SELECT " + (qualifier.empty() ? "" : qualifier + ".") + itemOf(col, 1).toStdString() +
                      fromToOrder(g_engine, self, false);
    Item rows;
    execute(self, sql, &rows);
    std::vector<Item> list = itemsOf(rows);
    size_t at = list.size();
    for (size_t i = 0; i < list.size(); ++i)
        if (itemOf(list[i], 1).asInt() == id.asInt()) {
            at = i;
            break;
        }
    Array& data = arrayMember(self, g_slot.aData);
    Item row = Array::make(size_t(number(self, g_slot.fCount)));
    row.arr()[size_t(keyPos - 1)] = id;
    if (list.empty() || at == list.size() || at == list.size() - 1 || at >= data.size()) {
        data.push(row);
        setNumber(self, g_slot.recno, int64_t(data.size()));
    } else {
        data.items.insert(data.items.begin() + long(at), row);
        setNumber(self, g_slot.recno, int64_t(at) + 1);
    }
    Item browse = send(dataset(g_engine, self), "oDBBrowse");
    if (!browse.isNil()) send(browse, "Refresh", {true});
}

// The key that LastInsertId returns is written into both the edit buffer and the new local row.
// With a sort order and nMaxRecords 0, the row goes to its sorted place; otherwise the current
// field values are appended at the end.
bool append(const Item& self) {
    Item buffer = member(self, g_slot.aRecord);
    Item params = Array::make();
    InsertLists lists = insertLists(g_engine, self, buffer, [&params](const Item& v, const std::string& kind) {
        return valueText(v, kind, params);
    });
    std::string sql =
        "INSERT INTO " + text(self, g_slot.cTable) + "( " + lists.columns + " ) VALUES( " + lists.values + " )";
    if (refused(sql)) return false;
    if (!executeWith(self, sql, params)) {
        carryError(g_engine, self);
        return false;
    }
    Item ds = dataset(g_engine, self);
    int64_t keyPos = autoIncrementKey(self);
    Item id = keyPos ? send(source(g_engine, self), "LastInsertId") : Item();
    if (keyPos && buffer.isArray() && size_t(keyPos) <= buffer.arr().size()) buffer.arr()[size_t(keyPos - 1)] = id;
    if (keyPos && !text(self, g_slot.cOrder).empty() && send(ds, "nMaxRecords").asInt() == 0) {
        placeInOrder(self, keyPos, id);
    } else {
        Item row = Array::make();
        for (const Item& f : itemsOf(send(ds, "aFields"))) row.arr().push(f.isObject() ? send(f, "Value") : Item());
        if (keyPos && size_t(keyPos) <= row.arr().size()) row.arr()[size_t(keyPos - 1)] = id;
        Array& data = arrayMember(self, g_slot.aData);
        data.push(row);
        setNumber(self, g_slot.recno, int64_t(data.size()));
    }
    settleAppended(g_engine, self);
    return true;
}

// With lock type 3, the row is reread first, and the update is dropped if editOvertaken finds the
// row changed or gone. Empty assignments mean nothing changed, so no SQL runs. Only the assignment
// text goes to the injection check.
bool replace(const Item& self) {
    Item src = source(g_engine, self);
    Item ds = dataset(g_engine, self);
    if (send(ds, "nLockType").asInt() == 3) {
        Item current;
        if (editOvertaken(g_engine, self, rereadCurrent(self, current), current)) return false;
    }
    Item row = onRow(g_engine, self) ? currentRow(g_engine, self) : Item();
    Item params = Array::make();
    std::string sets = assignments(g_engine, self, row, [&params](const Item& v, const std::string& kind) {
        return valueText(v, kind, params);
    });
    if (sets.empty()) return true;
    if (refused(sets)) return false;
    std::string sql = "UPDATE " + text(self, g_slot.cTable) + " SET " + sets + " WHERE " + currentWhere(self, true);
    if (!executeWith(self, sql, params)) {
        carryError(g_engine, self);
        return false;
    }
    // Exactly one affected row makes the loaded row take the values the server now holds.
    if (send(src, "nAffectedRows").asInt() == 1) queryCurrent(self, nullptr);
    return true;
}

// The local row is removed only when exactly one server row was deleted, so no match returns false
// with aData untouched. Example: 5 rows with r 5 leave a count of 4, and since 5 > 4 the end flag
// is set.
Item deleteRecord(const Item& self, Args) {
    int64_t r = number(self, g_slot.recno);
    if (!onRow(g_engine, self)) return Item::logical(false);
    std::string sql = "DELETE FROM " + text(self, g_slot.cTable) + " WHERE " + currentWhere(self, true);
    if (!execute(self, sql)) {
        carryError(g_engine, self);
        return Item::logical(false);
    }
    if (send(source(g_engine, self), "nAffectedRows").asInt() != 1) return Item::logical(false);
    Array& data = arrayMember(self, g_slot.aData);
    data.items.erase(data.items.begin() + (r - 1));
    setNumber(self, g_slot.recCount, int64_t(data.size()));
    if (r > number(self, g_slot.recCount)) setFlag(self, g_slot.eof, true);
    return Item::logical(true);
}

// --- messages: searching, filtering, sorting ----------------------------------------------------

Item locate(const Item& self, Args args) {
    // args[0] is the condition and args[1] asks to continue. A new search runs SELECT
    // IF(condition, 1, 0) over the same FROM and ORDER, which gives one flag per row in browse
    // order. The scan starts at nLocate, the previous hit's 1-based number, so continuing begins
    // after it. Example: flags [0, 1, 0, 1] go to row 2, then to row 4.
    if (text(self, g_slot.cFrom).empty()) return Item::logical(false);
    if (!args.logical(1, false)) {
        std::string sql = "SELECT IF( " + args[0].toStdString() + ", 1, 0 )" + fromToOrder(g_engine, self, true);
        startLocate(g_engine, self, sql);
    }
    int64_t at = number(self, g_slot.nLocate);
    // A negative position means no search is under way.
    if (at < 0) return Item::logical(false);
    std::vector<Item> flags = itemsOf(member(self, g_slot.aLocate));
    for (size_t k = size_t(at); k < flags.size(); ++k)
        if (itemOf(flags[k], 1).asInt() == 1) {
            setNumber(self, g_slot.nLocate, int64_t(k) + 1);
            send(dataset(g_engine, self), "Goto", {Item::integer(int64_t(k) + 1)});
            return Item::logical(true);
        }
    return endLocate(g_engine, self);
}

// STRMYSQL's output without quotes; each caller adds its own.
std::string quoted(std::string_view s) { return callFunction("STRMYSQL", {Item::string(s)}).toStdString(); }

// The operator a typed comparison starts with, and the rest.
std::pair<std::string, std::string> comparison(const std::string& f) {
    // The two-character operators are tried first, so "<=10" gives {"<=", "10"} and not "<" with
    // "=10"; text with no operator, such as "10", gives {"=", "10"}.
    for (const char* op : {"<=", ">=", "<>"})
        if (startsWith(f, op)) return {op, f.substr(2)};
    if (startsWith(f, "<") || startsWith(f, ">") || startsWith(f, "=")) return {f.substr(0, 1), f.substr(1)};
    return {"=", f};
}

bool meansTrue(std::string_view f) {
    // Only the first character counts, compared uppercased against the letters in the set.
    return !f.empty() && std::string_view("1TYSO").find(asciiUpper(f.substr(0, 1))[0]) != std::string_view::npos;
}

// The condition a browse column's filter text makes: text by LIKE, numbers
// and dates by comparison, logicals against 0.
std::string columnCondition(const std::string& kind, const std::string& full, const std::string& f, std::string c) {
    // c is a condition handed in; text, number and logical columns keep it when it is non-empty,
    // while a date column's condition is always built here.
    if ((kind == "C" || kind == "M") && c.empty()) {
        // A lone "%" counts as leading only: it has size 1, which is not above 1, so trail is
        // false and the body is empty. "%abc%" gives lead, trail and body "abc".
        bool lead = startsWith(f, "%"), trail = f.size() > (lead ? 1u : 0u) && f.back() == '%';
        std::string body = f.substr(lead ? 1 : 0);
        if (trail) body.pop_back();
        c = likeCondition(full, quoted(body), lead, trail);
    } else if (kind == "N" && c.empty()) {
        auto [op, rest] = comparison(f);
        // Example: ">=12" on column price gives "price >= " followed by 12 as num::ntos writes it.
        c = full + " " + op + " " + num::ntos(num::val(rest));
    } else if (kind == "D") {
        auto [op, rest] = comparison(f);
        Item d = callFunction("CTOD", {Item::string(rest)});
        c = full + " " + op + " '" + callFunction("DTOSQL", {d}).toStdString() + "'";
    } else if (kind == "L" && c.empty()) {
        c = full + (meansTrue(f) ? " <> 0" : " = 0");
    }
    return c;
}

// A seek is a prefix match on the column's text form, with dates formatted by MYSQLDATEFORMAT.
// Kinds other than text, number, date and logical give nil.
Item seekCondition(const std::string& kind, const std::string& full, const std::string& value) {
    if (kind == "C" || kind == "M") return Item::string(full + " LIKE '" + quoted(value) + "%'");
    if (kind == "N") return Item::string("CAST( " + full + " AS CHAR) LIKE '" + quoted(value) + "%'");
    if (kind == "D")
        return Item::string("Date_Format( " + full + "," + callFunction("MYSQLDATEFORMAT", {}).toStdString() +
                            "  ) LIKE '" + quoted(value) + "%'");
    if (kind == "L") return Item::string(full + (meansTrue(value) ? " <> 0" : " = 0"));
    return Item();
}

Item aliasOf(const std::string& from) {
    // Searched on an uppercased copy, which keeps ASCII offsets, so "orders as o" gives "o"; a
    // FROM clause without " AS ", such as "orders o", gives nil.
    size_t a = asciiUpper(from).find(" AS ");
    return a != std::string::npos ? Item::string(firstName(std::string_view(from).substr(a + 4))) : Item();
}

// The next row of the open result into aData (one row, or none at the end);
// for the report engine.
void fetchOne(const Item& self) {
    Item rows = Array::make();
    // aData is emptied before the checks, so with no open result it holds no row.
    member(self, g_slot.aData) = rows;
    Item h = handleOf(g_engine, self);
    Item src = source(g_engine, self);
    if (h.asInt() == 0 || !src.isObject()) return;
    // Only a positive return is reported as an unfinished read; 0 and -1 leave aData as read.
    int64_t rc = send(src, "SqlGetRows", {h, rows}).asInt();
    if (rc > 0) reportUnfinished(g_engine, self, rc);
}

Class* buildZMariaDBRecords() {
    // Built on TRecords. All properties and data are declared before the slot lookups below, which
    // need them to exist.
    ClassBuilder b("ZMariaDBRecords", {"TRecords"});
    declarePositionAndClauses(b);
    b.property("aPrimaryKey", Item(), kScopeExported);
    b.property("aDefValues", Array::make(), kScopeExported);
    b.property("cFilter", "", kScopeExported);
    b.property("cFilterHaving", "", kScopeExported);
    b.property("aData", Item(), kScopeExported);
    b.property("cCurrentRecord", Item(), kScopeExported);
    b.data("aLocate", Item(), kScopeProtected);
    b.data("nLocate", -1, kScopeProtected);
    b.data("lOnAppend", false);
    b.data("aPKFields", Array::make());

    b.method("Close", &close);
    b.method("Delete", &deleteRecord);
    b.method("Locate", &locate);
    b.method("CurrentWhere", &currentWhereMethod);
    b.method("DbStruct", &dbStructMethod);
    addSharedMethods<g_engine>(b);
    RowNavigation<g_cursor>::addTo(b);

    // g_key and g_cursor are read from the slots right after, so this assignment must come first.
    g_engine.slot = slotsOf(b);
    g_key = KeySlots{uint32_t(b.slot("FaPrimaryKey")), uint32_t(b.slot("FaDefValues")), uint32_t(b.slot("aPKFields"))};
    g_cursor = RowCursor{g_slot.recno, g_slot.recCount, g_slot.bof, g_slot.eof};
    g_engine.close = &close;
    g_engine.queryAll = &queryAll;
    g_engine.queryCurrent = &queryCurrent;
    g_engine.append = &append;
    g_engine.replace = &replace;
    g_engine.fieldInfoRow = &fieldInfoRow;
    // Matches the nine items per column that mariadbColumnDescriptions returns.
    g_engine.columnItems = 9;
    g_engine.tableOf = &firstName;
    g_engine.aliasOf = &aliasOf;
    g_engine.limitHoldsOffset = true;
    g_engine.derivedTableAsIs = true;
    g_engine.columnCondition = &columnCondition;
    g_engine.seekCondition = &seekCondition;
    g_engine.recordsClass = "TMARIADB_RECORDS";
    g_engine.resultName = "MariaDB error";
    g_engine.logName = "Tesmar-TMariaDB";
    g_engine.comparesEditableOnly = true;
    g_engine.fetchNext = &fetchOne;
    g_engine.finalizeMessage = "SqlFinalize";
    return b.create();
}

// --- the report engine ------------------------------------------------------------------------

Item reportQueryAll(const Item& self, Args args) {
    // Does nothing but answer true when the dataset is absent, or closed and not forced. Any
    // earlier result is released first, so the COUNT(*) can use the connection. The count runs
    // before the new result opens, because an open result keeps the connection busy until it is
    // read or released.
    Item ds = dataset(g_engine, self);
    if (!ds.isObject() || !(send(ds, "lOpen").asBool() || args.logical(0, false))) return Item::logical(true);
    processMessages(g_engine, self);
    finalizeHandle(g_engine, self);
    Item src = source(g_engine, self);
    std::string s = statementOf(g_engine, self);
    member(self, g_slot.aData) = Array::make();
    Item rows;
    execute(self, "SELECT COUNT(*) FROM (" + s + ") AS ts_report_count", &rows);
    // A failed count gives 0, which sets the end flag at once.
    int64_t count = rows.isArray() && rows.arr().size() > 0 ? itemOf(rows.arr()[0], 1).asInt() : 0;
    setNumber(self, g_slot.recCount, count);
    Item handle = send(src, "SqlPrepare", {s});
    // Kept open across reads: fetchOne takes one row from it at a time.
    handleOf(g_engine, self) = handle;
    if (!structBuilt(g_engine, self) && handle.asInt() != 0) dbStruct(self, handle);
    fetchOne(self);
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, count == 0);
    setNumber(self, g_slot.recno, 1);
    return Item::logical(true);
}

Class* buildZMariaDBRecordsReport() {
    return buildReport<g_engine>("ZMariaDBRecordsReport", "Tmariadb_records", &reportQueryAll);
}

}  // namespace

TS_CLASS_FUNCTION(ZMARIADBRECORDS, buildZMariaDBRecords);
TS_CLASS_FUNCTION(ZMARIADBRECORDSREPORT, buildZMariaDBRecordsReport);

namespace mariadb {

// Gives other MariaDB code the same literal forms the record engine writes into its WHERE clauses
// and statements.
std::string literal(const Item& value) { return valToStr(value); }

}  // namespace mariadb

}  // namespace ts
