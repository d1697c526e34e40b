// Statement building of the data source base: placeholders filled with SQL
// literals, INSERT and UPDATE from a record object, text quoting, and the
// injection check and date format the SQL engines use.
//
// Every text value reaches a statement through the data source's sql_quote
// between apostrophes, so it can never end its literal early. The work is
// byte by byte on the program's character values; no code page conversion.
#include "sources/sql_statement.h"

#include <string>
#include <utility>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/native.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/set.h"
#include "sql_quote.h"

namespace ts::sqlstatement {

namespace {


std::string quoted(const Item& self, const Item& text) { return std::string(send(self, "sql_quote", {text}).str()); }

std::string numberText(const Item& n) {
    std::string s = num::str(n);
    size_t b = s.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The SQL literal of a value of any kind but text.
std::string literal(const Item& self, const Item& v) {
    switch (v.type()) {
        case Type::Date:
            return "'" + std::string(send(self, "DTOSQL", {v}).str()) + "'";
        case Type::Timestamp:
            return isEmpty(v) ? "NULL" : "'" + dateTimeText(v) + "'";
        case Type::Logical:
            return v.asBool() ? "1" : "0";
        case Type::Integer:
        case Type::Double:
            return numberText(v);
        case Type::String:
            return "'" + quoted(self, v) + "'";
        default:
            return "NULL";
    }
}

// The columns of a record object that a statement takes.
std::vector<int64_t> takenColumns(const Item& record, bool onlyModified) {
    std::vector<int64_t> cols;
    int64_t n = send(record, "Len").asInt();
    for (int64_t k = 1; k <= n; ++k)
        if (!onlyModified || send(record, "Modified", {Item::integer(k)}).asBool()) cols.push_back(k);
    return cols;
}

}  // namespace

// --- messages of ZDataSource ----------------------------------------------------------------

Item buildSqlSt(const Item& self, Args args) {
    if (args.size() == 0) return Item::string("");
    std::string sql = trimSelect(callFunction("STRDECODEESCAPE", {args[0]}).str());
    std::vector<Item> params;
    if (args.size() >= 2 && args[1].isArray())
        params.assign(args[1].arr().items.begin(), args[1].arr().items.end());
    else
        for (size_t i = 1; i < args.size(); ++i) params.push_back(args[i]);

    size_t start = 0;
    for (const Item& v : params) {
        size_t q = sql.find('?', start);
        if (q == std::string::npos) break;
        size_t from = q, length = 1;
        std::string lit;
        if (v.isString()) {
            // A "%" beside the placeholder goes into the literal (LIKE patterns);
            // only one side is taken, the one before first.
            std::string text = quoted(self, v);
            if (q > 0 && sql[q - 1] == '%') {
                lit = "'%" + text + "'";
                from = q - 1;
                length = 2;
            } else if (q + 1 < sql.size() && sql[q + 1] == '%') {
                lit = "'" + text + "%'";
                length = 2;
            } else {
                lit = "'" + text + "'";
            }
        } else {
            lit = literal(self, v);
        }
        sql.replace(from, length, lit);
        // Placeholders inside the inserted value are never filled.
        start = q + lit.size();
    }
    return Item::string(sql);
}

Item sqlInsert(const Item& self, Args args) {
    const Item& record = args[0];
    std::vector<int64_t> cols = takenColumns(record, args.logical(2, false));
    std::string sql = "INSERT INTO " + std::string(args[1].str()) + " (";
    for (int64_t k : cols) sql += "[" + std::string(send(record, "GetName", {Item::integer(k)}).str()) + "],";
    sql.back() = ')';
    sql += " VALUES (";
    for (int64_t k : cols) sql += literal(self, send(record, "GetValue", {Item::integer(k)})) + ",";
    if (sql.find(',') == std::string::npos) return Item::string("");
    sql.back() = ')';
    return Item::string(sql);
}

Item sqlUpdate(const Item& self, Args args) {
    const Item& record = args[0];
    std::string sql = "UPDATE " + std::string(args[1].str()) + " SET ";
    for (int64_t k : takenColumns(record, args.logical(2, false)))
        sql += "[" + std::string(send(record, "GetName", {Item::integer(k)}).str()) +
               "]=" + literal(self, send(record, "GetValue", {Item::integer(k)})) + ",";
    if (sql.find(',') == std::string::npos) return Item::string("");
    sql.back() = ' ';
    return Item::string(sql + "WHERE ");
}

Item sqlQuote(const Item&, Args args) {
    char* text = sql_quote(args[0].isString() ? args[0].c_str() : nullptr, "'\\");
    return native::adoptString(text);
}

Item dtoSql(const Item&, Args args) { return callFunction("DTOSQL", {args[0]}); }

Item getDateSql(const Item&, Args args) { return Item::string(dateTimeText(args[0])); }

// --- helpers ----------------------------------------------------------------------------------

std::string trimSelect(std::string_view sqlIn) {
    std::string sql;
    sql.reserve(sqlIn.size());
    for (size_t i = 0; i < sqlIn.size(); ++i) {
        if (sqlIn[i] == '\r' && i + 1 < sqlIn.size() && sqlIn[i + 1] == '\n') {
            sql += ' ';
            ++i;
        } else {
            sql += sqlIn[i];
        }
    }
    std::string out;
    out.reserve(sql.size());
    char previous = ' ';
    bool inQuotes = false;
    for (char c : sql) {
        if (c == ' ') {
            if (previous != ' ' || inQuotes) out += c;
        } else {
            if (c == '\'' || c == '"') inQuotes = !inQuotes;
            out += c;
        }
        previous = c;
    }
    return out;
}

std::string dateTimeText(const Item& t) {
    if (isEmpty(t)) return "NULL";
    std::string s(callFunction("HB_TTOS", {t}).str());
    if (s.size() < 14) return "NULL";
    return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" +
           s.substr(10, 2) + ":" + s.substr(12, 2);
}

bool hasSecondStatement(std::string_view sql) {
    bool inQuotes = false;
    for (char c : sql) {
        if (c == '\'') inQuotes = !inQuotes;
        if (c == ';' && !inQuotes) return true;
    }
    return false;
}

}  // namespace ts::sqlstatement

namespace ts {

// CHECKSQLINJECTION(cSql): whether the text could hold a second statement.
TS_FUNCTION(CHECKSQLINJECTION) {
    return Item::logical(args[0].isString() && sqlstatement::hasSecondStatement(args[0].str()));
}

// MYSQLDATEFORMAT(): the MariaDB format of the program's date setting, always
// with a four-digit year, quotes included.
TS_FUNCTION(MYSQLDATEFORMAT) {
    static const std::pair<const char*, const char*> kFormats[] = {
        {"mm/dd/yy", "'%m/%d/%Y'"}, {"yy.mm.dd", "'%Y.%m.%d'"}, {"dd/mm/yy", "'%d/%m/%Y'"},
        {"dd.mm.yy", "'%d.%m.%Y'"}, {"dd-mm-yy", "'%d-%m-%Y'"}, {"yy/mm/dd", "'%Y/%m/%d'"},
        {"mm-dd-yy", "'%m-%d-%Y'"}};
    const std::string& format = settings().dateFormat;
    for (const auto& [date, mysql] : kFormats)
        if (format == date) return Item::string(mysql);
    return Item::string("'%d-%m-%Y'");
}

}  // namespace ts
