// Numbers as the language shows and reads them: Str(), StrZero(), Val(),
// Round(), and the width/decimal bookkeeping of results.
#pragma once

#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts::num {

// Str(n, [width], [dec]): width/dec -1 means "not given". A value too wide for
// the width gives asterisks, as the language does.
std::string str(const Item& n, int width = -1, int dec = -1);
// Val(text): the number with width = len(text) and the decimals read.
Item val(std::string_view text);
// Round half away from zero on the decimal value (1.005 rounds to 1.01).
double round(double v, int dec) noexcept;

}  // namespace ts::num
