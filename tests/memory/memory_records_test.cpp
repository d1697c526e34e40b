// The memory record engine through memory datasets: structure from the data,
// order keys and sorting, filters and Locate (failing ones included), moving,
// editing, row access, cloning.
#include "memory/memory_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "memory_fixture.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/ops.h"
#include "runtime/set.h"

using namespace ts;
using namespace ts::testing;

namespace {

Item engineOf(const Item& ds) { return msg(ds, "oRecords"); }
int64_t recno(const Item& ds) { return msg(ds, "Recno").asInt(); }
Item field(const Item& ds, const char* name) { return msg(ds, "FieldGetByName", {name}); }

// The position item of every row of the working set.
std::vector<int64_t> positions(const Item& ds) {
    std::vector<int64_t> out;
    for (const Item& r : msg(ds, "GetRows").arr().items) out.push_back(r.arr().items.back().asInt());
    return out;
}

}  // namespace

TEST(MemoryRecords, StructureTakenFromTheData) {
    SettingsGuard guard;
    settings().decimals = 3;
    Item ds = msg(callFunction("TMEMDATASET", {}), "Create");
    ASSERT_TRUE(msg(ds, "Open", {rowsOf({{"a", 1}, {"b", 2}})}).asBool());
    EXPECT_EQ(msg(ds, "FieldName", {1}).toStdString(), "Field # 1");
    EXPECT_EQ(msg(ds, "FieldType", {1}).toStdString(), "C");
    EXPECT_EQ(msg(ds, "FieldLen", {1}).asInt(), 65535);
    EXPECT_EQ(msg(ds, "FieldType", {2}).toStdString(), "N");
    EXPECT_EQ(msg(ds, "FieldLen", {2}).asInt(), 15);
    EXPECT_EQ(msg(ds, "FieldDec", {2}).asInt(), 3);
    EXPECT_EQ(positions(ds), (std::vector<int64_t>{1, 2}));

    // The first value that is not NIL decides the kind; a column of NILs is text.
    Item kinds = msg(callFunction("TMEMDATASET", {}), "Create");
    msg(kinds, "Open", {rowsOf({{Item(), Item(), true}, {Item::date(2460000), Item(), false}})});
    EXPECT_EQ(msg(kinds, "FieldType", {1}).toStdString(), "D");
    EXPECT_EQ(msg(kinds, "FieldType", {2}).toStdString(), "C");
    EXPECT_EQ(msg(kinds, "FieldType", {3}).toStdString(), "L");

    // Rows that already carry more items than the columns get no position item.
    msg(ds, "Open", {rowsOf({{"c", 3, 70}, {"d", 4, 80}})});
    EXPECT_EQ(positions(ds), (std::vector<int64_t>{70, 80}));
    EXPECT_EQ(msg(ds, "GetRows").arr()[0].arr().size(), 3u);
}

TEST(MemoryRecords, OrderKeys) {
    auto key = [](Item v, int n = 1) { return memrecords::orderKey(Array::of({v}), {n}); };
    EXPECT_EQ(key(5), "0000000000005.000000");
    EXPECT_EQ(key(-5), "-999999999994;999999");
    EXPECT_EQ(key(Item::number(123.45, 10, 2)), "0000000000123.450000");
    EXPECT_EQ(key(true), "1");
    EXPECT_EQ(key(false), "0");
    EXPECT_EQ(key(Item::date(2460341)), "20240131");
    EXPECT_EQ(key(Item::date(0)), "        ");
    EXPECT_EQ(key(Item::string(std::string_view("ab\0cd", 5))), "ab");
    EXPECT_EQ(key(Item()), "");
    EXPECT_EQ(key(Array::make()), "");
    // Keys of rising numbers rise as text.
    std::vector<std::string> rising = {key(-10), key(-5), key(Item::number(-0.5, 10, 1)), key(0),
                                       key(Item::number(0.5, 10, 1)), key(999999)};
    for (size_t i = 1; i < rising.size(); ++i) EXPECT_LT(rising[i - 1], rising[i]) << i;
    // Descending keys fall as the values rise.
    EXPECT_GT(key(1, -1), key(2, -1));
    EXPECT_GT(key("a", -1), key("b", -1));
    EXPECT_EQ(key(true, -1), "0");
    // Several keys join without padding.
    EXPECT_EQ(memrecords::orderKey(Array::of({"Al", 5}), {1, 2}), "Al0000000000005.000000");
}

TEST(MemoryRecords, SortByNamesNumbersAndArrays) {
    Item ds = peopleDataset();
    ASSERT_TRUE(msg(ds, "Sort", {"CITY"}).asBool());
    EXPECT_EQ(column(ds), (Names{"Eve", "Bob", "Ann", "Cid", "Dee"}));
    ASSERT_TRUE(msg(ds, "Sort", {"age desc, name"}).asBool());
    EXPECT_EQ(column(ds), (Names{"Cid", "Ann", "Dee", "Bob", "Eve"}));
    ASSERT_TRUE(msg(ds, "Sort", {"3,-1"}).asBool());
    EXPECT_EQ(column(ds), (Names{"Eve", "Bob", "Dee", "Ann", "Cid"}));
    ASSERT_TRUE(msg(ds, "Sort", {Array::of({-4})}).asBool());
    EXPECT_EQ(column(ds), (Names{"Cid", "Ann", "Bob", "Dee", "Eve"}));
    // No order: the working set is the data itself again.
    ASSERT_TRUE(msg(ds, "Sort", {Item()}).asBool());
    Item engine = engineOf(ds);
    EXPECT_TRUE(msg(engine, "aWork").sameRef(msg(engine, "aData")));
    EXPECT_EQ(column(ds), (Names{"Ann", "Bob", "Cid", "Dee", "Eve"}));
}

TEST(MemoryRecords, KeysOfSeveralColumnsAreNotPadded) {
    // "Ann"+"a" is "Anna", "An"+"z" is "Anz": the longer name sorts first.
    Item ds = memDataset({"NAME", "TAG"}, rowsOf({{"An", "z"}, {"Ann", "a"}}));
    msg(ds, "Sort", {"NAME, TAG"});
    EXPECT_EQ(column(ds), (Names{"Ann", "An"}));
}

TEST(MemoryRecords, SortWithAnUnknownColumnChangesNothing) {
    Item ds = peopleDataset();
    msg(ds, "Sort", {"AGE"});
    msg(ds, "GoTo", {3});
    Item work = msg(engineOf(ds), "aWork");
    Names before = column(ds);
    std::string log = logOf([&] { EXPECT_FALSE(msg(ds, "Sort", {"CITY, NOPE"}).asBool()); });
    EXPECT_NE(log.find("TESMAR TMemDataSet:Sort() Error (invalid expression)"), std::string::npos);
    EXPECT_TRUE(msg(engineOf(ds), "aWork").sameRef(work));
    EXPECT_EQ(column(ds), before);
    EXPECT_EQ(recno(ds), 3);
    // A value that is no order at all is refused the same way.
    logOf([&] { EXPECT_FALSE(msg(engineOf(ds), "Sort", {true}).asBool()); });
    EXPECT_EQ(column(ds), before);
}

TEST(MemoryRecords, FilterKeepsOrderAndCurrentRow) {
    Item ds = peopleDataset();
    msg(ds, "Sort", {"NAME DESC"});
    msg(ds, "Locate", {"NAME = 'Cid'"});
    EXPECT_EQ(msg(ds, "Filter", {"AGE > 20"}).toStdString(), "");
    EXPECT_EQ(column(ds), (Names{"Dee", "Cid", "Ann"}));
    EXPECT_EQ(msg(ds, "Filter").toStdString(), "AGE > 20");
    // The engine keeps the current row when it passes, else goes to the first.
    Item engine = engineOf(ds);
    msg(engine, "Goto", {2});
    msg(engine, "Filter", {"AGE > 30"});
    EXPECT_EQ(field(ds, "NAME").toStdString(), "Cid");
    msg(engine, "Filter", {"AGE < 30"});
    EXPECT_EQ(recno(ds), 1);
    // An empty filter without an order gives the data itself back.
    msg(ds, "Sort", {Item()});
    msg(ds, "Filter", {""});
    EXPECT_TRUE(msg(engine, "aWork").sameRef(msg(engine, "aData")));
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
}

TEST(MemoryRecords, FailingFilterShowsAllRowsInOrder) {
    struct Case {
        const char* filter;
        const char* rewritten;
    } cases[] = {{"AGE >", "v[ 3 ] >"},           // does not compile
                 {"NOPE > 1", "NOPE > 1"},        // no such variable
                 {"NAME > 1", "v[ 1 ] > 1"},      // text compared with a number
                 {"Upper(AGE) = 'X'", "Upper(v[ 3 ]) = 'X'"}};
    for (const Case& c : cases) {
        Item ds = peopleDataset();
        msg(ds, "Sort", {"AGE DESC, NAME"});
        msg(ds, "Filter", {"AGE > 30"});
        Item previous;
        std::string log = logOf([&] { previous = msg(ds, "Filter", {c.filter}); });
        EXPECT_EQ(previous.toStdString(), "AGE > 30") << c.filter;
        EXPECT_NE(log.find(std::string("Tesmar-TMemDataSet: Filter error: [") + c.rewritten + "]"), std::string::npos)
            << log;
        EXPECT_EQ(column(ds), (Names{"Cid", "Ann", "Dee", "Bob", "Eve"})) << c.filter;
        EXPECT_EQ(msg(ds, "Filter").toStdString(), c.filter);
    }
    // The filter has no NIL guard: a NIL the condition cannot take fails it.
    Item ds = memDataset({"NAME", "AGE"}, rowsOf({{"a", 30}, {"b", Item()}, {"c", 10}}));
    logOf([&] { msg(ds, "Filter", {"AGE > 20"}); });
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 3);
}

TEST(MemoryRecords, DivisionByZeroInConditionsGivesZero) {
    Item ds = peopleDataset();
    std::string log = logOf([&] { msg(ds, "Filter", {"PRICE / QTY > 2"}); });
    EXPECT_EQ(column(ds), (Names{"Ann", "Cid"}));
    msg(ds, "Filter", {""});
    log += logOf([&] { EXPECT_TRUE(msg(ds, "Locate", {"PRICE / QTY = 0"}).asBool()); });
    EXPECT_EQ(field(ds, "NAME").toStdString(), "Bob");
    EXPECT_EQ(log, "");
}

TEST(MemoryRecords, Locate) {
    Item ds = memDataset({"NAME", "CITY"},
                         rowsOf({{"Ann", "Madrid"}, {"Bob", Item()}, {"Cid", "Malaga"}, {"Dee", "Bilbao"}}));
    EXPECT_TRUE(msg(ds, "Locate", {"CITY = 'M'"}).asBool());
    EXPECT_EQ(recno(ds), 1);
    // Continue from a match finds the next; past the last the position stays.
    EXPECT_TRUE(msg(ds, "Locate", {"CITY = 'M'", true}).asBool());
    EXPECT_EQ(recno(ds), 3);
    EXPECT_FALSE(msg(ds, "Locate", {"CITY = 'M'", true}).asBool());
    EXPECT_EQ(recno(ds), 3);
    // The row whose CITY is NIL does not match, and Len(NIL) raises nothing.
    std::string quiet = logOf([&] { EXPECT_TRUE(msg(ds, "Locate", {"Len(CITY) = 6 .AND. NAME > 'Ann'"}).asBool()); });
    EXPECT_EQ(field(ds, "NAME").toStdString(), "Cid");
    EXPECT_EQ(quiet, "");
    // Found from the end of the rows: the end no longer applies.
    msg(ds, "GoBottom");
    msg(ds, "Skip");
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_TRUE(msg(ds, "Locate", {"NAME = 'Bob'"}).asBool());
    EXPECT_FALSE(msg(ds, "Eof").asBool());
    // .NOT. is taken for a name: its guard does not compile.
    std::string log = logOf([&] { EXPECT_FALSE(msg(ds, "Locate", {".NOT. NAME = 'Bob'"}).asBool()); });
    EXPECT_NE(log.find("Tesmar-TMemDataSet Locate error: .NOT. NAME = 'Bob' (( .NOT. != NIL .AND. v[ 1 ] != NIL"),
              std::string::npos)
        << log;
    EXPECT_EQ(recno(ds), 2);
}

TEST(MemoryRecords, MovingThroughTheRows) {
    Item ds = peopleDataset();
    Item e = engineOf(ds);
    msg(e, "Goto", {2});
    EXPECT_EQ(msg(e, "Skip", {-5}).asInt(), 1);
    EXPECT_TRUE(msg(e, "Bof").asBool());
    msg(e, "Goto", {2});
    EXPECT_EQ(msg(e, "Skip", {10}).asInt(), 6);
    EXPECT_TRUE(msg(e, "Eof").asBool());
    msg(e, "Goto", {2});
    EXPECT_EQ(msg(e, "nSkip", {10}).asInt(), 3);
    EXPECT_EQ(msg(e, "Recno").asInt(), 5);
    EXPECT_FALSE(msg(e, "Eof").asBool());
    for (int n : {0, 7, -1}) {
        msg(e, "Goto", {n});
        EXPECT_EQ(msg(e, "Recno").asInt(), 5) << n;
    }
    msg(e, "Goto", {6});
    EXPECT_TRUE(msg(e, "Eof").asBool());

    Item empty = memDataset({"A"}, Array::make());
    Item z = engineOf(empty);
    msg(z, "GoBottom");
    EXPECT_EQ(msg(z, "Recno").asInt(), 1);
    EXPECT_TRUE(msg(z, "Eof").asBool());
    msg(z, "GoTop");
    EXPECT_EQ(msg(z, "Recno").asInt(), 1);
    EXPECT_FALSE(msg(z, "Bof").asBool());
    EXPECT_TRUE(msg(z, "Eof").asBool());
    EXPECT_TRUE(msg(z, "GetRow").isNil());
    EXPECT_TRUE(msg(empty, "GetRowHash").isNil());
}

TEST(MemoryRecords, EditingAndCancelling) {
    Item ds = peopleDataset();
    msg(ds, "GoTo", {2});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "FieldPut", {1, "Bea"});
    EXPECT_EQ(msg(engineOf(ds), "aData").arr()[1].arr()[0].toStdString(), "Bea");
    ASSERT_TRUE(msg(ds, "Cancel").asBool());
    EXPECT_EQ(field(ds, "NAME").toStdString(), "Bob");

    // A row takes a value of any type: the change is seen, nothing raised.
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    EXPECT_NO_THROW(msg(ds, "FieldPut", {3, "forty"}));
    EXPECT_TRUE(msg(msg(ds, "oFieldByName", {"AGE"}), "lModified").asBool());
    ASSERT_TRUE(msg(ds, "Update").asBool());
    EXPECT_EQ(field(ds, "AGE").toStdString(), "forty");

    // Appending: nothing stored on Cancel, a new last row on Update.
    msg(ds, "Sort", {"NAME DESC"});
    msg(ds, "AddNew");
    msg(ds, "FieldPut", {1, "Zed"});
    msg(ds, "Cancel");
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    msg(ds, "AddNew");
    msg(ds, "FieldPut", {1, "Abe"});
    msg(ds, "FieldPut", {3, 40});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    EXPECT_EQ(column(ds), (Names{"Eve", "Dee", "Cid", "Bob", "Ann", "Abe"}));
    EXPECT_EQ(positions(ds).back(), 6);
    EXPECT_EQ(recno(ds), 6);
    EXPECT_FALSE(msg(ds, "Eof").asBool());
    EXPECT_EQ(field(ds, "NAME").toStdString(), "Abe");
    // Until the next sort.
    msg(ds, "Sort", {"NAME"});
    EXPECT_EQ(column(ds).front(), "Abe");
}

TEST(MemoryRecords, DeleteRenumbersTheRowsThatFollow) {
    Item ds = memDataset({"NAME"}, rowsOf({{"a"}, {"b"}, {"c"}}));
    msg(ds, "GoTo", {2});
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(column(ds), (Names{"a", "c"}));
    EXPECT_EQ(positions(ds), (std::vector<int64_t>{1, 2}));

    // Through a filter: the row leaves both the working set and the data.
    msg(ds, "Filter", {"NAME = 'c'"});
    EXPECT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    Item data = msg(engineOf(ds), "aData");
    EXPECT_EQ(data.arr().size(), 1u);
    // Without a current record nothing is deleted.
    EXPECT_FALSE(msg(engineOf(ds), "Delete").asBool());
    EXPECT_EQ(data.arr().size(), 1u);
}

TEST(MemoryRecords, BadInputLeavesTheRowsAlone) {
    Item ds = peopleDataset();
    Item before = cloneDeep(msg(engineOf(ds), "aData"));
    auto raised = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const RuntimeError& e) {
            return std::string(msg(e.error(), "SubSystem").str()) + ":" + std::string(msg(e.error(), "Description").str());
        }
        return std::string();
    };
    EXPECT_EQ(raised([&] { msg(ds, "FieldPut", {1, "X"}); }),
              "TESMAR:FieldPut():Not in Edit or AddNew mode. FieldPut() not allowed");
    msg(ds, "Edit");
    EXPECT_EQ(raised([&] { msg(ds, "FieldPut", {9, "X"}); }), "TESMAR:FieldPut():Parameter <nField> out of range: 9");
    EXPECT_EQ(raised([&] { msg(engineOf(ds), "FieldPut", {9, "X"}); }), "BASE:Bound error");
    msg(ds, "Cancel");
    EXPECT_EQ(msg(ds, "FieldPos", {"NOPE"}).asInt(), 0);
    EXPECT_TRUE(msg(ds, "FieldGet", {99}).isNil());
    EXPECT_FALSE(msg(ds, "Locate", {42}).asBool());
    Item after = msg(engineOf(ds), "aData");
    ASSERT_EQ(after.arr().size(), before.arr().size());
    for (size_t i = 0; i < after.arr().size(); ++i)
        for (size_t k = 0; k < after.arr()[i].arr().size(); ++k)
            EXPECT_TRUE(ops::identical(after.arr()[i].arr()[k], before.arr()[i].arr()[k])) << i << "," << k;
}

TEST(MemoryRecords, RowsAndCopies) {
    Item ds = peopleDataset();
    EXPECT_EQ(msg(ds, "GetRows").arr()[0].arr().size(), 6u);
    Item copies = msg(engineOf(ds), "GetRows", {true});
    EXPECT_EQ(copies.arr()[0].arr().size(), 5u);
    EXPECT_FALSE(copies.arr()[0].sameRef(msg(ds, "GetRows").arr()[0]));
    // GetRow moves to the record by default and gives the row itself.
    Item row = msg(ds, "GetRow", {3});
    EXPECT_EQ(recno(ds), 3);
    EXPECT_TRUE(row.sameRef(msg(engineOf(ds), "aData").arr()[2]));
    EXPECT_TRUE(msg(ds, "GetRow", {9, false}).isNil());
    EXPECT_EQ(recno(ds), 3);
}

TEST(MemoryRecords, CloneSharesOrCopiesTheRows) {
    Item ds = peopleDataset();
    msg(ds, "Sort", {"AGE"});
    msg(ds, "Filter", {"AGE < 40"});
    msg(ds, "GoTo", {2});
    Item shared = msg(ds, "Clone", {false});
    Item copied = msg(ds, "Clone", {true});
    EXPECT_EQ(msg(shared, "ClassName").toStdString(), "TMEMDATASET");
    EXPECT_EQ(column(shared), column(ds));
    EXPECT_EQ(msg(copied, "Filter").toStdString(), "AGE < 40");
    EXPECT_EQ(recno(shared), 2);
    EXPECT_EQ(msg(shared, "FieldName", {3}).toStdString(), "AGE");

    // Both clones stand on the 2nd row of the working set: Eve, the 5th row.
    auto rename = [](const Item& c, const char* name) {
        msg(c, "Edit");
        msg(c, "FieldPut", {1, name});
        msg(c, "Update");
    };
    Item data = msg(engineOf(ds), "aData");
    rename(shared, "Xyz");
    EXPECT_EQ(data.arr()[4].arr()[0].toStdString(), "Xyz");
    rename(copied, "Copy");
    EXPECT_EQ(data.arr()[4].arr()[0].toStdString(), "Xyz");
    EXPECT_EQ(msg(engineOf(copied), "aData").arr()[4].arr()[0].toStdString(), "Copy");
    EXPECT_EQ(msg(engineOf(copied), "aData").arr()[0].arr()[0].toStdString(), "Ann");
}

TEST(MemoryRecords, ZapKeepsFilterAndOrder) {
    Item ds = peopleDataset();
    msg(ds, "Sort", {"NAME DESC"});
    msg(ds, "Filter", {"AGE > 1"});
    Item data = msg(engineOf(ds), "aData");
    msg(engineOf(ds), "Zap");
    EXPECT_EQ(data.arr().size(), 0u);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_EQ(msg(ds, "Filter").toStdString(), "AGE > 1");
    for (const char* name : {"a", "c", "b"}) {
        msg(ds, "AddNew");
        msg(ds, "FieldPut", {1, name});
        msg(ds, "FieldPut", {3, 5});
        msg(ds, "Update");
    }
    msg(ds, "Filter", {"AGE > 1"});
    EXPECT_EQ(column(ds), (Names{"c", "b", "a"}));
}

// Rows of random texts (shared prefixes, bytes above 127, NULs and
// different lengths) and numbers come out ordered by the runtime's own
// less-than on their keys, equal keys in the order of the data, under each
// comparison rule the runtime has.
TEST(MemoryRecords, SortAgreesWithTheRuntimeLessThan) {
    SettingsGuard guard;
    uint32_t seed = 7;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return uint32_t((uint64_t(seed) * n) >> 32);
    };
    const char* stems[] = {"", "Mad", "Madrid", "Madrid\xE1", "Zaragoza", "zaragoza", "M\xFF", "M"};
    Item rows = Array::make();
    for (int i = 0; i < 3000; ++i) {
        std::string text = stems[rnd(8)];
        for (uint32_t k = rnd(4); k > 0; --k) text += char(rnd(3) == 0 ? rnd(256) : 'a' + rnd(3));
        rows.arr().push(Array::of({Item::string(text), Item::number(double(int(rnd(2000)) - 1000) / 4, 10, 2)}));
    }
    struct Rule {
        bool exact;
        const char* codePage;
        const char* order;
    } rules[] = {{false, "EN", "1,2"}, {false, "EN", "-1"}, {false, "ESWIN", "1,-2"}, {true, "EN", "-1,2"},
                 {false, "UTF8EX", "1,2"}};
    for (const Rule& r : rules) {
        settings().exact = r.exact;
        std::string previous = cdp::select(r.codePage);
        Item ds = memDataset({"TEXT", "AMOUNT"}, cloneDeep(rows));
        msg(ds, "Sort", {r.order});
        std::vector<int> list = memrecords::sortList(Item(r.order));
        Item work = msg(ds, "GetRows");
        ASSERT_EQ(work.arr().size(), 3000u);
        for (size_t i = 1; i < work.arr().size(); ++i) {
            const Item& a = work.arr()[i - 1];
            const Item& b = work.arr()[i];
            std::string ka = memrecords::orderKey(a, list), kb = memrecords::orderKey(b, list);
            ASSERT_FALSE(ops::compareStrings(kb, ka, r.exact) < 0) << r.codePage << " row " << i;
            if (!(ops::compareStrings(ka, kb, r.exact) < 0)) {  // equal keys: data order
                ASSERT_LT(a.arr().items.back().asInt(), b.arr().items.back().asInt()) << r.codePage << " row " << i;
            }
        }
        cdp::select(previous);
    }
}

// Filters after a sort take their rows in the order that sort left while it
// holds. Rows edited in between (through the dataset or straight in the row
// arrays), appended or deleted, and SET EXACT turned on, never leave a
// working set out of order or with rows that do not pass.
TEST(MemoryRecords, FiltersAfterASortStayInOrder) {
    SettingsGuard guard;
    uint32_t seed = 11;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return uint32_t((uint64_t(seed) * n) >> 32);
    };
    const char* stems[] = {"", "M", "Madrid", "Malaga", "Murcia", "Bilbao"};
    Item rows = Array::make();
    for (int i = 0; i < 600; ++i) {
        std::string city = stems[rnd(6)];
        if (rnd(4) == 0) city += char('a' + rnd(3));
        rows.arr().push(Array::of({Item::string(city), Item::integer(rnd(100))}));
    }
    Item ds = memDataset({"CITY", "N"}, rows);
    Item engine = engineOf(ds);
    ASSERT_TRUE(msg(ds, "Sort", {"CITY, N DESC"}).asBool());
    const std::vector<int> list{1, -2};
    auto pos = [](const Item& row) { return row.arr().items.back().asInt(); };

    // Filter "N > above" ("" for a negative one): exactly the rows of aData
    // that pass, in key order, equal keys in aData order.
    auto filterAbove = [&](int above) {
        SCOPED_TRACE("N > " + std::to_string(above));
        msg(ds, "Filter", {above < 0 ? std::string() : "N > " + std::to_string(above)});
        std::vector<int64_t> expected, got;
        for (const Item& r : msg(engine, "aData").arr().items)
            if (r.arr()[1].asInt() > above) expected.push_back(pos(r));
        Item work = msg(ds, "GetRows");
        bool exact = settings().exact;
        for (size_t i = 0; i < work.arr().size(); ++i) {
            const Item& b = work.arr()[i];
            got.push_back(pos(b));
            if (i == 0) continue;
            const Item& a = work.arr()[i - 1];
            std::string ka = memrecords::orderKey(a, list), kb = memrecords::orderKey(b, list);
            ASSERT_FALSE(ops::compareStrings(kb, ka, exact) < 0) << "row " << i;
            if (!(ops::compareStrings(ka, kb, exact) < 0)) {
                ASSERT_LT(pos(a), pos(b)) << "row " << i;
            }
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    };
    auto editCurrent = [&](int recno, const char* city, int n) {
        msg(ds, "GoTo", {recno});
        ASSERT_TRUE(msg(ds, "Edit").asBool());
        msg(ds, "_CITY", {city});
        msg(ds, "_N", {n});
        ASSERT_TRUE(msg(ds, "Update").asBool());
    };

    filterAbove(50);
    filterAbove(20);
    filterAbove(-1);
    // An array the program still holds from GetRows() does not come back as
    // the working set: emptying it changes nothing.
    Item held = msg(ds, "GetRows");
    filterAbove(50);
    filterAbove(-1);
    held.arr().items.clear();
    EXPECT_EQ(msg(ds, "GetRows").arr().size(), msg(engine, "aData").arr().size());
    editCurrent(3, "Zaragoza", 99);  // moves to the end of the order
    editCurrent(400, "A", 0);
    filterAbove(-1);
    filterAbove(30);
    Array& data = msg(engine, "aData").arr();
    data[10].arr()[0] = Item::string("Aaa");  // straight into the rows
    data[20].arr()[1] = Item::integer(100);
    data.push(Array::of({"Mb", 60, int64_t(data.size()) + 1}));
    filterAbove(40);
    msg(ds, "AddNew");
    msg(ds, "_CITY", {"B"});
    msg(ds, "_N", {70});
    ASSERT_TRUE(msg(ds, "Update").asBool());
    filterAbove(10);
    msg(ds, "GoTo", {5});
    ASSERT_TRUE(msg(ds, "Delete").asBool());
    filterAbove(-1);
    ASSERT_TRUE(msg(ds, "Sort", {"CITY, N DESC"}).asBool());
    settings().exact = true;
    filterAbove(25);
    filterAbove(-1);
}

TEST(MemoryRecords, SortOfLongEqualKeys) {
    std::string text(100000, 'x');
    Item rows = Array::make();
    for (int i = 0; i < 40; ++i) rows.arr().push(Array::of({Item::string(text + char('a' + i % 3)), i}));
    Item ds = memDataset({"TEXT", "N"}, rows);
    ASSERT_TRUE(msg(ds, "Sort", {"TEXT"}).asBool());
    Names order = column(ds, 2);
    // Endings a, b, c of rows 0, 1, 2, 3...: rows 0, 3 ... 39, then 1, 4 ... 37, then 2 ... 38.
    EXPECT_EQ(order.front(), "0");
    EXPECT_EQ(order[13], "39");
    EXPECT_EQ(order[14], "1");
    EXPECT_EQ(order.back(), "38");
}

// A memory dataset from rows to JSON, as a program uses it.
TEST(MemoryDataset, RowsInFilterAndOrderRowsOutAsJson) {
    Item ds = peopleDataset();
    EXPECT_EQ(msg(ds, "Filter", {"AGE > 20 .AND. CITY = 'M'"}).toStdString(), "");
    ASSERT_TRUE(msg(ds, "Sort", {"PRICE DESC"}).asBool());
    Names walked;
    for (msg(ds, "GoTop"); !msg(ds, "Eof").asBool(); msg(ds, "Skip"))
        walked.push_back(msg(ds, "NAME").toStdString() + "@" + msg(ds, "CITY").toStdString());
    EXPECT_EQ(walked, (Names{"Cid@Malaga", "Ann@Madrid", "Dee@Murcia"}));
    EXPECT_EQ(callFunction("HB_JSONENCODE", {msg(ds, "GetRowsHash")}).toStdString(),
              "[{\"NAME\":\"Cid\",\"CITY\":\"Malaga\",\"AGE\":51,\"PRICE\":30.00,\"QTY\":3},"
              "{\"NAME\":\"Ann\",\"CITY\":\"Madrid\",\"AGE\":34,\"PRICE\":10.00,\"QTY\":2},"
              "{\"NAME\":\"Dee\",\"CITY\":\"Murcia\",\"AGE\":27,\"PRICE\":8.00,\"QTY\":4}]");
    // The hashes are copies: the rows stay as they were.
    Item hashes = msg(ds, "GetRowsHash");
    hashes.arr()[0].hsh().set(Item("NAME"), Item("Changed"));
    EXPECT_EQ(column(ds).front(), "Cid");
}

// The key of a number is Str(x, 20, 6) made sortable: "0" and the digits
// (blanks as zeros) for x >= 0, "-" and the nines' complement ("." as ";")
// for x < 0. Checked against the runtime's own Str() over many values.
TEST(MemoryRecords, NumberKeysFollowStr) {
    auto expected = [](const Item& x) {
        std::string s = num::str(x, 20, 6);
        std::string key(1, x.asDouble() >= 0 ? '0' : '-');
        for (size_t i = 1; i < 20; ++i) {
            char c = s[i] == ' ' || (s[i] == '-' && x.asDouble() < 0) ? '0' : s[i];
            key += x.asDouble() >= 0 ? c : c == '.' ? ';' : char('9' - (c - '0'));
        }
        return key;
    };
    uint32_t seed = 11;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<Item> values = {Item(0), Item(-0.0), Item(1e-7), Item(-1e-7), Item(5e-7), Item(-5e-7),
                                Item(0.0000015), Item(999999999.9999996), Item(-999999999), Item(999999999),
                                Item(1e9), Item(-1e9), Item(12345678901.5), Item(1.0 / 3), Item(-2.0 / 3),
                                Item::number(0.1 + 0.7, 10, 2), Item(int64_t(999999999999LL))};
    for (int i = 0; i < 20000; ++i) {
        int64_t cents = int64_t(rnd() % 4000000) - 2000000;
        values.push_back(Item::number(double(cents) / 100.0, 10, 2));
        values.push_back(Item::number(double(int64_t(rnd())) / 1e6 - 2000.0, 10, 6));
        values.push_back(Item::number(double(int64_t(rnd()) - 2147483648LL) / 7.0, 10, 4));
        values.push_back(Item::integer(int64_t(rnd() % 2000000001) - 1000000000));
    }
    for (const Item& x : values)
        ASSERT_EQ(memrecords::orderKey(Array::of({x}), {1}), expected(x)) << num::str(x, 20, 9);
}
