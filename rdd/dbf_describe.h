// A table described as JSON, in the layout of the reference fixtures'
// <table>.json: files, settings, memo, header, structure, records (every
// record, or a sample of a big table), digests and, for every order, its
// walk, sampled keys and integrity verdict. Comparing this with a
// description made by another xBase runtime checks that both read the same.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ts::rdd {

struct DescribeOptions {
    std::string driver;                 // "" = the default driver
    std::vector<std::string> indexes;   // index files listed with the table
    std::string password;               // the table password; "" = none
    std::optional<bool> fullRecords;    // unset: full up to fullLimit records
    uint32_t fullLimit = 5000;
    uint32_t rawLimit = 500;            // records listed with their bytes
    // A fixture JSON whose seek and scope probes are replayed on the orders
    // of the same numbers; "" = none.
    std::string probes;
};

// The description of the table at path; an error opening it is raised
// through the error block.
std::string describeTable(const std::string& path, const DescribeOptions& opt);

// Checks the table file against its header and every order of the table
// (opened with opt.driver and opt.indexes) against its records; report gets
// one line for the table, one per order and one per problem found. Gives the
// number of those (table and orders) that are not intact; an error opening
// the files is raised through the error block, and -1 is given when that
// returns.
int verifyTable(const std::string& path, const DescribeOptions& opt, std::string& report);

}  // namespace ts::rdd
