// The sorted string list over 1,000,000 names: building it, and TS_SLSEARCH
// by exact text, by prefix and by sorted position, called as Harbour code
// calls it. For scale: the same exact lookups by std::lower_bound over a
// sorted std::vector<std::string> with the same case-insensitive order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"

using namespace ts;

namespace {

constexpr size_t kNames = 1000000;

struct Names {
    Item array = Array::make();
    std::vector<std::string> texts;
    Names() {
        std::mt19937 rng(2024);
        const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
        texts.reserve(kNames);
        array.arr().items.reserve(kNames);
        for (size_t i = 0; i < kNames; ++i) {
            std::string s(6 + rng() % 10, 'a');
            for (char& c : s) c = letters[rng() % (sizeof letters - 1)];
            texts.push_back(s);
            array.arr().push(Item(s));
        }
    }
};

const Names& names() {
    static const Names* n = new Names();
    return *n;
}

Item call(const char* fn, std::initializer_list<Item> args) {
    ArgList a(args);
    return findFunction(fn)(a);
}

int compareNoCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t k = 0; k < n; ++k) {
        int ca = static_cast<unsigned char>(a[k]), cb = static_cast<unsigned char>(b[k]);
        if (ca >= 'a' && ca <= 'z') ca -= 32;
        if (cb >= 'a' && cb <= 'z') cb -= 32;
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Keys drawn from the names, so every exact search finds one.
std::vector<Item> keys(size_t n, size_t prefix) {
    std::mt19937 rng(7);
    std::vector<Item> k;
    for (size_t i = 0; i < n; ++i) {
        const std::string& s = names().texts[rng() % kNames];
        k.push_back(Item(prefix ? s.substr(0, prefix) : s));
    }
    return k;
}

void BM_TS_SLCREATE(benchmark::State& state) {
    const Item& a = names().array;
    for (auto _ : state) {
        Item h = call("TS_SLCREATE", {a});
        state.PauseTiming();
        call("TS_SLFREE", {h});
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kNames));
}
BENCHMARK(BM_TS_SLCREATE)->Unit(benchmark::kMillisecond)->Iterations(3);

void searchBench(benchmark::State& state, size_t prefix) {
    Item h = call("TS_SLCREATE", {names().array});
    Function search = findFunction("TS_SLSEARCH");
    std::vector<ArgList> calls;
    for (const Item& k : keys(4096, prefix)) calls.push_back(ArgList{h, k, Item::logical(prefix != 0)});
    int64_t found = 0;
    size_t i = 0;
    for (auto _ : state) {
        found += search(calls[i++ & 4095]).asInt() != 0;
    }
    if (found != int64_t(state.iterations())) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()));
    call("TS_SLFREE", {h});
}

void BM_TS_SLSEARCH_Exact(benchmark::State& state) { searchBench(state, 0); }
BENCHMARK(BM_TS_SLSEARCH_Exact);

void BM_TS_SLSEARCH_Prefix3(benchmark::State& state) { searchBench(state, 3); }
BENCHMARK(BM_TS_SLSEARCH_Prefix3);

void BM_TS_SLSEARCH_Index(benchmark::State& state) {
    Item h = call("TS_SLCREATE", {names().array});
    Function search = findFunction("TS_SLSEARCH");
    std::mt19937 rng(9);
    std::vector<ArgList> calls;
    for (int i = 0; i < 4096; ++i) calls.push_back(ArgList{h, Item::integer(int64_t(1 + rng() % kNames))});
    size_t i = 0, bytes = 0;
    for (auto _ : state) bytes += search(calls[i++ & 4095]).strLen();
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()));
    call("TS_SLFREE", {h});
}
BENCHMARK(BM_TS_SLSEARCH_Index);

void BM_StdLowerBound_Exact(benchmark::State& state) {
    std::vector<std::string> sorted = names().texts;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return compareNoCase(a, b) < 0; });
    std::vector<std::string> k;
    for (const Item& key : keys(4096, 0)) k.push_back(std::string(key.str()));
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const std::string& key = k[i++ & 4095];
        auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                                   [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
        found += it != sorted.end() && compareNoCase(*it, key) == 0;
    }
    if (int64_t(found) != state.iterations()) state.SkipWithError("a key was not found");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_StdLowerBound_Exact);

}  // namespace

BENCHMARK_MAIN();
