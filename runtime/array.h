// The language's array: a shared, growable vector of items, 1-based in the
// language and 0-based here.
#pragma once

#include <vector>

#include "runtime/item.h"

namespace ts {

class Array final : public GcObject {
public:
    std::vector<Item> items;

    Array() = default;
    explicit Array(size_t n) : items(n) {}

    static Item make(size_t n = 0);
    static Item of(std::initializer_list<Item> values);

    size_t size() const noexcept { return items.size(); }
    Item& operator[](size_t i) noexcept { return items[i]; }
    const Item& operator[](size_t i) const noexcept { return items[i]; }
    void push(Item v) { items.push_back(std::move(v)); }

    void traverse(Visit visit, void* ctx) override;
    void clear() override;
};

// A copy of an array or hash with nested arrays and hashes copied too (shared
// sub-structures stay shared in the copy); any other value is returned as is.
Item cloneDeep(const Item& v);

inline Array& Item::arr() const noexcept { return *static_cast<Array*>(gc()); }

// A pass over an array of rows (arrays) that works on row i can call this
// first: the rows a few steps ahead are fetched meanwhile, the row array
// first, then its items, then the texts among them. Rows made at different
// times, or visited in a sorted or filtered order, lie scattered in memory.
// Always inlined: a function that only prefetches counts as one without
// effects, and the optimiser drops calls to it.
[[gnu::always_inline]] inline void prefetchRowsAhead(const std::vector<Item>& rows, size_t i) {
    constexpr size_t kAhead = 16;
    size_t n = rows.size();
    if (i + kAhead < n && rows[i + kAhead].isArray()) __builtin_prefetch(rows[i + kAhead].gc());
    if (i + kAhead / 2 < n && rows[i + kAhead / 2].isArray()) __builtin_prefetch(rows[i + kAhead / 2].arr().items.data());
    if (i + kAhead / 4 < n && rows[i + kAhead / 4].isArray())
        for (const Item& v : rows[i + kAhead / 4].arr().items)
            if (v.isString()) __builtin_prefetch(v.c_str());
}

}  // namespace ts
