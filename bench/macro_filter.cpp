// Workload 2 ("in-memory rows") of the shared benchmark definitions, the
// macro compiler's phases:
//
//   filter         compile {|v| v[4] > 500 .AND. Upper(v[3]) = 'M'} once from
//                  text, evaluate it on every row in order, collect the matches
//                  into an array of N and shrink it to the count
//   macro_compile  compile the same text 100000 times, no evaluation
//
// Reference medians at N = 200000: filter 55 ms, macro_compile 94 ms, with
// 16583 matches.
//
//   bench_macro_filter [N [ROUNDS]]     (defaults 200000 and 5)
//
// Prints phase<TAB>N<TAB>ms for every round (the phases interleaved), the
// check value, and the median of each phase over the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bench/workload.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/macro/macro.h"

using namespace ts;

namespace {

constexpr std::string_view kFilter = "{|v| v[4] > 500 .AND. Upper(v[3]) = 'M'}";
constexpr int kCompiles = 100000;

// Kept out of line so that a profiler can tell the phases apart.
[[gnu::noinline]] size_t filterPhase(const Item& rows) {
    Array& data = rows.arr();
    Item block = macro::compileBlockLiteral(kFilter);
    Item matches = Array::make(data.size());
    size_t count = 0;
    BlockScan condition(block);
    for (size_t i = 0; i < data.size(); ++i) {
        prefetchRowsAhead(data.items, i);
        Item r = condition(Args(&data[i], 1));
        if (r.isLogical() && r.asBool()) matches.arr()[count++] = data[i];
    }
    matches.arr().items.resize(count);
    return count;
}

[[gnu::noinline]] void compilePhase() {
    for (int i = 0; i < kCompiles; ++i) macro::compileBlockLiteral(kFilter);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 200000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (n == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: bench_macro_filter [N [ROUNDS]]\n");
        return 2;
    }
    Item rows = bench::memoryRows(n);
    std::vector<double> filterMs, compileMs;
    size_t matches = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        matches = filterPhase(rows);
        filterMs.push_back(bench::msSince(t0));
        std::printf("filter\t%zu\t%.1f\n", n, filterMs.back());

        t0 = std::chrono::steady_clock::now();
        compilePhase();
        compileMs.push_back(bench::msSince(t0));
        std::printf("macro_compile\t%zu\t%.1f\n", n, compileMs.back());
    }
    std::printf("filter matches\t%zu\n", matches);
    std::printf("median filter\t%zu\t%.1f\n", n, median(filterMs));
    std::printf("median macro_compile\t%zu\t%.1f\n", n, median(compileMs));
    return 0;
}
