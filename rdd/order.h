// What a work area asks of an index order. Orders (NTX, CDX) live in the
// next layer; the work area keeps them current on every write and walks the
// controlling one for navigation.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/item.h"

namespace ts::rdd {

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
