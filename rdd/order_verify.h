// The index checker: an order of the current work area walked both ways and
// compared with the keys its key (and FOR) expression gives for every record,
// sorted here on their own. A damaged file, a record whose key changed
// behind the index's back, or a walk that skips or repeats records all show
// up as a difference. describe reports the verdict with each order and
// `tsdata dbf verify` prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ts::rdd {

struct OrderIntegrity {
    bool intact = false;
    size_t entries = 0;           // keys met walking top to bottom
    size_t expectedEntries = 0;   // keys the records give (distinct ones when UNIQUE)
    int64_t keycount = 0;         // ordKeyCount()
    bool keycountMatches = false;
    bool backwardWalkMatches = false;
    // The walk equals the fully sorted sequence, equal keys by record number
    // (a UNIQUE order's key pointing at the lowest record carrying it). Not
    // needed for an intact order: an NTX file puts a key written later after
    // its equal keys whatever its record number, and an incrementally kept
    // UNIQUE order can lack a key or point at a later record. CDX keys end in
    // the record number, so there equal keys out of record order are a fault.
    bool strictSequenceMatches = false;
    bool unique = false;
    size_t uniqueKeysMissing = 0; // keys the table has that a UNIQUE order lacks
    std::string rule;             // what was checked, in words
    std::vector<std::string> mismatches;  // the first kMaxMismatches problems
    std::vector<uint32_t> recnos;         // the walk top to bottom
};

constexpr size_t kMaxMismatches = 10;

// Checks order n (1-based) of the current work area. The area's SET DELETED,
// controlling order, scopes and position are left as they were.
OrderIntegrity verifyOrder(int n);

}  // namespace ts::rdd
