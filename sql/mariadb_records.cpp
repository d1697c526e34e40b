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
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "sql/mariadb_native.h"
#include "sql/mariadb_records.h"

namespace ts {

namespace {

// Rows asked for per SqlGetRows: the application may process its events between batches.
constexpr int64_t kBatch = 1024;
// Column flags as the server sends them.
constexpr int64_t kNotNullFlag = 1;
constexpr int64_t kAutoIncrementFlag = 512;

struct Slots {
    uint32_t aData, recno, recCount, bof, eof, fCount;
    uint32_t cTable, cTableAlias, cFields, cFrom, cWhere, cGroupBy, cHaving, cOrder, cLimit, cOffset;
    uint32_t aPrimaryKey, aDefValues, cFilter, cFilterHaving, aLocate, nLocate, onAppend, aPKFields;
    uint32_t odataset, aStruct, aRecord, lIsTable;
};
Slots g_slot;
uint32_t g_handleSlot;

Item& member(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
int64_t number(const Item& self, uint32_t slot) { return member(self, slot).asInt(); }
void setNumber(const Item& self, uint32_t slot, int64_t v) { member(self, slot) = Item::integer(v); }
void setFlag(const Item& self, uint32_t slot, bool v) { member(self, slot) = Item::logical(v); }
bool flag(const Item& self, uint32_t slot) { return member(self, slot).asBool(); }
std::string text(const Item& self, uint32_t slot) { return member(self, slot).toStdString(); }

Array& arrayMember(const Item& self, uint32_t slot) {
    Item& v = member(self, slot);
    if (!v.isArray()) v = Array::make();
    return v.arr();
}

Item dataset(const Item& self) { return member(self, g_slot.odataset); }
Item source(const Item& self) {
    Item ds = dataset(self);
    return ds.isObject() ? send(ds, "odata_source") : Item();
}
bool isTable(const Item& self) { return flag(self, g_slot.lIsTable); }

std::string asciiUpper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return r;
}

std::string asciiLower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool sameName(std::string_view a, std::string_view b) { return asciiUpper(a) == asciiUpper(b); }

std::string trimmed(std::string_view s, bool left = true, bool right = true) {
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && s[b] == ' ') ++b;
    if (right)
        while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

int64_t clauseAt(const char* keyword, const std::string& text, bool last) {
    return callFunction(last ? "__TS_SQL_RAT" : "__TS_SQL_AT", {keyword, Item::string(text)}).asInt();
}

// The text of s up to its first blank, or else its first comma.
std::string firstName(std::string_view s) {
    size_t blank = s.find(' ');
    return std::string(s.substr(0, blank != std::string_view::npos ? blank : s.find(',')));
}

std::string withoutCrLf(std::string s) {
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 2);
    return s;
}

bool isEmptyValue(const Item& v) { return callFunction("EMPTY", {v}).asBool(); }

Item itemOf(const Item& row, int64_t n) {
    return row.isArray() && n >= 1 && size_t(n) <= row.arr().size() ? row.arr()[size_t(n - 1)] : Item();
}

void processMessages(const Item& self) {
    Item src = source(self);
    if (src.isObject() && send(src, "lAllowProcessMessages").asBool()) callFunction("PROCESSMESSAGES", {});
}

// --- SQL literals --------------------------------------------------------------------------

std::string valToStr(const Item& v) {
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

// The error a statement of the engine left on the data source, on the
// dataset too, so that the dataset's cLastError tells why its save, delete
// or open failed (the data source has listed the error already).
void carryError(const Item& self) {
    Item src = source(self);
    Item ds = dataset(self);
    if (!src.isObject() || !ds.isObject() || send(src, "nLastError").asInt() == 0) return;
    send(ds, "_cLastError", {send(src, "cLastError")});
    send(ds, "_nLastError", {send(src, "nLastError")});
}

bool execute(const Item& self, const std::string& sql, Item* rows = nullptr) {
    Item src = source(self);
    if (!src.isObject()) return false;
    Item r = Array::make();
    bool ok = rows ? send(src, "Execute", {sql, Item(), r}).asBool() : send(src, "Execute", {sql}).asBool();
    if (rows) *rows = r;
    return ok;
}

// Execute, or Execute2 when binary values wait as parameters.
bool executeWith(const Item& self, const std::string& sql, const Item& params) {
    if (params.arr().size() == 0) return execute(self, sql);
    Item src = source(self);
    return src.isObject() && send(src, "Execute2", {sql, Item(), params}).asBool();
}

// --- taking the statement apart -----------------------------------------------------------

void splitStatement(const Item& self, const std::string& s) {
    std::string u = asciiUpper(s);
    Item ds = dataset(self);
    // Each clause is the text after its keyword's last occurrence outside
    // parentheses, up to the clause found before it.
    auto take = [&](const char* keyword, uint32_t slot) {
        int64_t p = clauseAt(keyword, u, true);
        if (p == 0) return false;
        size_t start = size_t(p - 1) + std::strlen(keyword);
        member(self, slot) = Item::string(trimmed(std::string_view(s).substr(start, u.size() - start), true, false));
        u.resize(size_t(p - 1));
        return true;
    };
    take(" OFFSET ", g_slot.cOffset);
    if (take(" LIMIT ", g_slot.cLimit)) {
        std::string limit = text(self, g_slot.cLimit);
        size_t comma = limit.find(',');
        // LIMIT offset, count
        if (comma != std::string::npos && text(self, g_slot.cOffset).empty()) {
            member(self, g_slot.cOffset) = Item::string(trimmed(limit.substr(0, comma)));
            member(self, g_slot.cLimit) = Item::string(trimmed(limit.substr(comma + 1)));
        }
        send(ds, "_nMaxRecords", {Item::integer(num::val(text(self, g_slot.cLimit)).asInt())});
    }
    take(" ORDER BY ", g_slot.cOrder);
    take(" HAVING ", g_slot.cHaving);
    if (take(" GROUP BY ", g_slot.cGroupBy)) send(ds, "_lReadOnly", {true});
    take(" WHERE ", g_slot.cWhere);

    int64_t p = clauseAt(" FROM ", u, false);
    std::string table;
    Item alias;
    if (p > 0) {
        size_t start = size_t(p - 1) + 6;
        std::string from = trimmed(std::string_view(s).substr(start, u.size() - start));
        // A derived table is run as it stands.
        if (startsWith(from, "(")) return;
        member(self, g_slot.cFrom) = Item::string(from);
        std::string head = u.substr(0, size_t(p - 1));
        if (int64_t q = clauseAt("SELECT ", head, false); q > 0)
            member(self, g_slot.cFields) =
                Item::string(trimmed(std::string_view(s).substr(size_t(q - 1) + 7, head.size() - size_t(q - 1) - 7)));
        if (size_t a = asciiUpper(from).find(" AS "); a != std::string::npos)
            alias = Item::string(firstName(std::string_view(from).substr(a + 4)));
        table = firstName(from);
    } else if (isTable(self)) {
        table = s.substr(0, u.size());
        member(self, g_slot.cFrom) = Item::string(table);
    } else {
        return;
    }
    table = withoutCrLf(table);
    member(self, g_slot.cTable) = Item::string(table);
    if (alias.isString() && alias.strLen() > 0) alias = Item::string(withoutCrLf(alias.toStdString()));
    member(self, g_slot.cTableAlias) = alias.isNil() ? Item::string(table) : alias;
}

bool startsWithSelect(const std::string& sql) { return startsWith(asciiUpper(sql), "SELECT "); }

std::string statementOf(const Item& self) { return send(dataset(self), "BuildSQLSt").toStdString(); }

// " WHERE a AND b", " WHERE a" or "", and the same for HAVING.
std::string condition(const char* keyword, const std::string& a, const std::string& b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty() || b.empty()) return keyword + (a.empty() ? b : a);
    return keyword + a + " AND " + b;
}

// FROM, WHERE (with the filter), GROUP BY, HAVING (with its filter), ORDER BY.
std::string fromToOrder(const Item& self, bool groupBy) {
    std::string sql = " FROM " + text(self, g_slot.cFrom);
    sql += condition(" WHERE ", text(self, g_slot.cWhere), text(self, g_slot.cFilter));
    if (groupBy && !text(self, g_slot.cGroupBy).empty()) sql += " GROUP BY " + text(self, g_slot.cGroupBy);
    sql += condition(" HAVING ", text(self, g_slot.cHaving), text(self, g_slot.cFilterHaving));
    if (!text(self, g_slot.cOrder).empty()) sql += " ORDER BY " + text(self, g_slot.cOrder);
    return sql;
}

std::string fieldsOrStar(const Item& self) {
    std::string f = text(self, g_slot.cFields);
    return f.empty() ? "*" : f;
}

std::string composedSelect(const Item& self) {
    std::string sql = "SELECT " + fieldsOrStar(self) + fromToOrder(self, true);
    int64_t max = send(dataset(self), "nMaxRecords").asInt();
    if (max > 0)
        sql += " LIMIT " + std::to_string(max);
    else if (!text(self, g_slot.cLimit).empty())
        sql += " LIMIT " + text(self, g_slot.cLimit);
    if (!text(self, g_slot.cOffset).empty()) sql += " OFFSET " + text(self, g_slot.cOffset);
    return sql;
}

// --- column descriptions and the key ------------------------------------------------------

Item dbStruct(const Item& self, const Item& handle) {
    Item structs = mariadbColumnDescriptions(handle.asInt());
    member(self, g_slot.aStruct) = structs;
    setNumber(self, g_slot.fCount, int64_t(structs.arr().size()));
    return structs;
}

bool structBuilt(const Item& self) {
    const Item& s = member(self, g_slot.aStruct);
    return s.isArray() && s.arr().size() > 0;
}

// The key names and defaults SHOW COLUMNS tells; an error leaves none.
void readColumnFacts(const Item& self) {
    member(self, g_slot.aPrimaryKey) = Array::make();
    member(self, g_slot.aDefValues) = Array::make();
    guarded(
        [&] {
            Item rows;
            if (!execute(self, "SHOW COLUMNS FROM " + text(self, g_slot.cTable), &rows)) return Item();
            Item keys = Array::make();
            for (const Item& row : itemsOf(rows)) {
                std::string field = itemOf(row, 1).toStdString();
                if (startsWith(itemOf(row, 4).toStdString(), "PRI")) keys.arr().push(Item::string(field));
                Item def = itemOf(row, 5);
                if (!isEmptyValue(def))
                    arrayMember(self, g_slot.aDefValues).push(Array::of({Item::string(asciiLower(field)), def}));
            }
            member(self, g_slot.aPrimaryKey) = keys;
            return Item();
        },
        [](Item) { return Item(); });
}

// The columns that identify a row: the auto-increment column, else every
// key column SHOW COLUMNS names, each selected under its exact name.
void chooseKey(const Item& self) {
    std::vector<Item> structs = itemsOf(member(self, g_slot.aStruct));
    Item positions = Array::make();
    for (size_t i = 0; i < structs.size(); ++i)
        if (itemOf(structs[i], 7).asInt() & kAutoIncrementFlag) {
            member(self, g_slot.aPrimaryKey) = Array::of({itemOf(structs[i], 1)});
            positions = Array::of({Item::integer(int64_t(i) + 1)});
        }
    if (positions.arr().size() == 0) {
        for (const Item& name : itemsOf(member(self, g_slot.aPrimaryKey))) {
            size_t at = structs.size();
            for (size_t i = 0; i < structs.size(); ++i)
                if (itemOf(structs[i], 1).str() == name.str()) at = i;
            if (at == structs.size()) {
                member(self, g_slot.aPrimaryKey) = Item();
                positions = Array::make();
                break;
            }
            positions.arr().push(Item::integer(int64_t(at) + 1));
        }
    }
    member(self, g_slot.aPKFields) = positions;
    // A grouped statement stays read-only whatever its key.
    bool grouped = !text(self, g_slot.cGroupBy).empty();
    send(dataset(self), "_lReadOnly", {grouped || positions.arr().size() == 0});
}

// --- loading -------------------------------------------------------------------------------

// Reports through the dataset that a result was not read to its end.
void reportUnfinished(const Item& self, int64_t rc) {
    Item src = source(self);
    std::string why = send(src, "cLastError").toStdString();
    send(src, "NewError",
         {Item::string("Rows could not be read completely (MariaDB error " + std::to_string(rc) + ")" +
                       (why.empty() ? "" : ": " + why)),
          Item::integer(rc), dataset(self)});
}

// Room for one more batch, doubling: SqlGetRows sizes the array to exactly
// what it needs, which would move every row at every batch.
void makeRoom(Array& a) {
    size_t need = a.size() + size_t(kBatch);
    if (a.items.capacity() < need) a.items.reserve(std::max(need, a.items.capacity() * 2));
}

bool queryAll(const Item& self, bool force) {
    Item ds = dataset(self);
    Item src = source(self);
    std::string statement = statementOf(self);
    bool composed = !text(self, g_slot.cFrom).empty() && (startsWithSelect(statement) || isTable(self));
    processMessages(self);
    if (!ds.isObject() || (!send(ds, "lOpen").asBool() && !force)) return false;
    int64_t recno = number(self, g_slot.recno);

    std::string sql = statement;
    if (composed)
        sql = composedSelect(self);
    else
        send(ds, "_lReadOnly", {true});
    Item data = Array::make();
    member(self, g_slot.aData) = data;
    bool firstLoad = !structBuilt(self);
    if (firstLoad && composed && !text(self, g_slot.cTable).empty()) readColumnFacts(self);

    Item handle = send(src, "SqlPrepare", {sql});
    int64_t rc = -1;
    if (handle.asInt() != 0) {
        if (firstLoad) {
            dbStruct(self, handle);
            if (composed) chooseKey(self);
        }
        for (;;) {
            makeRoom(data.arr());
            rc = send(src, "SqlGetRows", {handle, data, kBatch}).asInt();
            if (rc != 0) break;
            processMessages(self);
        }
        send(src, "SqlFinalize", {handle});
    } else {
        carryError(self);
    }
    int64_t count = int64_t(data.arr().size());
    setNumber(self, g_slot.recCount, count);
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, count == 0);
    setNumber(self, g_slot.recno, recno >= 1 && recno <= count ? recno : std::min<int64_t>(1, count));
    if (handle.asInt() != 0 && rc != -1) {
        reportUnfinished(self, rc);
        carryError(self);
        return false;
    }
    return handle.asInt() != 0;
}

bool onRow(const Item& self) {
    int64_t r = number(self, g_slot.recno);
    return r >= 1 && r <= number(self, g_slot.recCount) && size_t(r) <= arrayMember(self, g_slot.aData).size();
}

Item& currentRow(const Item& self) { return arrayMember(self, g_slot.aData)[size_t(number(self, g_slot.recno) - 1)]; }

// The condition that picks the current row by its key: the key as it was
// when editing began (so a changed key still finds its row), else as loaded.
std::string currentWhere(const Item& self, bool withTable) {
    Item ds = dataset(self);
    bool editing = ds.isObject() && send(ds, "lOnEdit").asBool();
    Item row = editing ? member(self, g_slot.aRecord) : (onRow(self) ? currentRow(self) : Item());
    std::vector<Item> structs = itemsOf(member(self, g_slot.aStruct));
    std::string table = text(self, g_slot.cTable);
    std::string where;
    for (const Item& p : itemsOf(member(self, g_slot.aPKFields))) {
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

enum class Reread { Failed, Gone, Found };

Reread rereadCurrent(const Item& self, Item& row) {
    int64_t r = number(self, g_slot.recno);
    if (r > number(self, g_slot.recCount) || text(self, g_slot.cFrom).empty() ||
        r > int64_t(arrayMember(self, g_slot.aData).size()))
        return Reread::Failed;
    Item rows;
    std::string sql =
        "SELECT " + fieldsOrStar(self) + " FROM " + text(self, g_slot.cFrom) + " WHERE " + currentWhere(self, false);
    if (!execute(self, sql, &rows)) return Reread::Failed;
    if (rows.arr().size() == 0) return Reread::Gone;
    row = rows.arr()[0];
    return Reread::Found;
}

bool queryCurrent(const Item& self, Item* row) {
    Item found;
    if (rereadCurrent(self, found) != Reread::Found) return false;
    if (row)
        *row = found;
    else
        currentRow(self) = found;
    return true;
}

// --- navigation ------------------------------------------------------------------------------

void gotoRecord(const Item& self, int64_t n) {
    int64_t count = number(self, g_slot.recCount);
    if (n >= 1 && n <= count) {
        setNumber(self, g_slot.recno, n);
        setFlag(self, g_slot.bof, false);
        setFlag(self, g_slot.eof, false);
    } else if (n == count + 1) {
        setNumber(self, g_slot.recno, n);
        setFlag(self, g_slot.bof, false);
        setFlag(self, g_slot.eof, true);
    }
}

void skipRecords(const Item& self, int64_t n) {
    int64_t r = number(self, g_slot.recno);
    int64_t count = number(self, g_slot.recCount);
    n = std::clamp<int64_t>(n, -count - 2, count + 2);  // no overflow; the ends are as far
    if (r + n < 1) {
        setNumber(self, g_slot.recno, 1);
        setFlag(self, g_slot.bof, true);
        setFlag(self, g_slot.eof, count == 0);
    } else if (r + n > count) {
        setNumber(self, g_slot.recno, count + 1);
        setFlag(self, g_slot.bof, false);
        setFlag(self, g_slot.eof, true);
    } else {
        setNumber(self, g_slot.recno, r + n);
        setFlag(self, g_slot.bof, false);
        setFlag(self, g_slot.eof, false);
    }
}

// --- messages: life ----------------------------------------------------------------------------

bool connected(const Item& self) {
    Item src = source(self);
    return src.isObject() && send(src, "lConnected").asBool();
}

Item open(const Item& self, Args) {
    if (!connected(self)) return Item::logical(false);
    std::string statement = statementOf(self);
    bool splittable = startsWithSelect(statement) || isTable(self);
    for (uint32_t s : {g_slot.cTable, g_slot.cTableAlias, g_slot.cFrom, g_slot.cWhere, g_slot.cGroupBy,
                       g_slot.cHaving, g_slot.cOrder, g_slot.cLimit, g_slot.cOffset})
        member(self, s) = Item();
    if (splittable && send(dataset(self), "nCursorType").asInt() != 0) splitStatement(self, statement);
    return Item::logical(queryAll(self, true));
}

Item close(const Item& self, Args) {
    member(self, g_slot.aData) = Item();
    member(self, g_slot.aStruct) = Item();
    setNumber(self, g_slot.recno, 1);
    setNumber(self, g_slot.recCount, 0);
    setFlag(self, g_slot.bof, true);
    setFlag(self, g_slot.eof, true);
    setNumber(self, g_slot.fCount, 0);
    member(self, g_slot.aPKFields) = Array::make();
    return Item::logical(true);
}

Item canEdit(const Item& self, Args) { return Item::logical(isTable(self)); }
Item queryAllMethod(const Item& self, Args args) { return Item::logical(queryAll(self, args.logical(0, false))); }
Item refresh(const Item& self, Args) { return send(self, "QueryAll"); }
Item refreshCurrent(const Item& self, Args) { return send(self, "QueryCurrent"); }

Item queryCurrentMethod(const Item& self, Args args) {
    if (!args.isRef(0)) return Item::logical(queryCurrent(self, nullptr));
    Item row;
    bool ok = queryCurrent(self, &row);
    if (ok) args.setRef(0, row);
    return Item::logical(ok);
}

Item dbStructMethod(const Item& self, Args args) { return dbStruct(self, args[0]); }
Item currentWhereMethod(const Item& self, Args args) {
    return Item::string(currentWhere(self, args.logical(0, false)));
}

// --- messages: fields ----------------------------------------------------------------------------

Item fieldCount(const Item& self, Args) { return member(self, g_slot.fCount); }

Item boundError(const Item& array, const Item& index) {
    ArgList a{array, index};
    errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
    return Item();
}

bool inList(const Item& list, const std::string& lowerName) {
    for (const Item& k : itemsOf(list))
        if (asciiLower(k.str()) == lowerName) return true;
    return false;
}

Item defaultOf(const Item& self, const Array& s) {
    std::string kind = s[1].toStdString();
    std::string table = text(self, g_slot.cTable);
    if (!table.empty() && sameName(s[7].str(), table)) {
        std::string name = asciiLower(s[0].str());
        for (const Item& pair : itemsOf(member(self, g_slot.aDefValues))) {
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

Item fieldInfo(const Item& self, Args args) {
    Item structs = member(self, g_slot.aStruct);
    int64_t n = args[0].asInt();
    if (!structs.isArray() || n < 1 || size_t(n) > structs.arr().size()) return boundError(structs, args[0]);
    const Item& entry = structs.arr()[size_t(n - 1)];
    if (!entry.isArray() || entry.arr().size() < 9) return boundError(entry, Item::integer(9));
    const Array& s = entry.arr();
    int64_t flags = s[6].asInt();
    bool autoInc = flags & kAutoIncrementFlag;
    std::string table = text(self, g_slot.cTable);
    bool editable = !table.empty() && sameName(s[8].str(), table);
    Item row = Array::of({s[0], s[5], s[1], s[2], s[2], s[3], s[3], Item::logical(!(flags & kNotNullFlag)), editable,
                          autoInc ? Item() : defaultOf(self, s), autoInc,
                          inList(member(self, g_slot.aPrimaryKey), asciiLower(s[0].str())), s[7]});
    if (isEmptyValue(args[1])) return row;
    int64_t i = args[1].asInt();
    return i >= 1 && size_t(i) <= row.arr().size() ? row.arr()[size_t(i - 1)] : Item();
}

bool validField(const Item& self, const Item& n) {
    return n.isNumeric() && n.asInt() >= 1 && n.asInt() <= number(self, g_slot.fCount);
}

Item fieldGet(const Item& self, Args args) {
    if (!validField(self, args[0])) return Item();
    int64_t n = args[0].asInt();
    if (flag(self, g_slot.onAppend) && !args.logical(1, false)) return itemOf(member(self, g_slot.aRecord), n);
    return onRow(self) ? itemOf(currentRow(self), n) : Item();
}

Item fieldPut(const Item& self, Args args) {
    Item row;
    if (flag(self, g_slot.onAppend))
        row = member(self, g_slot.aRecord);
    else if (onRow(self))
        row = currentRow(self);
    int64_t n = args[0].asInt();
    if (row.isArray() && n >= 1 && size_t(n) <= row.arr().size()) row.arr()[size_t(n - 1)] = args[1];
    return args[1];
}

// --- messages: navigation --------------------------------------------------------------------------

Item goTop(const Item& self, Args) {
    gotoRecord(self, 1);
    return Item();
}

Item goBottom(const Item& self, Args) {
    gotoRecord(self, number(self, g_slot.recCount));
    return Item();
}

Item gotoMethod(const Item& self, Args args) {
    if (args[0].isNumeric()) gotoRecord(self, args[0].asInt());
    return Item();
}

Item skip(const Item& self, Args args) {
    skipRecords(self, args.integer(0, 1));
    return member(self, g_slot.recno);
}

Item nSkip(const Item& self, Args args) {
    int64_t old = number(self, g_slot.recno);
    int64_t count = number(self, g_slot.recCount);
    int64_t n = std::clamp<int64_t>(args.integer(0, 1), -count - 2, count + 2);
    if (old + n > count) n = count - old;
    skipRecords(self, n);
    return Item::integer(number(self, g_slot.recno) - old);
}

Item recCount(const Item& self, Args) { return member(self, g_slot.recCount); }
Item recno(const Item& self, Args) { return member(self, g_slot.recno); }
Item getRows(const Item& self, Args) { return member(self, g_slot.aData); }

Item getRow(const Item& self, Args args) {
    int64_t n = args[0].isNumeric() ? args[0].asInt() : number(self, g_slot.recno);
    if (args.logical(1, true) && n != number(self, g_slot.recno)) send(self, "Goto", {Item::integer(n)});
    Array& data = arrayMember(self, g_slot.aData);
    return n >= 1 && size_t(n) <= data.size() ? data[size_t(n - 1)] : Array::make();
}

// --- messages: editing -----------------------------------------------------------------------------

Item addNew(const Item& self, Args) {
    setFlag(self, g_slot.onAppend, true);
    return Item();
}

Item cancel(const Item& self, Args) {
    if (flag(self, g_slot.onAppend)) {
        setFlag(self, g_slot.onAppend, false);
        return Item();
    }
    if (flag(self, g_slot.eof) || !onRow(self)) return Item();
    Item row = currentRow(self);
    Item buffer = member(self, g_slot.aRecord);
    if (!row.isArray() || !buffer.isArray()) return Item();
    for (size_t i = 0; i < buffer.arr().size() && i < row.arr().size(); ++i) row.arr()[i] = buffer.arr()[i];
    return Item();
}

struct ChangedField {
    size_t index;
    std::string name, kind;
};

// The fields an INSERT or UPDATE writes: modified and editable.
std::vector<ChangedField> changedFields(const Item& self) {
    std::vector<ChangedField> out;
    std::vector<Item> fields = itemsOf(send(dataset(self), "aFields"));
    for (size_t i = 0; i < fields.size(); ++i) {
        const Item& f = fields[i];
        if (!f.isObject() || !send(f, "lModified").asBool() || !send(f, "lEditable").asBool()) continue;
        out.push_back({i, send(f, "cName").toStdString(), send(f, "cType").toStdString()});
    }
    return out;
}

// The SQL of a value to write: NULL, a placeholder whose value joins the
// parameters (binary values), or a literal.
std::string valueText(const Item& value, const std::string& kind, const Item& params) {
    if (value.isNil()) return "NULL";
    if (kind == "B") {
        params.arr().push(value);
        return "?";
    }
    return valToStr(value);
}

bool refused(const std::string& text) { return callFunction("CHECKSQLINJECTION", {Item::string(text)}).asBool(); }

// The single key column, when it is auto-increment: its position, else 0.
int64_t autoIncrementKey(const Item& self) {
    std::vector<Item> keys = itemsOf(member(self, g_slot.aPKFields));
    if (keys.size() != 1) return 0;
    int64_t pos = keys[0].asInt();
    Item col = itemOf(member(self, g_slot.aStruct), pos);
    return (itemOf(col, 7).asInt() & kAutoIncrementFlag) ? pos : 0;
}

// Places the new row with key id where the current order puts it.
void placeInOrder(const Item& self, int64_t keyPos, const Item& id) {
    Item col = itemOf(member(self, g_slot.aStruct), keyPos);
    std::string qualifier = itemOf(col, 8).toStdString();
    std::string sql = "SELECT " + (qualifier.empty() ? "" : qualifier + ".") + itemOf(col, 1).toStdString() +
                      fromToOrder(self, false);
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
    Item browse = send(dataset(self), "oDBBrowse");
    if (!browse.isNil()) send(browse, "Refresh", {true});
}

bool append(const Item& self) {
    Item buffer = member(self, g_slot.aRecord);
    Item params = Array::make();
    std::string columns, values;
    for (const ChangedField& f : changedFields(self)) {
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += f.name;
        values += valueText(itemOf(buffer, int64_t(f.index) + 1), f.kind, params);
    }
    std::string sql = "INSERT INTO " + text(self, g_slot.cTable) + "( " + columns + " ) VALUES( " + values + " )";
    if (refused(sql)) return false;
    if (!executeWith(self, sql, params)) {
        carryError(self);
        return false;
    }
    Item ds = dataset(self);
    int64_t keyPos = autoIncrementKey(self);
    Item id = keyPos ? send(source(self), "LastInsertId") : Item();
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
    setNumber(self, g_slot.recCount, int64_t(arrayMember(self, g_slot.aData).size()));
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, false);
    queryCurrent(self, nullptr);
    return true;
}

bool replace(const Item& self) {
    Item src = source(self);
    Item ds = dataset(self);
    if (send(ds, "nLockType").asInt() == 3) {
        Item current;
        Reread state = rereadCurrent(self, current);
        if (state == Reread::Failed) {
            send(src, "NewError", {"Could not retrieve current row values, 'Update' canceled", Item(), ds});
            return false;
        }
        if (state == Reread::Gone) {
            send(src, "NewError", {"Row deleted after the 'Edit' operation, 'Update' canceled", Item(), ds});
            return false;
        }
        Item buffer = member(self, g_slot.aRecord);
        std::vector<Item> fields = itemsOf(send(ds, "aFields"));
        std::string changed;
        for (size_t i = 0; i < fields.size() && i < current.arr().size(); ++i) {
            if (!fields[i].isObject() || !send(fields[i], "lEditable").asBool()) continue;
            if (ops::exactEqual(current.arr()[i], itemOf(buffer, int64_t(i) + 1)).asBool()) continue;
            if (!changed.empty()) changed += ", ";
            changed += send(fields[i], "cName").toStdString();
        }
        if (!changed.empty()) {
            send(src, "NewError",
                 {Item::string("The fields:" + changed + " have changed after the 'Edit' operation, 'Update' canceled"),
                  Item(), ds});
            return false;
        }
    }
    Item row = onRow(self) ? currentRow(self) : Item();
    Item params = Array::make();
    std::string assignments;
    for (const ChangedField& f : changedFields(self)) {
        if (!assignments.empty()) assignments += ", ";
        assignments += f.name + "=" + valueText(itemOf(row, int64_t(f.index) + 1), f.kind, params);
    }
    if (assignments.empty()) return true;
    if (refused(assignments)) return false;
    std::string sql =
        "UPDATE " + text(self, g_slot.cTable) + " SET " + assignments + " WHERE " + currentWhere(self, true);
    if (!executeWith(self, sql, params)) {
        carryError(self);
        return false;
    }
    if (send(src, "nAffectedRows").asInt() == 1) queryCurrent(self, nullptr);
    return true;
}

Item update(const Item& self, Args) {
    if (!flag(self, g_slot.onAppend)) return Item::logical(replace(self));
    bool ok = append(self);
    if (ok) setFlag(self, g_slot.onAppend, false);
    return Item::logical(ok);
}

Item appendMethod(const Item& self, Args) { return Item::logical(append(self)); }
Item replaceMethod(const Item& self, Args) { return Item::logical(replace(self)); }

Item deleteRecord(const Item& self, Args) {
    int64_t r = number(self, g_slot.recno);
    if (!onRow(self)) return Item::logical(false);
    std::string sql = "DELETE FROM " + text(self, g_slot.cTable) + " WHERE " + currentWhere(self, true);
    if (!execute(self, sql)) {
        carryError(self);
        return Item::logical(false);
    }
    if (send(source(self), "nAffectedRows").asInt() != 1) return Item::logical(false);
    Array& data = arrayMember(self, g_slot.aData);
    data.items.erase(data.items.begin() + (r - 1));
    setNumber(self, g_slot.recCount, int64_t(data.size()));
    if (r > number(self, g_slot.recCount)) setFlag(self, g_slot.eof, true);
    return Item::logical(true);
}

// --- messages: searching, filtering, sorting ----------------------------------------------------

Item locate(const Item& self, Args args) {
    if (text(self, g_slot.cFrom).empty()) return Item::logical(false);
    if (!args.logical(1, false)) {
        std::string sql = "SELECT IF( " + args[0].toStdString() + ", 1, 0 )" + fromToOrder(self, true);
        Item found = Array::make();
        member(self, g_slot.aLocate) = found;
        guarded(
            [&] {
                send(source(self), "Execute", {sql, Item(), found});
                return Item();
            },
            [&](Item) {
                logDebug({Item::string("Tesmar-TMariaDB Locate error: " + sql)});
                return Item();
            });
        setNumber(self, g_slot.nLocate, 0);
    }
    int64_t at = number(self, g_slot.nLocate);
    if (at < 0) return Item::logical(false);
    std::vector<Item> flags = itemsOf(member(self, g_slot.aLocate));
    for (size_t k = size_t(at); k < flags.size(); ++k)
        if (itemOf(flags[k], 1).asInt() == 1) {
            setNumber(self, g_slot.nLocate, int64_t(k) + 1);
            send(dataset(self), "Goto", {Item::integer(int64_t(k) + 1)});
            return Item::logical(true);
        }
    setNumber(self, g_slot.nLocate, -1);
    member(self, g_slot.aLocate) = Item();
    send(dataset(self), "Goto", {Item::integer(number(self, g_slot.recCount) + 1)});
    return Item::logical(false);
}

Item filter(const Item& self, Args args) {
    std::string having = text(self, g_slot.cFilterHaving);
    Item old = Item::string(text(self, g_slot.cFilter) + (having.empty() ? "" : " HAVING " + having));
    if (args.size() > 0 && args[0].isString()) {
        std::string f = args[0].toStdString();
        std::string up = asciiUpper(f);
        size_t at = up.find(" HAVING ");
        if (startsWith(up, "HAVING ")) {
            member(self, g_slot.cFilter) = Item::string("");
            member(self, g_slot.cFilterHaving) = Item::string(f.substr(7));
        } else if (at != std::string::npos) {
            member(self, g_slot.cFilter) = Item::string(f.substr(0, at));
            member(self, g_slot.cFilterHaving) = Item::string(f.substr(at + 8));
        } else {
            member(self, g_slot.cFilter) = Item::string(f);
            member(self, g_slot.cFilterHaving) = Item::string("");
        }
        queryAll(self, false);
    }
    return old;
}

Item sort(const Item& self, Args args) {
    if (args.size() > 0 && !args[0].isNil()) {
        member(self, g_slot.cOrder) = args[0];
        queryAll(self, false);
    }
    return Item::logical(true);
}

std::string quoted(std::string_view s) { return callFunction("STRMYSQL", {Item::string(s)}).toStdString(); }

// The operator a typed comparison starts with, and the rest.
std::pair<std::string, std::string> comparison(const std::string& f) {
    for (const char* op : {"<=", ">=", "<>"})
        if (startsWith(f, op)) return {op, f.substr(2)};
    if (startsWith(f, "<") || startsWith(f, ">") || startsWith(f, "=")) return {f.substr(0, 1), f.substr(1)};
    return {"=", f};
}

bool meansTrue(std::string_view f) {
    return !f.empty() && std::string_view("1TYSO").find(asciiUpper(f.substr(0, 1))[0]) != std::string_view::npos;
}

Item getFilterExp(const Item&, Args args) {
    const Item& src = args[0];
    if (!src.isObject()) return Item::string("");
    std::string org = send(src, "cOrgFilter").toStdString();
    std::string result = org.empty() ? "" : "( " + org + ")";
    for (const Item& col : itemsOf(send(src, "aCols"))) {
        if (!col.isObject()) continue;
        std::string f = send(col, "cFilter").toStdString();
        if (f.empty()) continue;
        std::string c = send(col, "FilterEval").toStdString();
        Item field = send(col, "odata_field");
        std::string kind = send(field, "cType").toStdString();
        std::string full = send(field, "cFullname").toStdString();
        if ((kind == "C" || kind == "M") && c.empty()) {
            bool lead = startsWith(f, "%"), trail = f.size() > (lead ? 1u : 0u) && f.back() == '%';
            std::string body = f.substr(lead ? 1 : 0);
            if (trail) body.pop_back();
            if (lead && !trail)
                c = full + " LIKE '%" + quoted(body) + "'";
            else if (trail && !lead)
                c = full + " LIKE '" + quoted(body) + "%'";
            else
                c = full + " LIKE '%" + quoted(body) + "%'";
        } else if (kind == "N" && c.empty()) {
            auto [op, rest] = comparison(f);
            c = full + " " + op + " " + num::ntos(num::val(rest));
        } else if (kind == "D") {
            auto [op, rest] = comparison(f);
            Item d = callFunction("CTOD", {Item::string(rest)});
            c = full + " " + op + " '" + callFunction("DTOSQL", {d}).toStdString() + "'";
        } else if (kind == "L" && c.empty()) {
            c = full + (meansTrue(f) ? " <> 0" : " = 0");
        }
        if (c.empty()) continue;
        result += (result.empty() ? "" : " AND ") + c;
    }
    return Item::string(result);
}

Item getSeekExp(const Item& self, Args args) {
    const Item& field = args[0];
    std::string value = cdp::upper(args[1].str());
    std::string full = send(field, "cFullname").toStdString();
    std::string kind = send(field, "cType").toStdString();
    member(self, g_slot.cOrder) = Item::string(full);
    if (kind == "C" || kind == "M") return Item::string(full + " LIKE '" + quoted(value) + "%'");
    if (kind == "N") return Item::string("CAST( " + full + " AS CHAR) LIKE '" + quoted(value) + "%'");
    if (kind == "D")
        return Item::string("Date_Format( " + full + "," + callFunction("MYSQLDATEFORMAT", {}).toStdString() +
                            "  ) LIKE '" + quoted(value) + "%'");
    if (kind == "L") return Item::string(full + (meansTrue(value) ? " <> 0" : " = 0"));
    return Item();
}

Item clone(const Item& self, Args) {
    Item ds = dataset(self);
    bool table = isTable(self);
    Item copy = send(callFunction(table ? "TSQLTABLE" : "TSQL_QUERY", {}), "Create");
    for (const char* m : {"odata_source", "cProcess", "cName", "aSQLParams", "nCursorLocation", "nCursorType",
                          "nLockType", "nMaxRecords", "lDisplayErrors", "lUpdLinked", "lReadOnly"})
        send(copy, std::string("_") + m, {send(ds, m)});
    // The copy's own engine: one made for the original dataset would read
    // and write the original's fields.
    send(copy, "_oRecords", {send(callFunction("TMARIADB_RECORDS", {}), "Create", {copy, table})});
    send(copy, "_lOpen", {send(ds, "lOpen")});
    for (const Item& u : itemsOf(send(ds, "aUserFields")))
        if (u.isObject()) send(copy, "AddCalcField", {send(u, "cName"), send(u, "bGetValue")});
    Item f = filter(self, Args());
    if (!isEmptyValue(f)) send(copy, "SetFilter", {f});
    send(copy, "Goto", {member(self, g_slot.recno)});
    return copy;
}

Class* buildZMariaDBRecords() {
    ClassBuilder b("ZMariaDBRecords", {"TRecords"});
    b.property("Recno", 1, kScopeExported).readOnly();
    b.property("RecCount", 0, kScopeExported).readOnly();
    b.property("Bof", true, kScopeExported).readOnly();
    b.property("Eof", true, kScopeExported).readOnly();
    b.property("FCount", 0, kScopeExported).readOnly();
    b.property("cTable", "", kScopeExported);
    for (const char* p : {"cTableAlias", "cFields", "cFrom", "cWhere", "cGroupBy", "cHaving", "cOrder", "cLimit",
                          "cOffset", "aPrimaryKey"})
        b.property(p, Item(), kScopeExported);
    b.property("aDefValues", Array::make(), kScopeExported);
    b.property("cFilter", "", kScopeExported);
    b.property("cFilterHaving", "", kScopeExported);
    b.property("aData", Item(), kScopeExported);
    b.property("cCurrentRecord", Item(), kScopeExported);
    b.data("aLocate", Item(), kScopeProtected);
    b.data("nLocate", -1, kScopeProtected);
    b.data("lOnAppend", false);
    b.data("aPKFields", Array::make());

    b.method("Open", &open);
    b.method("Close", &close);
    b.method("CanEdit", &canEdit);
    b.method("AddNew", &addNew);
    b.method("Cancel", &cancel);
    b.method("Update", &update);
    b.method("Delete", &deleteRecord);
    b.method("FieldCount", &fieldCount);
    b.method("FieldInfo", &fieldInfo);
    b.method("FieldGet", &fieldGet);
    b.method("FieldPut", &fieldPut);
    b.method("GoTop", &goTop);
    b.method("GoBottom", &goBottom);
    b.method("Goto", &gotoMethod);
    b.method("KeyGoto", &gotoMethod);
    b.method("Skip", &skip);
    b.method("nSkip", &nSkip);
    b.method("KeyCount", &recCount);
    b.method("KeyNo", &recno);
    b.method("Refresh", &refresh);
    b.method("RefreshCurrent", &refreshCurrent);
    b.method("Locate", &locate);
    b.method("Filter", &filter);
    b.method("Sort", &sort);
    b.method("Clone", &clone);
    b.method("GetRows", &getRows);
    b.method("GetRow", &getRow);
    b.method("QueryAll", &queryAllMethod);
    b.method("QueryCurrent", &queryCurrentMethod);
    b.method("CurrentWhere", &currentWhereMethod);
    b.method("GetFilterExp", &getFilterExp);
    b.method("GetSeekExp", &getSeekExp);
    b.method("DbStruct", &dbStructMethod);
    b.method("Append", &appendMethod);
    b.method("Replace", &replaceMethod);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_slot = Slots{at("FaData"),       at("FRecno"),       at("FRecCount"),  at("FBof"),     at("FEof"),
                   at("FFCount"),      at("FcTable"),      at("FcTableAlias"), at("FcFields"), at("FcFrom"),
                   at("FcWhere"),      at("FcGroupBy"),    at("FcHaving"),   at("FcOrder"),  at("FcLimit"),
                   at("FcOffset"),     at("FaPrimaryKey"), at("FaDefValues"), at("FcFilter"), at("FcFilterHaving"),
                   at("aLocate"),      at("nLocate"),      at("lOnAppend"),  at("aPKFields"), at("odataset"),
                   at("aStruct"),      at("aRecord"),      at("lIsTable")};
    return b.create();
}

// --- the report engine ------------------------------------------------------------------------

Item& handleOf(const Item& self) { return member(self, g_handleSlot); }

void finalizeHandle(const Item& self) {
    Item h = handleOf(self);
    Item src = source(self);
    if (h.asInt() != 0 && src.isObject()) send(src, "SqlFinalize", {h});
    handleOf(self) = Item();
}

// The next row of the open result into aData (one row, or none at the end).
void fetchOne(const Item& self) {
    Item rows = Array::make();
    member(self, g_slot.aData) = rows;
    Item h = handleOf(self);
    Item src = source(self);
    if (h.asInt() == 0 || !src.isObject()) return;
    int64_t rc = send(src, "SqlGetRows", {h, rows}).asInt();
    if (rc > 0) reportUnfinished(self, rc);
}

Item reportOpen(const Item& self, Args) {
    if (!connected(self)) return Item::logical(false);
    return send(self, "QueryAll", {true});
}

Item reportQueryAll(const Item& self, Args args) {
    Item ds = dataset(self);
    if (!ds.isObject() || !(send(ds, "lOpen").asBool() || args.logical(0, false))) return Item::logical(true);
    processMessages(self);
    finalizeHandle(self);
    Item src = source(self);
    std::string s = statementOf(self);
    member(self, g_slot.aData) = Array::make();
    Item rows;
    execute(self, "SELECT COUNT(*) FROM (" + s + ") AS ts_report_count", &rows);
    int64_t count = rows.isArray() && rows.arr().size() > 0 ? itemOf(rows.arr()[0], 1).asInt() : 0;
    setNumber(self, g_slot.recCount, count);
    handleOf(self) = send(src, "SqlPrepare", {s});
    if (!structBuilt(self) && handleOf(self).asInt() != 0) dbStruct(self, handleOf(self));
    fetchOne(self);
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, count == 0);
    setNumber(self, g_slot.recno, 1);
    return Item::logical(true);
}

Item reportSkip(const Item& self, Args) {
    setNumber(self, g_slot.recno, number(self, g_slot.recno) + 1);
    setFlag(self, g_slot.bof, false);
    member(self, g_slot.aData) = Array::make();
    int64_t count = number(self, g_slot.recCount);
    bool eof = number(self, g_slot.recno) > count;
    setFlag(self, g_slot.eof, eof);
    if (eof)
        setNumber(self, g_slot.recno, count + 1);
    else
        fetchOne(self);
    return member(self, g_slot.recno);
}

Item reportNSkip(const Item& self, Args) {
    int64_t old = number(self, g_slot.recno);
    return Item::integer(send(self, "Skip").asInt() - old);
}

Item heldRow(const Item& self) {
    Item data = member(self, g_slot.aData);
    if (flag(self, g_slot.eof) || !data.isArray() || data.arr().size() == 0) return Item();
    return data.arr()[0];
}

Item reportFieldGet(const Item& self, Args args) {
    if (!validField(self, args[0])) return Item();
    return itemOf(heldRow(self), args[0].asInt());
}

Item reportGetRow(const Item& self, Args) {
    Item row = heldRow(self);
    return row.isArray() ? row : Array::make();
}

Item reportQueryCurrent(const Item& self, Args) { return Item::logical(!flag(self, g_slot.eof)); }
Item reportRefresh(const Item& self, Args) { return send(self, "QueryAll"); }
Item reportCanEdit(const Item&, Args) { return Item::logical(false); }

Item reportClose(const Item& self, Args) {
    finalizeHandle(self);
    return close(self, Args());
}

Class* buildZMariaDBRecordsReport() {
    ClassBuilder b("ZMariaDBRecordsReport", {"Tmariadb_records"});
    b.data("Handle");
    b.method("Open", &reportOpen);
    b.method("QueryAll", &reportQueryAll);
    b.method("Skip", &reportSkip);
    b.method("nSkip", &reportNSkip);
    b.method("FieldGet", &reportFieldGet);
    b.method("GetRow", &reportGetRow);
    b.method("QueryCurrent", &reportQueryCurrent);
    b.method("Refresh", &reportRefresh);
    b.method("RefreshCurrent", &reportQueryCurrent);
    b.method("CanEdit", &reportCanEdit);
    b.method("Close", &reportClose);
    g_handleSlot = uint32_t(b.slot("Handle"));
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZMARIADBRECORDS, buildZMariaDBRecords);
TS_CLASS_FUNCTION(ZMARIADBRECORDSREPORT, buildZMariaDBRecordsReport);

namespace mariadb {

std::string literal(const Item& value) { return valToStr(value); }

}  // namespace mariadb

}  // namespace ts
