// The phases of workload 1 ("DBF table", ../shared/benchmarks.md) that a
// dataset user runs, through TDbfDataSet and, side by side, through the bare
// work-area functions the dataset stands on:
//
//   append       open exclusive; per row: generate, Append, assign the 7
//                fields by name (bare: dbAppend, 7 FieldPuts)
//   scan_name    order NAME, shared: GoTop, read all 7 fields by name, Skip
//                to Eof
//   seek         order NAME, shared: Seek of the 100000 keys of seek_keys
//   filter_scan  natural order, shared: SetFilter("AMOUNT > 500 .AND.
//                Upper(CITY) = 'M'"), GoTop and Skip to Eof counting,
//                ClearFilter
//   locate       natural order, shared: GoTop, Locate("ID == N-10")
//   delete       exclusive, both orders open: Goto(k) + Delete() for k = 10,
//                20, ..., N
//   pack         Pack() of that table (bare: __dbPack)
//
// Each phase runs on a fresh copy of a table built once per driver and N, and
// only the phase is timed (manual time). The reference runtime's bare-driver
// medians (ms, N = 200000 / 20000) for the same phases, DBFNTX and DBFCDX:
//   append 2152 / 211, 2332 / 231 (with the generator); scan_name 1461 / 141,
//   1451 / 142 (three fields read); seek 988 / 854, 1182 / 992; filter_scan
//   395 / 39, 390 / 39; locate 367 / 36, 365 / 36; delete 91 / 9, 88 / 9;
//   pack 1707 / 172, 1642 / 166.
// The counter peak_rss_MB is the process's peak resident memory so far: run
// one N per process (--benchmark_filter=/20000/ and /200000/) to compare.
//
//   bench_dbf_dataset [google benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "rdd/area_table.h"
#include "rdd/table_commands.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/object.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"

using namespace ts;
namespace fs = std::filesystem;

namespace {

constexpr int kOps = 100000;
constexpr const char* kFilter = "AMOUNT > 500 .AND. Upper(CITY) = 'M'";
const char* const kFields[] = {"ID", "NAME", "CITY", "AMOUNT", "BORN", "ACTIVE", "NOTES"};

using Clock = std::chrono::steady_clock;

Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

double peakRssMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return double(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024.0;
    return 0;
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool cdx(const std::string& driver) { return driver == "DBFCDX"; }

// --- the tables --------------------------------------------------------------------------

// A directory of the run's own, removed at exit.
const std::string& root() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/dbfdsbenchXXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made) std::abort();
        return std::string(made);
    }();
    return dir;
}

struct Table {
    std::string dir, file;
    std::vector<std::string> files;  // table, memo, index files
    std::vector<std::string> bags;   // the index files to open (NTX), or the bag
};

Table tableIn(const std::string& dir, const std::string& driver) {
    fs::create_directories(dir);
    Table t{dir, dir + "/bench.dbf", {}, {}};
    if (cdx(driver)) {
        t.bags = {dir + "/bench.cdx"};
        t.files = {t.file, dir + "/bench.fpt", t.bags[0]};
    } else {
        t.bags = {dir + "/bname.ntx", dir + "/bid.ntx"};
        t.files = {t.file, dir + "/bench.dbt", t.bags[0], t.bags[1]};
    }
    for (const std::string& f : t.files) fs::remove(f);
    return t;
}

void create(const Table& t, const std::string& driver) {
    rdd::createTable(t.file,
                     {{"ID", "N", 8, 0}, {"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}, {"AMOUNT", "N", 12, 2},
                      {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}},
                     driver);
}

rdd::WorkArea& openBare(const Table& t, const std::string& driver, bool shared, bool orders = true) {
    rdd::UseOptions o;
    o.driver = driver;
    o.file = t.file;
    o.alias = "BENCH";
    o.shared = shared;
    rdd::useArea(o);
    if (orders) {
        if (!cdx(driver))
            for (const std::string& b : t.bags) call("ORDLISTADD", {b});
        call("ORDSETFOCUS", {1});
    }
    return *rdd::currentArea();
}

// A DBF dataset on the table through a data source of its own; the source
// goes with it (End) when the dataset is closed.
struct DataSet {
    Item source, ds;
    DataSet(const Table& t, const std::string& driver, bool shared, bool orders = true) {
        source = send(call("TDBFDATASOURCE"), "New", {Item()});
        send(source, "_cDriver", {driver});
        // A source reads its memo and lock settings when it is made, from
        // the default driver, and hands them to its own driver when a table
        // opens: they are the driver's own here, so that both ways write
        // the same files.
        for (auto [property, code] : {std::pair{"_nMemoType", 14}, {"_nMemoSize", 32}, {"_nLockScheme", 16}})
            send(source, property, {call("RDDINFO", {code, Item(), driver})});
        send(source, "_cConnect", {t.dir});
        ds = send(source, "Newdataset", {"bench"});
        send(ds, "_lShared", {shared});
        if (orders && !cdx(driver)) send(ds, "_aIdxFiles", {Array::of({"bname.ntx", "bid.ntx"})});
        if (!send(ds, "Open").asBool()) std::abort();
        // The structural bag of a CDX table opens with it, its first order
        // controlling: phases in natural order switch it off.
        send(ds, "OrdSetFocus", {orders ? 1 : 0});
    }
    ~DataSet() {
        send(ds, "Close");
        send(source, "End");
    }
};

// The table of the workload for a driver and N, rows and both orders, built
// once through the bare functions.
const Table& built(const std::string& driver, size_t n) {
    static std::map<std::pair<std::string, size_t>, Table> tables;
    auto it = tables.find({driver, n});
    if (it != tables.end()) return it->second;
    Table t = tableIn(root() + "/" + driver + std::to_string(n), driver);
    create(t, driver);
    rdd::WorkArea& a = openBare(t, driver, false, false);
    bench::RowGenerator gen;
    bench::Row r;
    for (size_t i = 0; i < n; ++i) {
        gen.next(r);
        a.append(true);
        bench::putRow(a, r);
    }
    for (size_t i = 0; i < 2; ++i) {
        const char* tag = i == 0 ? "NAME" : "ID";
        const char* key = i == 0 ? "Upper(NAME)" : "ID";
        call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false,
                            Item(), i == 1});
        call("ORDCREATE", {t.bags[i % t.bags.size()], tag, key, macro::compileBlock(key), false});
    }
    rdd::closeAllAreas();
    return tables.emplace(std::make_pair(driver, n), t).first->second;
}

// A copy of the built table for a phase that changes it.
Table copyOf(const std::string& driver, size_t n) {
    const Table& from = built(driver, n);
    Table t = tableIn(root() + "/work", driver);
    for (size_t i = 0; i < from.files.size(); ++i) fs::copy_file(from.files[i], t.files[i]);
    return t;
}

// The 100000 seek keys of seek_keys: every odd one a hit, every even one a miss.
const std::vector<std::string>& seekKeys(const std::string& driver, size_t n) {
    static std::map<std::pair<std::string, size_t>, std::vector<std::string>> made;
    auto& keys = made[{driver, n}];
    if (!keys.empty()) return keys;
    rdd::WorkArea& a = openBare(built(driver, n), driver, true, false);
    bench::Lcg lcg(bench::kSeekSeed);
    for (int j = 1; j <= kOps; ++j) {
        a.goTo(1 + lcg.rnd(uint32_t(n)));
        std::string nm = upper(std::string(a.getField(1).str()));
        if (j % 2 == 0) {
            nm.erase(nm.find_last_not_of(' ') + 1);
            nm += "!";
            nm.resize(30, ' ');
        }
        keys.push_back(std::move(nm));
    }
    rdd::closeAllAreas();
    return keys;
}

Symbol* sym(std::string_view name) { return Symbol::intern(name); }

// --- the phases ----------------------------------------------------------------------------

// Runs a phase: setup untimed, the body timed; returns the seconds and a
// check value both ways must agree on.
struct Result {
    double seconds;
    double check;
};

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Result append(const std::string& driver, size_t n, bool dataset) {
    Table t = tableIn(root() + "/work", driver);
    create(t, driver);
    bench::RowGenerator gen;
    bench::Row r;
    Clock::time_point start;
    double seconds;
    if (!dataset) {
        rdd::WorkArea& a = openBare(t, driver, false, false);
        start = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            gen.next(r);
            a.append(true);
            bench::putRow(a, r);
        }
        seconds = since(start);
        rdd::closeAllAreas();
    } else {
        DataSet d(t, driver, false, false);
        Symbol* put[7];
        for (int i = 0; i < 7; ++i) put[i] = sym(std::string("_") + kFields[i]);
        Symbol* appendMsg = sym("Append");
        start = Clock::now();
        for (size_t i = 0; i < n; ++i) {
            gen.next(r);
            send(d.ds, appendMsg, Args());
            Item v[7] = {Item::integer(r.id),
                         Item::string(r.name),
                         Item::string(r.city),
                         Item::number(double(r.amountCents) / 100.0, 10, 2),
                         Item::date(r.born),
                         Item::logical(r.active),
                         Item::string(r.notes)};
            for (int f = 0; f < 7; ++f) send(d.ds, put[f], Args(&v[f], 1));
        }
        seconds = since(start);
    }
    return {seconds, double(fs::file_size(t.file))};
}

Result scanName(const std::string& driver, size_t n, bool dataset) {
    const Table& t = built(driver, n);
    double sum = 0;
    Clock::time_point start;
    if (!dataset) {
        rdd::WorkArea& a = openBare(t, driver, true);
        start = Clock::now();
        for (a.goTop(); !a.eof(); a.skip(1)) {
            Item v[7];
            for (size_t f = 0; f < 7; ++f) v[f] = a.getField(f);
            sum += v[3].asDouble();
        }
        double s = since(start);
        rdd::closeAllAreas();
        return {s, sum};
    }
    DataSet d(t, driver, true);
    Symbol* get[7];
    for (int i = 0; i < 7; ++i) get[i] = sym(kFields[i]);
    Symbol *eof = sym("Eof"), *skip = sym("Skip"), *top = sym("GoTop");
    start = Clock::now();
    send(d.ds, top, Args());
    while (!send(d.ds, eof, Args()).asBool()) {
        Item v[7];
        for (int f = 0; f < 7; ++f) v[f] = send(d.ds, get[f], Args());
        sum += v[3].asDouble();
        send(d.ds, skip, Args());
    }
    return {since(start), sum};
}

Result seek(const std::string& driver, size_t n, bool dataset) {
    const std::vector<std::string>& keys = seekKeys(driver, n);
    const Table& t = built(driver, n);
    int hits = 0;
    Clock::time_point start;
    if (!dataset) {
        openBare(t, driver, true);
        start = Clock::now();
        for (const std::string& k : keys)
            if (call("DBSEEK", {k, false}).asBool()) ++hits;
        double s = since(start);
        rdd::closeAllAreas();
        return {s, double(hits)};
    }
    DataSet d(t, driver, true);
    Symbol* seekMsg = sym("Seek");
    start = Clock::now();
    for (const std::string& k : keys) {
        Item key(k);
        if (send(d.ds, seekMsg, Args(&key, 1)).asBool()) ++hits;
    }
    return {since(start), double(hits)};
}

Result filterScan(const std::string& driver, size_t n, bool dataset) {
    const Table& t = built(driver, n);
    size_t visible = 0;
    Clock::time_point start;
    if (!dataset) {
        rdd::WorkArea& a = openBare(t, driver, true, false);
        call("ORDSETFOCUS", {0});
        start = Clock::now();
        a.setFilter(macro::compileBlock(kFilter), kFilter);
        for (a.goTop(); !a.eof(); a.skip(1)) ++visible;
        a.clearFilter();
        double s = since(start);
        rdd::closeAllAreas();
        return {s, double(visible)};
    }
    DataSet d(t, driver, true, false);
    Symbol *eof = sym("Eof"), *skip = sym("Skip");
    start = Clock::now();
    send(d.ds, "SetFilter", {kFilter});
    while (!send(d.ds, eof, Args()).asBool()) {
        ++visible;
        send(d.ds, skip, Args());
    }
    send(d.ds, "ClearFilter");
    return {since(start), double(visible)};
}

Result locate(const std::string& driver, size_t n, bool dataset) {
    const Table& t = built(driver, n);
    std::string cond = "ID == " + std::to_string(n - 10);
    Clock::time_point start;
    if (!dataset) {
        rdd::WorkArea& a = openBare(t, driver, true, false);
        call("ORDSETFOCUS", {0});
        start = Clock::now();
        rdd::Scope s;
        s.forBlock = macro::compileBlock(cond);
        a.goTop();
        a.locate(s);
        double secs = since(start);
        double r = a.recNo();
        rdd::closeAllAreas();
        return {secs, r};
    }
    DataSet d(t, driver, true, false);
    start = Clock::now();
    send(d.ds, "GoTop");
    send(d.ds, "Locate", {cond});
    return {since(start), send(d.ds, "Recno").asDouble()};
}

Result deleteEveryTenth(const std::string& driver, size_t n, bool dataset) {
    Table t = copyOf(driver, n);
    Clock::time_point start;
    if (!dataset) {
        rdd::WorkArea& a = openBare(t, driver, false);
        start = Clock::now();
        for (size_t k = 10; k <= n; k += 10) {
            a.goTo(uint32_t(k));
            a.deleteRecord();
        }
        double s = since(start);
        rdd::closeAllAreas();
        return {s, double(n / 10)};
    }
    DataSet d(t, driver, false);
    Symbol *go = sym("Goto"), *del = sym("Delete");
    size_t deleted = 0;
    start = Clock::now();
    for (size_t k = 10; k <= n; k += 10) {
        Item r = Item::integer(int64_t(k));
        send(d.ds, go, Args(&r, 1));
        if (send(d.ds, del, Args()).asBool()) ++deleted;
    }
    return {since(start), double(deleted)};
}

Result pack(const std::string& driver, size_t n, bool dataset) {
    Table t = copyOf(driver, n);
    {
        rdd::WorkArea& a = openBare(t, driver, false);
        for (size_t k = 10; k <= n; k += 10) {
            a.goTo(uint32_t(k));
            a.deleteRecord();
        }
        rdd::closeAllAreas();
    }
    Clock::time_point start;
    if (!dataset) {
        openBare(t, driver, false);
        start = Clock::now();
        call("__DBPACK");
        double s = since(start);
        double left = rdd::currentArea()->recCount();
        rdd::closeAllAreas();
        return {s, left};
    }
    DataSet d(t, driver, false);
    start = Clock::now();
    send(d.ds, "Pack");
    return {since(start), send(d.ds, "RecCount").asDouble()};
}

using Phase = Result (*)(const std::string&, size_t, bool);

void run(benchmark::State& state, Phase phase, std::string driver, size_t n, bool dataset) {
    double check = 0;
    for (auto _ : state) {
        Result r = phase(driver, n, dataset);
        state.SetIterationTime(r.seconds);
        check = r.check;
    }
    state.counters["check"] = check;
    state.counters["peak_rss_MB"] = peakRssMb();
}

}  // namespace

int main(int argc, char** argv) {
    startup(1, argv);
    const std::pair<const char*, Phase> phases[] = {{"append", &append},     {"scan_name", &scanName},
                                                    {"seek", &seek},         {"filter_scan", &filterScan},
                                                    {"locate", &locate},     {"delete", &deleteEveryTenth},
                                                    {"pack", &pack}};
    for (size_t n : {size_t(20000), size_t(200000)})
        for (const char* driver : {"DBFNTX", "DBFCDX"})
            for (const auto& [name, phase] : phases)
                for (bool dataset : {false, true}) {
                    std::string label = std::string(name) + "/" + driver + "/" + (dataset ? "dataset" : "bare") + "/" +
                                        std::to_string(n);
                    benchmark::RegisterBenchmark(label.c_str(), run, phase, std::string(driver), n, dataset)
                        ->UseManualTime()
                        ->Iterations(1)
                        ->Repetitions(5)
                        ->ReportAggregatesOnly(true)
                        ->Unit(benchmark::kMillisecond);
                }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(root());
    return 0;
}
