/*
 * Turns the texts a visitor typed into a filter condition and applies it to the query's rows.
 * filterForm builds the form object GetFilterExp reads, with one column per typed input.
 * selectCustomers loads the rows into a memory dataset, asks it for the condition and copies out
 * the rows that pass.
 */
#include "customer_filter.h"

#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/object.h"

namespace example {

namespace {

using ts::Item;

// What the column-filter rules read: the filter in force before (none
// here) and the columns, each with the text typed and the field it filters.
ts::Class* buildFilterForm() {
    ts::ClassBuilder b("TExampleFilterForm");
    b.data("cOrgFilter", "");
    b.data("aCols", ts::Array::make());
    return b.create();
}

ts::Class* buildFilterFormColumn() {
    ts::ClassBuilder b("TExampleFilterColumn");
    b.data("cFilter", "");
    b.data("odata_field");
    return b.create();
}

Item filterForm(const ts::DataSet& ds, const std::map<std::string, std::string>& typed) {
    // These are function-local statics, so each class is built once and reused by every later
    // call.
    static ts::Class* const formClass = ts::buildClass(&buildFilterForm);
    static ts::Class* const columnClass = ts::buildClass(&buildFilterFormColumn);
    Item form = ts::newInstance(formClass);
    Item cols = ts::Array::make();
    for (const FilterColumn& c : kFilterColumns) {
        auto text = typed.find(c.input);
        // Only inputs that were sent get a column, and one sent empty still gets a column with "".
        // Names outside kFilterColumns are never looked at.
        if (text == typed.end()) continue;
        Item col = ts::newInstance(columnClass);
        ts::send(col, "_cFilter", {Item::string(text->second)});
        ts::send(col, "_odata_field", {ds.send("oFieldByName", {Item(c.field)})});
        cols.arr().push(col);
    }
    ts::send(form, "_aCols", {cols});
    return form;
}

}  // namespace

Selection selectCustomers(const Item& rows, const std::map<std::string, std::string>& typed) {
    ts::DataSet ds = ts::DataSet::memory(rows, {"ID", "NAME", "CITY", "AMOUNT"});
    Selection out;
    // Counted before the filter, so the page can show selected rows against total.
    out.total = size_t(ds.RecCount());
    out.condition = ds.send("GetFilterExp", {filterForm(ds, typed)}).toStdString();
    if (!out.condition.empty()) ds.Filter(out.condition);
    for (ds.GoTop(); !ds.Eof(); ds.Skip())
        out.rows.push_back({ds["ID"].asInt(), ds["NAME"].asString(), ds["CITY"].asString(), ds["AMOUNT"].asDouble()});
    ds.End();
    return out;
}

}  // namespace example
