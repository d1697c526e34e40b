// ZAppData: the application-wide bag of named values, the one object held in
// the public variable app_data. AddData adds a member (to the class, as
// __objAddData does) and records it as a published property; the members are
// then read and assigned like any other (app_data:cUserName).
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

Symbol* appDataVar() {
    static Symbol* const s = Symbol::intern("APP_DATA");
    return s;
}

// The TESMAR error of AddData and SetData, through the error block.
void dataError(const std::string& description, const std::string& operation) {
    ErrorInfo e;
    e.subSystem = "TESMAR";
    e.subCode = 0;
    e.severity = ES_ERROR;
    e.description = description;
    e.operation = operation;
    launchError(makeError(e));
}

// Initialize(): the object already in app_data, or this one, stored there.
Item initialize(const Item& self, Args) {
    RefCell* cell = memvar::find(appDataVar());
    if (cell && cell->value.isObject()) return cell->value;
    memvar::set(appDataVar(), self);
    return self;
}

Item create(const Item& self, Args) { return send(self, "Initialize"); }

Item destroy(const Item& self, Args) {
    send(self, "OnClose");
    return Item();
}

Item addData(const Item& self, Args args) {
    if (!args[0].isString() || args[0].strLen() == 0) return argError(3101, "__OBJHASMSG", args);
    std::string name = args[0].toStdString();
    if (hasMessage(self, name)) {
        dataError("Class member already exists. Data can not be created", "Tapp_data:AddData( '" + name + "', ... )");
        return Item();
    }
    Item row = Array::make(11);
    row.arr()[0] = args[0];
    row.arr()[1] = args[1];
    row.arr()[3] = Item::integer(kScopePublished);
    row.arr()[4] = Item::logical(false);
    row.arr()[10] = Item::logical(false);
    Item rows = send(self, "aProperties");
    if (rows.isArray()) rows.arr().push(std::move(row));
    addDataToObject(self, name);
    send(self, "_" + name, {args[1]});
    return Item();
}

Item setData(const Item& self, Args args) {
    if (!args[0].isString() || args[0].strLen() == 0) return argError(3101, "__OBJHASDATA", args);
    std::string name = args[0].toStdString();
    if (!hasData(self, name)) {
        dataError("Invalid Data name", "Tapp_data:SetData( '" + name + "', ... )");
        return Item();
    }
    send(self, "_" + name, {args[1]});
    return Item();
}

Item isData(const Item& self, Args args) {
    if (!args[0].isString() || args[0].strLen() == 0) return argError(3101, "__OBJHASDATA", args);
    return Item::logical(hasData(self, args[0].str()));
}

Class* buildZAppData() {
    ClassBuilder b("ZAppData", {"TComponent"});
    b.method("Initialize", &initialize, kScopeExported | kScopeCtor);
    b.method("Create", &create, kScopeExported | kScopeCtor);
    b.method("Destroy", &destroy);
    b.method("AddData", &addData);
    b.method("SetData", &setData);
    b.method("IsData", &isData);
    b.event("OnClose");
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZAPPDATA, buildZAppData);

}  // namespace ts
