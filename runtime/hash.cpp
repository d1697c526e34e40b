#include "runtime/hash.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/cdp.h"
#include "runtime/gc.h"

namespace ts {

namespace {

uint64_t mix(uint64_t h) noexcept {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

}  // namespace

Item Hash::make() {
    Item r = Item::hash(new Hash());
    gc::maybeCollect();
    return r;
}

bool Hash::validKey(const Item& key) noexcept {
    switch (key.type()) {
        case Type::String:
        case Type::Integer:
        case Type::Double:
        case Type::Date:
        case Type::Timestamp:
        case Type::Pointer:
            return true;
        default:
            return false;
    }
}

uint64_t Hash::keyHash(const Item& key) const noexcept {
    switch (key.type()) {
        case Type::String: {
            uint64_t h = 1469598103934665603ULL;
            std::string_view s = key.str();
            if (caseMatch) {
                for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
            } else {
                const cdp::CodePage& cp = cdp::current();
                for (unsigned char c : s) h = (h ^ cp.upper[c]) * 1099511628211ULL;
            }
            return mix(h ^ 1);
        }
        case Type::Integer:
            return mix(uint64_t(key.asInt()) ^ 2);
        case Type::Double: {
            double d = key.asDouble();
            if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return mix(uint64_t(int64_t(d)) ^ 2);
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(bits ^ 3);
        }
        case Type::Date:
        case Type::Timestamp:
            return mix((uint64_t(uint32_t(key.julian())) << 32 | uint32_t(key.millis())) ^ 4);
        case Type::Pointer:
            return mix(uint64_t(reinterpret_cast<uintptr_t>(key.asPointer())) ^ 5);
        default:
            return 0;
    }
}

bool Hash::keyEqual(const Item& a, const Item& b) const noexcept {
    if (a.isNumeric() && b.isNumeric()) {
        if (a.isInteger() && b.isInteger()) return a.asInt() == b.asInt();
        return a.asDouble() == b.asDouble();
    }
    if (a.isDateTime() && b.isDateTime()) return a.julian() == b.julian() && a.millis() == b.millis();
    if (a.type() != b.type()) return false;
    if (a.isString()) {
        std::string_view x = a.str(), y = b.str();
        if (x.size() != y.size()) return false;
        if (caseMatch) return x == y;
        const cdp::CodePage& cp = cdp::current();
        for (size_t i = 0; i < x.size(); ++i)
            if (cp.upper[uint8_t(x[i])] != cp.upper[uint8_t(y[i])]) return false;
        return true;
    }
    if (a.isPointer()) return a.asPointer() == b.asPointer();
    return false;
}

long Hash::find(const Item& key) const noexcept {
    if (index_.empty() || !validKey(key)) return -1;
    size_t mask = index_.size() - 1;
    size_t h = keyHash(key) & mask;
    for (;;) {
        uint32_t slot = index_[h];
        if (slot == 0) return -1;
        if (keyEqual(entries_[slot - 1].key, key)) return long(slot - 1);
        h = (h + 1) & mask;
    }
}

const Item* Hash::get(const Item& key) const noexcept {
    long pos = find(key);
    return pos < 0 ? nullptr : &entries_[size_t(pos)].value;
}

void Hash::indexInsert(uint32_t pos) {
    size_t mask = index_.size() - 1;
    size_t h = keyHash(entries_[pos].key) & mask;
    while (index_[h] != 0) h = (h + 1) & mask;
    index_[h] = pos + 1;
}

void Hash::rebuildIndex() {
    size_t want = 8;
    while (want < entries_.size() * 2) want <<= 1;
    index_.assign(want, 0);
    for (uint32_t i = 0; i < entries_.size(); ++i) indexInsert(i);
}

void Hash::set(const Item& key, Item value) {
    long pos = find(key);
    if (pos >= 0) {
        entries_[size_t(pos)].value = std::move(value);
        return;
    }
    if (!keepOrder) {
        auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const Entry& e, const Item& k) { return compareKeys(e.key, k) < 0; });
        entries_.insert(at, Entry{key, std::move(value)});
        rebuildIndex();
        return;
    }
    entries_.push_back({key, std::move(value)});
    if (index_.size() < entries_.size() * 2)
        rebuildIndex();
    else
        indexInsert(uint32_t(entries_.size() - 1));
}

bool Hash::remove(const Item& key) {
    long pos = find(key);
    if (pos < 0) return false;
    removeAt(size_t(pos));
    return true;
}

void Hash::removeAt(size_t pos) {
    Entry gone = std::move(entries_[pos]);  // released after the index is sound again
    entries_.erase(entries_.begin() + long(pos));
    rebuildIndex();
}

void Hash::clearAll() {
    std::vector<Entry> gone;
    gone.swap(entries_);
    index_.clear();
}

void Hash::setCaseMatch(bool on) {
    caseMatch = on;
    if (!keepOrder) sort();
    else rebuildIndex();
}

void Hash::setKeepOrder(bool on) {
    keepOrder = on;
    if (!on) sort();
}

void Hash::sort() {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [this](const Entry& a, const Entry& b) { return compareKeys(a.key, b.key) < 0; });
    rebuildIndex();
}

int Hash::compareKeys(const Item& a, const Item& b) const noexcept {
    auto rank = [](const Item& k) {
        if (k.isNumeric()) return 0;
        if (k.isPointer()) return 1;
        if (k.isDateTime()) return 2;
        return 3;
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    auto order = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (ra) {
        case 0:
            if (a.isInteger() && b.isInteger()) return order(a.asInt(), b.asInt());
            return order(a.asDouble(), b.asDouble());
        case 1:
            return order(reinterpret_cast<uintptr_t>(a.asPointer()), reinterpret_cast<uintptr_t>(b.asPointer()));
        case 2:
            if (a.julian() != b.julian()) return order(a.julian(), b.julian());
            return order(a.millis(), b.millis());
        default:
            break;
    }
    std::string_view x = a.str(), y = b.str();
    if (!caseMatch) {
        std::string ux = cdp::upper(x), uy = cdp::upper(y);
        return binary ? order(std::string_view(ux), std::string_view(uy)) : cdp::compare(ux, uy);
    }
    return binary ? order(x, y) : cdp::compare(x, y);
}

void Hash::traverse(Visit visit, void* ctx) {
    for (Entry& e : entries_) {
        if (GcObject* g = e.value.gc()) visit(g, ctx);
    }
    if (GcObject* g = defaultValue.gc()) visit(g, ctx);
}

void Hash::clear() {
    clearAll();
    defaultValue.clear();
}

}  // namespace ts
