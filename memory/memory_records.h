// ZMemRecords, the record engine of memory datasets, as its neighbours reach
// it from C++: the memory dataset class hands it its rows, and benchmarks and
// tests read the order keys it sorts by. Everything else is messages.
#pragma once

#include <string>
#include <vector>

#include "runtime/item.h"

namespace ts::memrecords {

// Makes rows (an array of row arrays) the engine's aData, before it opens.
void setRows(const Item& engine, const Item& rows);

// The sort list of an order as the engine keeps it (SortExp): signed column
// numbers, most significant first.
std::vector<int> sortList(const Item& sortExp);
// The order key of a row: one key per entry, joined without separators.
std::string orderKey(const Item& row, const std::vector<int>& list);

}  // namespace ts::memrecords
