// A work area: one open table under an alias, with its position, the
// visibility rules of every move (filter and SET DELETED), relations to child
// areas, locate/continue, eval, and the orders it keeps current.
//
// Positioning follows the language: past the last visible record is the
// phantom record LastRec() + 1 with Eof(); skipping back from the first
// visible record stays there with Bof(); Goto() ignores the filter.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "rdd/dbf_fields.h"
#include "rdd/dbf_table.h"
#include "rdd/order.h"
#include "runtime/item.h"

namespace ts {
class Symbol;
}

namespace ts::rdd {

struct Relation {
    int child = 0;     // work-area number of the child
    Item key;          // block giving the child's position (record number or key)
    std::string text;  // the key expression's text
    bool scoped = false;
};

// dbEval() / __dbLocate() scope: FOR, WHILE, NEXT, RECORD, REST.
struct Scope {
    Item forBlock;
    Item whileBlock;
    std::optional<int64_t> next;
    std::optional<uint32_t> record;
    bool rest = false;
};

class WorkArea {
public:
    WorkArea(int number, std::string alias, std::unique_ptr<DbfTable> table);
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;

    int number() const noexcept { return number_; }
    const std::string& alias() const noexcept { return alias_; }
    DbfTable& table() noexcept { return *table_; }
    Driver& driver() const noexcept { return table_->driver(); }

    // --- position -----------------------------------------------------------
    void goTop();
    void goBottom();
    void goTo(uint32_t recno);
    // As goTo(), for a record just read into the buffer (dbSeek() reads
    // the records it passes over): it is not read again.
    void settleOn(uint32_t recno);
    void skip(int64_t n);
    uint32_t recNo() const noexcept { return table_->recNo(); }
    uint32_t recCount() { return table_->recCount(); }
    bool bof() const noexcept { return bof_; }
    bool eof() const noexcept { return eof_; }
    bool found() const noexcept { return found_; }
    void setFound(bool f) noexcept { found_ = f; }
    bool deleted() const noexcept { return table_->deleted(); }
    // Whether the record in the buffer passes SET DELETED and the filter
    // (dbSeek() passes over the others).
    bool currentVisible() { return visible(); }

    // --- fields -------------------------------------------------------------
    size_t fieldCount() const noexcept { return table_->layout().fields.size(); }
    // 0-based position of a field, -1 when absent; the symbol form is cached.
    int fieldIndex(std::string_view name) const noexcept { return table_->layout().find(name); }
    int fieldIndex(Symbol* name);
    Item getField(size_t index) { return table_->getField(index); }
    bool putField(size_t index, const Item& value);
    // As putField, but a value the field does not take is answered instead of
    // raised, and changes nothing. The record's own refusals (read-only,
    // unlocked) still raise; the phantom record past the end takes nothing
    // and answers Ok, as putField says nothing there.
    PutResult tryPutField(size_t index, const Item& value);

    // --- changes -----------------------------------------------------------
    // False (NetErr) when the append was refused or failed.
    bool append(bool releaseLocks);
    bool deleteRecord();
    bool recall();
    // Writes the current record when it changed, and tells the orders.
    bool flushRecord();
    bool commit();

    // --- locks ---------------------------------------------------------------
    // Locks record recno (0: the current one); releaseOthers drops the other
    // record locks first, as RLock() does.
    bool lockRecord(uint32_t recno, bool releaseOthers);
    void unlockRecord(uint32_t recno);
    bool lockFile();
    void unlockAll();

    // --- filter, relations ---------------------------------------------------
    void setFilter(Item block, std::string text);
    void clearFilter();
    const std::string& filterText() const noexcept { return filterText_; }
    bool hasFilter() const noexcept { return !filter_.isNil(); }
    void addRelation(Relation r);
    void clearRelations() { relations_.clear(); }
    void dropRelationsTo(int child);
    const std::vector<Relation>& relations() const noexcept { return relations_; }
    // Moves the children to the current record's keys.
    void syncChildren();
    // Positions this (child) area for a relation's key value.
    void relationMove(const Item& key, bool scoped);

    // --- scans -----------------------------------------------------------------
    bool locate(const Scope& scope);
    bool continueLocate();
    void eval(const Item& block, const Scope& scope);
    // Evaluates a block with this area selected.
    Item evalHere(const Item& block);

    // --- maintenance -----------------------------------------------------------
    // The orders are built again afterwards, with the progress block when
    // one is given.
    bool pack(BuildProgress* progress = nullptr);
    bool zap();
    void close();

    // --- orders ------------------------------------------------------------------
    std::vector<std::unique_ptr<Order>>& orders() noexcept { return orders_; }
    Order* controlling() const noexcept { return controlling_; }
    void setControlling(Order* o) noexcept { controlling_ = o; }

private:
    bool visible();
    void positionAt(uint32_t recno);
    bool atPhantom() const noexcept { return table_->recNo() > table_->knownCount(); }
    uint32_t firstRecord();
    uint32_t lastRecord();
    uint32_t nextOf(uint32_t recno);
    uint32_t previousOf(uint32_t recno);
    void forwardToVisible();
    bool backToVisible();
    bool markHot();
    bool requireExclusive();
    bool test(const Item& block);

    int number_;
    std::string alias_;
    std::unique_ptr<DbfTable> table_;
    bool bof_ = true;
    bool eof_ = true;
    bool found_ = false;
    bool hot_ = false;
    bool appendedHot_ = false;

    Item filter_;
    std::string filterText_;
    std::vector<Relation> relations_;
    Item locateFor_;

    std::vector<std::unique_ptr<Order>> orders_;
    Order* controlling_ = nullptr;
    std::unordered_map<Symbol*, int> fieldCache_;
    struct RecentField {
        Symbol* name = nullptr;
        int index = -1;
    };
    std::array<RecentField, 4> recentFields_;
    size_t recentNext_ = 0;
};

}  // namespace ts::rdd
