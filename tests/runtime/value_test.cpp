// The value model where faults hide: strings copied on write, shared
// containers, reference cycles, hash keys and flags, by-reference cells.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/item.h"
#include "runtime/object.h"

using namespace ts;

// After b = a both Items read one buffer; mutableChars and append must give the writer its own
// copy first, or a would read "Jello" or "hello world".
TEST(Strings, CopyOnWriteKeepsOtherHoldersIntact) {
    Item a = Item::string("hello");
    Item b = a;
    b.mutableChars()[0] = 'J';
    EXPECT_EQ(a.str(), "hello");
    EXPECT_EQ(b.str(), "Jello");

    Item c = a;
    c.append(" world");
    EXPECT_EQ(a.str(), "hello");
    EXPECT_EQ(c.str(), "hello world");
}

TEST(Strings, BinarySafeAndGrowInPlace) {
    // Length comes from strLen, not a terminator, so embedded NULs count: 3 bytes, then 1000 more
    // NULs make 1003.
    Item s = Item::string(std::string_view("a\0b", 3));
    EXPECT_EQ(s.strLen(), 3u);
    for (int i = 0; i < 1000; ++i) s.append(std::string_view("\0", 1));
    EXPECT_EQ(s.strLen(), 1003u);
    EXPECT_EQ(s.str()[1], '\0');
    EXPECT_EQ(s.c_str()[1003], '\0');  // always terminated for C callers
    // Shrinking to 5 keeps the first five bytes, NULs included; growing to 7 fills the two new
    // bytes with blanks, not NULs.
    s.resizeString(5);
    EXPECT_EQ(s.str(), std::string_view("a\0b\0\0", 5));
    s.resizeString(7);
    EXPECT_EQ(s.str().substr(5), "  ");
}

TEST(Arrays, AreSharedReferences) {
    Item a = Array::make();
    // Copying an Item copies the reference, so the push through b is seen through a; cloneDeep
    // makes a separate array whose change leaves a's item at 1.
    Item b = a;
    b.arr().push(Item::integer(1));
    ASSERT_EQ(a.arr().size(), 1u);
    EXPECT_TRUE(a.sameRef(b));
    Item c = cloneDeep(a);
    c.arr()[0] = Item::integer(2);
    EXPECT_EQ(a.arr()[0].asInt(), 1);
    EXPECT_FALSE(a.sameRef(c));
}

// Arrays start with their items inside the array object and move them to a
// buffer of their own when they outgrow it: every edit must keep the same
// items as a plain vector would, across that move and back (shrinking).
TEST(Arrays, EditsMatchAVectorAcrossGrowth) {
    // A fixed seed makes every run take the same steps; rnd(n) is a linear congruential step read
    // from bit 8 up, giving 0..n-1, and needs n above 0.
    uint32_t seed = 7;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Several starting sizes, so growth and shrinking start from different places.
    for (size_t start : {0u, 1u, 3u, 6u}) {
        Item a = Array::make(start);
        std::vector<std::string> model(start, "");
        // Items made by resize are NIL, which the model holds as "".
        auto text = [](const Item& v) { return v.isNil() ? std::string() : v.toStdString(); };
        for (int step = 0; step < 3000; ++step) {
            ItemVec& items = a.arr().items;
            // Values differ in length by 0 to 4 trailing x's, so items are not all the same size.
            std::string v = "s" + std::to_string(step) + std::string(step % 5, 'x');
            // Nine outcomes: push twice as likely as the rest; the default branch takes 8.
            switch (rnd(9)) {
                case 0: case 1: items.push_back(Item(v)); model.push_back(v); break;
                case 2: if (!model.empty()) { items.pop_back(); model.pop_back(); } break;
                case 3: {
                    // size + 1 choices, so inserting at the very end is included.
                    size_t at = rnd(uint32_t(model.size() + 1));
                    items.insert(items.begin() + at, Item(v));
                    model.insert(model.begin() + long(at), v);
                    break;
                }
                case 4: if (!model.empty()) {
                    // at is 0..size-1 and n is 1..size-at, so the erased range stays inside the
                    // array.
                    size_t at = rnd(uint32_t(model.size())), n = rnd(uint32_t(model.size() - at)) + 1;
                    items.erase(items.begin() + at, items.begin() + at + n);
                    model.erase(model.begin() + long(at), model.begin() + long(at + n));
                } break;
                case 5: {
                    // Resizing to 0–39 both grows and shrinks, crossing the capacity again and
                    // again.
                    size_t n = rnd(40);
                    items.resize(n);
                    model.resize(n);
                    break;
                }
                case 6: items.shrink_to_fit(); break;
                case 7: if (!model.empty()) {
                    // A copy of one of its own items, appended as the items move.
                    items.resize(items.capacity());
                    model.resize(items.size());
                    items.push_back(items[0]);
                    model.push_back(model[0]);
                } break;
                // reserve may or may not grow; it must never change size or items.
                default: items.reserve(model.size() + rnd(8)); break;
            }
            // After every step the size and each item must match the model, and capacity never
            // falls below size.
            ASSERT_EQ(items.size(), model.size()) << "step " << step;
            ASSERT_GE(items.capacity(), items.size());
            for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(text(items[i]), model[i]) << "step " << step << " item " << i;
        }
    }
    Item b = Array::of({1, 2});
    // at() checks bounds and throws std::out_of_range like std::vector::at.
    EXPECT_THROW(b.arr().items.at(2), std::out_of_range);
    EXPECT_EQ(b.arr().items.at(1).asInt(), 2);
}

TEST(Arrays, DeepCloneKeepsSharedStructureAndCycles) {
    Item inner = Array::of({Item::integer(7)});
    // inner sits in two slots, so the clone must copy it once and share that copy, and the
    // self-reference must map to the clone itself.
    Item outer = Array::of({inner, inner});
    outer.arr().push(outer);  // a cycle through itself
    Item copy = cloneDeep(outer);
    EXPECT_TRUE(copy.arr()[0].sameRef(copy.arr()[1]));
    EXPECT_FALSE(copy.arr()[0].sameRef(inner));
    EXPECT_TRUE(copy.arr()[2].sameRef(copy));
    // Clearing both arrays breaks the cycles so they do not outlive the test.
    outer.arr().clear();
    copy.arr().clear();
}

TEST(Collector, ReclaimsCyclesAndKeepsWhatIsReachable) {
    // Collecting first makes before count only what survives a collection.
    gc::collect();
    size_t before = gc::liveCount();
    {
        Item a = Array::make();
        Item b = Array::make();
        a.arr().push(b);
        b.arr().push(a);
        Item h = Hash::make();
        h.hsh().set(Item::string("self"), h);
        a.arr().push(h);
    }
    EXPECT_GT(gc::liveCount(), before);  // the cycles outlive their last outside holder
    Item kept = Array::make();
    {
        Item loop = Array::make();
        kept.arr().push(loop);
        loop.arr().push(kept);
    }
    // a, b and h are unreachable: the three objects freed. kept and loop are reachable through
    // kept and stay, hence before + 2.
    size_t freed = gc::collect();
    EXPECT_EQ(freed, 3u);
    EXPECT_EQ(gc::liveCount(), before + 2);
    ASSERT_EQ(kept.arr().size(), 1u);
    EXPECT_TRUE(kept.arr()[0].arr()[0].sameRef(kept));
    kept.arr().clear();  // breaking the cycle by hand frees the other half at once
    // Clearing drops loop's last holder, leaving only kept.
    EXPECT_EQ(gc::liveCount(), before + 1);
}

TEST(Collector, ABulkLoadHoldsCollectionsOffAndLeavesItsCyclesToTheNextOne) {
    gc::collect();
    size_t before = gc::liveCount();
    Item rows = Array::make();
    {
        // While this object lives no collection runs, so everything made inside stays counted.
        gc::BulkLoad loading;
        {
            Item loop = Array::make();
            loop.arr().push(loop);
        }
        for (int i = 0; i < 50000; ++i) rows.arr().push(Array::make(3));
        // rows itself, its 50000 rows and the self-referencing loop: before + 50002.
        EXPECT_EQ(gc::liveCount(), before + 50002);  // no collection ran
    }
    // The rows count as survivors: making far fewer than them collects nothing.
    for (int i = 0; i < 20000; ++i) Item waste = Array::make();
    EXPECT_EQ(gc::liveCount(), before + 50002);
    // Only the loop was unreachable; the 20000 throwaway arrays had already been freed when their
    // holders went.
    EXPECT_EQ(gc::collect(), 1u);  // the cycle made meanwhile
    // None of rows' arrays is in a cycle, so releasing rows frees them all at once and the count
    // falls back to before.
    rows.clear();
    EXPECT_EQ(gc::liveCount(), before);
}

TEST(Collector, ReclaimsObjectGraphsAndBlocks) {
    Class* node = Class::find("TESTNODE");
    // Looked up first so a repeated run does not create a second TESTNODE class.
    if (!node) {
        node = Class::create("TESTNODE");
        node->addData("oNext");
        node->addData("bAction");
    }
    gc::collect();
    size_t before = gc::liveCount();
    // Each round leaves a and b referring to each other through oNext, plus a block held by a that
    // captures a.
    for (int i = 0; i < 100; ++i) {
        Item a = node->instantiate();
        Item b = node->instantiate();
        send(a, "_oNext", {b});
        send(b, "_oNext", {a});
        // A block that holds its owner: the usual event-handler cycle.
        send(a, "_bAction", {makeBlock([](NativeBlock& self, Args) { return self.captured[0]; }, {a})});
    }
    gc::collect();
    // A single collection must reclaim every object and block made by the loop.
    EXPECT_EQ(gc::liveCount(), before);
}

TEST(Hashes, NumbersAreOneKeyAndTheFirstSpellingStays) {
    Item h = Hash::make();
    Hash& m = h.hsh();
    // 1.0 and integer 1 are one key: the second set replaces the value, but the stored key keeps
    // its first form, a double; 1.5 is another key, and find gives -1 for an absent one.
    m.set(Item::number(1.0, 10, 1), Item::string("a"));
    m.set(Item::integer(1), Item::string("b"));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.at(0).key.isDouble());
    EXPECT_EQ(m.at(0).value.str(), "b");
    EXPECT_EQ(m.find(Item::number(1.5)), -1);
}

TEST(Hashes, KeepInsertionOrderThroughDeletes) {
    Item h = Hash::make();
    Hash& m = h.hsh();
    // Keys go in from 99 down to 0, so key 50 sits at position 49; removing it moves later keys
    // up, putting 49 there.
    for (int i = 0; i < 100; ++i) m.set(Item::integer(99 - i), Item::integer(i));
    ASSERT_TRUE(m.remove(Item::integer(50)));
    EXPECT_FALSE(m.remove(Item::integer(50)));
    ASSERT_EQ(m.size(), 99u);
    EXPECT_EQ(m.at(0).key.asInt(), 99);
    EXPECT_EQ(m.at(49).key.asInt(), 49);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(m.find(Item::integer(i)) >= 0, i != 50) << i;
}

TEST(Hashes, CaseMatchFlagFoldsStringKeys) {
    Item h = Hash::make();
    Hash& m = h.hsh();
    // Keys match case by default; after setCaseMatch(false) lookups fold case, and setting "nAmE"
    // updates the existing entry while its key keeps the spelling "Name".
    m.set(Item::string("Name"), Item::integer(1));
    EXPECT_EQ(m.find(Item::string("NAME")), -1);
    m.setCaseMatch(false);
    EXPECT_EQ(m.find(Item::string("NAME")), 0);
    m.set(Item::string("nAmE"), Item::integer(2));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m.at(0).key.str(), "Name");
    EXPECT_EQ(m.at(0).value.asInt(), 2);
}

TEST(Hashes, KeyKindsDoNotMix) {
    Item h = Hash::make();
    Hash& m = h.hsh();
    // A text "1", a number 1 and a date are three different keys; NIL and arrays are not valid
    // keys.
    m.set(Item::string("1"), Item::integer(1));
    m.set(Item::integer(1), Item::integer(2));
    m.set(Item::date(2460000), Item::integer(3));
    EXPECT_EQ(m.size(), 3u);
    EXPECT_FALSE(Hash::validKey(Item()));
    EXPECT_FALSE(Hash::validKey(Array::make()));
}

TEST(Refs, WritesGoThroughTheCell) {
    auto* cell = new RefCell();
    Item ref = Item::ref(cell);
    cell->value = Item::integer(5);
    EXPECT_EQ(ref.deref().asInt(), 5);
    Item args[1] = {ref};
    Args a(args, 1);
    EXPECT_TRUE(a.isRef(0));
    // setRef writes into the cell the argument refers to, so both the cell and a[0] read "x".
    a.setRef(0, Item::string("x"));
    EXPECT_EQ(cell->value.str(), "x");
    EXPECT_EQ(a[0].str(), "x");
    EXPECT_TRUE(a[1].isNil());  // past the end reads NIL
}

TEST(Numbers, CarryWidthAndDecimals) {
    // Widths follow magnitude: 123 takes 10, while 10^10 and -10^9 take 20. asInt truncates toward
    // zero, so 1.5 gives 1 and -2.7 gives -2.
    Item i = Item::integer(123);
    EXPECT_EQ(i.width(), 10);
    EXPECT_EQ(Item::integer(10000000000LL).width(), 20);
    EXPECT_EQ(Item::integer(-1000000000LL).width(), 20);
    Item d = Item::number(1.5, 10, 1);
    EXPECT_EQ(d.decimals(), 1);
    EXPECT_EQ(d.asInt(), 1);
    EXPECT_EQ(Item::number(-2.7).asInt(), -2);
}
