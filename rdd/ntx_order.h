// An order of a DBFNTX work area: the keys of an NTX tag (or of a temporary
// order that lives in memory only), kept in walk order, with the work area's
// current record found in it, seeks, scopes and key positions.
//
// Shared files are read under the index's read lock and changed under its
// write lock; before either, the tag's change counter tells whether another
// process wrote it, and the keys are read again when it did.
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rdd/index_key.h"
#include "rdd/ntx_file.h"
#include "rdd/order.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

// What ordCondSet() and ordCreate() ask of a new order.
struct OrderSpec {
    std::string bag;         // file name ("" with a tag: the tag name)
    std::string tag;
    std::string keyText;
    Item keyBlock;
    std::string forText;
    Item forBlock;
    Item evalBlock;
    int64_t evalEvery = 1;
    bool unique = false;
    bool descending = false;
    bool temporary = false;
};

class NtxOrder final : public Order {
public:
    // Every order of an NTX file, in its tag order; empty after an error.
    static std::vector<std::unique_ptr<NtxOrder>> open(WorkArea& area, const std::string& path);
    // Builds a new order from the table's records, in a file of its own or,
    // given an open bag, as a tag of it (firstName naming the bag's present
    // order should the file become a multi-tag one). Null after an error.
    static std::unique_ptr<NtxOrder> create(WorkArea& area, const OrderSpec& spec,
                                            std::shared_ptr<NtxFile> bag = nullptr,
                                            const std::string& firstName = {});
    ~NtxOrder() override;

    // --- Order ---------------------------------------------------------------
    const std::string& name() const override { return name_; }
    void goHot(uint32_t recno) override;
    void goCold(uint32_t recno, bool appended) override;
    void rebuild() override;
    uint32_t first() override;
    uint32_t last() override;
    uint32_t next(uint32_t recno) override;
    uint32_t previous(uint32_t recno) override;
    uint32_t seek(const Item& key, bool soft, bool last, bool* found) override;

    // --- what the order functions ask ------------------------------------------
    const std::string& bagPath() const noexcept { return bagPath_; }
    const std::string& keyText() const noexcept { return keyText_; }
    const std::string& forText() const noexcept { return forText_; }
    const KeyFormat& format() const noexcept { return format_; }
    bool unique() const noexcept { return unique_; }
    bool descending() const noexcept { return descending_; }
    // ordDescend(,, lNew): walks the order the other way round from now on,
    // the file unchanged. Returns the previous direction.
    bool setDescending(bool on);
    bool temporary() const noexcept { return !file_; }
    const std::shared_ptr<NtxFile>& file() const noexcept { return file_; }

    // dbSeek(): as seek(), passing over records visible() refuses (SET
    // DELETED) forward, or backward when seeking the last match.
    template <class Visible>
    uint32_t seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found);

    // ordScope(): 0 top, 1 bottom; NIL clears. Returns the previous value.
    Item setScope(int which, const Item& value);
    Item scope(int which) const { return which == 0 ? top_ : bottom_; }
    // Keys within the scope.
    uint32_t keyCount();
    // 1-based position of recno among the keys within the scope, 0 if absent.
    uint32_t keyNo(uint32_t recno);
    // The record at a position within the scope, 0 if none.
    uint32_t keyAt(uint32_t position);
    // ordKeyVal(): the key stored for recno, NIL when it has none.
    Item keyValue(uint32_t recno);
    // Writes pending changes of an exclusive file.
    bool flush();

private:
    NtxOrder(WorkArea& area) : area_(area) {}
    bool compile(const std::string& keyText, const std::string& forText);
    // The key of the area's current record, or nullopt when FOR leaves it out.
    std::optional<std::string> currentKey();
    bool load();
    bool readFile();
    bool writeFile();
    bool refresh();
    bool buildFromTable(const OrderSpec* progress);
    template <class Change>
    void change(Change&& apply);
    bool before(const std::string& a, const std::string& b) const noexcept {
        return descending_ ? b < a : a < b;
    }
    // Comparison of a stored key with a seek value (a prefix for character
    // keys) in walk direction.
    int compare(const std::string& key, const std::string& value) const noexcept;
    size_t lowerBound(const std::string& value) const noexcept;
    size_t upperBound(const std::string& value) const noexcept;
    // [lo, hi) of the entries within the scope.
    void scopeRange(size_t& lo, size_t& hi) const noexcept;
    // Index of recno's entry; npos with *insertAt where its key would go.
    size_t find(uint32_t recno, size_t* insertAt);
    void insert(const std::string& key, uint32_t recno);
    void erase(const std::string& key, uint32_t recno);

    WorkArea& area_;
    std::shared_ptr<NtxFile> file_;
    size_t tag_ = 0;
    std::string name_;
    std::string bagPath_;
    std::string keyText_;
    std::string forText_;
    Item keyBlock_;
    Item forBlock_;
    KeyFormat format_;
    bool unique_ = false;
    bool descending_ = false;

    std::vector<NtxEntry> entries_;
    uint16_t counter_ = 0;
    bool dirty_ = false;
    bool flipped_ = false;  // walked against the file's direction
    size_t cursor_ = 0;

    Item top_, bottom_;
    std::optional<std::string> topBytes_, bottomBytes_;

    std::optional<std::string> hotKey_;
    uint32_t hotRecno_ = 0;
};

template <class Visible>
uint32_t NtxOrder::seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found) {
    *found = false;
    refresh();
    std::optional<std::string> value = ntxSeekBytes(key, format_);
    if (!value) return 0;
    size_t lo = 0, hi = 0;
    scopeRange(lo, hi);
    size_t at = 0;
    if (!last) {
        at = std::max(lowerBound(*value), lo);
        while (at < hi && !visible(entries_[at].recno)) ++at;
        if (at >= hi) return 0;
    } else {
        size_t end = std::min(upperBound(*value), hi);
        while (end > lo && !visible(entries_[end - 1].recno)) --end;
        if (end <= lo) return 0;
        at = end - 1;
    }
    *found = compare(entries_[at].key, *value) == 0;
    if (!*found && !soft) return 0;
    cursor_ = at;
    return entries_[at].recno;
}

}  // namespace ts::rdd
