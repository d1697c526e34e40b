// The example's embedded database: a SQLite file made for the request in a
// fresh temporary directory, filled through a table dataset and read back
// through a query dataset that SQLite filters and sorts, with one row
// edited and saved through the query before the rows are taken.
#pragma once

#include <string>

#include "runtime/item.h"

namespace example {

struct CustomerBook {
    // The query's rows after the save, in its order: {ID, NAME, CITY, AMOUNT}.
    ts::Item rows;
    // What the query asked of SQLite, in words.
    std::string query;
    // The row edited: its name, its amount before and after, and the amount
    // the database file holds once it was saved.
    std::string editedName;
    double amountBefore = 0, amountAfter = 0, amountInFile = 0;
};

// Creates, fills, queries and edits the database, then removes its
// directory. Throws std::runtime_error naming the step that failed and the
// data source's reason.
CustomerBook readCustomerBook();

}  // namespace example
