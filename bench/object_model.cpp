// The object model's costs: message sends, property access through accessors,
// events, and the container operations every dataset leans on. The reference
// runtime takes about 66 ns per method send, 47 ns per member assignment and
// 120 ns per array append on this kind of machine (10 million of each in a loop).
#include <benchmark/benchmark.h>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/hash.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

Class* counterClass() {
    static Class* cls = [] {
        Class* c = Class::create("BENCHCOUNTER");
        uint32_t slot = c->addData("FNVALUE", Item::integer(0));
        c->addMethod("BUMP", [](const Item& self, Args) -> Item {
            Item& v = self.obj().slot(0);
            v = Item::integer(v.asInt() + 1);
            return v;
        });
        // Property nValue: read straight from the backing member, written
        // through a setter method, as the class builder lays properties out.
        Message get;
        get.sym = Symbol::intern("NVALUE");
        get.kind = MsgKind::GetData;
        get.index = slot;
        c->setMessage(get);
        c->addMethod("_NVALUE", [](const Item& self, Args a) -> Item {
            self.obj().slot(0) = a[0];
            return a[0];
        });
        c->addEvent("ONCHANGE");
        return c;
    }();
    return cls;
}

void BM_MethodSend(benchmark::State& state) {
    Item obj = counterClass()->instantiate();
    Symbol* bump = Symbol::intern("BUMP");
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, bump, Args()));
}
BENCHMARK(BM_MethodSend);

void BM_MethodSendByName(benchmark::State& state) {
    Item obj = counterClass()->instantiate();
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, std::string_view("Bump"), Args()));
}
BENCHMARK(BM_MethodSendByName);

void BM_PropertyRead(benchmark::State& state) {
    Item obj = counterClass()->instantiate();
    Symbol* nValue = Symbol::intern("NVALUE");
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, nValue, Args()));
}
BENCHMARK(BM_PropertyRead);

void BM_PropertyAssignThroughSetter(benchmark::State& state) {
    Item obj = counterClass()->instantiate();
    Symbol* assign = Symbol::intern("_NVALUE");
    Item value = Item::integer(42);
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, assign, Args(&value, 1)));
}
BENCHMARK(BM_PropertyAssignThroughSetter);

void BM_EventWithHandler(benchmark::State& state) {
    Item obj = counterClass()->instantiate();
    send(obj, "_ONCHANGE", {makeBlock([](NativeBlock&, Args a) { return a[1]; })});
    Symbol* onChange = Symbol::intern("ONCHANGE");
    Item arg = Item::integer(1);
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, onChange, Args(&arg, 1)));
}
BENCHMARK(BM_EventWithHandler);

// A message the class lacks, answered by the class's handler for such
// messages (a dataset's ds:NAME := x): it should cost what a plain send does.
void BM_HandlerSend(benchmark::State& state) {
    static Class* cls = [] {
        Class* c = Class::create("BENCHHANDLED");
        c->addMethod("BUMP", [](const Item&, Args a) -> Item { return a.size() ? a[0] : Item(); });
        c->setOnError([](const Item&, Args a) -> Item {
            benchmark::DoNotOptimize(currentMessage());
            return a[0];
        });
        return c;
    }();
    Item obj = cls->instantiate();
    Symbol* missing = Symbol::intern("_NOTAMEMBER");
    Item value = Item::integer(42);
    for (auto _ : state) benchmark::DoNotOptimize(send(obj, missing, Args(&value, 1)));
}
BENCHMARK(BM_HandlerSend);

void BM_ArrayAppend(benchmark::State& state) {
    Item a = Array::make();
    Item v = Item::integer(7);
    for (auto _ : state) {
        a.arr().push(v);
        if (a.arr().size() == 10'000'000) a.arr().items.clear();
    }
}
BENCHMARK(BM_ArrayAppend);

void BM_HashSet(benchmark::State& state) {
    Item h = Hash::make();
    Item keys[64];
    for (int i = 0; i < 64; ++i) keys[i] = Item::string("key" + std::to_string(i));
    Item v = Item::integer(1);
    size_t i = 0;
    for (auto _ : state) h.hsh().set(keys[i++ & 63], v);
}
BENCHMARK(BM_HashSet);

void BM_StringAppend(benchmark::State& state) {
    Item s = Item::string("");
    for (auto _ : state) {
        s.append("abc");
        if (s.strLen() > (1u << 24)) s = Item::string("");
    }
}
BENCHMARK(BM_StringAppend);

}  // namespace

BENCHMARK_MAIN();
