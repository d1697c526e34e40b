#include "runtime/array.h"

#include <unordered_map>

#include "runtime/gc.h"
#include "runtime/hash.h"

namespace ts {

Item Array::make(size_t n) {
    Item r = Item::array(new Array(n));
    gc::maybeCollect();
    return r;
}

Item Array::of(std::initializer_list<Item> values) {
    Item r = make();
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

Item cloneDeep(const Item& v) {
    std::unordered_map<GcObject*, Item> done;
    return cloneWith(v, done);
}

void Array::traverse(Visit visit, void* ctx) {
    for (Item& v : items)
        if (GcObject* g = v.gc()) visit(g, ctx);
}

void Array::clear() {
    std::vector<Item> drop;
    drop.swap(items);
}

}  // namespace ts
