// Workload 2 ("in-memory rows") of the shared benchmark definitions, run
// through a memory dataset (TMemDataSet over the memory record engine):
//
//   build     generate N rows {ID, NAME, CITY, AMOUNT, BORN, ACTIVE}
//   open      TMemDataSet():Create(), Open(rows) (columns named from the data)
//   sort      Sort("CITY, AMOUNT"): the engine's order keys, built once per row
//   locate    Locate("NAME == '<NAME of row N-10>'") over the sorted rows
//   filter    Filter("AMOUNT > 500 .AND. Upper(CITY) = 'M'")
//   rowshash  GetRowsHash() of the filtered rows
//   json      hb_jsonEncode() of those hashes
//   filter_noorder  the same Filter on the same rows with no order set (the
//             reference's filter phase: every row evaluated, the matches
//             collected, nothing sorted)
//
// Reference medians at N = 200000 (the interpreted runtime): sort 6128 ms
// (it builds both keys at every comparison), filter 55 ms; peak RSS 82 MB.
// Checks: the CRC-32 of the sorted keys (each followed by LF), the first and
// last key, 16583 filtered rows, the row found at position N-10.
//
//   bench_memory_dataset [N [ROUNDS]]     (defaults 200000 and 5)
//
// Prints phase<TAB>N<TAB>wall ms<TAB>CPU ms for every round (phases
// interleaved), the checks, the medians of each phase and the peak resident
// memory, after the first round (what one run of the reference's program
// holds) and at the end. The CPU time of the thread tells the work apart
// from the waiting when the machine is busy with other things.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "memory/memory_records.h"
#include "runtime/functions.h"
#include "runtime/json.h"
#include "runtime/object.h"
#include "runtime/startup.h"

using namespace ts;

namespace {

constexpr const char* kFilter = "AMOUNT > 500 .AND. Upper(CITY) = 'M'";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

long peakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

struct Checks {
    std::string crc, firstKey, lastKey;
    int64_t filtered = 0, hashes = 0, foundAt = 0;
    size_t jsonBytes = 0;
    bool foundName = false;
};

// The engine's order keys of the working set, in order.
void sortChecks(const Item& ds, Checks& c) {
    std::vector<int> list = memrecords::sortList(Item("3,4"));
    Item rows = send(ds, "GetRows");
    uint32_t crc = 0;
    for (size_t i = 0; i < rows.arr().size(); ++i) {
        std::string key = memrecords::orderKey(rows.arr()[i], list);
        if (i == 0) c.firstKey = key;
        c.lastKey = key;
        key += '\n';
        crc = uint32_t(callFunction("HB_CRC32", {Item::string(key), Item::integer(crc)}).asInt());
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    c.crc = hex;
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 200000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n < 11 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_memory_dataset [N [ROUNDS]]\n");
        return 2;
    }
    startup(1, argv);
    const char* phases[] = {"build", "open", "sort", "locate", "filter", "rowshash", "json", "filter_noorder"};
    std::map<std::string, std::vector<double>> ms, cpu;
    Checks checks;
    long firstRoundRssKb = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadCpuMs();
        auto restart = [&] {
            t0 = std::chrono::steady_clock::now();
            c0 = threadCpuMs();
        };
        auto lap = [&](const char* phase) {
            ms[phase].push_back(bench::msSince(t0));
            cpu[phase].push_back(threadCpuMs() - c0);
            std::printf("%s\t%zu\t%.1f\t%.1f\n", phase, n, ms[phase].back(), cpu[phase].back());
            restart();
        };
        Item rows = bench::memoryRows(n);
        std::string name(rows.arr()[n - 11].arr()[1].str());
        lap("build");

        Item ds = send(callFunction("TMEMDATASET", {}), "Create");
        send(send(ds, "oRecords"), "_aNames", {Array::of({"ID", "NAME", "CITY", "AMOUNT", "BORN", "ACTIVE"})});
        send(ds, "Open", {rows});
        lap("open");

        send(ds, "Sort", {"CITY, AMOUNT"});
        lap("sort");
        if (r == 0) sortChecks(ds, checks);
        restart();

        bool found = send(ds, "Locate", {Item::string("NAME == '" + name + "'")}).asBool();
        lap("locate");
        checks.foundAt = found ? send(ds, "RecordID").asInt() : 0;
        checks.foundName = found && send(ds, "NAME").str() == name;
        restart();

        send(ds, "Filter", {kFilter});
        lap("filter");
        checks.filtered = send(ds, "RecCount").asInt();
        restart();

        Item hashes = send(ds, "GetRowsHash");
        lap("rowshash");
        checks.hashes = int64_t(hashes.arr().size());

        checks.jsonBytes = json::encode(hashes).size();
        lap("json");

        send(ds, "Sort", {Item()});
        send(ds, "Filter", {""});
        restart();
        send(ds, "Filter", {kFilter});
        lap("filter_noorder");
        if (send(ds, "RecCount").asInt() != checks.filtered) checks.filtered = -1;

        send(ds, "End");
        if (r == 0) firstRoundRssKb = peakRssKb();
    }
    std::printf("check sorted keys CRC-32\t%s\n", checks.crc.c_str());
    std::printf("check first / last key\t%s / %s\n", checks.firstKey.c_str(), checks.lastKey.c_str());
    std::printf("check locate\tposition %lld, name %s\n", static_cast<long long>(checks.foundAt),
                checks.foundName ? "matches" : "DIFFERS");
    std::printf("check filter matches\t%lld (row hashes %lld, %zu bytes of JSON)\n",
                static_cast<long long>(checks.filtered), static_cast<long long>(checks.hashes), checks.jsonBytes);
    for (const char* p : phases) std::printf("median %s\t%zu\t%.1f\t%.1f\n", p, n, median(ms[p]), median(cpu[p]));
    std::printf("peak RSS\t%.1f MB after the first round, %.1f MB in all\n", double(firstRoundRssKb) / 1024.0,
                double(peakRssKb()) / 1024.0);
    return 0;
}
