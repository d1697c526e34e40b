// The conditions a browse's column filters and incremental search turn into,
// answered by the memory engine's messages GetFilterExp and GetSeekExp.
#pragma once

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts::columnfilter {

// GetFilterExp(oSource): one condition from every column filter, "" when none.
Item getFilterExp(const Item& self, Args args);
// GetSeekExp(oField, cValue): the search condition for one column, NIL for a
// kind without a rule.
Item getSeekExp(const Item& self, Args args);

}  // namespace ts::columnfilter
