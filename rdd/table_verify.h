// The table checker: a DBF file compared with what its own header says,
// without its orders. The records the header counts must be in the file and
// followed by the end-of-file mark, and every memo reference must point into
// the memo file. `tsdata dbf verify` reports it beside the orders' verdicts.
#pragma once

#include <string>
#include <vector>

namespace ts::rdd {

class DbfTable;

struct TableCheck {
    // What is wrong, one line each (at most a handful of memo references are
    // listed, then their count); empty when the table is intact.
    std::vector<std::string> problems;
    // What is unusual but sound: a table written while shared ends after its
    // last record without the end-of-file mark.
    std::vector<std::string> notes;
};

// Reads records through the table, so its current record changes.
TableCheck checkTable(DbfTable& table);

}  // namespace ts::rdd
