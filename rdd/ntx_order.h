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
#include "rdd/keyed_order.h"
#include "rdd/ntx_file.h"
#include "runtime/item.h"

namespace ts::rdd {

class WorkArea;

// What ordCondSet() and ordCreate() ask of a new order.
struct OrderDef {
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
    void goHot(uint32_t recno) override;
    void goCold(uint32_t recno, bool appended) override;
    void rebuild() override;

    // --- what the order functions ask ------------------------------------------
    const KeyFormat& format() const noexcept { return format_; }
    bool temporary() const noexcept { return !file_; }
    const std::shared_ptr<NtxFile>& file() const noexcept { return file_; }
    // Writes pending changes of an exclusive file.
    bool flush();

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
    // The key of the area's current record, or nullopt when FOR leaves it out.
    std::optional<std::string> currentKey();
    bool load();
    bool readFile();
    bool writeFile();
    bool buildFromTable(const OrderDef* progress);
    template <class Change>
    void change(Change&& apply);
    bool before(const std::string& a, const std::string& b) const noexcept {
        return descending_ ? b < a : a < b;
    }
    void insert(const std::string& key, uint32_t recno);
    void erase(const std::string& key, uint32_t recno);

    std::shared_ptr<NtxFile> file_;
    size_t tag_ = 0;
    KeyFormat format_;

    uint16_t counter_ = 0;
    bool dirty_ = false;
    bool flipped_ = false;  // walked against the file's direction

    std::optional<std::string> hotKey_;
    uint32_t hotRecno_ = 0;
};

}  // namespace ts::rdd
