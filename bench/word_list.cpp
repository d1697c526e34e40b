// Field lookup by name, the cost every dynamic field message pays: the word
// list against std::unordered_map with case-folded keys built once. The map's
// lookup must fold the name first; it gets a buffer reused across lookups
// (its best case) and, as code usually does it, a fresh std::string.
//
// Every allocation of the process is counted (malloc, which operator new and
// the runtime's allocator both reach), and reported per lookup.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/args.h"
#include "runtime/functions.h"
#include "runtime/native.h"
#include "word_list.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
size_t g_allocations = 0;
}

// Runtime strings may come from the runtime's own free lists without a call
// to malloc: count the buffers it makes as well.
static size_t allocationsNow() { return g_allocations + ts::StrBuf::made(); }

extern "C" void* malloc(size_t n) {
    ++g_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
    ++g_allocations;
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
    ++g_allocations;
    return __libc_realloc(p, n);
}

using namespace ts;

namespace {

// The columns of a wide customer table, as a dataset's field list holds them.
const char* const kFields[40] = {
    "ID",           "CUSTOMER_ID",  "CUSTOMER_NAME", "FIRST_NAME",  "LAST_NAME",   "COMPANY",     "ADDRESS1",
    "ADDRESS2",     "CITY",         "STATE",         "ZIP",         "COUNTRY",     "PHONE",       "MOBILE",
    "EMAIL",        "WEB",          "CREATED",       "CREATED_BY",  "MODIFIED",    "MODIFIED_BY", "STATUS",
    "CREDIT_LIMIT", "BALANCE",      "DISCOUNT",      "TAX_ID",      "CURRENCY",    "LANGUAGE",    "NOTES",
    "SALES_REP",    "REGION",       "SEGMENT",       "PRIORITY",    "LAST_ORDER",  "ORDER_COUNT", "ACTIVE",
    "DELETED",      "PAYMENT_TERM", "BANK_ACCOUNT",  "IBAN",        "SWIFT"};

// The names as programs write them: mixed case.
std::vector<std::string> probes() {
    std::vector<std::string> p;
    for (int i = 0; i < 40; ++i) {
        std::string s = kFields[i];
        for (size_t k = 1; k < s.size(); ++k)
            if (s[k] >= 'A' && s[k] <= 'Z' && s[k - 1] != '_') s[k] = char(s[k] + 32);
        p.push_back(s);
    }
    return p;
}

void fold(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
}

// Before a count of zero means anything, the counter must see the kinds of
// allocation a lookup could make.
bool counterSeesAllocations() {
    size_t before = allocationsNow();
    auto* s = new std::string(100, 'x');
    benchmark::DoNotOptimize(s);
    delete s;
    native::memFree(native::memAlloc(10));
    return allocationsNow() - before >= 3;
}

void reportPerLookup(benchmark::State& state, size_t allocations, int64_t sum) {
    if (!counterSeesAllocations()) state.SkipWithError("the allocation counter sees nothing");
    auto lookups = double(state.iterations()) * 40;
    state.SetItemsProcessed(int64_t(lookups));
    state.counters["allocs_per_lookup"] = double(allocations) / lookups;
    state.counters["ns_per_lookup"] =
        benchmark::Counter(lookups, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (sum != int64_t(state.iterations()) * 820) state.SkipWithError("wrong values found");
}

void BM_WordList(benchmark::State& state) {
    int64_t h = WordList::create();
    WordList* list = WordList::fromHandle(h);
    for (int i = 0; i < 40; ++i) list->add(kFields[i], i + 1);
    std::vector<std::string> names = probes();
    int64_t sum = 0;
    size_t before = allocationsNow();
    for (auto _ : state)
        for (const std::string& n : names) sum += list->search(n);
    size_t allocations = allocationsNow() - before;
    reportPerLookup(state, allocations, sum);
    WordList::release(h);
}
BENCHMARK(BM_WordList);

// The same lookups through TS_WLSEARCH as Harbour code calls it.
void BM_TS_WLSEARCH(benchmark::State& state) {
    Function create = findFunction("TS_WLCREATE");
    Function search = findFunction("TS_WLSEARCH");
    Function release = findFunction("TS_WLFREE");
    ArgList none;
    Item fields = create(none);
    WordList* list = WordList::fromHandle(fields.asInt());
    for (int i = 0; i < 40; ++i) list->add(kFields[i], i + 1);
    std::vector<ArgList> calls;
    for (const std::string& n : probes()) calls.push_back(ArgList{fields, Item(n)});
    int64_t sum = 0;
    size_t before = allocationsNow();
    for (auto _ : state)
        for (ArgList& a : calls) sum += search(a).asInt();
    size_t allocations = allocationsNow() - before;
    reportPerLookup(state, allocations, sum);
    ArgList a{fields};
    release(a);
}
BENCHMARK(BM_TS_WLSEARCH);

void BM_UnorderedMap_ReusedBuffer(benchmark::State& state) {
    std::unordered_map<std::string, int32_t> map;
    std::string key;
    for (int i = 0; i < 40; ++i) {
        fold(key, kFields[i]);
        map.emplace(key, i + 1);
    }
    std::vector<std::string> names = probes();
    key.reserve(64);
    int64_t sum = 0;
    size_t before = allocationsNow();
    for (auto _ : state)
        for (const std::string& n : names) {
            fold(key, n);
            auto it = map.find(key);
            sum += it == map.end() ? 0 : it->second;
        }
    size_t allocations = allocationsNow() - before;
    reportPerLookup(state, allocations, sum);
}
BENCHMARK(BM_UnorderedMap_ReusedBuffer);

void BM_UnorderedMap_FreshKey(benchmark::State& state) {
    std::unordered_map<std::string, int32_t> map;
    for (int i = 0; i < 40; ++i) {
        std::string key;
        fold(key, kFields[i]);
        map.emplace(key, i + 1);
    }
    std::vector<std::string> names = probes();
    int64_t sum = 0;
    size_t before = allocationsNow();
    for (auto _ : state)
        for (const std::string& n : names) {
            std::string key;
            fold(key, n);
            auto it = map.find(key);
            sum += it == map.end() ? 0 : it->second;
        }
    size_t allocations = allocationsNow() - before;
    reportPerLookup(state, allocations, sum);
}
BENCHMARK(BM_UnorderedMap_FreshKey);

}  // namespace

BENCHMARK_MAIN();
