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
#include "rdd/keyed_order.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

class CdxOrder final : public KeyedOrder {
public:
    // Every tag of a bag, in the order they were created; empty after an
    // error (raised).
    static std::vector<std::unique_ptr<CdxOrder>> open(WorkArea& area, const std::string& path);

    // --- Order ---------------------------------------------------------------
    // Never reached while writes are refused; a change cannot be kept.
    void goHot(uint32_t) override {}
    void goCold(uint32_t, bool) override {}
    void rebuild() override;

    // --- what the order functions ask ------------------------------------------
    char keyType() const noexcept { return type_; }
    bool temporary() const noexcept { return false; }

private:
    explicit CdxOrder(WorkArea& area) : KeyedOrder(area) {}

    // --- KeyedOrder ----------------------------------------------------------
    std::optional<std::string> seekBytes(const Item& value) const override;
    Item keyItem(const std::string& bytes) const override;
    size_t locate(uint32_t recno, size_t* insertAt) override;
    void reversed() override { index(); }

    bool load();
    // The stored key of the area's current record; nullopt when FOR leaves
    // it out or its value has another type.
    std::optional<std::string> currentKey();
    // Whether entry a comes before (key, recno) in walk direction.
    bool before(const NtxEntry& a, const std::string& key, uint32_t recno) const noexcept;
    void index();

    std::shared_ptr<CdxFile> file_;
    size_t tag_ = 0;
    char type_ = 'C';
    uint16_t keySize_ = 0;

    std::vector<uint32_t> position_;  // recno -> index + 1 in entries_, 0 = absent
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

}  // namespace ts::rdd
