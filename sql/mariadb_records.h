// What the MariaDB record engine offers its neighbours in C++: the literal it
// writes a value as, so that every statement the library builds for MariaDB
// quotes values one way.
#pragma once

#include <string>

#include "runtime/item.h"

namespace ts::mariadb {

// The SQL literal of a value: text quoted with STRMYSQL, numbers as the log
// shows them, dates and timestamps as quoted ISO text (the zero date when
// empty), logicals as 1 or 0, anything else NULL.
std::string literal(const Item& value);

}  // namespace ts::mariadb
