// What the SQLite record engine offers its neighbours in C++: the literal it
// writes a value as, so that every statement the library builds for SQLite
// quotes values one way.
#pragma once

#include <string>

#include "runtime/item.h"

namespace ts::sqlite {

// The SQL literal of a value: text quoted (converted to UTF-8 first when utf
// is set; text the quoting or the connection's date rewriting could not
// carry goes as hex digits cast to text), numbers as the log shows them,
// dates and timestamps as quoted ISO text (NULL when empty), logicals as 1
// or 0, anything else NULL.
std::string literal(const Item& value, bool utf);

}  // namespace ts::sqlite
