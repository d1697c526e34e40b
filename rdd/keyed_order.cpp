#include "rdd/keyed_order.h"

#include "rdd/workarea.h"

namespace ts::rdd {

bool KeyedOrder::inFor() {
    if (!forBlock_.isBlock()) return true;
    Item in = area_.evalHere(forBlock_);
    return in.isLogical() && in.asBool();
}

bool KeyedOrder::setDescending(bool on) {
    bool old = descending_;
    if (on != old) {
        refresh();
        std::reverse(entries_.begin(), entries_.end());
        descending_ = on;
        cursor_ = 0;
        reversed();
    }
    return old;
}

// --- positions ---------------------------------------------------------------------

int KeyedOrder::compare(const std::string& key, const std::string& value) const noexcept {
    int c = key.compare(0, value.size(), value);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return descending_ ? -c : c;
}

size_t KeyedOrder::lowerBound(const std::string& value) const noexcept {
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const NtxEntry& e) { return compare(e.key, value) < 0; });
    return size_t(it - entries_.begin());
}

size_t KeyedOrder::upperBound(const std::string& value) const noexcept {
    auto it = std::partition_point(entries_.begin(), entries_.end(),
                                   [&](const NtxEntry& e) { return compare(e.key, value) <= 0; });
    return size_t(it - entries_.begin());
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

Item KeyedOrder::keyValue(uint32_t recno) {
    refresh();
    size_t ins = 0;
    size_t i = find(recno, &ins);
    if (i == size_t(-1)) return Item();
    return keyItem(entries_[i].key);
}

}  // namespace ts::rdd
