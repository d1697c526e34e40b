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

}  // namespace ts
