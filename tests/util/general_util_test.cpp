// General utilities: text filtering, SQL date texts, blank values, line
// reading, array helpers, byte-array source and the JSON date repair.
#include <gtest/gtest.h>

#include <string>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "tests/support/runtime_calls.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;
using ts::testing::raised;
using ts::testing::RefVar;

TEST(GeneralUtil, TextCases) {
    int32_t d = dt::julian(2024, 3, 5);
    int32_t ms = ((14 * 60 + 7) * 60 + 9) * 1000 + 123;
    struct Case {
        const char* fn;
        Item a;
        Item b;
        Item c;
        std::string expected;
    } cases[] = {
        {"STRPATTERN", "Ab-c d", "-", false, "Abc d"},
        {"STRPATTERN", "Ab-c d", "BD", true, "bd"},
        {"STRPATTERN", "Na.me: $x", " :,.$!%&?*-:;{}", false, "Namex"},
        {"STRPATTERN", "abc", Item(), true, ""},
        {"DTOSQL", Item::date(d), Item(), Item(), "2024-03-05"},
        {"DTOSQL", Item::date(0), Item(), Item(), "    -  -  "},
        {"DTOSQL", Item::timestamp(d, ms), Item(), Item(), "2024-03-05"},
        {"DTTOSQL", Item::timestamp(d, ms), Item(), Item(), "2024-03-05 14:07:09"},
        {"DTTOSQL", Item::timestamp(d, ms), true, Item(), "2024-03-05 14:07:09.123"},
        {"DTTOSQL", Item::date(d), Item(), Item(), "2024-03-05 00:00:00"},
        {"DTTOSQL", Item::timestamp(0, 0), true, Item(), "0000-00-00 00:00:00.000"},
        {"AJOIN", Array::of({"x", "y"}), ", ", Item(), "x, y"},
        {"AJOIN", Array::of({"x", "y"}), Item(), Item(), "x\r\ny"},
        {"AJOIN", Array::make(), ", ", Item(), ""},
        {"AJOIN", "notarray", ", ", Item(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, {c.a, c.b, c.c}).str(), c.expected) << c.fn << " " << c.a.str();
    Item upper = makeBlock([](NativeBlock&, Args a) { return Item(std::string(a[0].str()) + "!"); });
    EXPECT_EQ(call("AJOIN", {Array::of({"a", "b"}), "-", upper}).str(), "a!-b!");
    EXPECT_EQ(raised([] { call("AJOIN", {Array::of({"a", 1})}); }), "BASE/1/1081:+");
    EXPECT_EQ(raised([] { call("DTOSQL", {"20240305"}); }), "BASE/1/1120:DTOS");
    EXPECT_NE(raised([] { call("DTTOSQL", {5}); }), "");
}

TEST(GeneralUtil, DefaultValues) {
    EXPECT_EQ(call("TS_GETDEFVALUE", {"C"}).str(), "");
    EXPECT_TRUE(call("TS_GETDEFVALUE", {"M"}).isString());
    EXPECT_EQ(call("TS_GETDEFVALUE", {"N"}).typeLetter(), 'N');
    EXPECT_EQ(call("TS_GETDEFVALUE", {"N"}).asInt(), 0);
    EXPECT_TRUE(call("TS_GETDEFVALUE", {"L"}).isLogical());
    EXPECT_FALSE(call("TS_GETDEFVALUE", {"L"}).asBool());
    Item d = call("TS_GETDEFVALUE", {"D"});
    EXPECT_TRUE(d.isDate());
    EXPECT_EQ(d.julian(), 0);
    Item t = call("TS_GETDEFVALUE", {"T"});
    EXPECT_TRUE(t.isTimestamp());
    EXPECT_EQ(t.julian() + t.millis(), 0);
    Item a1 = call("TS_GETDEFVALUE", {"A"});
    Item a2 = call("TS_GETDEFVALUE", {"A"});
    EXPECT_TRUE(a1.isArray());
    EXPECT_EQ(a1.arr().size(), 0u);
    EXPECT_FALSE(a1.sameRef(a2));  // a new array each time
    Item b = call("TS_GETDEFVALUE", {"B"});
    ASSERT_TRUE(b.isBlock());
    EXPECT_TRUE(evalBlock(b, {}).isNil());
    for (Item x : {Item("X"), Item("c"), Item("CC"), Item(1)}) EXPECT_TRUE(call("TS_GETDEFVALUE", {x}).isNil());
}

TEST(GeneralUtil, ReadLineWalksTheText) {
    RefVar pos(Item::integer(1));
    std::string text = "a\r\nb";
    EXPECT_EQ(call("READLINE", {text, pos.ref}).str(), "a");
    EXPECT_EQ(pos.value().asInt(), 4);
    EXPECT_EQ(call("READLINE", {text, pos.ref}).str(), "b");
    EXPECT_EQ(pos.value().asInt(), 5);
    EXPECT_EQ(call("READLINE", {text, pos.ref}).str(), "");
    EXPECT_EQ(pos.value().asInt(), 0);

    RefVar p2(Item::integer(1));
    EXPECT_EQ(call("READLINE", {"x|y||", p2.ref, "|"}).str(), "x");
    EXPECT_EQ(call("READLINE", {"x|y||", p2.ref, "|"}).str(), "y");
    EXPECT_EQ(call("READLINE", {"x|y||", p2.ref, "|"}).str(), "");
    EXPECT_EQ(p2.value().asInt(), 6);
    EXPECT_EQ(call("READLINE", {"x|y||", p2.ref, "|"}).str(), "");
    EXPECT_EQ(p2.value().asInt(), 0);
    RefVar p3;  // NIL starts at 1
    EXPECT_EQ(call("READLINE", {"only", p3.ref}).str(), "only");
    EXPECT_EQ(p3.value().asInt(), 5);
    RefVar p4(Item::integer(1));
    EXPECT_EQ(call("READLINE", {5, p4.ref}).str(), "");
    EXPECT_EQ(p4.value().asInt(), 0);
}

TEST(GeneralUtil, ArrayHelpers) {
    Item t = call("ATRANSPOSE", {Array::of({Array::of({1, 2, 3}), Array::of({4, 5, 6})})});
    ASSERT_EQ(t.arr().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(t.arr()[i].arr().size(), 2u);
        EXPECT_EQ(t.arr()[i].arr()[0].asInt(), int64_t(i) + 1);
        EXPECT_EQ(t.arr()[i].arr()[1].asInt(), int64_t(i) + 4);
    }
    EXPECT_EQ(call("ATRANSPOSE", {Array::make()}).arr().size(), 0u);
    EXPECT_EQ(call("ATRANSPOSE", {Array::of({Array::make()})}).arr().size(), 0u);
    EXPECT_EQ(call("ATRANSPOSE", {5}).arr().size(), 0u);
    EXPECT_EQ(raised([] { call("ATRANSPOSE", {Array::of({Array::of({1, 2}), Array::of({3})})}); }),
              "BASE/2/1132:array access");
    EXPECT_EQ(raised([] { call("ATRANSPOSE", {Array::of({Array::of({1, 2}), 7})}); }), "BASE/1/1068:array access");

    Item gt4 = makeBlock([](NativeBlock&, Args a) { return Item::logical(a[0].asInt() > 4); });
    EXPECT_EQ(call("AEVALCOUNT", {Array::of({1, 5, 9}), gt4}).asInt(), 2);
    Item evenPos = makeBlock([](NativeBlock&, Args a) { return a[1].asInt() % 2 == 0 ? Item(true) : Item(1); });
    EXPECT_EQ(call("AEVALCOUNT", {Array::of({"a", "b", "c", "d"}), evenPos}).asInt(), 2);
    EXPECT_EQ(call("AEVALCOUNT", {Array::of({1}), 5}).asInt(), 0);
}

TEST(GeneralUtil, ByteArrayDefinition) {
    std::string header(14, 'H');
    EXPECT_EQ(call("BMPSTREAMTOBYTEARRAYDEFINITION", {header}).str(), "{\r\n\t};\r\n");
    EXPECT_EQ(call("BMPSTREAMTOBYTEARRAYDEFINITION", {""}).str(), "{\r\n\t};\r\n");
    std::string body;
    for (int i = 0; i < 17; ++i) body += char(i == 16 ? 0xAB : i);
    std::string line1;
    for (int i = 0; i < 16; ++i) line1 += std::string("0x0") + "0123456789ABCDEF"[i] + ", ";
    line1.pop_back();  // the blank after the 16th value gives way to the line end
    std::string expected = "{\r\n\t" + line1 + "\r\n\t0xAB };\r\n";
    EXPECT_EQ(call("BMPSTREAMTOBYTEARRAYDEFINITION", {bytes(header + body)}).str(), expected);
}

TEST(GeneralUtil, HashFixDateTimeRepairsJsonDates) {
    Item h = Hash::make();
    h.hsh().set("D", "20240305");
    h.hsh().set("T", "20240305140709123");
    h.hsh().set("N", "12345");
    h.hsh().set("M", "20241305");  // month 13
    h.hsh().set("X", "2024030514070912x");
    Item nested = Array::of({"20000101", Array::of({"19991231235959999"}), 8});
    h.hsh().set("A", nested);
    nested.arr().push(h);  // a cycle back to the top
    RefVar var(h);
    Item r = call("TS_HASHFIXDATETIME", {var.ref});
    EXPECT_TRUE(r.sameRef(h));
    Hash& m = h.hsh();
    ASSERT_EQ(m.size(), 6u);  // no key added
    EXPECT_TRUE(m.get("D")->isDate());
    EXPECT_EQ(m.get("D")->julian(), dt::julian(2024, 3, 5));
    ASSERT_TRUE(m.get("T")->isTimestamp());
    EXPECT_EQ(m.get("T")->millis(), ((14 * 60 + 7) * 60 + 9) * 1000 + 123);
    EXPECT_EQ(m.get("N")->str(), "12345");
    EXPECT_EQ(m.get("M")->str(), "20241305");
    EXPECT_TRUE(m.get("X")->isString());
    EXPECT_TRUE(nested.arr()[0].isDate());
    EXPECT_TRUE(nested.arr()[1].arr()[0].isTimestamp());
    EXPECT_EQ(nested.arr()[2].asInt(), 8);
    nested.arr().clear();  // break the cycle
    EXPECT_EQ(call("TS_HASHFIXDATETIME", {"20240305"}).str(), "20240305");  // not a container: unchanged
}
