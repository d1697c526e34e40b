#include "rdd/keyed_order.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "rdd/rdd_error.h"
#include "rdd/workarea.h"

namespace ts::rdd {

bool KeyedOrder::inFor() {
    if (!forBlock_.isBlock()) return true;
    Item in = area_.evalHere(forBlock_);
    return in.isLogical() && in.asBool();
}

bool KeyedOrder::visitRecords(const OrderDef* def, BuildProgress& progress,
                              const std::function<void(uint32_t)>& visit) {
    DbfTable& table = area_.table();
    const uint32_t current = area_.recNo();
    const uint32_t count = table.recCount();
    uint32_t from = 1, to = count;
    int64_t left = -1;  // records a NEXT scope still allows
    if (def && def->record) {
        from = *def->record;
        to = std::min(from, count);
    } else if (def && !def->all && (def->rest || def->next || def->whileBlock.isBlock())) {
        // A scope starts at the record given, or else at the current one.
        from = def->start ? def->start : current;
        if (def->next) left = std::max<int64_t>(*def->next, 0);
    }
    const bool withBlock = progress.block.isBlock();
    const int64_t every = std::max<int64_t>(progress.every, 1);
    auto tick = [&] {
        if (!withBlock) return;
        Item r = area_.evalHere(progress.block);
        if (r.isLogical() && !r.asBool()) progress.stopped = true;
    };
    // The records are read many at a time; the current record is put back
    // afterwards.
    struct Restore {
        DbfTable& table;
        uint32_t recno;
        ~Restore() { table.load(recno); }
    } restore{table, table.recNo()};
    DbfTable::ReadAhead pass(table);
    for (uint32_t r = from; r >= 1 && r <= to && left != 0 && !progress.stopped; ++r) {
        if (!table.load(r)) return false;
        if (def && def->whileBlock.isBlock()) {
            Item w = area_.evalHere(def->whileBlock);
            if (!w.isLogical() || !w.asBool()) break;
        }
        if (withBlock && progress.visited % every == 0) tick();
        ++progress.visited;
        if (progress.stopped) break;
        visit(r);
        if (left > 0) --left;
    }
    // The block sees the end of the build too, on the last record read.
    if (!progress.stopped) tick();
    return true;
}

bool KeyedOrder::collectKeys(const OrderDef* def, BuildProgress& progress, DirectKey::Form form, char type,
                             uint16_t size, uint16_t dec, BuiltKeys& keys,
                             const std::function<bool(char*)>& evaluate) {
    DbfTable& table = area_.table();
    keys.size = size;
    // A custom order is built empty: its keys are the program's to add.
    if (custom_) return true;
    keys.direct = DirectKey::recognise(keyText_, table.layout(), form, type, size, dec);
    const uint32_t count = table.recCount();
    keys.bytes.reserve(size_t(count) * size);
    keys.recnos.reserve(count);
    return visitRecords(def, progress, [&](uint32_t r) {
        if (inFor()) addKey(keys, r, evaluate);
    });
}

void KeyedOrder::addKey(BuiltKeys& keys, uint32_t recno, const std::function<bool(char*)>& evaluate) {
    constexpr size_t kCheckFirst = 16, kCheckStride = 97;
    DbfTable& table = area_.table();
    const size_t size = keys.size, n = keys.recnos.size();
    keys.bytes.resize((n + 1) * size);
    bool keyed = true;
    if (!keys.direct.read(table.record(), keys.bytes.data() + n * size)) {
        keyed = evaluate(keys.bytes.data() + n * size);
    } else if (n < kCheckFirst || n % kCheckStride == 0) {
        std::string read = keys.bytes.substr(n * size);
        keyed = evaluate(keys.bytes.data() + n * size);
        if (!keyed || keys.bytes.compare(n * size, size, read) != 0) {
            keys.direct = DirectKey();
            size_t kept = 0;
            for (size_t i = 0; i < n; ++i)
                if (table.load(keys.recnos[i]) && evaluate(keys.bytes.data() + kept * size))
                    keys.recnos[kept++] = keys.recnos[i];
            table.load(recno);
            std::memmove(keys.bytes.data() + kept * size, keys.bytes.data() + n * size, size);
            keys.recnos.resize(kept);
            keys.bytes.resize((kept + 1) * size);
        }
    }
    if (keyed)
        keys.recnos.push_back(recno);
    else
        keys.bytes.resize(keys.bytes.size() - size);
}

std::vector<uint32_t> KeyedOrder::sortKeys(const BuiltKeys& keys, bool descending) {
    // A radix sort on the keys' heads, least significant byte first: each
    // pass is stable, so equal heads keep the order collected. Only keys
    // longer than a head still compare their remaining bytes, and only
    // within a run of equal heads.
    struct Slot {
        KeyHead head;
        uint32_t index;
    };
    const size_t n = keys.recnos.size(), size = keys.size;
    const char* base = keys.bytes.data();
    std::vector<Slot> slots(n);
    for (size_t i = 0; i < n; ++i) {
        KeyHead h = KeyHead::of(base + i * size, size, 0);
        // Descending: the heads' bits turned, so that they sort the other way.
        if (descending) h = {~h.hi, ~h.lo};
        slots[i] = {h, uint32_t(i)};
    }
    // Within a run of equal heads: the bytes after them, then the order
    // collected.
    auto before = [&](const Slot& a, const Slot& b) {
        if (size > 16) {
            int c = std::memcmp(base + size_t(a.index) * size + 16, base + size_t(b.index) * size + 16, size - 16);
            if (c != 0) return descending ? c > 0 : c < 0;
        }
        return a.index < b.index;
    };
    auto ordered = [&](const Slot& a, const Slot& b) { return a.head < b.head || (!(b.head < a.head) && before(a, b)); };
    std::vector<uint32_t> order(n);
    // Keys often come in key order already (numbers counting up, dates).
    if (std::is_sorted(slots.begin(), slots.end(), ordered)) {
        for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
        return order;
    }
    std::vector<Slot> spare(n);
    constexpr int kDigits = 16;
    auto digit = [](const KeyHead& h, int d) { return uint8_t(d < 8 ? h.lo >> (8 * d) : h.hi >> (8 * (d - 8))); };
    std::vector<std::array<uint32_t, 256>> counts(kDigits);
    for (auto& c : counts) c.fill(0);
    for (const Slot& s : slots)
        for (int d = 0; d < kDigits; ++d) ++counts[d][digit(s.head, d)];
    for (int d = 0; d < kDigits; ++d) {
        std::array<uint32_t, 256>& c = counts[d];
        // A byte all heads share orders nothing.
        if (n == 0 || c[digit(slots[0].head, d)] == n) continue;
        uint32_t at = 0;
        for (uint32_t& k : c) at += std::exchange(k, at);
        for (const Slot& s : slots) spare[c[digit(s.head, d)]++] = s;
        slots.swap(spare);
    }
    if (size > 16) {
        for (size_t i = 0, j; i < n; i = j) {
            for (j = i + 1; j < n && slots[j].head == slots[i].head;) ++j;
            if (j - i > 1) std::sort(slots.begin() + ptrdiff_t(i), slots.begin() + ptrdiff_t(j), before);
        }
    }
    for (size_t i = 0; i < n; ++i) order[i] = slots[i].index;
    return order;
}

bool KeyedOrder::setDescending(bool on) {
    bool old = descending_;
    if (on != old) {
        refresh();
        entries_.reverse();
        descending_ = on;
        cursor_ = 0;
        reversed();
    }
    return old;
}

// --- positions ---------------------------------------------------------------------

int KeyedOrder::compare(std::string_view key, std::string_view value) const noexcept {
    int c = key.compare(0, value.size(), value);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return descending_ ? -c : c;
}

size_t KeyedOrder::lowerBound(const std::string& value) const noexcept { return bound(value, false); }

size_t KeyedOrder::upperBound(const std::string& value) const noexcept { return bound(value, true); }

size_t KeyedOrder::bound(const std::string& value, bool upper) const noexcept {
    return entries_.bound(value, upper, descending_);
}

void KeyedOrder::scopeRange(size_t& lo, size_t& hi) const noexcept {
    lo = topBytes_ ? lowerBound(*topBytes_) : 0;
    hi = bottomBytes_ ? upperBound(*bottomBytes_) : entries_.size();
    if (hi < lo) hi = lo;
}

size_t KeyedOrder::find(uint32_t recno, size_t* insertAt) {
    // Walks step from the entry last reached: most lookups end here.
    if (cursor_ < entries_.size() && entries_[cursor_].recno == recno) return cursor_;
    return locate(recno, insertAt);
}

// --- walks -------------------------------------------------------------------------

uint32_t KeyedOrder::first() {
    refresh();
    size_t lo, hi;
    scopeRange(lo, hi);
    if (lo >= hi) return 0;
    cursor_ = lo;
    return entries_[lo].recno;
}

uint32_t KeyedOrder::last() {
    refresh();
    size_t lo, hi;
    scopeRange(lo, hi);
    if (lo >= hi) return 0;
    cursor_ = hi - 1;
    return entries_[hi - 1].recno;
}

uint32_t KeyedOrder::next(uint32_t recno) {
    refresh();
    size_t lo, hi, ins = 0;
    scopeRange(lo, hi);
    size_t i = find(recno, &ins);
    size_t j = std::max(i != size_t(-1) ? i + 1 : ins, lo);
    if (j >= hi) return 0;
    cursor_ = j;
    return entries_[j].recno;
}

uint32_t KeyedOrder::previous(uint32_t recno) {
    refresh();
    size_t lo, hi, ins = 0;
    scopeRange(lo, hi);
    size_t i = find(recno, &ins);
    size_t j = std::min(i != size_t(-1) ? i : ins, hi);
    if (j <= lo) return 0;
    cursor_ = j - 1;
    return entries_[j - 1].recno;
}

uint32_t KeyedOrder::seek(const Item& key, bool soft, bool last, bool* found) {
    return seekVisible(key, soft, last, [](uint32_t) { return true; }, found);
}

// --- scopes and key positions ---------------------------------------------------------

Item KeyedOrder::setScope(int which, const Item& value) {
    Item& slot = which == 0 ? top_ : bottom_;
    std::optional<std::string>& bytes = which == 0 ? topBytes_ : bottomBytes_;
    Item old = slot;
    slot = value;
    bytes = value.isNil() ? std::nullopt : seekBytes(value);
    return old;
}

uint32_t KeyedOrder::keyCount() {
    refresh();
    size_t lo, hi;
    scopeRange(lo, hi);
    return uint32_t(hi - lo);
}

uint32_t KeyedOrder::keyNo(uint32_t recno) {
    refresh();
    size_t lo, hi, ins = 0;
    scopeRange(lo, hi);
    size_t i = find(recno, &ins);
    if (i == size_t(-1) || i < lo || i >= hi) return 0;
    return uint32_t(i - lo + 1);
}

uint32_t KeyedOrder::keyAt(uint32_t position) {
    refresh();
    size_t lo, hi;
    scopeRange(lo, hi);
    if (position == 0 || position > hi - lo) return 0;
    cursor_ = lo + position - 1;
    return entries_[cursor_].recno;
}

bool KeyedOrder::keyAdd(uint32_t recno, const Item& value) {
    std::optional<std::string> key = value.isNil() ? currentKey() : storedKey(value);
    return key && addEntry(*key, recno);
}

bool KeyedOrder::keyDel(uint32_t recno, const Item& value) {
    std::optional<std::string> key;
    if (value.isNil()) {
        refresh();
        size_t ins = 0;
        size_t i = find(recno, &ins);
        if (i != size_t(-1)) key = entries_[i].key.str();
    } else {
        key = storedKey(value);
    }
    return key && removeEntry(*key, recno);
}

Item KeyedOrder::keyValue(uint32_t recno) {
    refresh();
    size_t ins = 0;
    size_t i = find(recno, &ins);
    if (i == size_t(-1)) return Item();
    return keyItem(entries_[i].key.str());
}

}  // namespace ts::rdd
