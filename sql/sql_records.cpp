// The part of the SQL record engines that is the same for SQLite and
// MariaDB: navigation state, field access, editing in the buffer, the
// clauses of the statement and the filters and orders put together from
// them, Clone, and the forward-only report.
#include "sql/sql_records.h"

#include <algorithm>
#include <cstring>

#include "cgi/cgi_shell.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/ops.h"

namespace ts::sqlrecords {

void declarePositionAndClauses(ClassBuilder& b) {
    b.property("Recno", 1, kScopeExported).readOnly();
    b.property("RecCount", 0, kScopeExported).readOnly();
    b.property("Bof", true, kScopeExported).readOnly();
    b.property("Eof", true, kScopeExported).readOnly();
    b.property("FCount", 0, kScopeExported).readOnly();
    b.property("cTable", "", kScopeExported);
    for (const char* p : {"cTableAlias", "cFields", "cFrom", "cWhere", "cGroupBy", "cHaving", "cOrder", "cLimit",
                          "cOffset"})
        b.property(p, Item(), kScopeExported);
}

Slots slotsOf(const ClassBuilder& b) {
    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    Slots s{};
    s.aData = at("FaData");
    s.recno = at("FRecno");
    s.recCount = at("FRecCount");
    s.bof = at("FBof");
    s.eof = at("FEof");
    s.fCount = at("FFCount");
    s.cTable = at("FcTable");
    s.cTableAlias = at("FcTableAlias");
    s.cFields = at("FcFields");
    s.cFrom = at("FcFrom");
    s.cWhere = at("FcWhere");
    s.cGroupBy = at("FcGroupBy");
    s.cHaving = at("FcHaving");
    s.cOrder = at("FcOrder");
    s.cLimit = at("FcLimit");
    s.cOffset = at("FcOffset");
    s.cFilter = at("FcFilter");
    s.cFilterHaving = at("FcFilterHaving");
    s.aLocate = at("aLocate");
    s.nLocate = at("nLocate");
    s.onAppend = at("lOnAppend");
    s.odataset = at("odataset");
    s.aStruct = at("aStruct");
    s.aRecord = at("aRecord");
    s.lIsTable = at("lIsTable");
    return s;
}

Array& arrayMember(const Item& self, uint32_t slot) {
    Item& v = member(self, slot);
    if (!v.isArray()) v = Array::make();
    return v.arr();
}

// --- text ----------------------------------------------------------------------------------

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

std::string trimmed(std::string_view s, bool left, bool right) {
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

std::string withoutCrLf(std::string s) {
    for (size_t p; (p = s.find("\r\n")) != std::string::npos;) s.erase(p, 2);
    return s;
}


Item itemOf(const Item& row, int64_t n) {
    return row.isArray() && n >= 1 && size_t(n) <= row.arr().size() ? row.arr()[size_t(n - 1)] : Item();
}

Item boundError(const Item& array, const Item& index) {
    ArgList a{array, index};
    errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), a);
    return Item();
}

// --- the engine's neighbours -------------------------------------------------------------

Item dataset(const Engine& e, const Item& self) { return member(self, e.slot.odataset); }

Item source(const Engine& e, const Item& self) {
    Item ds = dataset(e, self);
    return ds.isObject() ? send(ds, "odata_source") : Item();
}

bool isTable(const Engine& e, const Item& self) { return flag(self, e.slot.lIsTable); }

bool connected(const Engine& e, const Item& self) {
    Item src = source(e, self);
    return src.isObject() && send(src, "lConnected").asBool();
}

void processMessages(const Engine& e, const Item& self) {
    Item src = source(e, self);
    if (src.isObject() && send(src, "lAllowProcessMessages").asBool()) callFunction("PROCESSMESSAGES", {});
}

void carryError(const Engine& e, const Item& self) {
    Item src = source(e, self);
    Item ds = dataset(e, self);
    if (!src.isObject() || !ds.isObject() || send(src, "nLastError").asInt() == 0) return;
    send(ds, "_cLastError", {send(src, "cLastError")});
    send(ds, "_nLastError", {send(src, "nLastError")});
}

void reportUnfinished(const Engine& e, const Item& self, int64_t rc) {
    Item src = source(e, self);
    std::string why = send(src, "cLastError").toStdString();
    send(src, "NewError",
         {Item::string("Rows could not be read completely (" + std::string(e.resultName) + " " + std::to_string(rc) +
                       ")" + (why.empty() ? "" : ": " + why)),
          Item::integer(rc), dataset(e, self)});
}

// --- the statement and its clauses ------------------------------------------------------------

std::string statementOf(const Engine& e, const Item& self) {
    return send(dataset(e, self), "BuildSQLSt").toStdString();
}

bool startsWithSelect(const std::string& sql) { return startsWith(asciiUpper(sql), "SELECT "); }

void splitStatement(const Engine& e, const Item& self, const std::string& s) {
    const Slots& slot = e.slot;
    std::string u = asciiUpper(s);
    Item ds = dataset(e, self);
    // Each clause is the text after its keyword's last occurrence outside
    // parentheses, up to the clause found before it.
    auto take = [&](const char* keyword, uint32_t at) {
        int64_t p = clauseAt(keyword, u, true);
        if (p == 0) return false;
        size_t start = size_t(p - 1) + std::strlen(keyword);
        member(self, at) = Item::string(trimmed(std::string_view(s).substr(start, u.size() - start), true, false));
        u.resize(size_t(p - 1));
        return true;
    };
    take(" OFFSET ", slot.cOffset);
    if (take(" LIMIT ", slot.cLimit)) {
        std::string limit = text(self, slot.cLimit);
        size_t comma = limit.find(',');
        // LIMIT offset, count
        if (e.limitHoldsOffset && comma != std::string::npos && text(self, slot.cOffset).empty()) {
            member(self, slot.cOffset) = Item::string(trimmed(limit.substr(0, comma)));
            member(self, slot.cLimit) = Item::string(trimmed(limit.substr(comma + 1)));
        }
        send(ds, "_nMaxRecords", {Item::integer(num::val(text(self, slot.cLimit)).asInt())});
    }
    take(" ORDER BY ", slot.cOrder);
    take(" HAVING ", slot.cHaving);
    if (take(" GROUP BY ", slot.cGroupBy)) send(ds, "_lReadOnly", {true});
    take(" WHERE ", slot.cWhere);

    int64_t p = clauseAt(" FROM ", u, false);
    std::string table;
    Item alias;
    if (p > 0) {
        size_t start = size_t(p - 1) + 6;
        std::string from = trimmed(std::string_view(s).substr(start, u.size() - start));
        // A derived table is run as it stands.
        if (e.derivedTableAsIs && startsWith(from, "(")) return;
        member(self, slot.cFrom) = Item::string(from);
        std::string head = u.substr(0, size_t(p - 1));
        if (int64_t q = clauseAt("SELECT ", head, false); q > 0)
            member(self, slot.cFields) =
                Item::string(trimmed(std::string_view(s).substr(size_t(q - 1) + 7, head.size() - size_t(q - 1) - 7)));
        alias = e.aliasOf(from);
        table = e.tableOf(from);
    } else if (isTable(e, self)) {
        table = s.substr(0, u.size());
        member(self, slot.cFrom) = Item::string(table);
    } else {
        return;
    }
    table = withoutCrLf(table);
    member(self, slot.cTable) = Item::string(table);
    if (alias.isString() && alias.strLen() > 0) alias = Item::string(withoutCrLf(alias.toStdString()));
    member(self, slot.cTableAlias) = alias.isNil() ? Item::string(table) : alias;
}

std::string condition(const char* keyword, const std::string& a, const std::string& b) {
    if (a.empty() && b.empty()) return "";
    if (a.empty() || b.empty()) return keyword + (a.empty() ? b : a);
    return keyword + a + " AND " + b;
}

std::string fromToOrder(const Engine& e, const Item& self, bool groupBy) {
    const Slots& slot = e.slot;
    std::string sql = " FROM " + text(self, slot.cFrom);
    sql += condition(" WHERE ", text(self, slot.cWhere), text(self, slot.cFilter));
    if (groupBy && !text(self, slot.cGroupBy).empty()) sql += " GROUP BY " + text(self, slot.cGroupBy);
    sql += condition(" HAVING ", text(self, slot.cHaving), text(self, slot.cFilterHaving));
    if (!text(self, slot.cOrder).empty()) sql += " ORDER BY " + text(self, slot.cOrder);
    return sql;
}

std::string alias(const Engine& e, const Item& self) { return text(self, e.slot.cTableAlias); }

std::string fieldsOrStar(const Engine& e, const Item& self) {
    std::string f = text(self, e.slot.cFields);
    return f.empty() ? "*" : f;
}

std::string composedSelect(const Engine& e, const Item& self, const std::string& columns) {
    std::string sql = "SELECT " + columns + fromToOrder(e, self, true);
    int64_t max = send(dataset(e, self), "nMaxRecords").asInt();
    if (max > 0)
        sql += " LIMIT " + std::to_string(max);
    else if (!text(self, e.slot.cLimit).empty())
        sql += " LIMIT " + text(self, e.slot.cLimit);
    if (!text(self, e.slot.cOffset).empty()) sql += " OFFSET " + text(self, e.slot.cOffset);
    return sql;
}

// --- rows ---------------------------------------------------------------------------------

bool structBuilt(const Engine& e, const Item& self) {
    const Item& s = member(self, e.slot.aStruct);
    return s.isArray() && s.arr().size() > 0;
}

bool onRow(const Engine& e, const Item& self) {
    int64_t r = number(self, e.slot.recno);
    return r >= 1 && r <= number(self, e.slot.recCount) && size_t(r) <= arrayMember(self, e.slot.aData).size();
}

Item& currentRow(const Engine& e, const Item& self) {
    return arrayMember(self, e.slot.aData)[size_t(number(self, e.slot.recno) - 1)];
}

bool validField(const Engine& e, const Item& self, const Item& n) {
    return n.isNumeric() && n.asInt() >= 1 && n.asInt() <= number(self, e.slot.fCount);
}

void placeAfterLoad(const Engine& e, const Item& self, int64_t count, int64_t recno) {
    setNumber(self, e.slot.recCount, count);
    setFlag(self, e.slot.bof, false);
    setFlag(self, e.slot.eof, count == 0);
    setNumber(self, e.slot.recno, recno >= 1 && recno <= count ? recno : std::min<int64_t>(1, count));
}

void closeRows(const Engine& e, const Item& self) {
    member(self, e.slot.aData) = Item();
    member(self, e.slot.aStruct) = Item();
    setNumber(self, e.slot.recno, 1);
    setNumber(self, e.slot.recCount, 0);
    setFlag(self, e.slot.bof, true);
    setFlag(self, e.slot.eof, true);
    setNumber(self, e.slot.fCount, 0);
}

std::vector<ChangedField> changedFields(const Engine& e, const Item& self) {
    std::vector<ChangedField> out;
    std::vector<Item> fields = itemsOf(send(dataset(e, self), "aFields"));
    for (size_t i = 0; i < fields.size(); ++i) {
        const Item& f = fields[i];
        if (!f.isObject() || !send(f, "lModified").asBool() || !send(f, "lEditable").asBool()) continue;
        out.push_back({i, send(f, "cName").toStdString(), send(f, "cType").toStdString()});
    }
    return out;
}

bool editOvertaken(const Engine& e, const Item& self, Reread state, const Item& current) {
    Item src = source(e, self);
    Item ds = dataset(e, self);
    if (state == Reread::Failed) {
        send(src, "NewError", {"Could not retrieve current row values, 'Update' canceled", Item(), ds});
        return true;
    }
    if (state == Reread::Gone) {
        send(src, "NewError", {"Row deleted after the 'Edit' operation, 'Update' canceled", Item(), ds});
        return true;
    }
    Item buffer = member(self, e.slot.aRecord);
    std::vector<Item> fields = itemsOf(send(ds, "aFields"));
    std::string changed;
    for (size_t i = 0; i < current.arr().size(); ++i) {
        bool named = i < fields.size();
        if (e.comparesEditableOnly &&
            (!named || !fields[i].isObject() || !send(fields[i], "lEditable").asBool()))
            continue;
        if (ops::exactEqual(current.arr()[i], itemOf(buffer, int64_t(i) + 1)).asBool()) continue;
        if (!changed.empty()) changed += ", ";
        changed += named ? send(fields[i], "cName").toStdString() : std::to_string(i + 1);
    }
    if (changed.empty()) return false;
    send(src, "NewError",
         {Item::string("The fields:" + changed + " have changed after the 'Edit' operation, 'Update' canceled"),
          Item(), ds});
    return true;
}

void startLocate(const Engine& e, const Item& self, const std::string& sql) {
    Item found = Array::make();
    member(self, e.slot.aLocate) = found;
    guarded(
        [&] {
            send(source(e, self), "Execute", {sql, Item(), found});
            return Item();
        },
        [&](Item) {
            logDebug({Item::string(std::string(e.logName) + " Locate error: " + sql)});
            return Item();
        });
    setNumber(self, e.slot.nLocate, 0);
}

Item endLocate(const Engine& e, const Item& self) {
    setNumber(self, e.slot.nLocate, -1);
    member(self, e.slot.aLocate) = Item();
    send(dataset(e, self), "Goto", {Item::integer(number(self, e.slot.recCount) + 1)});
    return Item::logical(false);
}

InsertLists insertLists(const Engine& e, const Item& self, const Item& row, const ValueText& valueText) {
    InsertLists lists;
    for (const ChangedField& f : changedFields(e, self)) {
        if (!lists.columns.empty()) {
            lists.columns += ", ";
            lists.values += ", ";
        }
        lists.columns += f.name;
        lists.values += valueText(itemOf(row, int64_t(f.index) + 1), f.kind);
    }
    return lists;
}

std::string assignments(const Engine& e, const Item& self, const Item& row, const ValueText& valueText) {
    std::string list;
    for (const ChangedField& f : changedFields(e, self)) {
        if (!list.empty()) list += ", ";
        list += f.name + "=" + valueText(itemOf(row, int64_t(f.index) + 1), f.kind);
    }
    return list;
}

void settleAppended(const Engine& e, const Item& self) {
    setNumber(self, e.slot.recCount, int64_t(arrayMember(self, e.slot.aData).size()));
    setFlag(self, e.slot.bof, false);
    setFlag(self, e.slot.eof, false);
    e.queryCurrent(self, nullptr);
}

std::string likeCondition(const std::string& full, const std::string& quotedBody, bool lead, bool trail) {
    if (lead && !trail) return full + " LIKE '%" + quotedBody + "'";
    if (trail && !lead) return full + " LIKE '" + quotedBody + "%'";
    return full + " LIKE '%" + quotedBody + "%'";
}

// --- messages: life ----------------------------------------------------------------------------

Item open(const Engine& e, const Item& self, Args) {
    if (!connected(e, self)) return Item::logical(false);
    std::string statement = statementOf(e, self);
    bool splittable = startsWithSelect(statement) || isTable(e, self);
    const Slots& slot = e.slot;
    for (uint32_t s : {slot.cTable, slot.cTableAlias, slot.cFrom, slot.cWhere, slot.cGroupBy, slot.cHaving,
                       slot.cOrder, slot.cLimit, slot.cOffset})
        member(self, s) = Item();
    if (splittable && send(dataset(e, self), "nCursorType").asInt() != 0) splitStatement(e, self, statement);
    return Item::logical(e.queryAll(self, true));
}

Item canEdit(const Engine& e, const Item& self, Args) { return Item::logical(isTable(e, self)); }

Item queryAllMethod(const Engine& e, const Item& self, Args args) {
    return Item::logical(e.queryAll(self, args.logical(0, false)));
}

Item queryCurrentMethod(const Engine& e, const Item& self, Args args) {
    if (!args.isRef(0)) return Item::logical(e.queryCurrent(self, nullptr));
    Item row;
    bool ok = e.queryCurrent(self, &row);
    if (ok) args.setRef(0, row);
    return Item::logical(ok);
}

Item refresh(const Engine&, const Item& self, Args) { return send(self, "QueryAll"); }
Item refreshCurrent(const Engine&, const Item& self, Args) { return send(self, "QueryCurrent"); }

// --- messages: fields and rows -------------------------------------------------------------------

Item fieldCount(const Engine& e, const Item& self, Args) { return member(self, e.slot.fCount); }

Item fieldInfo(const Engine& e, const Item& self, Args args) {
    Item structs = member(self, e.slot.aStruct);
    int64_t n = args[0].asInt();
    if (!structs.isArray() || n < 1 || size_t(n) > structs.arr().size()) return boundError(structs, args[0]);
    const Item& entry = structs.arr()[size_t(n - 1)];
    if (!entry.isArray() || entry.arr().size() < e.columnItems)
        return boundError(entry, Item::integer(int64_t(e.columnItems)));
    Item row = e.fieldInfoRow(self, entry.arr());
    if (isEmpty(args[1])) return row;
    int64_t i = args[1].asInt();
    return i >= 1 && size_t(i) <= row.arr().size() ? row.arr()[size_t(i - 1)] : Item();
}

Item fieldGet(const Engine& e, const Item& self, Args args) {
    if (!validField(e, self, args[0])) return Item();
    int64_t n = args[0].asInt();
    if (flag(self, e.slot.onAppend) && !args.logical(1, false)) return itemOf(member(self, e.slot.aRecord), n);
    return onRow(e, self) ? itemOf(currentRow(e, self), n) : Item();
}

Item fieldPut(const Engine& e, const Item& self, Args args) {
    Item row;
    if (flag(self, e.slot.onAppend))
        row = member(self, e.slot.aRecord);
    else if (onRow(e, self))
        row = currentRow(e, self);
    int64_t n = args[0].asInt();
    if (row.isArray() && n >= 1 && size_t(n) <= row.arr().size()) row.arr()[size_t(n - 1)] = args[1];
    return args[1];
}

Item getRows(const Engine& e, const Item& self, Args) { return member(self, e.slot.aData); }

Item getRow(const Engine& e, const Item& self, Args args) {
    int64_t n = args[0].isNumeric() ? args[0].asInt() : number(self, e.slot.recno);
    if (args.logical(1, true) && n != number(self, e.slot.recno)) send(self, "Goto", {Item::integer(n)});
    Array& data = arrayMember(self, e.slot.aData);
    return n >= 1 && size_t(n) <= data.size() ? data[size_t(n - 1)] : Array::make();
}

// --- messages: editing -----------------------------------------------------------------------------

Item addNew(const Engine& e, const Item& self, Args) {
    setFlag(self, e.slot.onAppend, true);
    return Item();
}

Item cancel(const Engine& e, const Item& self, Args) {
    if (flag(self, e.slot.onAppend)) {
        setFlag(self, e.slot.onAppend, false);
        return Item();
    }
    if (flag(self, e.slot.eof) || !onRow(e, self)) return Item();
    Item row = currentRow(e, self);
    Item buffer = member(self, e.slot.aRecord);
    if (!row.isArray() || !buffer.isArray()) return Item();
    for (size_t i = 0; i < buffer.arr().size() && i < row.arr().size(); ++i) row.arr()[i] = buffer.arr()[i];
    return Item();
}

Item update(const Engine& e, const Item& self, Args) {
    if (!flag(self, e.slot.onAppend)) return Item::logical(e.replace(self));
    bool ok = e.append(self);
    if (ok) setFlag(self, e.slot.onAppend, false);
    return Item::logical(ok);
}

Item appendMethod(const Engine& e, const Item& self, Args) { return Item::logical(e.append(self)); }
Item replaceMethod(const Engine& e, const Item& self, Args) { return Item::logical(e.replace(self)); }

// --- messages: filtering, sorting, searching ------------------------------------------------------

Item filter(const Engine& e, const Item& self, Args args) {
    const Slots& slot = e.slot;
    std::string having = text(self, slot.cFilterHaving);
    Item old = Item::string(text(self, slot.cFilter) + (having.empty() ? "" : " HAVING " + having));
    if (args.size() > 0 && args[0].isString()) {
        std::string f = args[0].toStdString();
        std::string up = asciiUpper(f);
        size_t at = up.find(" HAVING ");
        if (startsWith(up, "HAVING ")) {
            member(self, slot.cFilter) = Item::string("");
            member(self, slot.cFilterHaving) = Item::string(f.substr(7));
        } else if (at != std::string::npos) {
            member(self, slot.cFilter) = Item::string(f.substr(0, at));
            member(self, slot.cFilterHaving) = Item::string(f.substr(at + 8));
        } else {
            member(self, slot.cFilter) = Item::string(f);
            member(self, slot.cFilterHaving) = Item::string("");
        }
        e.queryAll(self, false);
    }
    return old;
}

Item sort(const Engine& e, const Item& self, Args args) {
    if (args.size() > 0 && !args[0].isNil()) {
        member(self, e.slot.cOrder) = args[0];
        e.queryAll(self, false);
    }
    return Item::logical(true);
}

Item getFilterExp(const Engine& e, const Item&, Args args) {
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
        c = e.columnCondition(kind, full, f, std::move(c));
        if (c.empty()) continue;
        result += (result.empty() ? "" : " AND ") + c;
    }
    return Item::string(result);
}

Item getSeekExp(const Engine& e, const Item& self, Args args) {
    const Item& field = args[0];
    std::string value = cdp::upper(args[1].str());
    std::string full = send(field, "cFullname").toStdString();
    std::string kind = send(field, "cType").toStdString();
    member(self, e.slot.cOrder) = Item::string(full);
    return e.seekCondition(kind, full, value);
}

Item clone(const Engine& e, const Item& self, Args) {
    Item ds = dataset(e, self);
    bool table = isTable(e, self);
    Item copy = send(callFunction(table ? "TSQLTABLE" : "TSQL_QUERY", {}), "Create");
    for (const char* m : {"odata_source", "cProcess", "cName", "aSQLParams", "nCursorLocation", "nCursorType",
                          "nLockType", "nMaxRecords", "lDisplayErrors", "lUpdLinked", "lReadOnly"})
        send(copy, std::string("_") + m, {send(ds, m)});
    // The copy's own engine: one made for the original dataset would read
    // and write the original's fields.
    send(copy, "_oRecords", {send(callFunction(e.recordsClass, {}), "Create", {copy, table})});
    send(copy, "_lOpen", {send(ds, "lOpen")});
    for (const Item& u : itemsOf(send(ds, "aUserFields")))
        if (u.isObject()) send(copy, "AddCalcField", {send(u, "cName"), send(u, "bGetValue")});
    Item f = filter(e, self, Args());
    if (!isEmpty(f)) send(copy, "SetFilter", {f});
    send(copy, "Goto", {member(self, e.slot.recno)});
    return copy;
}

// --- the report engine ------------------------------------------------------------------------

void finalizeHandle(const Engine& e, const Item& self) {
    Item h = handleOf(e, self);
    Item src = source(e, self);
    if (h.asInt() != 0 && src.isObject()) send(src, e.finalizeMessage, {h});
    handleOf(e, self) = Item();
}

Item reportOpen(const Engine& e, const Item& self, Args) {
    if (!connected(e, self)) return Item::logical(false);
    return send(self, "QueryAll", {true});
}

Item reportSkip(const Engine& e, const Item& self, Args) {
    const Slots& slot = e.slot;
    setNumber(self, slot.recno, number(self, slot.recno) + 1);
    setFlag(self, slot.bof, false);
    member(self, slot.aData) = Array::make();
    int64_t count = number(self, slot.recCount);
    bool eof = number(self, slot.recno) > count;
    setFlag(self, slot.eof, eof);
    if (eof)
        setNumber(self, slot.recno, count + 1);
    else
        e.fetchNext(self);
    return member(self, slot.recno);
}

Item reportNSkip(const Engine& e, const Item& self, Args) {
    int64_t old = number(self, e.slot.recno);
    return Item::integer(send(self, "Skip").asInt() - old);
}

// The row held, when the report is on one.
static Item heldRow(const Engine& e, const Item& self) {
    Item data = member(self, e.slot.aData);
    if (flag(self, e.slot.eof) || !data.isArray() || data.arr().size() == 0) return Item();
    return data.arr()[0];
}

Item reportFieldGet(const Engine& e, const Item& self, Args args) {
    if (!validField(e, self, args[0])) return Item();
    return itemOf(heldRow(e, self), args[0].asInt());
}

Item reportGetRow(const Engine& e, const Item& self, Args) {
    Item row = heldRow(e, self);
    return row.isArray() ? row : Array::make();
}

Item reportQueryCurrent(const Engine& e, const Item& self, Args) { return Item::logical(!flag(self, e.slot.eof)); }
Item reportRefresh(const Engine&, const Item& self, Args) { return send(self, "QueryAll"); }
Item reportCanEdit(const Engine&, const Item&, Args) { return Item::logical(false); }

Item reportClose(const Engine& e, const Item& self, Args) {
    finalizeHandle(e, self);
    return e.close(self, Args());
}

}  // namespace ts::sqlrecords
