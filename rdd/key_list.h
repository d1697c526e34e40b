// The keys of an order in walk order, as a list cut into chunks of a few
// hundred entries. An entry goes in or out by moving the rest of its chunk
// only; a position is turned into its chunk through per-chunk counts kept
// in a Fenwick tree; and the chunk holding a record's entry is remembered
// per record number (from the first time an entry is looked for by
// number). So a key change costs a chunk and a few logarithmic steps however
// long the order is, where one flat array would move half of it and every
// position after the change would go stale. A search by key reads the heads
// of the chunks' last keys and of every kStride-th key of one chunk, small
// arrays that stay in the cache, before it reads a few keys themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rdd/ntx_file.h"

namespace ts::rdd {

// The first 16 bytes of a key (pad beyond its end) as two numbers that
// compare as the bytes do: searches and sorts compare these mostly, and the
// keys themselves only when they tie.
struct KeyHead {
    uint64_t hi = 0, lo = 0;
    bool operator<(const KeyHead& o) const noexcept { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator==(const KeyHead& o) const noexcept = default;
    static KeyHead of(const char* bytes, size_t size, uint8_t pad) noexcept;
    static KeyHead of(const NtxEntry& e) noexcept { return of(e.key.data(), e.key.size(), 0); }
};

class KeyList {
public:
    static constexpr size_t npos = size_t(-1);

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The entry at position i (< size()). Walking positions one after the
    // other costs a step each.
    const NtxEntry& operator[](size_t i) const;

    // Replaces the list by entries, already in walk order. They are cut
    // into chunks when first searched or changed: a list that is only
    // walked (or written to a file) costs no copy.
    void assign(std::vector<NtxEntry>&& entries);
    void clear() { assign({}); }
    // The entries in walk order, copied out.
    std::vector<NtxEntry> toVector() const;
    // Where the entries lie, in walk order or (reversed) the other way
    // round; valid until the list next changes.
    std::vector<const NtxEntry*> pointers(bool reversed) const;
    void reverse();

    // Puts e at position at (<= size()), before the entry that was there.
    void insert(size_t at, NtxEntry e);
    void erase(size_t at);

    // The first position whose entry before() refuses; before() must hold
    // for a leading run of entries and for none after it.
    template <class Before>
    size_t partitionPoint(Before&& before) const;
    // The first position whose key, its first value.size() bytes compared,
    // is not below value (upper: not above it); descending: the keys run
    // from high to low.
    size_t bound(std::string_view value, bool upper, bool descending) const;
    // The position of an entry of recno, npos when it has none.
    size_t findRecno(uint32_t recno) const;

private:
    static constexpr size_t kChunk = 256;  // most entries a chunk holds
    // Chunks are filled this far when a list is cut: keys added later
    // mostly fit without a split.
    static constexpr size_t kFill = kChunk * 3 / 4;
    static constexpr uint32_t kNone = 0;
    // A record with entries in several places (a custom order's keys, a
    // damaged file): found by looking at every entry.
    static constexpr uint32_t kMany = UINT32_MAX;

    static constexpr size_t kStride = 16;
    struct Chunk {
        std::vector<NtxEntry> items;
        std::vector<KeyHead> marks;  // the heads of items 0, kStride, 2 kStride, ...
        size_t pos = 0;              // in order_
    };

    // Cuts the entries assign() left whole into chunks.
    void settle() const;
    // The chunk holding position i, and where that chunk starts.
    size_t chunkAt(size_t i, size_t* start) const;
    size_t startOf(size_t pos) const;
    uint32_t newChunk();
    void dropChunk(size_t pos);
    void splitChunk(size_t pos);
    // Counts and positions after chunks came or went.
    void reindexChunks() const;
    void addCount(size_t pos, ptrdiff_t delta);
    void noteHome(uint32_t recno, uint32_t id) const;
    void moveHome(const NtxEntry& e, uint32_t from, uint32_t to);
    // Fills home_ from the chunks when first needed.
    void findHomes() const;
    void markChunk(uint32_t id) const;
    void noteTop(size_t pos) const {
        const std::vector<NtxEntry>& items = chunks_[order_[pos]].items;
        tops_[pos] = items.empty() ? KeyHead{} : KeyHead::of(items.back());
    }

    // The chunked form is made on first need, also by a search, so these
    // change under const.
    mutable std::vector<NtxEntry> whole_;  // entries assign() left uncut
    mutable bool loose_ = false;           // the entries are in whole_
    mutable std::vector<Chunk> chunks_;    // by id; unused ids are kept in free_
    mutable std::vector<uint32_t> free_;
    mutable std::vector<uint32_t> order_;  // chunk ids in walk order
    mutable std::vector<KeyHead> tops_;    // the head of each chunk's last key, as order_
    mutable std::vector<size_t> tree_;     // Fenwick tree of the chunks' counts, 1-based
    mutable std::vector<uint32_t> home_;  // recno -> chunk id + 1, kNone or kMany
    mutable bool homed_ = false;          // home_ is kept
    size_t size_ = 0;
    // The chunk the last access found, for walks.
    mutable size_t lastPos_ = npos, lastStart_ = 0;
};

template <class Before>
size_t KeyList::partitionPoint(Before&& before) const {
    settle();
    // The first chunk whose last entry is refused holds the boundary.
    auto chunk = std::partition_point(order_.begin(), order_.end(),
                                      [&](uint32_t id) { return before(chunks_[id].items.back()); });
    if (chunk == order_.end()) return size_;
    const size_t pos = size_t(chunk - order_.begin());
    const std::vector<NtxEntry>& items = chunks_[*chunk].items;
    auto at = std::partition_point(items.begin(), items.end(), before);
    return startOf(pos) + size_t(at - items.begin());
}

}  // namespace ts::rdd
