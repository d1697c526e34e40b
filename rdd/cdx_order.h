// An order of a DBFCDX work area: one tag of a compound CDX bag, its keys
// held in memory in walk order (read when the order is first used), with the
// work area's current record found in it, seeks, scopes and key positions,
// and every write to the table carried into the bag's pages.
//
// A CDX key holds the record number, so equal keys follow record order
// (reversed in a descending tag), and numbers, dates and timestamps are
// stored as doubles turned to compare as bytes; a seek value is encoded the
// same way and compared exactly.
//
// Before the keys of a shared bag are used, its change counter tells whether
// another process wrote it; only then are they read again, under the bag's
// read lock. Changes are made under its write lock, the counter looked at
// again first.
//
// A temporary order (ordCondSet()'s lTemporary) has no bag: its keys live in
// memory only, as the reference keeps them, until the order is closed.
#pragma once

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
    // Builds a tag from the table's records into the bag def.bag: the one
    // given when the area has it open, else the file (made when missing). A
    // tag of the same name is replaced. A temporary order is built in
    // memory, no bag touched. Null after an error (raised).
    static std::unique_ptr<CdxOrder> create(WorkArea& area, const OrderDef& def, std::shared_ptr<CdxFile> bag);
    // Takes the order's tag out of its bag.
    bool destroy();

    // --- Order ---------------------------------------------------------------
    void goCold(uint32_t recno, bool appended) override;
    void rebuild() override;
    void reindex(BuildProgress& progress) override;

    // --- what the order functions ask ------------------------------------------
    char keyType() const noexcept { return type_; }
    bool temporary() const noexcept { return !file_; }
    const std::shared_ptr<CdxFile>& file() const noexcept { return file_; }

private:
    explicit CdxOrder(WorkArea& area) : KeyedOrder(area) {}

    // --- KeyedOrder ----------------------------------------------------------
    std::optional<std::string> seekBytes(const Item& value) const override;
    Item keyItem(const std::string& bytes) const override;
    size_t locate(uint32_t recno, size_t* insertAt) override;
    bool refresh() override;

    char fill() const noexcept { return type_ == 'C' ? ' ' : '\0'; }
    // Reads the tag's keys from the bag (its lock held); false after an
    // error (raised).
    bool readKeys();
    std::optional<std::string> currentKey() override;
    std::optional<std::string> storedKey(const Item& value) override;
    bool addEntry(const std::string& key, uint32_t recno) override;
    bool removeEntry(const std::string& key, uint32_t recno) override;
    // The keys of the records def selects (every record without one),
    // ascending; a UNIQUE tag keeps the first record of each key.
    bool keysFromTable(const OrderDef* def, BuildProgress& progress, std::vector<NtxEntry>& out);
    // Whether entry a comes before (key, recno) in walk direction.
    bool before(const NtxEntry& a, const std::string& key, uint32_t recno) const noexcept;
    // Index of (key, recno) in the entries, npos when absent.
    size_t indexOf(const std::string& key, uint32_t recno) const noexcept;
    // Applies a change under the bag's write lock and writes it; the keys
    // are read first when they are needed and stale.
    template <class Change>
    bool change(Change&& apply, bool keysNeeded = true);
    bool insert(const std::string& key, uint32_t recno);
    bool erase(const std::string& key, uint32_t recno);

    std::shared_ptr<CdxFile> file_;
    uint32_t headerPos_ = 0;
    char type_ = 'C';
    uint16_t keySize_ = 0;
    uint64_t generation_ = 0;

    bool loaded_ = false;  // entries_ read from the bag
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

}  // namespace ts::rdd
