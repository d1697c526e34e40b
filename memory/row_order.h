// How the memory engine orders its rows: the order key of a row, the rows a
// working set takes from aData, and their sort.
//
// A sort of every row leaves an order map behind: the sorted rows and each
// row's rank among them. A later working set over the same order (a filter
// set or dropped) takes its rows in rank order instead of sorting them again,
// once it has checked that their keys still come in that order; rows edited
// since then, or rows added or taken away, make it sort afresh. Either way
// the rows come out in key order, rows with equal keys in aData order. The
// map keeps the sorted rows while a filter is in force, and they are the
// working set again when the filter goes, if nothing changed and no one
// else holds them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/item.h"

namespace ts::memrecords {

// Item k (1-based) of a row, NIL outside it.
inline const Item& rowItem(const Item& row, int64_t k) {
    if (!row.isArray() || k < 1 || uint64_t(k) > row.arr().size()) return kNil;
    return row.arr()[size_t(k - 1)];
}

// The order keys of a row (memory_records.h has sortList and orderKey).
void appendOrderKey(std::string& out, const Item& row, const std::vector<int>& list);

// Rows taken from aData for a working set, in aData order, each with its
// order key when the set is sorted.
class RowPick {
public:
    explicit RowPick(const std::vector<int>& list) : list_(list) {}

    // Row i of aData passes: it goes into the set, its key is made now, while
    // the row is at hand.
    void take(const Item& row, uint32_t i) {
        rows_.push_back(row);
        at_.push_back(i);
        if (!list_.empty()) {
            appendOrderKey(keys_, row, list_);
            ends_.push_back(keys_.size());
        }
    }
    // Every row of `data` (aData), in order; sorted, such a set leaves an
    // order map behind.
    void takeAll(const Item& data);
    void clear();

    // The rows as an array: in aData order without an order, else sorted.
    // `map` is the engine's order map (NIL for none); a set of every row
    // leaves a new one in it.
    Item finish(Item& map);

private:
    struct Slice {
        const char* p;
        size_t n;
    };
    Slice key(uint32_t j) const {
        size_t start = j ? ends_[j - 1] : 0;
        return {keys_.data() + start, ends_[j] - start};
    }
    bool all() const { return data_.isArray(); }
    size_t count() const { return all() ? data_.arr().size() : rows_.size(); }
    uint32_t at(size_t j) const { return all() ? uint32_t(j) : at_[j]; }  // row j's index in aData
    bool orderByMap(const Item& map, std::vector<uint32_t>& order) const;
    std::vector<uint32_t> orderBySort();
    int compare(uint32_t a, uint32_t b) const;
    Item sortedAll(Item& map, const std::vector<uint32_t>& order, bool mapped);
    Item sortedPick(const std::vector<uint32_t>& order);

    const std::vector<int>& list_;
    Item data_;                 // aData when every row is taken, else NIL
    std::vector<Item> rows_;    // the rows taken, unless every row is
    std::vector<uint32_t> at_;  // their indexes in aData
    std::string keys_;          // the keys, one after the other
    std::vector<size_t> ends_;  // where each key ends in keys_
    bool exact_ = false;        // SET EXACT when the keys are compared
    bool byBytes_ = false;      // keys_ are in sort ranks, compared as bytes
};

}  // namespace ts::memrecords
