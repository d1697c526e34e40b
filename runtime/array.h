// The language's array: a shared, growable vector of items, 1-based in the
// language and 0-based here.
//
// An array is made with room for its items inside the array object itself,
// so a row of a table or a result is one allocation, and reading an item
// follows one pointer less. Only an array that outgrows that room moves its
// items to a buffer of their own, as a vector would.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/item.h"

namespace ts {

// The items of an array, with the interface of a vector. It is always the
// last member of its Array, and the room the Array was made with follows it
// directly, so it can tell that room from a buffer of its own.
class ItemVec {
public:
    using value_type = Item;
    using iterator = Item*;
    using const_iterator = const Item*;

    ItemVec(const ItemVec&) = delete;
    ItemVec& operator=(const ItemVec& o);
    ItemVec& operator=(const std::vector<Item>& v);
    ~ItemVec() {
        for (uint32_t i = 0; i < size_; ++i) data_[i].~Item();
        freeBuffer();
    }

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t capacity() const noexcept { return cap_; }
    Item* data() noexcept { return data_; }
    const Item* data() const noexcept { return data_; }
    Item& operator[](size_t i) noexcept { return data_[i]; }
    const Item& operator[](size_t i) const noexcept { return data_[i]; }
    Item& at(size_t i) {
        if (i >= size_) throw std::out_of_range("array index");
        return data_[i];
    }
    Item& front() noexcept { return data_[0]; }
    const Item& front() const noexcept { return data_[0]; }
    Item& back() noexcept { return data_[size_ - 1]; }
    const Item& back() const noexcept { return data_[size_ - 1]; }
    Item* begin() noexcept { return data_; }
    Item* end() noexcept { return data_ + size_; }
    const Item* begin() const noexcept { return data_; }
    const Item* end() const noexcept { return data_ + size_; }

    void push_back(const Item& v) { emplace_back(v); }
    void push_back(Item&& v) { emplace_back(std::move(v)); }
    template <class... A>
    Item& emplace_back(A&&... args) {
        if (size_ == cap_) [[unlikely]]
            return growAndAppend(Item(std::forward<A>(args)...));
        return *new (data_ + size_++) Item(std::forward<A>(args)...);
    }
    void pop_back() noexcept { data_[--size_].~Item(); }

    // New items are NIL, or copies of fill.
    void resize(size_t n);
    void resize(size_t n, const Item& fill);
    // Room for n items in all; exactly n when it has to grow.
    void reserve(size_t n) {
        if (n > cap_) grow(n);
    }
    // Drops the items from the last one back. The array stays whole at every
    // step, as releasing an item may run code that reaches it again.
    void clear() noexcept {
        while (size_) {
            Item gone = std::move(data_[size_ - 1]);
            data_[--size_].~Item();
        }
    }
    // Gives back the room a buffer of its own has beyond the items.
    void shrink_to_fit();

    Item* insert(const Item* pos, Item v);
    Item* erase(const Item* pos) { return erase(pos, pos + 1); }
    Item* erase(const Item* first, const Item* last);

    template <class It>
    void assign(It first, It last) {
        clear();
        reserve(size_t(std::distance(first, last)));
        for (; first != last; ++first) new (data_ + size_++) Item(*first);
    }

private:
    friend class Array;
    explicit ItemVec(uint32_t room) noexcept : data_(room_()), size_(0), cap_(room) {}

    // Computed through an integer: the room lies beyond this object as far as
    // the compiler can see, and its bounds checks would take it for overflow.
    Item* room_() noexcept { return reinterpret_cast<Item*>(reinterpret_cast<uintptr_t>(this) + sizeof(ItemVec)); }
    bool ownsBuffer() noexcept { return data_ != room_(); }
    void freeBuffer() noexcept {
        if (ownsBuffer()) std::free(static_cast<void*>(data_));
    }
    [[gnu::noinline]] void grow(size_t need);
    // The value is made before the items move: it may be a copy of one.
    [[gnu::noinline]] Item& growAndAppend(Item v);
    void relocate(uint32_t cap);

    Item* data_;
    uint32_t size_;
    uint32_t cap_;
};

class Array final : public GcObject {
public:
    ItemVec items;

    // An array of n NIL items, with room for one more: rows are often given
    // one more column (a position, a flag) after they are made.
    static Item make(size_t n = 0);
    static Item of(std::initializer_list<Item> values);
    // An array of the values, moved out of the vector (which is left empty).
    static Item from(std::vector<Item>&& values);

    size_t size() const noexcept { return items.size(); }
    Item& operator[](size_t i) noexcept { return items[i]; }
    const Item& operator[](size_t i) const noexcept { return items[i]; }
    void push(Item v) { items.push_back(std::move(v)); }

    void traverse(Visit visit, void* ctx) override;
    void clear() override;

    // Arrays are made by make(), with their room after them.
    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    explicit Array(uint32_t room) noexcept : items(room) {}
    static Item makeWithRoom(size_t n, size_t room);
};

static_assert(sizeof(Array) == sizeof(GcObject) + sizeof(ItemVec), "an array's items come last");

// The items of an array, copied, so that code run for each may change the
// array while the caller walks it; none for anything else.
std::vector<Item> itemsOf(const Item& array);

// A copy of an array or hash with nested arrays and hashes copied too (shared
// sub-structures stay shared in the copy); any other value is returned as is.
Item cloneDeep(const Item& v);

inline Array& Item::arr() const noexcept { return *static_cast<Array*>(gcUnchecked()); }

// A pass over an array of rows (arrays) that works on row i can call this
// first: the rows a few steps ahead are fetched meanwhile, first the row
// array with the items it holds inside, then the texts among them. Rows made
// at different times, or visited in a sorted or filtered order, lie scattered
// in memory. Nothing is read from a row before it has been fetched: the
// first lines of a row are fetched blindly.
// Always inlined: a function that only prefetches counts as one without
// effects, and the optimiser drops calls to it.
[[gnu::always_inline]] inline void prefetchRowsAhead(const ItemVec& rows, size_t i) {
    constexpr size_t kAhead = 16;
    size_t n = rows.size();
    if (i + kAhead < n && rows[i + kAhead].isArray()) {
        const char* a = reinterpret_cast<const char*>(rows[i + kAhead].gc());
        __builtin_prefetch(a);
        __builtin_prefetch(a + 64);
        __builtin_prefetch(a + 128);
    }
    if (i + kAhead / 4 < n && rows[i + kAhead / 4].isArray())
        for (const Item& v : rows[i + kAhead / 4].arr().items)
            if (v.isString()) __builtin_prefetch(v.c_str());
}

}  // namespace ts
