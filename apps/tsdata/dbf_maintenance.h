// tsdata dbf reindex / pack: table maintenance from the command line.
#pragma once

#include <string>
#include <vector>

namespace tsdata {

enum class Maintenance { Reindex, Pack };

// Opens the table exclusively with its indexes (a DBFCDX table's
// structural bag opens by itself), then rebuilds every order
// (ordListRebuild) or packs the table (__dbPack, the orders rebuilt). A
// terminal on stderr sees the progress, through the evaluation block of
// ordCondSet(). A reindex also rebuilds what it cannot read: an NTX order
// whose header is sound, a CDX bag whose tag definitions are.
// Gives the exit status of the tool's rule after printing what went wrong.
int maintainTable(Maintenance what, const std::string& table, const std::string& driver,
                  const std::vector<std::string>& indexes);

}  // namespace tsdata
