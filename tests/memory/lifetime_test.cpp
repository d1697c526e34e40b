// Memory datasets made, used and dropped by the thousand, with handlers and
// clones that refer back to them, leave no objects behind.
#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "runtime/block.h"
#include "runtime/gc.h"

using namespace ts;
using namespace ts::testing;

namespace {

void useAndDrop(bool end) {
    Item ds = peopleDataset();
    // A handler that holds the dataset: a cycle the collector must break.
    msg(ds, "_OnPostChange", {makeBlock([](NativeBlock& self, Args) { return msg(self.captured[0], "Recno"); }, {ds})});
    msg(ds, "Sort", {"CITY DESC"});
    msg(ds, "Filter", {"AGE > 20"});
    msg(ds, "Locate", {"NAME = 'Cid'"});
    Item clone = msg(ds, "Clone", {false});
    msg(clone, "Edit");
    msg(clone, "FieldPut", {1, "X"});
    msg(clone, "Update");
    msg(ds, "GetRowsHash");
    if (end) {
        msg(clone, "End");
        msg(ds, "End");
    }
}

}  // namespace

TEST(MemoryLifetime, ThousandsOfDatasetsLeaveNothingBehind) {
    useAndDrop(true);
    useAndDrop(false);
    gc::collect();
    size_t before = gc::liveCount();
    for (int i = 0; i < 2000; ++i) useAndDrop(i % 2 == 0);
    gc::collect();
    EXPECT_EQ(gc::liveCount(), before);
}
