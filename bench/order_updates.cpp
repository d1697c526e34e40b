// Key-moving updates on a large table: the time one change of a record's
// key costs the orders should not grow with the table. For each driver, and
// a table of N rows of the shared workload's generator (ID, NAME, CITY), two
// orders are built, Upper(NAME) and a UNIQUE one on the same key; then
// OPS records picked at random get a new NAME, each one moving a key in both
// orders, exclusive and then shared (a record lock around each change, the
// index pages written before it goes).
//
//   bench_order_updates [N...] [DRIVER...]   (default: 20000 200000, both drivers)
//
// First the in-memory key list alone (a key taken out and put back where its
// new key goes, OPS x 10 times). Then per driver: driver<TAB>mode<TAB>N<TAB>
// microseconds per change, and the keys
// the orders hold afterwards as a check (the UNIQUE order fewer: names
// repeat). The comparison is between the sizes: the per-change time at
// 200000 rows against the one at 20000.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "rdd/area_table.h"
#include "rdd/key_list.h"
#include "rdd/table_commands.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"

using namespace ts;

namespace {

constexpr int kOps = 20000;
using Clock = std::chrono::steady_clock;

Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

rdd::WorkArea& open(const std::string& file, const char* driver, bool shared) {
    rdd::UseOptions o;
    o.driver = driver;
    o.file = file;
    o.alias = "UPD";
    o.shared = shared;
    rdd::useArea(o);
    return *rdd::currentArea();
}

// INDEX ON key TAG tag TO bag [UNIQUE] ADDITIVE.
void indexOn(const std::string& bag, const std::string& tag, const std::string& key, bool unique) {
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false, Item(),
                        true});
    call("ORDCREATE", {bag, tag, key, macro::compileBlock(key), unique});
}

// OPS records at random get the name of a row the generator makes further
// on; microseconds per change.
double updates(rdd::WorkArea& a, uint32_t n, bool shared, bench::RowGenerator& names) {
    bench::Lcg pick(bench::kGotoSeed);
    bench::Row r;
    auto t = Clock::now();
    for (int j = 0; j < kOps; ++j) {
        uint32_t k = 1 + pick.rnd(n);
        names.next(r);
        a.goTo(k);
        if (shared && !a.lockRecord(k, true)) {
            std::fprintf(stderr, "record %u not locked\n", k);
            std::exit(1);
        }
        if (!a.putField(1, Item::string(r.name)) || !a.flushRecord()) {
            std::fprintf(stderr, "record %u not written\n", k);
            std::exit(1);
        }
        if (shared) a.unlockRecord(k);
    }
    if (!a.commit()) std::exit(1);
    return bench::msSince(t) * 1000.0 / kOps;
}

// The in-memory key list alone, as the orders above keep it: OPS keys
// taken out at random and put back where their new key goes; nanoseconds
// per move.
double listMoves(uint32_t n) {
    bench::RowGenerator gen;
    bench::Row r;
    std::vector<rdd::NtxEntry> entries;
    for (uint32_t i = 0; i < n; ++i) {
        gen.next(r);
        r.name.resize(30, ' ');
        entries.push_back({rdd::KeyBytes(r.name), i + 1});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const rdd::NtxEntry& a, const rdd::NtxEntry& b) { return a.key.compare(b.key) < 0; });
    rdd::KeyList list;
    list.assign(std::move(entries));
    bench::Lcg pick(bench::kGotoSeed);
    auto t = Clock::now();
    for (int j = 0; j < kOps * 10; ++j) {
        size_t from = pick.rnd(n);
        rdd::NtxEntry e = list[from];
        list.erase(from);
        gen.next(r);
        r.name.resize(30, ' ');
        e.key = rdd::KeyBytes(r.name);
        size_t to = list.bound(e.key, true, false);
        list.insert(to, std::move(e));
    }
    return bench::msSince(t) * 1e6 / (kOps * 10);
}

void run(const char* driver, uint32_t n, const std::string& dir) {
    const bool cdx = std::string(driver) == "DBFCDX";
    const std::string file = dir + "/upd.dbf";
    const std::string bagName = dir + "/bname" + (cdx ? ".cdx" : ".ntx");
    const std::string bagUnique = dir + "/buniq" + (cdx ? ".cdx" : ".ntx");
    rdd::createTable(file, {{"ID", "N", 8, 0}, {"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}}, driver);
    {
        rdd::WorkArea& a = open(file, driver, false);
        bench::RowGenerator gen;
        bench::Row r;
        for (uint32_t i = 0; i < n; ++i) {
            gen.next(r);
            a.append(true);
            a.putField(0, Item::integer(r.id));
            a.putField(1, Item::string(r.name));
            a.putField(2, Item::string(r.city));
        }
        indexOn(bagName, "NAME", "Upper(NAME)", false);
        indexOn(bagUnique, "UNAME", "Upper(NAME)", true);
    }
    rdd::closeAllAreas();
    // The new names continue the generator's stream past the table's rows.
    bench::RowGenerator names;
    bench::Row skip;
    for (uint32_t i = 0; i < n; ++i) names.next(skip);
    for (bool shared : {false, true}) {
        rdd::WorkArea& a = open(file, driver, shared);
        call("ORDLISTADD", {bagName});
        call("ORDLISTADD", {bagUnique});
        call("ORDSETFOCUS", {1});
        double us = updates(a, n, shared, names);
        uint32_t keys = uint32_t(call("ORDKEYCOUNT", {1}).asInt());
        uint32_t unique = uint32_t(call("ORDKEYCOUNT", {2}).asInt());
        std::printf("%s\t%s\t%u\t%.2f\t# keys %u, unique keys %u\n", driver, shared ? "shared" : "exclusive", n, us,
                    keys, unique);
        std::fflush(stdout);
        rdd::closeAllAreas();
    }
    for (const std::string& f : {file, bagName, bagUnique}) std::filesystem::remove(f);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sizes;
    std::vector<std::string> drivers;
    for (int i = 1; i < argc; ++i) {
        if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
            sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
        else
            drivers.push_back(argv[i]);
    }
    if (sizes.empty()) sizes = {20000, 200000};
    if (drivers.empty()) drivers = {"DBFNTX", "DBFCDX"};
    char tmpl[] = "/tmp/ordupdXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::printf("key list alone\tN\tns/move\n");
    for (uint32_t n : sizes) {
        std::printf("keys\tmoves\t%u\t%.0f\n", n, listMoves(n));
        std::fflush(stdout);
    }
    std::printf("driver\tmode\tN\tus/change\n");
    for (const std::string& d : drivers)
        for (uint32_t n : sizes) run(d.c_str(), n, dir);
    std::filesystem::remove_all(dir);
    return 0;
}
