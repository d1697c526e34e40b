// What an NTX and a CDX order have in common: the keys of an order kept in
// memory in walk order, a cursor on the last entry reached, top and bottom
// scopes, walks, seeks and key positions. The formats differ only in how a
// value becomes key bytes and back, how a record's entry is found, and
// whether a shared file must be read again before the keys are used; those
// are the hooks below.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rdd/direct_key.h"
#include "rdd/key_list.h"
#include "rdd/ntx_file.h"
#include "rdd/order.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

// Holds an index file's read or write lock for a scope, also when an error
// leaves it.
template <class IndexFile>
struct IndexLock {
    IndexLock(IndexFile& f, bool write) : file(f), held(f.lock(write)) {}
    ~IndexLock() {
        if (held) file.unlock();
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    IndexFile& file;
    bool held;
};

class KeyedOrder : public Order {
public:
    // --- Order ---------------------------------------------------------------
    const std::string& name() const override { return name_; }
    uint32_t first() override;
    uint32_t last() override;
    uint32_t next(uint32_t recno) override;
    uint32_t previous(uint32_t recno) override;
    uint32_t seek(const Item& key, bool soft, bool last, bool* found) override;

    // --- what the order functions ask ------------------------------------------
    const std::string& bagPath() const noexcept { return bagPath_; }
    const std::string& keyText() const noexcept { return keyText_; }
    const std::string& forText() const noexcept { return forText_; }
    bool unique() const noexcept { return unique_; }
    bool descending() const noexcept { return descending_; }
    // ordDescend(,, lNew): walks the order the other way round from now on,
    // the file unchanged. Returns the previous direction.
    bool setDescending(bool on);

    // dbSeek(): as seek(), passing over records visible() refuses (SET
    // DELETED) forward, or backward when seeking the last match.
    template <class Visible>
    uint32_t seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found);

    // ordScope(): 0 top, 1 bottom; NIL clears. Returns the previous value.
    Item setScope(int which, const Item& value);
    Item scope(int which) const { return which == 0 ? top_ : bottom_; }

    // --- Order: the record about to change keeps its key for goCold() ----------
    void goHot(uint32_t recno) override {
        hotRecno_ = recno;
        hotKey_ = currentKey();
    }
    // Keys within the scope.
    uint32_t keyCount();
    // 1-based position of recno among the keys within the scope, 0 if absent.
    uint32_t keyNo(uint32_t recno);
    // The record at a position within the scope, 0 if none.
    uint32_t keyAt(uint32_t position);
    // ordKeyVal(): the key stored for recno, NIL when it has none.
    Item keyValue(uint32_t recno);

    // --- custom orders: keys only as the program adds them ---------------------
    bool custom() const noexcept { return custom_; }
    void setCustom(bool on) noexcept { custom_ = on; }
    // ordKeyAdd(): an entry for recno, the area's current record, with the
    // key of value (NIL: the record's own key). False when there is no key.
    bool keyAdd(uint32_t recno, const Item& value);
    // ordKeyDel(): takes out recno's entry of the key of value (NIL: the
    // entry the record has). False when there is none.
    bool keyDel(uint32_t recno, const Item& value);

protected:
    explicit KeyedOrder(WorkArea& area) : area_(area) {}

    // --- hooks -------------------------------------------------------------------
    // The bytes a seek or scope value is compared as (a prefix for character
    // keys); nullopt when the value cannot be a key of this order.
    virtual std::optional<std::string> seekBytes(const Item& value) const = 0;
    // The value stored key bytes stand for.
    virtual Item keyItem(const std::string& bytes) const = 0;
    // Index of recno's entry when the cursor is not on it; npos with
    // *insertAt where its key would go.
    virtual size_t locate(uint32_t recno, size_t* insertAt) = 0;
    // Reads the keys again when another process changed a shared file;
    // false when its lock could not be had.
    virtual bool refresh() { return true; }
    // The entries were just reversed by setDescending().
    virtual void reversed() {}
    // The stored key of the area's current record; nullopt when FOR leaves
    // it out (or, in a CDX tag, its value has another type).
    virtual std::optional<std::string> currentKey() = 0;
    // The stored key of a value; nullopt when it cannot be one.
    virtual std::optional<std::string> storedKey(const Item& value) = 0;
    // One entry in or out, in memory and in the file; false when it could
    // not be made (an error raised, or no such entry).
    virtual bool addEntry(const std::string& key, uint32_t recno) = 0;
    virtual bool removeEntry(const std::string& key, uint32_t recno) = 0;

    // Whether the area's current record passes the order's FOR condition.
    bool inFor();
    // Shows the area's expressions, one after the other, the records an
    // order is built from: every record, or the WHILE / NEXT / RECORD / REST
    // scope of def, calling visit for each and evaluating the progress block
    // every so many records. False (after an error) when the records could
    // not be read. The table's own record stays as it was.
    bool visitRecords(const OrderDef* def, BuildProgress& progress, const std::function<void(uint32_t)>& visit);
    // The keys of a build side by side, size bytes each, and their records.
    struct BuiltKeys {
        size_t size = 0;
        std::string bytes;
        std::vector<uint32_t> recnos;
        DirectKey direct;  // inactive: every key is evaluated
    };
    // The keys of the records def selects that pass the FOR condition (none
    // for a custom order), in record order, each of the given type, size and decimals: read
    // straight from the records when the key text allows it, else by
    // evaluate(out), which writes the current record's key to out and gives
    // false for a record without one. False after an error.
    bool collectKeys(const OrderDef* def, BuildProgress& progress, DirectKey::Form form, char type, uint16_t size,
                     uint16_t dec, BuiltKeys& keys, const std::function<bool(char*)>& evaluate);
    // The collected keys in key order (descending: the other way round) as
    // indices into keys.recnos; equal keys stay in the order collected.
    static std::vector<uint32_t> sortKeys(const BuiltKeys& keys, bool descending);
    // Comparison of a stored key with a seek value (a prefix for character
    // keys) in walk direction.
    int compare(std::string_view key, std::string_view value) const noexcept;
    size_t lowerBound(const std::string& value) const noexcept;
    size_t upperBound(const std::string& value) const noexcept;
    // [lo, hi) of the entries within the scope.
    void scopeRange(size_t& lo, size_t& hi) const noexcept;
    // Index of recno's entry; npos with *insertAt where its key would go.
    size_t find(uint32_t recno, size_t* insertAt);

    WorkArea& area_;
    std::string name_;
    std::string bagPath_;
    std::string keyText_;
    std::string forText_;
    Item keyBlock_;
    Item forBlock_;
    bool unique_ = false;
    bool descending_ = false;
    bool custom_ = false;

    KeyList entries_;  // walk order
    size_t cursor_ = 0;

    Item top_, bottom_;
    std::optional<std::string> topBytes_, bottomBytes_;

    std::optional<std::string> hotKey_;  // the key of hotRecno_ before its change
    uint32_t hotRecno_ = 0;


private:
    // Adds the current record's key to keys. A key block given beside the
    // key text is taken to be that text's, as INDEX ON makes them; the first
    // keys read directly and every so many after are evaluated too, and a
    // difference turns direct reading off and evaluates the keys read so far
    // again.
    void addKey(BuiltKeys& keys, uint32_t recno, const std::function<bool(char*)>& evaluate);
    // First entry for which the key does not compare below value (upper:
    // not above it).
    size_t bound(const std::string& value, bool upper) const noexcept;
};

template <class Visible>
uint32_t KeyedOrder::seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found) {
    *found = false;
    refresh();
    std::optional<std::string> value = seekBytes(key);
    if (!value) return 0;
    size_t lo = 0, hi = 0;
    scopeRange(lo, hi);
    size_t at = 0;
    if (!last) {
        at = std::max(lowerBound(*value), lo);
        while (at < hi && !visible(entries_[at].recno)) ++at;
        if (at >= hi) return 0;
    } else {
        size_t landed = std::min(upperBound(*value), hi);
        if (landed <= lo) return 0;
        size_t end = landed;
        while (end > lo && !visible(entries_[end - 1].recno)) --end;
        if (end > lo) {
            at = end - 1;
        } else {
            // Nothing visible up to the key: as a skip back past the top
            // does, the seek goes on to the first visible record after it.
            at = landed;
            while (at < hi && !visible(entries_[at].recno)) ++at;
            if (at >= hi) return 0;
        }
    }
    *found = compare(entries_[at].key, *value) == 0;
    if (!*found && !soft) return 0;
    cursor_ = at;
    return entries_[at].recno;
}

}  // namespace ts::rdd
