#include "framework/dataset.h"

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/object.h"

namespace ts {

// --- FieldRef -----------------------------------------------------------------------

Item FieldRef::value() const {
    if (pos_ > 0) return ts::send(ds_, "FieldGet", {Item::integer(pos_)});
    return ts::send(ds_, name_);
}

std::string FieldRef::asString() const {
    Item v = value();
    return v.isString() ? v.toStdString() : toString(v);
}

double FieldRef::asDouble() const { return value().asDouble(); }
int64_t FieldRef::asInt() const { return value().asInt(); }
bool FieldRef::asBool() const { return value().asBool(); }
bool FieldRef::isNil() const { return value().isNil(); }

FieldRef& FieldRef::operator=(const Item& v) {
    if (pos_ > 0)
        ts::send(ds_, "FieldPut", {Item::integer(pos_), v});
    else
        ts::send(ds_, "_" + name_, {v});
    return *this;
}

Item FieldRef::object() const {
    if (pos_ > 0) return ts::send(ds_, "oFieldByName", {ts::send(ds_, "FieldName", {Item::integer(pos_)})});
    return ts::send(ds_, "oFieldByName", {Item::string(name_)});
}

// --- DataSet ------------------------------------------------------------------------

DataSet::DataSet(Item object) : obj_(std::move(object)) {}

DataSet DataSet::create(std::string_view className, const Item& source, std::string_view name) {
    Item obj = callFunction(className, {});
    return DataSet(ts::send(obj, "Create", {Item(), source, Item::string(name)}));
}

DataSet DataSet::memory(const Item& rows, std::initializer_list<std::string_view> columns) {
    DataSet ds(ts::send(callFunction("TMEMDATASET", {}), "Create"));
    if (columns.size()) {
        Item names = Array::make();
        for (std::string_view c : columns) names.arr().push(Item::string(c));
        ts::send(ds.send("oRecords"), "_aNames", {names});
    }
    ds.send("Open", {rows});
    return ds;
}

DataSet DataSet::dbf(const Item& source, std::string_view table) {
    DataSet ds(ts::send(source, "Newdataset", {Item::string(table)}));
    ds.Open();
    return ds;
}

DataSet DataSet::dbf(std::string_view directory, std::string_view table, std::string_view driver) {
    Item source = ts::send(callFunction("TDBFDATASOURCE", {}), "New", {Item()});
    if (!driver.empty()) ts::send(source, "_cDriver", {Item::string(driver)});
    ts::send(source, "_cConnect", {Item::string(directory)});
    return dbf(source, table);
}

Item DataSet::send(std::string_view message, std::initializer_list<Item> args) const {
    return ts::send(obj_, message, args);
}

bool DataSet::Open() const { return send("Open").asBool(); }
bool DataSet::Close() const { return send("Close").asBool(); }
void DataSet::End() const { send("End"); }

void DataSet::GoTop() const { send("GoTop"); }
void DataSet::GoBottom() const { send("GoBottom"); }
void DataSet::GoTo(int64_t recno) const { send("GoTo", {Item::integer(recno)}); }
void DataSet::Skip(int64_t n) const { send("Skip", {Item::integer(n)}); }
bool DataSet::Eof() const { return send("Eof").asBool(); }
bool DataSet::Bof() const { return send("Bof").asBool(); }
int64_t DataSet::Recno() const { return send("Recno").asInt(); }
int64_t DataSet::RecCount() const { return send("RecCount").asInt(); }

int DataSet::FieldCount() const { return int(send("FieldCount").asInt()); }
int DataSet::FieldPos(std::string_view name) const { return int(send("FieldPos", {Item::string(name)}).asInt()); }

FieldRef DataSet::operator[](std::string_view name) const {
    return FieldRef(obj_, std::string(name), FieldPos(name));
}

FieldRef DataSet::operator[](int position) const {
    return FieldRef(obj_, send("FieldName", {Item::integer(position)}).toStdString(), position);
}

bool DataSet::AddNew() const { return send("AddNew").asBool(); }
bool DataSet::Edit() const { return send("Edit").asBool(); }
bool DataSet::Update() const { return send("Update").asBool(); }
bool DataSet::Cancel() const { return send("Cancel").asBool(); }
bool DataSet::Delete() const { return send("Delete").asBool(); }

std::string DataSet::Filter(std::string_view condition) const {
    return send("Filter", {Item::string(condition)}).toStdString();
}

bool DataSet::Sort(const Item& order) const { return send("Sort", {order}).asBool(); }

bool DataSet::Locate(std::string_view condition, bool next) const {
    return send("Locate", {Item::string(condition), next}).asBool();
}

Item DataSet::GetRows() const { return send("GetRows"); }
Item DataSet::GetRowsHash() const { return send("GetRowsHash"); }

std::string DataSet::ToJson(bool human) const {
    return callFunction("HB_JSONENCODE", {GetRowsHash(), human}).toStdString();
}

std::string DataSet::LastError() const { return send("cLastError").toStdString(); }

// --- SQL datasets ---------------------------------------------------------------------

DataSet SqlQuery(const Item& source, std::string_view sql, std::initializer_list<Item> params) {
    Item query = callFunction("TSQL_QUERY", {});
    ts::send(query, "_aSQLParams", {Array::of(params)});
    return DataSet(ts::send(query, "Create", {Item(), source, Item::string(sql)}));
}

DataSet SqlTable(const Item& source, std::string_view table) {
    return DataSet(ts::send(callFunction("TSQLTABLE", {}), "Create", {Item(), source, Item::string(table)}));
}

}  // namespace ts
