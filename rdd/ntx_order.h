// An order of a DBFNTX work area: the keys of an NTX tag (or of a temporary
// order that lives in memory only), kept in walk order, with the work area's
// current record found in it, seeks, scopes and key positions.
//
// The keys are read when the order is first used. A key change is made in
// memory and in the file's pages alike: those of an exclusive file wait
// until dbCommit() or closing, those of a shared file are written before its
// write lock goes. Before the keys of a shared file are used, the tag's
// change counter tells whether another process wrote it; only then are they
// read again, under the index's read lock. Changes are made under its write
// lock, the counter looked at again first.
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rdd/index_key.h"
#include "rdd/keyed_order.h"
#include "rdd/ntx_file.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

class NtxOrder final : public KeyedOrder {
public:
    // Every order of an NTX file, in its tag order; empty after an error.
    static std::vector<std::unique_ptr<NtxOrder>> open(WorkArea& area, const std::string& path);
    // Builds a new order from the table's records, in a file of its own or,
    // given an open bag, as a tag of it (firstName naming the bag's present
    // order should the file become a multi-tag one). Null after an error.
    static std::unique_ptr<NtxOrder> create(WorkArea& area, const OrderDef& def,
                                            std::shared_ptr<NtxFile> bag = nullptr,
                                            const std::string& firstName = {});
    ~NtxOrder() override;

    // --- Order ---------------------------------------------------------------
    void goCold(uint32_t recno, bool appended) override;
    void rebuild() override;
    void reindex(BuildProgress& progress) override;
    uint32_t first() override;
    uint32_t last() override;

    // --- what the order functions ask ------------------------------------------
    const KeyFormat& format() const noexcept { return format_; }
    bool temporary() const noexcept { return !file_; }
    const std::shared_ptr<NtxFile>& file() const noexcept { return file_; }
    // Writes the pages an exclusive file keeps back.
    bool flush() override;

private:
    NtxOrder(WorkArea& area) : KeyedOrder(area) {}

    // --- KeyedOrder ----------------------------------------------------------
    std::optional<std::string> seekBytes(const Item& value) const override;
    Item keyItem(const std::string& bytes) const override;
    size_t locate(uint32_t recno, size_t* insertAt) override;
    bool refresh() override;
    // The file keeps the direction it was built with.
    void reversed() override { flipped_ = !flipped_; }

    bool compile(const std::string& keyText, const std::string& forText);
    std::optional<std::string> currentKey() override;
    std::optional<std::string> storedKey(const Item& value) override;
    bool addEntry(const std::string& key, uint32_t recno) override;
    bool removeEntry(const std::string& key, uint32_t recno) override;
    // The key block's value for the current record as key bytes; raises
    // EG_DATATYPE when its type does not fit the order.
    std::optional<std::string> evaluatedKey();
    bool load();
    // first() / last() of an exclusive order not read yet, from the pages on
    // the way down; 0 when the keys must be read for it.
    uint32_t endRecord(bool last);
    bool readFile();
    // The keys of the records def selects (all of them without one) into
    // the list, in walk order.
    bool buildFromTable(const OrderDef* def, BuildProgress& progress);
    template <class Change>
    bool change(Change&& apply);
    bool insert(const std::string& key, uint32_t recno);
    bool erase(const std::string& key, uint32_t recno);

    std::shared_ptr<NtxFile> file_;
    size_t tag_ = 0;
    KeyFormat format_;

    uint16_t counter_ = 0;
    bool loaded_ = false;  // entries_ holds the file's keys
    bool flipped_ = false;  // walked against the file's direction
};

}  // namespace ts::rdd
