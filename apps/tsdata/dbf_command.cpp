// tsdata dbf: looking into DBF tables.
//
// describe prints the table as JSON in the layout of the reference
// fixtures, so that the two can be compared; --probes replays the seek and
// scope probes of such a JSON file on the orders. With --password the
// records of a SIX-encrypted table are described deciphered.
//
// verify checks the table file against its header and every order against
// the table's records, and prints what is wrong. reindex rebuilds every order
// of the table and the indexes named, even one whose tree cannot be read;
// pack removes the deleted records and rebuilds them. Both need the table
// exclusively and show their progress when stderr is a terminal.
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "apps/tsdata/command.h"
#include "apps/tsdata/dbf_maintenance.h"
#include "rdd/dbf_describe.h"
#include "rdd/file_names.h"
#include "rdd/os_file.h"
#include "runtime/error.h"

namespace {

const char kHelp[] =
    "usage: tsdata dbf describe TABLE [OPTIONS] [--password P] [--records full|sample]\n"
    "                             [--raw N] [--probes JSON]\n"
    "       tsdata dbf verify TABLE [OPTIONS]\n"
    "       tsdata dbf reindex TABLE [OPTIONS]\n"
    "       tsdata dbf pack TABLE [OPTIONS]\n"
    "\n"
    "  describe  print the table's header, structure, records, digests and orders as JSON\n"
    "  verify    check the table file against its header (record count against file size,\n"
    "            end-of-file mark, memo references) and every order against the records\n"
    "  reindex   build every order again, also from a damaged order file (an NTX file whose\n"
    "            header is sound, a CDX bag whose tag definitions are)\n"
    "  pack      drop the deleted records and rebuild the orders\n"
    "\n"
    "options:\n"
    "  --driver D      DBFNTX or DBFCDX; without it DBFCDX when an FPT memo or a CDX bag\n"
    "                  is beside the table or a CDX bag is named, DBFNTX otherwise\n"
    "  --index FILE    an index file to open with the table (repeatable)\n"
    "  --password P    the table's password (describe)\n"
    "  --records full|sample  every record, or a sample of a big table (describe)\n"
    "  --raw N         list the bytes of the first N records (describe; default 500)\n"
    "  --probes JSON   replay the seek and scope probes of a fixture JSON (describe)\n";

const char* const kDrivers[] = {"DBFNTX", "DBFCDX"};

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool existsBeside(const std::string& table, const char* ext) {
    return ts::rdd::fileExists(ts::rdd::withExtension(table, ext)) ||
           ts::rdd::fileExists(ts::rdd::withExtension(table, upper(ext)));
}

// The driver the files present call for: FPT memos and CDX bags are DBFCDX's own.
std::string driverFor(std::string table, const std::vector<std::string>& indexes) {
    if (ts::rdd::extensionOf(table).empty()) table += ".dbf";
    if (existsBeside(table, ".fpt") || existsBeside(table, ".cdx")) return "DBFCDX";
    for (const std::string& bag : indexes)
        if (upper(std::string(ts::rdd::extensionOf(bag))) == ".CDX") return "DBFCDX";
    return "DBFNTX";
}

struct Request {
    std::string table;
    ts::rdd::DescribeOptions opt;
};

// Reads TABLE and the options after the subcommand; the describe-only ones
// count only when `describing`. The message of the first thing it cannot
// take, or nothing.
std::optional<std::string> parseOptions(const std::vector<std::string>& args, bool describing, Request& r) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool takesValue = a == "--driver" || a == "--index" ||
                          (describing && (a == "--password" || a == "--records" || a == "--probes" || a == "--raw"));
        if (!takesValue) {
            if (a.size() > 1 && a[0] == '-') return "unknown option " + a;
            if (!r.table.empty()) return "unexpected argument " + a + " (one table at a time)";
            r.table = a;
            continue;
        }
        if (i + 1 >= args.size()) return "missing value after " + a;
        const std::string& v = args[++i];
        if (a == "--driver") {
            r.opt.driver = upper(v);
            if (r.opt.driver != kDrivers[0] && r.opt.driver != kDrivers[1])
                return "unknown driver " + v + " (accepted: DBFNTX, DBFCDX)";
        } else if (a == "--index") {
            r.opt.indexes.push_back(v);
        } else if (a == "--password") {
            r.opt.password = v;
        } else if (a == "--records") {
            if (v != "full" && v != "sample") return "--records takes full or sample, not " + v;
            r.opt.fullRecords = v == "full";
        } else if (a == "--probes") {
            r.opt.probes = v;
        } else {
            uint32_t n = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
            if (ec != std::errc() || end != v.data() + v.size()) return "--raw takes a record count, not " + v;
            r.opt.rawLimit = n;
        }
    }
    if (r.table.empty()) return std::string("missing TABLE");
    if (r.opt.driver.empty()) r.opt.driver = driverFor(r.table, r.opt.indexes);
    return std::nullopt;
}

int describe(const Request& r) {
    std::string json = ts::rdd::describeTable(r.table, r.opt);
    if (json.empty()) return tsdata::kExitDataFault;
    std::fwrite(json.data(), 1, json.size(), stdout);
    return tsdata::kExitOk;
}

int verify(const Request& r) {
    std::string report;
    int broken = -1;
    try {
        broken = ts::rdd::verifyTable(r.table, r.opt, report);
    } catch (const ts::RuntimeError& e) {
        std::fwrite(report.data(), 1, report.size(), stdout);
        return tsdata::reportError("dbf verify", e);
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    if (broken < 0) {
        std::fprintf(stderr, "tsdata dbf verify: cannot open %s with its indexes\n", r.table.c_str());
        return tsdata::kExitUsage;
    }
    return broken ? tsdata::kExitDataFault : tsdata::kExitOk;
}

}  // namespace

TS_COMMAND(dbf, "describe DBF tables, verify, rebuild and pack them", kHelp) {
    if (args.empty()) return tsdata::usageError("dbf", "missing subcommand (describe, verify, reindex or pack)");
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return tsdata::printHelp(kHelp);
    const std::string& sub = args[0];
    if (sub != "describe" && sub != "verify" && sub != "reindex" && sub != "pack")
        return tsdata::usageError("dbf", "unknown subcommand " + sub + " (describe, verify, reindex or pack)");
    Request r;
    if (std::optional<std::string> bad = parseOptions(args, sub == "describe", r))
        return tsdata::usageError("dbf " + sub, *bad);
    try {
        if (sub == "describe") return describe(r);
        if (sub == "verify") return verify(r);
        return tsdata::maintainTable(sub == "reindex" ? tsdata::Maintenance::Reindex : tsdata::Maintenance::Pack,
                                     r.table, r.opt.driver, r.opt.indexes);
    } catch (const ts::RuntimeError& e) {
        return tsdata::reportError("dbf " + sub, e);
    }
}
