// The operators a filter condition runs on every row, and the number texts a
// DBF numeric field is read from and written to. Each item benchmark has a
// Raw twin doing the same work on plain C++ values, so the figures show what
// the language's rules (types, widths, SET EXACT, errors) cost on top.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/numeric.h"
#include "runtime/ops.h"

using namespace ts;

namespace {

constexpr size_t kRows = 4096;

std::vector<Item> integers() {
    std::vector<Item> v;
    for (size_t i = 0; i < kRows; ++i) v.push_back(Item::integer(int64_t(i * 7919 % 100000)));
    return v;
}

std::vector<Item> doubles() {
    std::vector<Item> v;
    for (size_t i = 0; i < kRows; ++i) v.push_back(Item::number(double(i * 7919 % 100000) / 100.0, 10, 2));
    return v;
}

std::vector<Item> names() {
    static const char* const kNames[] = {"MARTINEZ  ", "MILLER    ", "JOHNSON   ", "MORGAN    ", "SMITH     "};
    std::vector<Item> v;
    for (size_t i = 0; i < kRows; ++i) v.push_back(Item::string(kNames[i % 5]));
    return v;
}

void BM_AddIntegers(benchmark::State& state) {
    std::vector<Item> v = integers();
    Item one = Item::integer(1);
    for (auto _ : state)
        for (const Item& x : v) benchmark::DoNotOptimize(ops::add(x, one));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_AddIntegers);

void BM_AddIntegersRaw(benchmark::State& state) {
    std::vector<int64_t> v;
    for (size_t i = 0; i < kRows; ++i) v.push_back(int64_t(i * 7919 % 100000));
    for (auto _ : state)
        for (int64_t x : v) {
            int64_t r;
            benchmark::DoNotOptimize(__builtin_add_overflow(x, int64_t(1), &r));
            benchmark::DoNotOptimize(r);
        }
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_AddIntegersRaw);

void BM_CompareDoubles(benchmark::State& state) {
    std::vector<Item> v = doubles();
    Item limit = Item::number(500.0, 10, 2);
    for (auto _ : state)
        for (const Item& x : v) benchmark::DoNotOptimize(ops::greater(x, limit));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_CompareDoubles);

void BM_CompareDoublesRaw(benchmark::State& state) {
    std::vector<double> v;
    for (size_t i = 0; i < kRows; ++i) v.push_back(double(i * 7919 % 100000) / 100.0);
    for (auto _ : state)
        for (double x : v) benchmark::DoNotOptimize(x > 500.0);
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_CompareDoublesRaw);

// Name = 'M' with SET EXACT off: the prefix rule.
void BM_EqualStringsPrefix(benchmark::State& state) {
    std::vector<Item> v = names();
    Item m = Item::string("M");
    for (auto _ : state)
        for (const Item& x : v) benchmark::DoNotOptimize(ops::equal(x, m));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_EqualStringsPrefix);

void BM_EqualStringsPrefixRaw(benchmark::State& state) {
    std::vector<std::string> v;
    for (const Item& x : names()) v.push_back(x.toStdString());
    for (auto _ : state)
        for (const std::string& x : v) benchmark::DoNotOptimize(x.size() >= 1 && std::memcmp(x.data(), "M", 1) == 0);
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_EqualStringsPrefixRaw);

void BM_LessStrings(benchmark::State& state) {
    std::vector<Item> v = names();
    Item pivot = Item::string("MILLER");
    for (auto _ : state)
        for (const Item& x : v) benchmark::DoNotOptimize(ops::less(x, pivot));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_LessStrings);

void BM_StrOfDouble(benchmark::State& state) {
    std::vector<Item> v = doubles();
    char buf[16];
    for (auto _ : state)
        for (const Item& x : v) benchmark::DoNotOptimize(num::strBuf(buf, x, 12, 2));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_StrOfDouble);

void BM_StrOfDoubleRaw(benchmark::State& state) {
    std::vector<double> v;
    for (const Item& x : doubles()) v.push_back(x.asDouble());
    char buf[32];
    for (auto _ : state)
        for (double x : v) benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%12.2f", x));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_StrOfDoubleRaw);

void BM_ParseFieldText(benchmark::State& state) {
    std::vector<std::string> v;
    char buf[16];
    for (const Item& x : doubles()) {
        num::strBuf(buf, x, 12, 2);
        v.emplace_back(buf);
    }
    for (auto _ : state)
        for (const std::string& x : v) benchmark::DoNotOptimize(num::parse(x, false));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_ParseFieldText);

void BM_ParseFieldTextRaw(benchmark::State& state) {
    std::vector<std::string> v;
    char buf[16];
    for (const Item& x : doubles()) {
        num::strBuf(buf, x, 12, 2);
        v.emplace_back(buf);
    }
    for (auto _ : state)
        for (const std::string& x : v) benchmark::DoNotOptimize(std::strtod(x.c_str(), nullptr));
    state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}
BENCHMARK(BM_ParseFieldTextRaw);

}  // namespace

BENCHMARK_MAIN();
