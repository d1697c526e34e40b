// Values in and out of every field type, and memo values in their files:
// the DBT block rules (1Ah terminators, whole blocks, always new blocks),
// FPT rewrites in place or moved, and values the reference shows only by
// example (variant, varchar, binary numbers and times).
#include <cstdio>
#include <string>
#include <vector>

#include "rdd/table_info.h"
#include "rdd_test_util.h"
#include "runtime/datetime.h"
#include "runtime/numeric.h"

using namespace ts;
using namespace rddtest;

namespace {

class FieldValues : public TableTest {
protected:
    void open(const char* name, const char* driver, std::initializer_list<Item> rows) {
        Item st = Array::of(rows);
        ASSERT_TRUE(call("DBCREATE", {path(name), st, driver}).asBool());
        call("DBUSEAREA", {true, driver, path(name), "T", false, false});
        call("DBAPPEND");
    }
    Item roundTrip(int field, const Item& v) {
        call("FIELDPUT", {field, v});
        call("DBCOMMIT");
        call("DBGOTO", {call("RECNO").asInt()});
        return call("FIELDGET", {field});
    }
    // Memo block number stored in the current record's field bytes.
    int64_t refOf(int field) {
        std::string rec = readFile(path("m.dbf"));
        int64_t headerLen = call("HEADER").asInt(), recLen = call("RECSIZE").asInt();
        int64_t off = headerLen + (call("RECNO").asInt() - 1) * recLen + 1 + 10 * (field - 1);
        return std::atoll(rec.substr(size_t(off), 10).c_str());
    }
};

TEST_F(FieldValues, DbtBlocksFollowTheReferenceRules) {
    open("m.dbf", "DBFNTX", {row("A", "M", 10, 0), row("B", "M", 10, 0)});
    struct Case {
        size_t len;
        int64_t blocks;  // blocks the value takes
    };
    const Case cases[] = {{3, 1}, {510, 1}, {511, 1}, {512, 2}, {1500, 3}, {5000, 10}};
    int64_t next = 1;
    for (const Case& c : cases) {
        std::string v(c.len, 'x');
        v[0] = char(0xE9);
        EXPECT_EQ(roundTrip(1, v).str(), v) << c.len;
        EXPECT_EQ(refOf(1), next) << c.len;
        next += c.blocks;
    }
    call("DBCLOSEAREA");
    std::string dbt = readFile(path("m.dbt"));
    // The last value ends with its terminators, not padded to its block.
    EXPECT_EQ(dbt.size(), size_t((next - 10) * 512 + 5000 + 2));
    EXPECT_EQ(dbt.substr(0, 4), std::string("\x13\0\0\0", 4));  // next free block
    call("DBUSEAREA", {true, "DBFNTX", path("m.dbf"), "T", false, false});
    // A value holding 1Ah reads up to it; an empty one frees the reference.
    EXPECT_EQ(roundTrip(2, std::string("before\x1a" "after")).str(), "before");
    EXPECT_EQ(roundTrip(2, "").str(), "");
    EXPECT_EQ(refOf(2), 0);
}

// Numeric fields as stored, including text no driver writes but files
// hold: each reads as the number the general conversion of its text gives,
// with the field's decimals. Amounts of every size as drivers write them
// come after the odd texts.
TEST_F(FieldValues, NumericTextReadsAsItsValue) {
    std::vector<std::string> texts = {"1320.05", "-469.07", "0.00",   "-0.00", "9999999.99", "-0.01", "12",
                                      "-7",      ".5",      "123456789012", "1.", "",      "-",          "1 2",
                                      "12.5.1",  "1e3",     "+4.25",  "0000000.10"};
    uint64_t seed = 2002;
    auto next = [&seed] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
    for (int i = 0; i < 3000; ++i) {
        int64_t cents = int64_t(next() % 2000000000) - 1000000000;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", double(cents) / 100);
        texts.push_back(buf);
    }
    open("n.dbf", "DBFNTX", {row("A", "N", 12, 2), row("B", "N", 8, 0)});
    for (size_t i = 1; i < texts.size(); ++i) call("DBAPPEND");
    call("DBCLOSEALL");
    std::string d = readFile(path("n.dbf"));
    const size_t header = 32 * 3 + 2, len = 1 + 12 + 8;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string a = texts[i].substr(0, 12), b = texts[i].substr(0, 8);
        d.replace(header + i * len + 1, 12, std::string(12 - a.size(), ' ') + a);
        d.replace(header + i * len + 13, 8, std::string(8 - b.size(), ' ') + b);
    }
    writeFile(path("n.dbf"), d);
    call("DBUSEAREA", {true, "DBFNTX", path("n.dbf"), "T", true, true});
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("'" + texts[i] + "'");
        call("DBGOTO", {int64_t(i + 1)});
        Item va = call("FIELDGET", {1}), vb = call("FIELDGET", {2});
        num::ParsedNumber pa = num::parse(texts[i].substr(0, 12), false), pb = num::parse(texts[i].substr(0, 8), false);
        EXPECT_EQ(va.asDouble(), pa.isDouble ? pa.d : double(pa.i));
        EXPECT_EQ(vb.asDouble(), pb.isDouble ? pb.d : double(pb.i));
        EXPECT_EQ(call("STR", {va}).str(), call("STR", {num::dblLen(va.asDouble(), 9, 2)}).str());
    }
}

TEST_F(FieldValues, FptRewritesInPlaceOrMoves) {
    open("m.dbf", "DBFCDX", {row("A", "M", 10, 0), row("B", "W", 10, 0)});
    EXPECT_EQ(roundTrip(1, std::string(100, 'a')).str(), std::string(100, 'a'));
    int64_t first = refOf(1);
    EXPECT_EQ(first, 16);  // after the 1024-byte FlexFile header, 64-byte blocks
    EXPECT_EQ(roundTrip(1, "short").str(), "short");
    EXPECT_EQ(refOf(1), first);
    EXPECT_EQ(roundTrip(1, std::string(300, 'b')).str(), std::string(300, 'b'));
    EXPECT_GT(refOf(1), first);
    std::string bin;
    for (int i = 0; i < 256; ++i) bin += char(i);
    EXPECT_EQ(roundTrip(2, bin).str(), bin);
    EXPECT_EQ(call("DBINFO", {rdd::kDbiMemoVersion}).asInt(), 3);
    EXPECT_EQ(call("DBINFO", {rdd::kDbiMemoBlockSize}).asInt(), 64);
}

TEST_F(FieldValues, BinaryNumbersTimesAndVarchars) {
    open("x.dbf", "DBFCDX",
         {row("I2", "I", 2, 0), row("I4D", "I", 4, 2), row("B", "B", 8, 3), row("TS", "@", 8, 0), row("T4", "T", 4, 0),
          row("Q", "Q", 6, 0), row("Y", "Y", 8, 4), row("AI", "+", 4, 0), row("V", "V", 10, 0)});
    EXPECT_EQ(roundTrip(1, -300).asInt(), -300);
    EXPECT_EQ(raisedBy([&] { call("FIELDPUT", {1, 40000}); }).genCode, EG_DATAWIDTH);
    EXPECT_DOUBLE_EQ(roundTrip(2, -12.5).asDouble(), -12.5);
    EXPECT_DOUBLE_EQ(roundTrip(3, 1.0 / 3).asDouble(), 1.0 / 3);
    Item ts = Item::timestamp(dt::julian(2024, 2, 29), 45296789);
    Item got = roundTrip(4, ts);
    EXPECT_EQ(got.julian(), ts.julian());
    EXPECT_EQ(got.millis(), ts.millis());
    EXPECT_EQ(roundTrip(5, Item::timestamp(0, 1000)).millis(), 1000);
    EXPECT_EQ(roundTrip(6, std::string("a\0b", 3)).str(), std::string_view("a\0b", 3));
    EXPECT_EQ(roundTrip(6, "sixsix").str(), "sixsix");
    EXPECT_EQ(roundTrip(6, "toolongvalue").str(), "toolon");
    EXPECT_DOUBLE_EQ(roundTrip(7, 12.3456).asDouble(), 12.3456);
    EXPECT_EQ(call("FIELDGET", {8}).asInt(), 1);  // autoincrement set by the append
    call("DBAPPEND");
    EXPECT_EQ(call("FIELDGET", {8}).asInt(), 2);
    for (const Item& v : {Item("short"), Item(std::string(40, 'v')), Item(7), Item(3.25), Item(true),
                          Item::date(dt::julian(1999, 12, 31)), Item()}) {
        Item r = roundTrip(9, v);
        if (v.isNil()) {
            EXPECT_EQ(r.str(), "");
        } else {
            EXPECT_EQ(r.typeLetter(), v.typeLetter());
            EXPECT_EQ(r.str(), v.str());
            EXPECT_EQ(r.asDouble(), v.asDouble());
            EXPECT_EQ(r.julian(), v.julian());
            EXPECT_EQ(r.asBool(), v.asBool());
        }
    }
}

// The driver settings decide the memo file of new tables: DBFNTX with FPT
// memos of 128-byte blocks in the SIX layout.
TEST_F(FieldValues, DriverSettingsShapeNewMemoFiles) {
    Item type = call("RDDINFO", {rdd::kRddiMemoType, 2, "DBFNTX"});
    Item size = call("RDDINFO", {rdd::kRddiMemoBlockSize, 128, "DBFNTX"});
    Item version = call("RDDINFO", {rdd::kRddiMemoVersion, 2, "DBFNTX"});
    EXPECT_EQ(type.asInt(), 1);
    EXPECT_EQ(size.asInt(), 512);
    EXPECT_EQ(call("RDDINFO", {rdd::kRddiMemoExt, Item(), "DBFNTX"}).str(), ".fpt");
    open("n.dbf", "DBFNTX", {row("M", "M", 10, 0)});
    call("RDDINFO", {rdd::kRddiMemoType, type, "DBFNTX"});
    call("RDDINFO", {rdd::kRddiMemoBlockSize, size, "DBFNTX"});
    call("RDDINFO", {rdd::kRddiMemoVersion, version, "DBFNTX"});
    EXPECT_EQ(roundTrip(1, "value").str(), "value");
    EXPECT_EQ(call("DBINFO", {rdd::kDbiMemoType}).asInt(), 2);
    EXPECT_EQ(call("DBINFO", {rdd::kDbiMemoBlockSize}).asInt(), 128);
    EXPECT_EQ(call("DBINFO", {rdd::kDbiMemoVersion}).asInt(), 2);
    call("DBCLOSEAREA");
    EXPECT_EQ(uint8_t(readFile(path("n.dbf"))[0]), 0xF5);
    EXPECT_EQ(readFile(path("n.fpt")).substr(8, 7), "SIxMemo");
    EXPECT_EQ(call("RDDINFO", {rdd::kRddiMemoExt, Item(), "DBFNTX"}).str(), ".dbt");
}

// The reference refuses every assignment to a Visual FoxPro currency field;
// here they are stored as the type defines them.
TEST_F(FieldValues, VisualFoxProCurrencyAcceptsNumbers) {
    Item old = call("RDDINFO", {rdd::kRddiTableType, 2, "DBFCDX"});
    open("v.dbf", "DBFCDX", {row("PRICE", "Y", 8, 4), row("NOTE", "M", 4, 0)});
    call("RDDINFO", {rdd::kRddiTableType, old, "DBFCDX"});
    EXPECT_EQ(call("DBINFO", {rdd::kDbiTableType}).asInt(), 2);
    EXPECT_DOUBLE_EQ(roundTrip(1, -2.25).asDouble(), -2.25);
    EXPECT_EQ(roundTrip(2, "memo").str(), "memo");
    EXPECT_EQ(call("DBSTRUCT").arr()[0].arr()[1].str(), "Y");
}

}  // namespace
