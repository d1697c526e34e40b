// The keys of an order in walk order, as a list cut into chunks of a few
// hundred entries. An entry goes in or out by moving the rest of its chunk
// only; a position is turned into its chunk through per-chunk counts kept
// in a Fenwick tree; and the chunk holding a record's entry is remembered
// per record number. So a key change costs a chunk and a few logarithmic
// steps however long the order is, where one flat array would move half of
// it and every position after the change would go stale.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rdd/ntx_file.h"

namespace ts::rdd {

class KeyList {
public:
    static constexpr size_t npos = size_t(-1);

    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    // The entry at position i (< size()). Walking positions one after the
    // other costs a step each.
    const NtxEntry& operator[](size_t i) const;

    // Replaces the list by entries, already in walk order.
    void assign(std::vector<NtxEntry>&& entries);
    void clear() { assign({}); }
    // The entries in walk order, copied out.
    std::vector<NtxEntry> toVector() const;
    void reverse();

    // Puts e at position at (<= size()), before the entry that was there.
    void insert(size_t at, NtxEntry e);
    void erase(size_t at);

    // The first position whose entry before() refuses; before() must hold
    // for a leading run of entries and for none after it.
    template <class Before>
    size_t partitionPoint(Before&& before) const;
    // The position of an entry of recno, npos when it has none.
    size_t findRecno(uint32_t recno) const;

private:
    static constexpr size_t kChunk = 256;  // most entries a chunk holds
    static constexpr uint32_t kNone = 0;
    // A record with entries in several places (a custom order's keys, a
    // damaged file): found by looking at every entry.
    static constexpr uint32_t kMany = UINT32_MAX;

    struct Chunk {
        std::vector<NtxEntry> items;
        size_t pos = 0;  // in order_
    };

    // The chunk holding position i, and where that chunk starts.
    size_t chunkAt(size_t i, size_t* start) const;
    size_t startOf(size_t pos) const;
    uint32_t newChunk();
    void dropChunk(size_t pos);
    void splitChunk(size_t pos);
    // Counts and positions after chunks came or went.
    void reindexChunks();
    void addCount(size_t pos, ptrdiff_t delta);
    void noteHome(uint32_t recno, uint32_t id);
    void moveHome(const NtxEntry& e, uint32_t from, uint32_t to);

    std::vector<Chunk> chunks_;    // by id; unused ids are kept in free_
    std::vector<uint32_t> free_;
    std::vector<uint32_t> order_;  // chunk ids in walk order
    std::vector<size_t> tree_;     // Fenwick tree of the chunks' counts, 1-based
    std::vector<uint32_t> home_;   // recno -> chunk id + 1, kNone or kMany
    size_t size_ = 0;
    // The chunk the last access found, for walks.
    mutable size_t lastPos_ = npos, lastStart_ = 0;
};

template <class Before>
size_t KeyList::partitionPoint(Before&& before) const {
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
