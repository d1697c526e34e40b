// What a work area asks of an index order. Orders (NTX, CDX) live in the
// next layer; the work area keeps them current on every write and walks the
// controlling one for navigation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/item.h"

namespace ts::rdd {

// What ordCondSet() and ordCreate() ask of a new order.
struct OrderDef {
    std::string bag;         // file name ("" with a tag: the tag name)
    std::string tag;
    std::string keyText;
    Item keyBlock;
    std::string forText;
    Item forBlock;
    // The records the order is built from (INDEX ON ... WHILE, NEXT,
    // RECORD, REST); every record when none is given.
    Item whileBlock;
    uint32_t start = 0;  // the first record of a WHILE/NEXT/REST scope; 0: the current one
    std::optional<int64_t> next;
    std::optional<uint32_t> record;
    bool rest = false;
    bool all = false;
    // Evaluated every evalEvery records visited; .F. ends the build there.
    Item evalBlock;
    int64_t evalEvery = 1;
    bool unique = false;
    bool descending = false;
    bool temporary = false;
    // Built empty and never kept up to date: the program adds and removes
    // its keys (ordKeyAdd(), ordKeyDel()).
    bool custom = false;
};

// The evaluation block of a build under way, counting the records visited
// over every order it builds (a rebuild of all orders shares one).
struct BuildProgress {
    Item block;
    int64_t every = 1;
    int64_t visited = 0;
    bool stopped = false;  // the block returned .F.
};

class Order {
public:
    virtual ~Order() = default;

    virtual const std::string& name() const = 0;

    // The current record is about to change: keep its present keys.
    virtual void goHot(uint32_t recno) = 0;
    // The record was written (appended: it is new): move or add its entry
    // when its key changed.
    virtual void goCold(uint32_t recno, bool appended) = 0;
    // After PACK or ZAP: the order is built again from the table.
    virtual void rebuild() = 0;
    // ordListRebuild(): the same, with the progress block of ordCondSet().
    virtual void reindex(BuildProgress&) { rebuild(); }
    // dbCommit(): writes changes an exclusive file keeps back.
    virtual bool flush() { return true; }

    // Walking in key order; 0 means none (past either end).
    virtual uint32_t first() = 0;
    virtual uint32_t last() = 0;
    virtual uint32_t next(uint32_t recno) = 0;
    virtual uint32_t previous(uint32_t recno) = 0;
    // The record of the first key matching key (soft: or the next greater
    // one; last: the last matching key); 0 when there is none.
    virtual uint32_t seek(const Item& key, bool soft, bool last, bool* found) = 0;
};

}  // namespace ts::rdd
