// Workload 1 ("DBF table") of the shared benchmark definitions, for DBFNTX
// (DBT memo, NTX orders) and DBFCDX (FPT memo, CDX bag), every phase in the
// program order the definitions give:
//
//   generate        the generator for N rows, values thrown away
//   create          dbCreate of ID N 8, NAME C 30, CITY C 20, AMOUNT N 12 2,
//                   BORN D, ACTIVE L, NOTES M
//   append          open exclusive; per row: generate, dbAppend, 7 FieldPuts
//   close           close after the appends (hard commit: fdatasync)
//   open_shared     open the table shared
//   index_name      INDEX ON Upper(NAME): bname.ntx / tag NAME of bench.cdx
//   index_id        INDEX ON ID, ADDITIVE: bid.ntx / tag ID
//   seek_keys       natural order: 100000 x dbGoto(1 + Rnd(N)), Upper(NAME);
//                   odd j a hit, even j RTrim(..) + "!" (a miss)
//   seek            order NAME: dbSeek of the 100000 keys, counting Found()
//   scan_name       order NAME: GoTop, read NAME, CITY, AMOUNT, Skip to Eof
//   filter_scan     natural order: AMOUNT > 500 .AND. Upper(CITY) = "M"
//                   compiled once, GoTop and Skip to Eof counting, clear it
//   locate          GoTop, __dbLocate of ID == N-10
//   goto_random     100000 x dbGoto(1 + Rnd(N)), reading ID and AMOUNT
//   lock_unlock     100000 x dbRLock(k) then dbRUnlock(k)
//   open_excl       close, reopen exclusive with both orders, focus NAME
//   seek_excl       the same seeks, exclusive
//   scan_name_excl  the same NAME-order scan, exclusive
//   delete          dbGoto(k) + dbDelete() for k = 10, 20, ..., N
//   pack            __dbPack (table and memo compacted, orders rebuilt)
//   zap             __dbZap
//   total           everything above
//
//   bench_dbf_workload [N [ROUNDS [DRIVER...]]]   (defaults 200000, 5, both)
//
// Prints phase<TAB>N<TAB>ms for every round, the check values of the first
// round set against the reference's (N = 200000 and 20000), and the median
// of each phase beside the reference median. A phase that raises a runtime
// error is reported with the error and left out of the timings; the phases
// that need its result are skipped.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "rdd/area_table.h"
#include "rdd/table_commands.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"

using namespace ts;

namespace {

constexpr int kOps = 100000;

using Clock = std::chrono::steady_clock;

// The reference's medians (ms) and check values, per driver and N.
struct Reference {
    std::map<std::string, double> ms;
    std::map<std::string, std::string> checks;
};

const Reference* reference(const std::string& driver, size_t n) {
    static const std::map<std::pair<std::string, size_t>, Reference> refs = {
        {{"DBFNTX", 200000},
         {{{"generate", 344},   {"create", 2},          {"append", 2152},    {"close", 126},    {"open_shared", 0},
           {"index_name", 77},  {"index_id", 35},       {"seek_keys", 270},  {"seek", 988},     {"scan_name", 1461},
           {"filter_scan", 395}, {"locate", 367},       {"goto_random", 245}, {"lock_unlock", 327},
           {"open_excl", 14},   {"seek_excl", 516},     {"scan_name_excl", 501}, {"delete", 91}, {"pack", 1707},
           {"zap", 39},         {"total", 9690}},
          {{"file sizes", "dbf 18000259, memo 76629107"},
           {"index sizes", "bname.ntx 8537088, bid.ntx 3796992"}}}},
        {{"DBFNTX", 20000},
         {{{"generate", 35},    {"create", 2},          {"append", 211},     {"close", 19},     {"open_shared", 0},
           {"index_name", 10},  {"index_id", 2},        {"seek_keys", 266},  {"seek", 854},     {"scan_name", 141},
           {"filter_scan", 39}, {"locate", 36},         {"goto_random", 223}, {"lock_unlock", 329},
           {"open_excl", 3},    {"seek_excl", 405},     {"scan_name_excl", 48}, {"delete", 9},  {"pack", 172},
           {"zap", 5},          {"total", 2829}},
          {{"file sizes", "dbf 1800259, memo 7643868"},
           {"index sizes", "bname.ntx 858112, bid.ntx 381952"}}}},
        {{"DBFCDX", 200000},
         {{{"generate", 344},   {"create", 2},          {"append", 2332},    {"close", 100},    {"open_shared", 0},
           {"index_name", 88},  {"index_id", 27},       {"seek_keys", 272},  {"seek", 1182},    {"scan_name", 1451},
           {"filter_scan", 390}, {"locate", 365},       {"goto_random", 241}, {"lock_unlock", 330},
           {"open_excl", 5},    {"seek_excl", 731},     {"scan_name_excl", 491}, {"delete", 88}, {"pack", 1642},
           {"zap", 27},         {"total", 10112}},
          {{"file sizes", "dbf 18000259, memo 43315648"}, {"index sizes", "bench.cdx 2945536"}}}},
        {{"DBFCDX", 20000},
         {{{"generate", 35},    {"create", 1},          {"append", 231},     {"close", 13},     {"open_shared", 0},
           {"index_name", 11},  {"index_id", 3},        {"seek_keys", 261},  {"seek", 992},     {"scan_name", 142},
           {"filter_scan", 39}, {"locate", 36},         {"goto_random", 222}, {"lock_unlock", 331},
           {"open_excl", 2},    {"seek_excl", 538},     {"scan_name_excl", 47}, {"delete", 9},  {"pack", 166},
           {"zap", 3},          {"total", 3110}},
          {{"file sizes", "dbf 1800259, memo 4341056"}, {"index sizes", "bench.cdx 313856"}}}},
    };
    // Check values that are the same for both drivers.
    static const std::map<size_t, std::map<std::string, std::string>> common = {
        {200000,
         {{"seek hits", "50000 of 100000"},
          {"seek_excl hits", "50000 of 100000"},
          {"scan_name", "200000 / 100113610.10 / Teresa Vidal 99346, Oviedo"},
          {"scan_name_excl", "200000 / 100113610.10 / Teresa Vidal 99346, Oviedo"},
          {"filter_scan visible", "16583"},
          {"locate", "found, recno 199990"},
          {"goto_random sum of ID + AMOUNT", "10040393477.24"},
          {"locks granted", "100000"},
          {"after pack / after zap", "180000 / 0"}}},
        {20000,
         {{"seek hits", "50000 of 100000"},
          {"seek_excl hits", "50000 of 100000"},
          {"scan_name", "20000 / 9878048.82 / Teresa Vidal 80694, Palma"},
          {"scan_name_excl", "20000 / 9878048.82 / Teresa Vidal 80694, Palma"},
          {"filter_scan visible", "1644"},
          {"locate", "found, recno 19990"},
          {"goto_random sum of ID + AMOUNT", "1048484701.12"},
          {"locks granted", "100000"},
          {"after pack / after zap", "18000 / 0"}}},
    };
    static std::map<std::pair<std::string, size_t>, Reference> merged;
    auto it = refs.find({driver, n});
    if (it == refs.end()) return nullptr;
    Reference& r = merged[{driver, n}];
    if (r.ms.empty()) {
        r = it->second;
        for (const auto& [k, v] : common.at(n)) r.checks[k] = v;
    }
    return &r;
}

struct Run {
    const char* driver = "";
    size_t n = 0;
    std::map<std::string, double> ms;
    std::vector<std::pair<std::string, std::string>> checks;  // name, value
    std::vector<std::string> failures;

    // Each phase's line goes out as the phase ends, so that a system-call
    // trace of the run splits at these writes (bench/syscalls_per_phase.sh).
    void phase(const std::string& name, Clock::time_point start) {
        ms[name] = bench::msSince(start);
        std::printf("%s\t%s\t%zu\t%.1f\n", driver, name.c_str(), n, ms[name]);
        std::fflush(stdout);
    }
    void check(const std::string& name, const std::string& value) { checks.emplace_back(name, value); }
    // Runs a timed phase; a runtime error it raises is kept as its result.
    bool attempt(const std::string& name, const std::function<void()>& body) {
        auto t = Clock::now();
        try {
            body();
        } catch (const RuntimeError& e) {
            failures.push_back(name + ": " + e.what());
            return false;
        }
        phase(name, t);
        return true;
    }
    void skipped(const std::string& name, const std::string& why) { failures.push_back(name + ": skipped (" + why + ")"); }
};

Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

rdd::WorkArea& open(const std::string& file, const char* driver, bool shared) {
    rdd::UseOptions o;
    o.driver = driver;
    o.file = file;
    o.alias = "BENCH";
    o.shared = shared;
    rdd::useArea(o);
    return *rdd::currentArea();
}

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string rtrim(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::string money(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// INDEX ON key [TAG tag] TO bag [ADDITIVE].
void indexOn(const std::string& bag, const std::string& tag, const std::string& key, bool additive) {
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false, Item(),
                        additive});
    call("ORDCREATE", {bag, tag, key, macro::compileBlock(key), false});
}

// dbSeek of every key in the NAME order; the hits.
int seekAll(const std::vector<std::string>& keys) {
    int hits = 0;
    for (const std::string& k : keys)
        if (call("DBSEEK", {k, false}).asBool()) ++hits;
    return hits;
}

// GoTop, then read NAME, CITY, AMOUNT and Skip(1) until Eof: count / sum
// AMOUNT / last NAME, CITY.
std::string scanName(rdd::WorkArea& a) {
    size_t count = 0;
    double sum = 0;
    std::string name, city;
    for (a.goTop(); !a.eof(); a.skip(1)) {
        name = a.getField(1).str();
        city = a.getField(2).str();
        sum += a.getField(3).asDouble();
        ++count;
    }
    return std::to_string(count) + " / " + money(sum) + " / " + rtrim(name) + ", " + rtrim(city);
}

Run runOnce(size_t n, const char* driver, const std::string& dir) {
    Run run;
    run.driver = driver;
    run.n = n;
    const bool cdx = std::string(driver) == "DBFCDX";
    std::string file = dir + "/bench.dbf";
    std::string memo = dir + (cdx ? "/bench.fpt" : "/bench.dbt");
    std::vector<std::string> bags =
        cdx ? std::vector<std::string>{dir + "/bench.cdx"} : std::vector<std::string>{dir + "/bname.ntx", dir + "/bid.ntx"};
    auto total = Clock::now();

    auto t = Clock::now();
    {
        bench::RowGenerator gen;
        bench::Row r;
        for (size_t i = 0; i < n; ++i) gen.next(r);
    }
    run.phase("generate", t);

    t = Clock::now();
    rdd::createTable(file,
                     {{"ID", "N", 8, 0}, {"NAME", "C", 30, 0}, {"CITY", "C", 20, 0}, {"AMOUNT", "N", 12, 2},
                      {"BORN", "D", 8, 0}, {"ACTIVE", "L", 1, 0}, {"NOTES", "M", 10, 0}},
                     driver);
    run.phase("create", t);

    t = Clock::now();
    {
        rdd::WorkArea& a = open(file, driver, false);
        bench::RowGenerator gen;
        bench::Row r;
        for (size_t i = 0; i < n; ++i) {
            gen.next(r);
            a.append(true);
            bench::putRow(a, r);
        }
    }
    run.phase("append", t);

    t = Clock::now();
    rdd::closeAllAreas();
    run.phase("close", t);
    run.check("file sizes", "dbf " + std::to_string(std::filesystem::file_size(file)) + ", memo " +
                                std::to_string(std::filesystem::file_size(memo)));

    t = Clock::now();
    rdd::WorkArea* a = &open(file, driver, true);
    run.phase("open_shared", t);

    // The NAME order is the first one created, so it is order 1 in both
    // drivers (an NTX file names its order after itself).
    bool indexed = run.attempt("index_name", [&] { indexOn(bags[0], "NAME", "Upper(NAME)", false); });
    indexed = indexed && run.attempt("index_id", [&] { indexOn(bags.back(), "ID", "ID", true); });
    if (indexed) {
        std::string sizes;
        for (const std::string& b : bags)
            sizes += (sizes.empty() ? "" : ", ") + std::filesystem::path(b).filename().string() + " " +
                     std::to_string(std::filesystem::file_size(b));
        run.check("index sizes", sizes);
    }

    std::vector<std::string> keys;
    keys.reserve(kOps);
    run.attempt("seek_keys", [&] {
        call("ORDSETFOCUS", {0});
        bench::Lcg lcg(bench::kSeekSeed);
        for (int j = 1; j <= kOps; ++j) {
            a->goTo(1 + lcg.rnd(uint32_t(n)));
            std::string nm = upper(std::string(a->getField(1).str()));
            if (j % 2 == 0) {
                nm = rtrim(nm) + "!";
                nm.resize(30, ' ');
            }
            keys.push_back(std::move(nm));
        }
    });

    if (indexed) {
        int hits = 0;
        if (run.attempt("seek", [&] {
                call("ORDSETFOCUS", {1});
                hits = seekAll(keys);
            }))
            run.check("seek hits", std::to_string(hits) + " of " + std::to_string(keys.size()));
        std::string scan;
        if (run.attempt("scan_name", [&] { scan = scanName(*a); })) run.check("scan_name", scan);
        call("ORDSETFOCUS", {0});
    } else {
        for (const char* p : {"seek", "scan_name"}) run.skipped(p, "no orders");
    }

    run.attempt("filter_scan", [&] {
        const char* text = "AMOUNT > 500 .AND. Upper(CITY) = \"M\"";
        a->setFilter(macro::compileBlock(text), text);
        size_t visible = 0;
        for (a->goTop(); !a->eof(); a->skip(1)) ++visible;
        a->clearFilter();
        run.check("filter_scan visible", std::to_string(visible));
    });

    run.attempt("locate", [&] {
        rdd::Scope s;
        s.forBlock = macro::compileBlock("ID == " + std::to_string(n - 10));
        a->goTop();
        bool found = a->locate(s);
        run.check("locate", std::string(found ? "found" : "not found") + ", recno " + std::to_string(a->recNo()));
    });

    run.attempt("goto_random", [&] {
        bench::Lcg lcg(bench::kGotoSeed);
        double sum = 0;
        for (int j = 0; j < kOps; ++j) {
            a->goTo(1 + lcg.rnd(uint32_t(n)));
            sum += a->getField(0).asDouble() + a->getField(3).asDouble();
        }
        run.check("goto_random sum of ID + AMOUNT", money(sum));
    });

    run.attempt("lock_unlock", [&] {
        int granted = 0;
        for (int j = 1; j <= kOps; ++j) {
            uint32_t k = uint32_t((j - 1) % int(n)) + 1;
            if (a->lockRecord(k, false)) ++granted;
            a->unlockRecord(k);
        }
        run.check("locks granted", std::to_string(granted));
    });

    run.attempt("open_excl", [&] {
        rdd::closeAllAreas();
        a = &open(file, driver, false);
        if (!indexed) return;
        if (!cdx)
            for (const std::string& b : bags) call("ORDLISTADD", {b});
        call("ORDSETFOCUS", {1});
    });

    if (indexed) {
        int hits = 0;
        if (run.attempt("seek_excl", [&] { hits = seekAll(keys); }))
            run.check("seek_excl hits", std::to_string(hits) + " of " + std::to_string(keys.size()));
        std::string scan;
        if (run.attempt("scan_name_excl", [&] { scan = scanName(*a); })) run.check("scan_name_excl", scan);
    } else {
        for (const char* p : {"seek_excl", "scan_name_excl"}) run.skipped(p, "no orders");
    }

    run.attempt("delete", [&] {
        for (size_t k = 10; k <= n; k += 10) {
            a->goTo(uint32_t(k));
            a->deleteRecord();
        }
    });

    uint32_t afterPack = 0;
    run.attempt("pack", [&] {
        call("__DBPACK");
        afterPack = a->recCount();
    });
    if (run.attempt("zap", [&] { call("__DBZAP"); }))
        run.check("after pack / after zap", std::to_string(afterPack) + " / " + std::to_string(a->recCount()));
    rdd::closeAllAreas();
    run.phase("total", total);
    // Every round starts as a fresh program run does: without the table.
    for (const std::string& f : bags) std::filesystem::remove(f);
    std::filesystem::remove(file);
    std::filesystem::remove(memo);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

const char* const kPhases[] = {"generate",  "create",      "append",      "close",     "open_shared", "index_name",
                               "index_id",  "seek_keys",   "seek",        "scan_name", "filter_scan", "locate",
                               "goto_random", "lock_unlock", "open_excl", "seek_excl", "scan_name_excl",
                               "delete",    "pack",        "zap",         "total"};

void report(const char* driver, size_t n, const std::vector<Run>& rs) {
    const Reference* ref = reference(driver, n);
    std::printf("\n%s checks (first round)%s:\n", driver, ref ? ", against the reference" : "");
    for (const auto& [name, value] : rs[0].checks) {
        std::string verdict;
        if (ref) {
            auto it = ref->checks.find(name);
            if (it != ref->checks.end())
                verdict = it->second == value ? "  [matches]" : "  [DIFFERS: reference " + it->second + "]";
        }
        std::printf("  %-32s %s%s\n", name.c_str(), value.c_str(), verdict.c_str());
    }
    for (const std::string& f : rs[0].failures) std::printf("  FAILED %s\n", f.c_str());
    std::printf("%s medians over %zu rounds (ms)%s:\n", driver, rs.size(), ref ? ", reference median, ratio" : "");
    for (const char* p : kPhases) {
        std::vector<double> v;
        for (const auto& r : rs)
            if (auto it = r.ms.find(p); it != r.ms.end()) v.push_back(it->second);
        if (v.empty()) {
            std::printf("  %-15s %10s\n", p, "-");
            continue;
        }
        double m = median(v);
        if (ref && ref->ms.count(p) && ref->ms.at(p) > 0)
            std::printf("  %-15s %10.1f %8.0f %8.2fx\n", p, m, ref->ms.at(p), ref->ms.at(p) / std::max(m, 0.05));
        else if (ref && ref->ms.count(p))
            std::printf("  %-15s %10.1f %8.0f\n", p, m, ref->ms.at(p));
        else
            std::printf("  %-15s %10.1f\n", p, m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 200000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<const char*> drivers;
    for (int i = 3; i < argc; ++i) drivers.push_back(argv[i]);
    if (drivers.empty()) drivers = {"DBFNTX", "DBFCDX"};
    if (n < 20 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_dbf_workload [N >= 20 [ROUNDS [DRIVER...]]]\n");
        return 2;
    }
    char tmpl[] = "/tmp/dbfbenchXXXXXX";
    std::string dir = mkdtemp(tmpl);

    std::map<std::string, std::vector<Run>> runs;
    for (int round = 0; round < rounds; ++round) {
        for (const char* d : drivers) {
            runs[d].push_back(runOnce(n, d, dir));
        }
    }
    for (const char* d : drivers) report(d, n, runs[d]);
    std::filesystem::remove_all(dir);
    return 0;
}
