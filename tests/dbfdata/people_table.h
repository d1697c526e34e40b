// A small table of people whose names hold quotes, brackets and '&', for the
// order, filter and lock tests: ID N 5, NAME C 20, CITY C 12, AMOUNT N 8 2,
// DAY D, OK L, in record order:
//   1 O'Brien       Dublin  120.50  2024-01-05 .T.
//   2 Smith & Sons  London   80.00  2024-02-10 .F.
//   3 [Bracket]     Paris   500.00  2024-03-15 .T.
//   4 Anderson      Oslo     99.99  2023-12-31 .F.
//   5 Robertson     Bergen  250.00  2024-01-20 .T.
//   6 Jameson       Dublin   10.00  2022-06-01 .F.
#pragma once

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/item.h"

namespace ts::testing {

inline Item peopleStructure() {
    return Array::of({Array::of({"ID", "N", 5, 0}), Array::of({"NAME", "C", 20, 0}), Array::of({"CITY", "C", 12, 0}),
                      Array::of({"AMOUNT", "N", 8, 2}), Array::of({"DAY", "D", 8, 0}), Array::of({"OK", "L", 1, 0})});
}

inline Item peopleRows() {
    auto row = [](int id, const char* name, const char* city, double amount, const char* day, bool ok) {
        return Array::of({Item::integer(id), name, city, Item::number(amount, 8, 2),
                          callFunction("STOD", {Item(day)}), Item::logical(ok)});
    };
    return Array::of({row(1, "O'Brien", "Dublin", 120.50, "20240105", true),
                      row(2, "Smith & Sons", "London", 80.00, "20240210", false),
                      row(3, "[Bracket]", "Paris", 500.00, "20240315", true),
                      row(4, "Anderson", "Oslo", 99.99, "20231231", false),
                      row(5, "Robertson", "Bergen", 250.00, "20240120", true),
                      row(6, "Jameson", "Dublin", 10.00, "20220601", false)});
}

}  // namespace ts::testing
