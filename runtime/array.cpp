#include "runtime/array.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "runtime/gc.h"
#include "runtime/hash.h"

namespace ts {

// --- ItemVec ----------------------------------------------------------------------

ItemVec& ItemVec::operator=(const ItemVec& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
}

ItemVec& ItemVec::operator=(const std::vector<Item>& v) {
    assign(v.begin(), v.end());
    return *this;
}

// Items hold no pointers into themselves, so they move as plain bytes.
// A buffer of its own is reallocated, which moves a large block by
// remapping its pages instead of copying them; items may move as bytes.
void ItemVec::relocate(uint32_t cap) {
    size_t bytes = size_t(cap) * sizeof(Item);
    const bool own = ownsBuffer();
    void* to = own ? std::realloc(static_cast<void*>(data_), bytes) : std::malloc(bytes);
    if (!to) throw std::bad_alloc();
    if (!own && size_) std::memcpy(to, static_cast<const void*>(data_), size_ * sizeof(Item));
    data_ = static_cast<Item*>(to);
    cap_ = cap;
}

void ItemVec::grow(size_t need) {
    if (need > UINT32_MAX) throw std::length_error("array too large");
    size_t cap = need;
    // Growing one at a time (AAdd in a loop) doubles, as a vector does.
    if (need == size_t(size_) + 1 && size_t(cap_) * 2 > need) cap = std::min<size_t>(size_t(cap_) * 2, UINT32_MAX);
    if (cap < 4) cap = 4;
    relocate(uint32_t(cap));
}

Item& ItemVec::growAndAppend(Item v) {
    grow(size_t(size_) + 1);
    return *new (data_ + size_++) Item(std::move(v));
}

void ItemVec::resize(size_t n) {
    if (n <= size_) {
        while (size_ > n) pop_back();
        return;
    }
    reserve(n);
    while (size_ < n) new (data_ + size_++) Item();
}

void ItemVec::resize(size_t n, const Item& fill) {
    if (n <= size_) {
        while (size_ > n) pop_back();
        return;
    }
    Item v = fill;  // fill may be one of the items
    reserve(n);
    while (size_ < n) new (data_ + size_++) Item(v);
}

void ItemVec::shrink_to_fit() {
    if (!ownsBuffer() || size_ == cap_) return;
    if (size_ == 0) {
        freeBuffer();
        data_ = room_();
        cap_ = 0;
        return;
    }
    relocate(size_);
}

Item* ItemVec::insert(const Item* pos, Item v) {
    size_t k = size_t(pos - data_);
    if (size_ == cap_) grow(size_ + 1);
    Item* at = data_ + k;
    std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), (size_ - k) * sizeof(Item));
    new (at) Item(std::move(v));
    ++size_;
    return at;
}

Item* ItemVec::erase(const Item* first, const Item* last) {
    size_t k = size_t(first - data_), m = size_t(last - first);
    if (m == 0) return data_ + k;
    // Taken out first, released after the rest have closed up.
    if (m == 1) {
        Item gone = std::move(data_[k]);
        data_[k].~Item();
        std::memmove(static_cast<void*>(data_ + k), static_cast<const void*>(data_ + k + 1), (size_ - k - 1) * sizeof(Item));
        --size_;
        return data_ + k;
    }
    std::vector<Item> gone(std::make_move_iterator(data_ + k), std::make_move_iterator(data_ + k + m));
    for (size_t i = k; i < k + m; ++i) data_[i].~Item();
    std::memmove(static_cast<void*>(data_ + k), static_cast<const void*>(data_ + k + m), (size_ - k - m) * sizeof(Item));
    size_ -= uint32_t(m);
    return data_ + k;
}

// --- Array ------------------------------------------------------------------------

Item Array::makeWithRoom(size_t n, size_t room) {
    if (room > UINT32_MAX) throw std::length_error("array too large");
    void* mem = ::operator new(sizeof(Array) + room * sizeof(Item));
    Item r = Item::array(new (mem) Array(uint32_t(room)));
    if (n) r.arr().items.resize(n);
    gc::maybeCollect();
    return r;
}

Item Array::make(size_t n) { return makeWithRoom(n, n ? n + 1 : 0); }

Item Array::from(std::vector<Item>&& values) {
    Item r = makeWithRoom(0, values.size());
    r.arr().items.assign(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
    values.clear();
    return r;
}

Item Array::of(std::initializer_list<Item> values) {
    Item r = makeWithRoom(0, values.size() ? values.size() + 1 : 0);
    r.arr().items.assign(values.begin(), values.end());
    return r;
}

namespace {

Item cloneWith(const Item& v, std::unordered_map<GcObject*, Item>& done) {
    const Item& src = v.deref();
    if (!src.isArray() && !src.isHash()) return src;
    auto it = done.find(src.gc());
    if (it != done.end()) return it->second;
    if (src.isArray()) {
        Item copy = Array::make(src.arr().size());
        done.emplace(src.gc(), copy);
        for (size_t i = 0; i < src.arr().size(); ++i) copy.arr()[i] = cloneWith(src.arr()[i], done);
        return copy;
    }
    Item copy = Hash::make();
    done.emplace(src.gc(), copy);
    Hash& from = src.hsh();
    Hash& to = copy.hsh();
    to.caseMatch = from.caseMatch;
    to.binary = from.binary;
    to.keepOrder = from.keepOrder;
    to.autoAdd = from.autoAdd;
    to.defaultValue = from.defaultValue;
    for (size_t i = 0; i < from.size(); ++i) to.set(from.at(i).key, cloneWith(from.at(i).value, done));
    return copy;
}

}  // namespace

std::vector<Item> itemsOf(const Item& array) {
    if (!array.isArray()) return {};
    const ItemVec& items = array.arr().items;
    return std::vector<Item>(items.begin(), items.end());
}

Item cloneDeep(const Item& v) {
    std::unordered_map<GcObject*, Item> done;
    return cloneWith(v, done);
}

void Array::traverse(Visit visit, void* ctx) {
    for (Item& v : items)
        if (GcObject* g = v.gc()) visit(g, ctx);
}

void Array::clear() { items.clear(); }

}  // namespace ts
