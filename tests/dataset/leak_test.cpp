// Datasets, their fields, engines, data sources and event handlers refer to
// each other in cycles; ending them, or dropping them for the collector,
// must leave the count of live containers where it started.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/functions.h"
#include "runtime/gc.h"

using namespace ts;
using namespace ts::testing;

namespace {

// Handlers that hold the dataset they belong to.
void addSelfReferringHandlers(const Item& ds) {
    Item onChange = makeBlock([](NativeBlock& self, Args) { return send(self.captured[0], "Recno", {}); }, {ds});
    send(ds, "_OnPostChange", {onChange});
    Item onSave = makeBlock([](NativeBlock& self, Args) { return send(self.captured[0], "Modified", {}); }, {ds});
    send(ds, "_OnPreSave", {onSave});
    send(ds, "AddCalcField",
         {"TWICE", makeBlock([](NativeBlock& self, Args) { return Item(send(self.captured[0], "ID", {}).asInt() * 2); },
                             {ds})});
}

void workOn(const Item& ds) {
    addSelfReferringHandlers(ds);
    ASSERT_TRUE(send(ds, "Open", {}).asBool());
    send(ds, "AddUserVar", {"NOTE", "x"});
    send(ds, "Skip", {2});
    send(ds, "Edit", {});
    send(ds, "_NAME", {"Changed"});
    send(ds, "Update", {});
    send(ds, "Filter", {"v[1] > 1"});
    send(ds, "SaveState", {});
    send(ds, "GetRowsHash", {});
    send(ds, "RestoreState", {});
    send(ds, "AddLinkedControl", {newControl(send(ds, "aFields", {}).arr()[1])});
}

// One round: a data source with two datasets, one ended by hand and one
// destroyed with the source, and a memory dataset bound to another source
// and destroyed with it; and a memory dataset left to the collector.
void round() {
    Item source = send(newSource(), "Create", {});
    Item ended = newDataset(source);
    workOn(ended);
    send(ended, "End", {});
    Item kept = newDataset(source, "orders");
    workOn(kept);
    send(source, "End", {});

    Item rows = Array::of({Array::of({1}), Array::of({2}), Array::of({3})});
    Item bound = send(callFunction("TMEMDATASET", {}), "Create", {});
    send(bound, "AddField", {"ID"});
    send(bound, "Open", {rows});
    Item memSource = newSource();
    send(bound, "_odata_source", {memSource});
    send(bound, "_OnPostChange", {makeBlock([](NativeBlock& self, Args) { return self.captured[0]; }, {bound})});
    send(bound, "Sort", {"ID DESC"});
    send(bound, "Filter", {"ID > 1"});
    send(memSource, "End", {});

    Item mem = send(callFunction("TMEMDATASET", {}), "Create", {});
    send(mem, "AddField", {"ID"});
    send(mem, "Open", {Array::of({Array::of({1}), Array::of({2})})});
    send(mem, "_OnPostChange", {makeBlock([](NativeBlock& self, Args) { return self.captured[0]; }, {mem})});
    send(mem, "Skip", {});
    send(mem, "End", {});
}

}  // namespace

TEST(DataSetMemory, ThousandsOfDatasetsLeaveNothingBehind) {
    round();  // classes, interned blocks and other process-wide items come into being once
    gc::collect();
    size_t before = gc::liveCount();
    for (int i = 0; i < 2000; ++i) round();
    gc::collect();
    EXPECT_EQ(gc::liveCount(), before);
}

TEST(DataSetMemory, DroppedDatasetsAreCollected) {
    round();
    gc::collect();
    size_t before = gc::liveCount();
    for (int i = 0; i < 500; ++i) {
        // No End: the cycles of dataset, fields, engine, handlers and source are the collector's.
        Item source = newSource();
        Item ds = newDataset(source);
        addSelfReferringHandlers(ds);
        send(ds, "Open", {});
        send(ds, "Edit", {});
        send(ds, "_NAME", {"x"});
    }
    gc::collect();
    EXPECT_EQ(gc::liveCount(), before);
}
