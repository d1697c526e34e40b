// The framework's public SQL classes, each the least the library needs:
// TSQLiteRecords, Tsql_query and TSqlTable add nothing to the classes they
// derive from. TSqlProc is a procedure called by name with its parameters;
// SQLite has no stored procedures, so over it a procedure is a SQL function
// (one of the connection's own or a built-in one) and its return value is
// what SELECT name(parameters...) gives.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/object.h"
#include "sql/mariadb_records.h"
#include "sql/sqlite_records.h"

namespace ts {

namespace {

Class* buildTSQLiteRecords() { return ClassBuilder("TSQLiteRecords", {"ZSQLiteRecords"}).create(); }
Class* buildTmariadb_records() { return ClassBuilder("Tmariadb_records", {"ZMariaDBRecords"}).create(); }
Class* buildTsql_query() { return ClassBuilder("Tsql_query", {"ZSQLQuery"}).create(); }
Class* buildTSqlTable() { return ClassBuilder("TSqlTable", {"ZSQLTable"}).create(); }

// --- TSqlProc ---------------------------------------------------------------------------

// A name that can only be a function's: letters, digits and underscores, not
// starting with a digit. Anything else would be SQL of its own.
bool isFunctionName(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// AddParam(cName, nDirection, nType, nSize, xValue)
Item addParam(const Item& self, Args args) {
    Item params = send(self, "aParams");
    if (!params.isArray()) {
        params = Array::make();
        send(self, "_aParams", {params});
    }
    params.arr().push(Array::of({args[0], args[1], args[4]}));
    return Item();
}

// Run(): the call's result becomes ReturnValue() and Value; .F. when the
// name is no function name or the statement fails.
Item run(const Item& self, Args) {
    Item source = send(self, "odata_source");
    std::string name = send(self, "cName").toStdString();
    if (!source.isObject()) return Item::logical(false);
    if (!isFunctionName(name)) {
        send(source, "NewError", {Item::string("Invalid procedure name: " + name)});
        return Item::logical(false);
    }
    // A MariaDB server reads literals with backslash escapes, SQLite without.
    bool mariadb = send(source, "IsKindOf", {"ZMARIADBDATASOURCE"}).asBool();
    bool utf = !mariadb && send(source, "lUtfToAnsi").asBool();
    std::string sql = "SELECT " + name + "(";
    std::vector<Item> params = itemsOf(send(self, "aParams"));
    for (size_t i = 0; i < params.size(); ++i) {
        const Item& p = params[i];
        Item value = p.isArray() && p.arr().size() > 2 ? p.arr()[2] : Item();
        sql += (i ? ", " : "") + (mariadb ? mariadb::literal(value) : sqlite::literal(value, utf));
    }
    sql += ")";
    Item rows = Array::make();
    if (!send(source, "Execute", {sql, Item(), rows}).asBool()) return Item::logical(false);
    Item result;
    if (rows.arr().size() > 0 && rows.arr()[0].isArray() && rows.arr()[0].arr().size() > 0)
        result = rows.arr()[0].arr()[0];
    send(self, "_xReturn", {result});
    send(self, "_Value", {result});
    return Item::logical(true);
}

Item returnValue(const Item& self, Args) { return send(self, "xReturn"); }

Class* buildTSqlProc() {
    ClassBuilder b("TSqlProc", {"TComponent"});
    b.property("cName", "");
    b.property("odata_source");
    b.property("Value");
    b.data("aParams", Array::make());
    b.data("xReturn");
    b.method("AddParam", &addParam);
    b.method("Run", &run);
    b.method("ReturnValue", &returnValue);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(TSQLITERECORDS, buildTSQLiteRecords);
TS_CLASS_FUNCTION(TMARIADB_RECORDS, buildTmariadb_records);
TS_CLASS_FUNCTION(TSQL_QUERY, buildTsql_query);
TS_CLASS_FUNCTION(TSQLTABLE, buildTSqlTable);
TS_CLASS_FUNCTION(TSQLPROC, buildTSqlProc);

}  // namespace ts
