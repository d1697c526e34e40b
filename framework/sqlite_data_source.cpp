// ZSQLiteDataSource and its public class TSQLiteDataSource: a data source
// over one SQLite database file. The connection's work is done by the native
// methods of sql/sqlite_native; this class holds the members they use, reports
// the errors they store, and hands datasets their record engines and query
// datasets, created by class name.
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "sql/sqlite_native.h"

namespace ts {

namespace {

// An error the native methods stored goes to the data source's error list,
// shown, logged or raised as its switches say; nLastError 0 is no error.
Item checkError(const Item& self, Args args) {
    Item code = send(self, "nLastError");
    if (code.asInt() == 0) return Item();
    Item message = send(self, "cLastError");
    Item source = args[0].isString() && args[0].strLen() > 0 ? args[0] : Item();
    return send(self, "NewError", {message, code, Item(), source});
}

// SQLite needs no block size of its own; half of it is the chunk a binary
// parameter would be sent in.
Item getBlockSize(const Item&, Args) { return Item::integer(131072); }

// Report datasets read forward only and get the report engine.
Item getRecords(const Item&, Args args) {
    const Item& dataset = args[0];
    bool report = dataset.isObject() && send(dataset, "IsKindOf", {"ZSQLQUERYREPORT"}).asBool();
    Item engine = callFunction(report ? "ZSQLITERECORDSREPORT" : "TSQLITERECORDS", {});
    return send(engine, "Create", {dataset, Item::logical(args[1].asBool())});
}

Item newDataset(const Item& self, const char* classFunction, Args args) {
    Item dataset = send(callFunction(classFunction, {}), "Create", {Item(), self, args[0]});
    if (args[1].isArray()) send(dataset, "_aSQLParams", {args[1]});
    return dataset;
}

Item query(const Item& self, Args args) { return newDataset(self, "TSQL_QUERY", args); }
Item queryReport(const Item& self, Args args) { return newDataset(self, "ZSQLQUERYREPORT", args); }
Item table(const Item& self, Args args) {
    return send(callFunction("TSQLTABLE", {}), "Create", {Item(), self, args[0]});
}

Class* buildZSQLiteDataSource() {
    ClassBuilder b("ZSQLiteDataSource", {"TDataSource"});
    b.property("cPassword", "").valueClass("C").setter("SetPassword");
    b.property("lDateAsString", false).valueClass("L");
    b.property("lReadToCache", false).valueClass("L");
    b.property("lDoubleQuotes", false).valueClass("L");
    b.property("lAllowProcessMessages", false).valueClass("L");
    b.property("lUtfToAnsi", false).valueClass("L");
    b.data("Handle", 0);
    b.data("nLastError", 0);
    b.data("cLastError", "");
    b.data("nAffectedRows", 0);
    declareSqliteMethods(b);
    b.method("CheckError", &checkError);
    b.method("GetBlockSize", &getBlockSize);
    b.method("GetRecords", &getRecords);
    b.method("Query", &query);
    b.method("QueryReport", &queryReport);
    b.method("Table", &table);
    return b.create();
}

Class* buildTSQLiteDataSource() { return ClassBuilder("TSQLiteDataSource", {"ZSQLiteDataSource"}).create(); }

}  // namespace

TS_CLASS_FUNCTION(ZSQLITEDATASOURCE, buildZSQLiteDataSource);
TS_CLASS_FUNCTION(TSQLITEDATASOURCE, buildTSQLiteDataSource);

}  // namespace ts
