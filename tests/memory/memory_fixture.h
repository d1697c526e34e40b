// What the memory tests share: memory datasets over small tables, reading
// their rows back, and catching what the engine writes to the debug log.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

inline Item rowsOf(std::initializer_list<std::initializer_list<Item>> rows) {
    Item a = Array::make();
    for (const auto& r : rows) a.arr().push(Array::of(r));
    return a;
}

// A TMemDataSet opened over rows whose columns get these names.
inline Item memDataset(std::initializer_list<const char*> names, const Item& rows) {
    Item ds = msg(callFunction("TMEMDATASET", {}), "Create");
    Item n = Array::make();
    for (const char* name : names) n.arr().push(Item::string(name));
    msg(msg(ds, "oRecords"), "_aNames", {n});
    EXPECT_TRUE(msg(ds, "Open", {rows}).asBool());
    return ds;
}

// NAME, CITY, AGE, PRICE, QTY.
inline Item people() {
    return rowsOf({{"Ann", "Madrid", 34, 10.0, 2},
                   {"Bob", "Bilbao", 19, 9.0, 0},
                   {"Cid", "Malaga", 51, 30.0, 3},
                   {"Dee", "Murcia", 27, 8.0, 4},
                   {"Eve", "Avila", 19, 2.0, 1}});
}
inline Item peopleDataset() { return memDataset({"NAME", "CITY", "AGE", "PRICE", "QTY"}, people()); }

// Column `field` (1-based) of every row of the working set, in order.
inline std::vector<std::string> column(const Item& ds, int field = 1) {
    std::vector<std::string> out;
    Item rows = msg(ds, "GetRows");
    for (const Item& r : rows.arr().items) {
        const Item& v = r.arr()[size_t(field - 1)];
        out.push_back(v.isString() ? v.toStdString() : std::to_string(v.asInt()));
    }
    return out;
}

// What fn writes to the standard error stream (the debug log).
template <class Fn>
std::string logOf(Fn fn) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

using Names = std::vector<std::string>;

}  // namespace ts::testing
