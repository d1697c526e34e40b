#include "rdd/key_list.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace ts::rdd {

KeyHead KeyHead::of(const char* bytes, size_t size, uint8_t pad) noexcept {
    unsigned char b[16];
    const size_t n = std::min<size_t>(size, sizeof b);
    std::memcpy(b, bytes, n);
    std::memset(b + n, pad, sizeof b - n);
    auto bigEndian = [](const unsigned char* p) {
        uint64_t v;
        std::memcpy(&v, p, sizeof v);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        return v;
    };
    return {bigEndian(b), bigEndian(b + 8)};
}

const NtxEntry& KeyList::operator[](size_t i) const {
    if (loose_) return whole_[i];
    if (lastPos_ != npos) {
        // A walk stays in the chunk it was in or steps into a neighbour.
        const size_t n = chunks_[order_[lastPos_]].items.size();
        if (i >= lastStart_ && i < lastStart_ + n) return chunks_[order_[lastPos_]].items[i - lastStart_];
        if (i >= lastStart_ + n && lastPos_ + 1 < order_.size() &&
            i < lastStart_ + n + chunks_[order_[lastPos_ + 1]].items.size()) {
            lastStart_ += n;
            ++lastPos_;
            return chunks_[order_[lastPos_]].items[i - lastStart_];
        }
        if (i < lastStart_ && lastPos_ > 0 && i >= lastStart_ - chunks_[order_[lastPos_ - 1]].items.size()) {
            --lastPos_;
            lastStart_ -= chunks_[order_[lastPos_]].items.size();
            return chunks_[order_[lastPos_]].items[i - lastStart_];
        }
    }
    size_t start = 0;
    lastPos_ = chunkAt(i, &start);
    lastStart_ = start;
    return chunks_[order_[lastPos_]].items[i - start];
}

void KeyList::assign(std::vector<NtxEntry>&& entries) {
    chunks_.clear();
    free_.clear();
    order_.clear();
    home_.clear();
    homed_ = false;
    size_ = entries.size();
    lastPos_ = npos;
    whole_ = std::move(entries);
    loose_ = true;
    reindexChunks();
}

void KeyList::settle() const {
    if (!loose_) return;
    loose_ = false;
    chunks_.reserve((whole_.size() + kFill - 1) / kFill);
    for (size_t from = 0; from < whole_.size(); from += kFill) {
        const size_t to = std::min(whole_.size(), from + kFill);
        const uint32_t id = uint32_t(chunks_.size());
        Chunk& c = chunks_.emplace_back();
        c.items.reserve(kChunk + 1);
        c.items.assign(std::make_move_iterator(whole_.begin() + ptrdiff_t(from)),
                       std::make_move_iterator(whole_.begin() + ptrdiff_t(to)));
        markChunk(id);
        order_.push_back(id);
    }
    whole_ = {};
    reindexChunks();
}

std::vector<const NtxEntry*> KeyList::pointers(bool reversed) const {
    std::vector<const NtxEntry*> out;
    out.reserve(size_);
    for (const NtxEntry& e : whole_) out.push_back(&e);
    for (uint32_t id : order_)
        for (const NtxEntry& e : chunks_[id].items) out.push_back(&e);
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

std::vector<NtxEntry> KeyList::toVector() const {
    if (loose_) return whole_;
    std::vector<NtxEntry> out;
    out.reserve(size_);
    for (uint32_t id : order_) out.insert(out.end(), chunks_[id].items.begin(), chunks_[id].items.end());
    return out;
}

void KeyList::reverse() {
    if (loose_) {
        std::reverse(whole_.begin(), whole_.end());
        return;
    }
    std::reverse(order_.begin(), order_.end());
    for (uint32_t id : order_) {
        std::reverse(chunks_[id].items.begin(), chunks_[id].items.end());
        markChunk(id);
    }
    reindexChunks();
}

void KeyList::insert(size_t at, NtxEntry e) {
    settle();
    if (order_.empty()) {
        order_.push_back(newChunk());
        reindexChunks();
    }
    size_t pos = order_.size() - 1, start = size_ - chunks_[order_[pos]].items.size();
    if (at < size_) pos = chunkAt(at, &start);
    const uint32_t id = order_[pos];
    const uint32_t recno = e.recno;
    std::vector<NtxEntry>& items = chunks_[id].items;
    items.insert(items.begin() + ptrdiff_t(at - start), std::move(e));
    ++size_;
    addCount(pos, 1);
    if (homed_) noteHome(recno, id);
    markChunk(id);
    noteTop(pos);
    lastPos_ = npos;
    if (items.size() > kChunk) splitChunk(pos);
}

void KeyList::erase(size_t at) {
    settle();
    size_t start = 0;
    const size_t pos = chunkAt(at, &start);
    const uint32_t id = order_[pos];
    std::vector<NtxEntry>& items = chunks_[id].items;
    const uint32_t recno = items[at - start].recno;
    items.erase(items.begin() + ptrdiff_t(at - start));
    if (homed_ && home_[recno] == id + 1) home_[recno] = kNone;
    --size_;
    addCount(pos, -1);
    lastPos_ = npos;
    if (items.empty()) {
        dropChunk(pos);
        return;
    }
    markChunk(id);
    noteTop(pos);
    // A chunk left nearly empty joins a neighbour that has room, so that
    // erasing many keys does not leave many small chunks behind.
    if (items.size() >= kChunk / 8) return;
    for (size_t other : {pos + 1, pos - 1}) {
        if (other >= order_.size()) continue;
        const uint32_t into = order_[other];
        std::vector<NtxEntry>& dest = chunks_[into].items;
        if (dest.size() + items.size() > kChunk) continue;
        if (homed_)
            for (const NtxEntry& moved : items) moveHome(moved, id, into);
        dest.insert(other > pos ? dest.begin() : dest.end(), std::make_move_iterator(items.begin()),
                    std::make_move_iterator(items.end()));
        markChunk(into);
        items.clear();
        dropChunk(pos);
        return;
    }
}

size_t KeyList::bound(std::string_view value, bool upper, bool descending) const {
    settle();
    // A key's first bytes equal a value shorter than 16 bytes exactly when
    // its head lies between the value padded with 00h and with FFh; only
    // then, or for a longer value, are the key's bytes looked at.
    const KeyHead low = KeyHead::of(value.data(), value.size(), 0x00);
    const KeyHead high = KeyHead::of(value.data(), value.size(), 0xFF);
    // The entry itself is only fetched when the heads tie.
    auto before = [&](const KeyHead& h, auto&& entry) {
        int c = 0;
        if (h < low)
            c = -1;
        else if (high < h)
            c = 1;
        else if (value.size() > 16) {
            c = std::string_view(entry().key).compare(0, value.size(), value);
            c = c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        if (descending) c = -c;
        return upper ? c <= 0 : c < 0;
    };
    // The chunks by the heads of their last keys, a small array that stays
    // in the cache; then the entries of the one chunk.
    size_t lo = 0, hi = order_.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (before(tops_[mid], [&]() -> const NtxEntry& { return chunks_[order_[mid]].items.back(); }))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == order_.size()) return size_;
    const Chunk& c = chunks_[order_[lo]];
    size_t m = 0, n = c.marks.size();
    while (m < n) {
        const size_t mid = m + (n - m) / 2;
        if (before(c.marks[mid], [&]() -> const NtxEntry& { return c.items[mid * kStride]; }))
            m = mid + 1;
        else
            n = mid;
    }
    // Past the mark before, up to the mark found.
    const size_t from = m == 0 ? 0 : (m - 1) * kStride + 1, to = std::min(c.items.size(), m * kStride);
    auto at = std::partition_point(c.items.begin() + ptrdiff_t(from), c.items.begin() + ptrdiff_t(to),
                                   [&](const NtxEntry& e) { return before(KeyHead::of(e), [&]() -> const NtxEntry& { return e; }); });
    // The entry found is read next: its chunk is the one remembered.
    lastPos_ = lo;
    lastStart_ = startOf(lo);
    return lastStart_ + size_t(at - c.items.begin());
}

size_t KeyList::findRecno(uint32_t recno) const {
    settle();
    if (!homed_) findHomes();
    const uint32_t home = recno < home_.size() ? home_[recno] : kNone;
    if (home == kNone) return npos;
    if (home != kMany) {
        const Chunk& c = chunks_[home - 1];
        for (size_t i = 0; i < c.items.size(); ++i)
            if (c.items[i].recno == recno) return startOf(c.pos) + i;
        return npos;
    }
    size_t start = 0;
    for (uint32_t id : order_) {
        const std::vector<NtxEntry>& items = chunks_[id].items;
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].recno == recno) return start + i;
        start += items.size();
    }
    return npos;
}

// --- chunks ------------------------------------------------------------------------

size_t KeyList::chunkAt(size_t i, size_t* start) const {
    // Down the Fenwick tree: the chunks whose counts together stay at or
    // below i lie before the one holding it.
    const size_t n = order_.size();
    size_t pos = 0, left = i;
    for (size_t step = std::bit_floor(n); step; step >>= 1)
        if (pos + step <= n && tree_[pos + step] <= left) {
            pos += step;
            left -= tree_[pos];
        }
    *start = i - left;
    return pos;
}

size_t KeyList::startOf(size_t pos) const {
    size_t sum = 0;
    for (size_t i = pos; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    return sum;
}

void KeyList::addCount(size_t pos, ptrdiff_t delta) {
    for (size_t i = pos + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] = size_t(ptrdiff_t(tree_[i]) + delta);
}

uint32_t KeyList::newChunk() {
    if (!free_.empty()) {
        uint32_t id = free_.back();
        free_.pop_back();
        return id;
    }
    chunks_.emplace_back();
    return uint32_t(chunks_.size() - 1);
}

void KeyList::dropChunk(size_t pos) {
    const uint32_t id = order_[pos];
    chunks_[id].items = {};
    chunks_[id].marks = {};
    free_.push_back(id);
    order_.erase(order_.begin() + ptrdiff_t(pos));
    reindexChunks();
}

void KeyList::splitChunk(size_t pos) {
    const uint32_t id = order_[pos];
    const uint32_t fresh = newChunk();  // may move chunks_
    std::vector<NtxEntry>& items = chunks_[id].items;
    std::vector<NtxEntry>& right = chunks_[fresh].items;
    const size_t half = items.size() / 2;
    right.reserve(kChunk + 1);
    right.assign(std::make_move_iterator(items.begin() + ptrdiff_t(half)), std::make_move_iterator(items.end()));
    items.resize(half);
    markChunk(id);
    markChunk(fresh);
    if (homed_)
        for (const NtxEntry& e : right) moveHome(e, id, fresh);
    order_.insert(order_.begin() + ptrdiff_t(pos) + 1, fresh);
    reindexChunks();
}

void KeyList::reindexChunks() const {
    const size_t n = order_.size();
    tree_.assign(n + 1, 0);
    tops_.resize(n);
    for (size_t p = 0; p < n; ++p) {
        Chunk& c = chunks_[order_[p]];
        c.pos = p;
        noteTop(p);
        tree_[p + 1] += c.items.size();
        const size_t up = (p + 1) + ((p + 1) & (~(p + 1) + 1));
        if (up <= n) tree_[up] += tree_[p + 1];
    }
    lastPos_ = npos;
}

void KeyList::findHomes() const {
    home_.clear();
    for (uint32_t id : order_)
        for (const NtxEntry& e : chunks_[id].items) noteHome(e.recno, id);
    homed_ = true;
}

void KeyList::markChunk(uint32_t id) const {
    Chunk& c = chunks_[id];
    c.marks.clear();
    for (size_t i = 0; i < c.items.size(); i += kStride) c.marks.push_back(KeyHead::of(c.items[i]));
}

void KeyList::noteHome(uint32_t recno, uint32_t id) const {
    if (recno >= home_.size()) home_.resize(std::max<size_t>(size_t(recno) + 1, home_.size() * 3 / 2), kNone);
    home_[recno] = home_[recno] == kNone ? id + 1 : kMany;
}

void KeyList::moveHome(const NtxEntry& e, uint32_t from, uint32_t to) {
    if (home_[e.recno] == from + 1) home_[e.recno] = to + 1;
}

}  // namespace ts::rdd
