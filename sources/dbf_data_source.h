// What the DBF dataset shares with its data source beyond messages: where a
// table named without a directory lives.
#pragma once

#include "runtime/item.h"

namespace ts::dbfsource {

// The directory of a DBF data source's bare table names: its cConnect, put
// after the application's directory when it is relative to "."; the
// application's directory when cConnect is empty. "" means the current
// directory.
Item tableDirectory(const Item& source);

}  // namespace ts::dbfsource
