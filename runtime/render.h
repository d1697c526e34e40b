// The canonical text of a value, R(x): one line that shows a value's type,
// its exact contents and, for numbers, their width and decimals. The golden
// tables of the runtime and `tsdata eval` speak it.
//
//   NIL  .T.  N"         1.5"  C"a\x09b"  D"20240131"  T"20240131102030456"
//   {N"         1", C"x"}  H{C"a"=>N"         1"}  B  O:ERROR  P  S
//   E:BASE/5/1340:Zero divisor:/        (an error that was raised)
#pragma once

#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts {

std::string render(const Item& v);
// The E: form of a raised error object: E:SubSystem/GenCode/SubCode:Description:Operation.
std::string renderError(const Item& err);
// Text with \\, \" and \xHH for bytes below 0x20, 0x7F and above (for
// characters, by the last two hex digits of their code, under a UTF-8 page).
std::string escapeText(std::string_view s);

}  // namespace ts
