// The SQL datasets: ZSQLQuery over any SELECT, ZSQLTable over one table by
// name, and ZSQLQueryReport, a forward-only, read-only reading for printing
// or export. Each names its statement (cSelect or cTableName, which is also
// the dataset's cName) and tells the data source through lIsTable whether
// the engine it hands out may write.
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/object.h"

namespace ts {

namespace {

// cSelect and cTableName are stored and become the dataset's name as well.
template <const char* Backing>
Item setStatement(const Item& self, Args args) {
    send(self, std::string("_") + Backing, {args[0]});
    send(self, "_cName", {args[0]});
    return args[0];
}

constexpr char kSelect[] = "FcSelect";
constexpr char kTableName[] = "FcTableName";

// Create(oParent, odata_source, cStatement, cProcess): a statement given is
// assigned first; the dataset is then created under the one it holds.
template <const char* Property>
Item create(const Item& self, Args args) {
    if (!args[2].isNil()) send(self, std::string("_") + Property, {args[2]});
    return callSuper(self, "Create", {args[0], args[1], send(self, Property), args[3]});
}

constexpr char kSelectProperty[] = "cSelect";
constexpr char kTableProperty[] = "cTableName";

void declareQuery(ClassBuilder& b, const char* editor) {
    b.data("aSQLParams", Array::make(), kScopePublished);
    b.property("cSelect").setter(&setStatement<kSelect>).editor(editor);
    b.property("lOpen", false);
    b.data("lIsTable", false, kScopeProtected);
    b.method("Create", &create<kSelectProperty>, kScopeExported | kScopeCtor);
}

Class* buildZSQLQuery() {
    ClassBuilder b("ZSQLQuery", {"Tdataset"});
    declareQuery(b, "PE_SQLBuilder");
    return b.create();
}

Class* buildZSQLTable() {
    ClassBuilder b("ZSQLTable", {"Tdataset"});
    b.property("cTableName").setter(&setStatement<kTableName>).editor("PE_data_sourceTables");
    b.property("lOpen", false);
    b.data("lIsTable", true, kScopeProtected);
    b.method("Create", &create<kTableProperty>, kScopeExported);
    return b.create();
}

// --- the report query ------------------------------------------------------------------

Item refuse(const Item& self, Args) {
    return send(self, "NewError", {callFunction("LT", {32883})});
}

// Only one row forward at a time: any other count is reported, and the
// engine still moves one row.
template <const char* Message>
Item forwardOnly(const Item& self, Args args) {
    if (!args[0].isNil() && !(args[0].isNumeric() && args[0].asDouble() == 1)) refuse(self, args);
    return callSuper(self, Message, {args[0], args[1]});
}

constexpr char kSkip[] = "Skip";
constexpr char kNSkip[] = "nSkip";

Class* buildZSQLQueryReport() {
    ClassBuilder b("ZSQLQueryReport", {"Tdataset"});
    declareQuery(b, "PE_ExtendedString");
    b.property("nCursorType", 0, kScopeExported);
    b.data("lReadOnly", true);
    for (const char* m : {"FieldPut", "GoBottom", "GoTo", "KeyGoto", "Locate", "Filter", "SetFilter", "ClearFilter",
                          "Sort"})
        b.method(m, &refuse);
    b.method("Skip", &forwardOnly<kSkip>);
    b.method("nSkip", &forwardOnly<kNSkip>);
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZSQLQUERY, buildZSQLQuery);
TS_CLASS_FUNCTION(ZSQLTABLE, buildZSQLTable);
TS_CLASS_FUNCTION(ZSQLQUERYREPORT, buildZSQLQueryReport);

}  // namespace ts
