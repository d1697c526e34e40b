// The C++ face of a dataset: a typed handle over a dataset object, so that a
// C++ program opens, walks, reads and writes fields by name, edits and
// exports in a few readable lines:
//
//     ts::DataSet ds = ts::DataSet::memory(rows);          // TMemDataSet():Create(), Open(rows)
//     ds.Filter("AMOUNT > 500");
//     ds.Sort("CITY, AMOUNT");
//     for (ds.GoTop(); !ds.Eof(); ds.Skip())
//         std::cout << ds["CITY"].asString() << '\n';
//     std::string json = ds.ToJson();                      // GetRowsHash() as JSON text
//
// A SQL query dataset over a connected data source, its "?" placeholders
// filled from the parameters as quoted literals when it opens:
//
//     ts::DataSet q = ts::SqlQuery(source, "SELECT id, name FROM customer WHERE city = ?", {"Bergen"});
//     q.Open();
//
// A DBF table of a directory, opened shared:
//
//     ts::DataSet cust = ts::DataSet::dbf("data", "customer", "DBFCDX");
//     cust.Edit();
//     cust["CITY"] = "Bergen";
//     cust.Update();
//
// It is a convenience over the one object model, not a second one: each call
// is the message of the same name, and every other message is reachable by
// name (ds.send("FieldGet", {1})). Errors are the runtime's: with the default
// error block they reach C++ as ts::RuntimeError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts {

// A field of the dataset's current record, found by name or position.
class FieldRef {
public:
    // FieldGet for a column; for a user field or a DF_ name, the dataset's
    // own message of that name.
    Item value() const;
    std::string asString() const;  // text as is; other values as the debug log shows them
    double asDouble() const;
    int64_t asInt() const;
    bool asBool() const;
    bool isNil() const;
    // FieldPut (the dataset must be editing), or the name's assignment message.
    FieldRef& operator=(const Item& v);
    FieldRef& operator=(const FieldRef& other) { return *this = other.value(); }
    FieldRef(const FieldRef&) = default;
    // The field object (Tdata_field), NIL when the name is no field.
    Item object() const;
    // The column position, 0 for a user field or an unknown name.
    int position() const noexcept { return pos_; }

private:
    friend class DataSet;
    FieldRef(Item ds, std::string name, int pos) : ds_(std::move(ds)), name_(std::move(name)), pos_(pos) {}
    Item ds_;
    std::string name_;
    int pos_;
};

class DataSet {
public:
    // Over a dataset object (any class derived from ZDataSet).
    explicit DataSet(Item object);
    // A new dataset of the named class: Create(NIL, source, name).
    static DataSet create(std::string_view className = "Tdataset", const Item& source = Item(),
                          std::string_view name = "");
    // A new memory dataset opened over the rows (an array of row arrays).
    // Its columns take the names given, in order; without names they are
    // named after the values found in them by the memory engine.
    static DataSet memory(const Item& rows, std::initializer_list<std::string_view> columns = {});
    // A DBF dataset over a table of a DBF data source (TDbfDataSource), opened
    // shared: source:Newdataset(table):Open(). A table that cannot be opened
    // raises the runtime's open error; one another program holds exclusively
    // leaves the dataset closed with the reason in LastError().
    static DataSet dbf(const Item& source, std::string_view table);
    // The same over a table of a directory, through a new TDbfDataSource of
    // the driver ("" for the default driver).
    static DataSet dbf(std::string_view directory, std::string_view table, std::string_view driver = "");

    const Item& item() const noexcept { return obj_; }
    // Any message by name.
    Item send(std::string_view message, std::initializer_list<Item> args = {}) const;

    bool Open() const;
    bool Close() const;
    void End() const;

    void GoTop() const;
    void GoBottom() const;
    void GoTo(int64_t recno) const;
    void Skip(int64_t n = 1) const;
    bool Eof() const;
    bool Bof() const;
    int64_t Recno() const;
    int64_t RecCount() const;

    int FieldCount() const;
    int FieldPos(std::string_view name) const;
    FieldRef operator[](std::string_view name) const;
    FieldRef operator[](int position) const;

    bool AddNew() const;
    bool Edit() const;
    bool Update() const;
    bool Cancel() const;
    bool Delete() const;

    // The filter in force before; "" for none.
    std::string Filter(std::string_view condition) const;
    bool Sort(const Item& order) const;
    bool Locate(std::string_view condition, bool next = false) const;

    Item GetRows() const;
    Item GetRowsHash() const;
    // GetRowsHash() as JSON text (hb_jsonEncode), compact or indented.
    std::string ToJson(bool human = false) const;
    std::string LastError() const;

private:
    Item obj_;
};

// A query dataset (Tsql_query) over source for the SELECT sql, whose "?"
// placeholders take params in order (aSQLParams). Not opened yet: Open()
// runs it, and reports a failure through the source's error list.
DataSet SqlQuery(const Item& source, std::string_view sql, std::initializer_list<Item> params = {});
// A table dataset (TSqlTable) over source: every column of the table, editable.
DataSet SqlTable(const Item& source, std::string_view table);

}  // namespace ts
