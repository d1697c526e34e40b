// What the array functions share with the hash functions.
#pragma once

#include "runtime/item.h"

namespace ts {

// Whether an element matches a searched value as AScan() and hb_HScan() test
// it: strings by the "=" rules (exact: as under SET EXACT ON), numbers, dates
// and logicals by value, NIL by NIL, containers by identity. Differing kinds
// never match.
bool scanMatch(const Item& element, const Item& value, bool exact);

}  // namespace ts
