// tsdata dbf: looking into DBF tables.
//
//   tsdata dbf describe TABLE [--driver D] [--index FILE]... [--password P]
//                             [--records full|sample] [--raw N] [--probes JSON]
//   tsdata dbf verify TABLE [--driver D] [--index FILE]...
//   tsdata dbf reindex TABLE [--driver D] [--index FILE]...
//   tsdata dbf pack TABLE [--driver D] [--index FILE]...
//
// describe prints the table as JSON in the layout of the reference
// fixtures, so that the two can be compared; --probes replays the seek and
// scope probes of such a JSON file on the orders. With --password the
// records of a SIX-encrypted table are described deciphered.
//
// verify checks every order against the table's records, prints what is
// wrong and exits with 1 when an order is not intact, 2 when the files
// cannot be opened or read.
//
// reindex rebuilds every order of the table and the indexes named; pack
// removes the deleted records and rebuilds them. Both need the table
// exclusively, show their progress when stderr is a terminal and exit with 1
// after an error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "apps/tsdata/command.h"
#include "apps/tsdata/dbf_maintenance.h"
#include "rdd/dbf_describe.h"
#include "runtime/error.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: tsdata dbf describe TABLE [--driver D] [--index FILE]... [--password P]\n"
                 "                             [--records full|sample] [--raw N] [--probes JSON]\n"
                 "       tsdata dbf verify TABLE [--driver D] [--index FILE]...\n"
                 "       tsdata dbf reindex TABLE [--driver D] [--index FILE]...\n"
                 "       tsdata dbf pack TABLE [--driver D] [--index FILE]...\n");
    return 2;
}

// Reads TABLE and the options after the subcommand; the describe-only ones
// count only when `describing`. False on anything it does not know.
bool parseOptions(const std::vector<std::string>& args, bool describing, ts::rdd::DescribeOptions& opt,
                  std::string& table) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--driver" && hasValue) {
            opt.driver = args[++i];
        } else if (a == "--index" && hasValue) {
            opt.indexes.push_back(args[++i]);
        } else if (describing && a == "--password" && hasValue) {
            opt.password = args[++i];
        } else if (describing && a == "--records" && hasValue) {
            std::string v = args[++i];
            if (v != "full" && v != "sample") return false;
            opt.fullRecords = v == "full";
        } else if (describing && a == "--probes" && hasValue) {
            opt.probes = args[++i];
        } else if (describing && a == "--raw" && hasValue) {
            opt.rawLimit = uint32_t(std::strtoul(args[++i].c_str(), nullptr, 10));
        } else if (table.empty() && !a.empty() && a[0] != '-') {
            table = a;
        } else {
            return false;
        }
    }
    return !table.empty();
}

int describe(const std::vector<std::string>& args) {
    ts::rdd::DescribeOptions opt;
    std::string table;
    if (!parseOptions(args, true, opt, table)) return usage();
    std::string json = ts::rdd::describeTable(table, opt);
    if (json.empty()) return 1;
    std::fwrite(json.data(), 1, json.size(), stdout);
    return 0;
}

int verify(const std::vector<std::string>& args) {
    ts::rdd::DescribeOptions opt;
    std::string table;
    if (!parseOptions(args, false, opt, table)) return usage();
    // Exit 1 is kept for "an order is not intact", so a file that cannot be
    // opened or read gives 2.
    std::string report;
    int broken = -1;
    try {
        broken = ts::rdd::verifyTable(table, opt, report);
    } catch (const ts::RuntimeError& e) {
        std::fwrite(report.data(), 1, report.size(), stdout);
        std::fprintf(stderr, "tsdata dbf verify: %s\n", e.what());
        return 2;
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (broken < 0) {
        std::fprintf(stderr, "tsdata dbf verify: cannot open %s with its indexes\n", table.c_str());
        return 2;
    }
    return broken ? 1 : 0;
}

int maintain(const std::vector<std::string>& args, tsdata::Maintenance what) {
    ts::rdd::DescribeOptions opt;
    std::string table;
    if (!parseOptions(args, false, opt, table)) return usage();
    return tsdata::maintainTable(what, table, opt.driver, opt.indexes);
}

}  // namespace

TS_COMMAND(dbf, "describe DBF tables, verify, rebuild and pack them") {
    if (args.empty()) return usage();
    if (args[0] == "describe") return describe(args);
    if (args[0] == "verify") return verify(args);
    if (args[0] == "reindex") return maintain(args, tsdata::Maintenance::Reindex);
    if (args[0] == "pack") return maintain(args, tsdata::Maintenance::Pack);
    return usage();
}
