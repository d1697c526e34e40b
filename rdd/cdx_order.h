// An order of a DBFCDX work area: one tag of a compound CDX bag, read into
// memory in walk order, with the work area's current record found in it,
// seeks, scopes and key positions.
//
// Only reading is built so far. A CDX key holds the record number, equal
// keys follow record order (reversed in a descending tag), and numbers,
// dates and timestamps are stored as doubles turned to compare as bytes, so
// a seek value is encoded the same way and compared exactly.
//
// Writing would have to change the bag as well; until that exists, a work
// area with CDX orders refuses every write before touching any file
// (cdxAllowsWrite), so table and bag can never disagree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rdd/cdx_file.h"
#include "rdd/order.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

class CdxOrder final : public Order {
public:
    // Every tag of a bag, in the order they were created; empty after an
    // error (raised).
    static std::vector<std::unique_ptr<CdxOrder>> open(WorkArea& area, const std::string& path);

    // --- Order ---------------------------------------------------------------
    const std::string& name() const override { return name_; }
    // Never reached while writes are refused; a change cannot be kept.
    void goHot(uint32_t) override {}
    void goCold(uint32_t, bool) override {}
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
    char keyType() const noexcept { return type_; }
    bool unique() const noexcept { return unique_; }
    bool descending() const noexcept { return descending_; }
    // ordDescend(,, lNew): walks the other way round from now on; the bag is
    // not changed. Returns the previous direction.
    bool setDescending(bool on);
    bool temporary() const noexcept { return false; }

    template <class Visible>
    uint32_t seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found);

    // ordScope(): 0 top, 1 bottom; NIL clears. Returns the previous value.
    Item setScope(int which, const Item& value);
    Item scope(int which) const { return which == 0 ? top_ : bottom_; }
    uint32_t keyCount();
    uint32_t keyNo(uint32_t recno);
    uint32_t keyAt(uint32_t position);
    Item keyValue(uint32_t recno);

private:
    explicit CdxOrder(WorkArea& area) : area_(area) {}
    bool load();
    // The stored key of the area's current record; nullopt when FOR leaves
    // it out or its value has another type.
    std::optional<std::string> currentKey();
    // Whether entry a comes before (key, recno) in walk direction.
    bool before(const NtxEntry& a, const std::string& key, uint32_t recno) const noexcept;
    int compare(const std::string& key, const std::string& value) const noexcept;
    size_t lowerBound(const std::string& value) const noexcept;
    size_t upperBound(const std::string& value) const noexcept;
    void scopeRange(size_t& lo, size_t& hi) const noexcept;
    size_t find(uint32_t recno, size_t* insertAt);
    void index();

    WorkArea& area_;
    std::shared_ptr<CdxFile> file_;
    size_t tag_ = 0;
    std::string name_;
    std::string bagPath_;
    std::string keyText_;
    std::string forText_;
    Item keyBlock_;
    Item forBlock_;
    char type_ = 'C';
    uint16_t keySize_ = 0;
    bool unique_ = false;
    bool descending_ = false;

    std::vector<NtxEntry> entries_;   // walk order
    std::vector<uint32_t> position_;  // recno -> index + 1 in entries_, 0 = absent
    size_t cursor_ = 0;

    Item top_, bottom_;
    std::optional<std::string> topBytes_, bottomBytes_;
};

// The bytes a value of key type `type` is stored or compared as; a character
// value shorter than size stays short (a prefix), a longer one is cut;
// nullopt when the value's type does not fit.
std::optional<std::string> cdxSeekBytes(const Item& value, char type, uint16_t size);

// Opens the structural bag (the table's name with .cdx) of a DBFCDX area
// when SET AUTOPEN is on and the bag exists, as USE does; SET AUTORDER
// picks the controlling order. A bag that cannot be read raises its error
// and leaves the area without orders.
void openStructuralBag(WorkArea& area);

// Whether the area may be written: false, after raising EG_UNSUPPORTED,
// while CDX orders are open, since their bags cannot be updated yet.
bool cdxAllowsWrite(WorkArea& area);

template <class Visible>
uint32_t CdxOrder::seekVisible(const Item& key, bool soft, bool last, Visible&& visible, bool* found) {
    *found = false;
    std::optional<std::string> value = cdxSeekBytes(key, type_, keySize_);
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
