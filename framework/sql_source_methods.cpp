#include "framework/sql_source_methods.h"

#include "runtime/functions.h"
#include "runtime/object.h"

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

}  // namespace

Item newRecordsFor(const char* engine, const char* reportEngine, Args args) {
    const Item& dataset = args[0];
    bool report = dataset.isObject() && send(dataset, "IsKindOf", {"ZSQLQUERYREPORT"}).asBool();
    Item records = callFunction(report ? reportEngine : engine, {});
    return send(records, "Create", {dataset, Item::logical(args[1].asBool())});
}

void declareSqlSourceMethods(ClassBuilder& b, Method getRecords) {
    b.method("CheckError", &checkError);
    b.method("GetRecords", getRecords);
    b.method("Query", &query);
    b.method("QueryReport", &queryReport);
    b.method("Table", &table);
}

}  // namespace ts
