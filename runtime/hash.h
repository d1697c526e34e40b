// The language's hash: an ordered map from scalar keys (strings, numbers, dates,
// timestamps, pointers) to items. Keeps insertion order (key order when
// keepOrder is off); numbers are one key by value (1 and 1.0 are the same key;
// the first spelling stays). Flags as the language has them: case matching of
// string keys, auto-add on assignment and/or access, binary string comparison,
// and a default value for missing keys.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/item.h"

namespace ts {

class Hash final : public GcObject {
public:
    struct Entry {
        Item key;
        Item value;
    };

    // Auto-add modes, as hb_HAutoAdd numbers them.
    enum AutoAdd : uint8_t { kAutoAddNever = 0, kAutoAddAccess = 1, kAutoAddAssign = 2, kAutoAddAlways = 3 };

    bool caseMatch = true;
    bool binary = true;
    bool keepOrder = true;
    uint8_t autoAdd = kAutoAddAssign;
    Item defaultValue;

    static Item make();

    size_t size() const noexcept { return entries_.size(); }
    const Entry& at(size_t pos) const noexcept { return entries_[pos]; }
    Entry& at(size_t pos) noexcept { return entries_[pos]; }
    const std::vector<Entry>& entries() const noexcept { return entries_; }

    // Whether an item may be a key at all.
    static bool validKey(const Item& key) noexcept;
    // 0-based position of key, or -1.
    long find(const Item& key) const noexcept;
    const Item* get(const Item& key) const noexcept;
    // Sets key to value, appending a new entry when the key is missing.
    void set(const Item& key, Item value);
    bool remove(const Item& key);
    void removeAt(size_t pos);
    void clearAll();
    // Re-indexes after a change of the case-match flag.
    void setCaseMatch(bool on);
    // Without keepOrder the entries stay sorted by key; turning it off sorts them.
    void setKeepOrder(bool on);
    // Sorts the entries by key (hb_HSort).
    void sort();
    // The order of keys in a sorted hash: numbers, pointers, dates and
    // timestamps, strings (by byte, by upper case without case matching, by
    // the code page's collation when not binary). <0, 0 or >0.
    int compareKeys(const Item& a, const Item& b) const noexcept;

    void traverse(Visit visit, void* ctx) override;
    void clear() override;

private:
    uint64_t keyHash(const Item& key) const noexcept;
    bool keyEqual(const Item& a, const Item& b) const noexcept;
    void rebuildIndex();
    void indexInsert(uint32_t pos);

    std::vector<Entry> entries_;
    std::vector<uint32_t> index_;  // open addressing; 0 empty, else position + 1
};

inline Hash& Item::hsh() const noexcept { return *static_cast<Hash*>(gcUnchecked()); }

}  // namespace ts
