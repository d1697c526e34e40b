// Workload 1 ("DBF table") of the shared benchmark definitions, without its
// index phases, for DBFNTX (DBT memo) and DBFCDX (FPT memo):
//
//   generate     the generator for N rows, values thrown away
//   create       dbCreate of ID N 8, NAME C 30, CITY C 20, AMOUNT N 12 2,
//                BORN D, ACTIVE L, NOTES M
//   append       open exclusive; per row: generate, dbAppend, 7 FieldPuts
//   close        close after the appends (hard commit: fdatasync)
//   open_shared  open the table shared
//   filter_scan  shared, natural order: AMOUNT > 500 .AND. Upper(CITY) = "M"
//                compiled once, GoTop and Skip to Eof counting, clear it
//   locate       shared: GoTop, __dbLocate of ID == N-10
//   goto_random  shared: 100000 x dbGoto(1 + Rnd(N)), reading ID and AMOUNT
//   lock_unlock  shared: 100000 x dbRLock(k) then dbRUnlock(k)
//   delete       exclusive: dbGoto(k) + dbDelete() for k = 10, 20, ..., N
//   pack         __dbPack (table and memo file compacted)
//   zap          __dbZap
//   total        everything above
//
//   bench_dbf_workload [N [ROUNDS [DRIVER...]]]   (defaults 200000, 5, both)
//
// Prints phase<TAB>N<TAB>ms for every round, the check values of the first
// round and the median of each phase. Reference medians (N = 200000,
// DBFNTX / DBFCDX, ms): append 2152 / 2332, close 126 / 100, filter_scan
// 395 / 390, locate 367 / 365, goto_random 245 / 241, lock_unlock 327 / 330,
// delete 91 / 88, pack 1707 / 1642, zap 39 / 27.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "rdd/area_table.h"
#include "rdd/table_commands.h"
#include "runtime/macro/macro.h"

using namespace ts;

namespace {

constexpr int kOps = 100000;

using Clock = std::chrono::steady_clock;

struct Run {
    std::map<std::string, double> ms;
    std::vector<std::string> order;
    std::vector<std::string> checks;
    void phase(const std::string& name, Clock::time_point start) {
        ms[name] = bench::msSince(start);
        order.push_back(name);
    }
    void check(const std::string& line) { checks.push_back(line); }
};

rdd::WorkArea& open(const std::string& file, const char* driver, bool shared) {
    rdd::UseOptions o;
    o.driver = driver;
    o.file = file;
    o.alias = "BENCH";
    o.shared = shared;
    rdd::useArea(o);
    return *rdd::currentArea();
}

Run runOnce(size_t n, const char* driver, const std::string& dir) {
    Run run;
    std::string file = dir + "/bench.dbf";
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
            a.putField(0, Item::integer(r.id));
            a.putField(1, Item::string(r.name));
            a.putField(2, Item::string(r.city));
            a.putField(3, Item::number(double(r.amountCents) / 100.0, 10, 2));
            a.putField(4, Item::date(r.born));
            a.putField(5, Item::logical(r.active));
            a.putField(6, Item::string(r.notes));
        }
    }
    run.phase("append", t);

    t = Clock::now();
    rdd::closeAllAreas();
    run.phase("close", t);
    std::string memo = dir + (std::string(driver) == "DBFCDX" ? "/bench.fpt" : "/bench.dbt");
    run.check("file sizes: dbf " + std::to_string(std::filesystem::file_size(file)) + ", memo " +
              std::to_string(std::filesystem::file_size(memo)));

    t = Clock::now();
    rdd::WorkArea* a = &open(file, driver, true);
    run.phase("open_shared", t);

    t = Clock::now();
    {
        a->setFilter(macro::compileBlock("AMOUNT > 500 .AND. Upper(CITY) = \"M\""), "AMOUNT > 500 .AND. Upper(CITY) = \"M\"");
        size_t visible = 0;
        for (a->goTop(); !a->eof(); a->skip(1)) ++visible;
        a->clearFilter();
        run.phase("filter_scan", t);
        run.check("filter_scan visible " + std::to_string(visible));
    }

    t = Clock::now();
    {
        rdd::Scope s;
        s.forBlock = macro::compileBlock("ID == " + std::to_string(n - 10));
        a->goTop();
        bool found = a->locate(s);
        run.phase("locate", t);
        run.check(std::string("locate ") + (found ? "found" : "not found") + ", recno " + std::to_string(a->recNo()));
    }

    t = Clock::now();
    {
        bench::Lcg lcg(bench::kGotoSeed);
        double sum = 0;
        for (int j = 0; j < kOps; ++j) {
            a->goTo(1 + lcg.rnd(uint32_t(n)));
            sum += a->getField(0).asDouble() + a->getField(3).asDouble();
        }
        run.phase("goto_random", t);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", sum);
        run.check(std::string("goto_random sum of ID + AMOUNT ") + buf);
    }

    t = Clock::now();
    {
        int granted = 0;
        for (int j = 1; j <= kOps; ++j) {
            uint32_t k = uint32_t((j - 1) % int(n)) + 1;
            if (a->lockRecord(k, false)) ++granted;
            a->unlockRecord(k);
        }
        run.phase("lock_unlock", t);
        run.check("locks granted " + std::to_string(granted));
    }

    rdd::closeAllAreas();
    a = &open(file, driver, false);

    t = Clock::now();
    for (size_t k = 10; k <= n; k += 10) {
        a->goTo(uint32_t(k));
        a->deleteRecord();
    }
    run.phase("delete", t);

    t = Clock::now();
    a->pack();
    run.phase("pack", t);
    uint32_t afterPack = a->recCount();

    t = Clock::now();
    a->zap();
    run.phase("zap", t);
    run.check("after pack / after zap " + std::to_string(afterPack) + " / " + std::to_string(a->recCount()));
    rdd::closeAllAreas();
    run.phase("total", total);
    // Every round starts as a fresh program run does: without the table.
    std::filesystem::remove(file);
    std::filesystem::remove(memo);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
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
            Run r = runOnce(n, d, dir);
            for (const auto& p : r.order) std::printf("%s\t%s\t%zu\t%.1f\n", d, p.c_str(), n, r.ms[p]);
            runs[d].push_back(std::move(r));
        }
    }
    for (const char* d : drivers) {
        const auto& rs = runs[d];
        std::printf("\n%s checks:\n", d);
        for (const auto& c : rs[0].checks) std::printf("  %s\n", c.c_str());
        std::printf("%s medians over %d rounds (ms):\n", d, rounds);
        for (const auto& p : rs[0].order) {
            std::vector<double> v;
            for (const auto& r : rs) v.push_back(r.ms.at(p));
            std::printf("  %-12s %10.1f\n", p.c_str(), median(v));
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
