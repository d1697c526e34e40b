// Arrays, hashes and the functions about any value: AScan under SET EXACT,
// ASort's order of mixed kinds, the array editing functions, hash keys and
// flags, hb_ValToStr/hb_ValToExp, Empty and hb_CRC32.
#include <gtest/gtest.h>

#include "tests/support/runtime_calls.h"

#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "runtime/set.h"

using namespace ts;
using ts::testing::callCaught;

namespace {

// A short rendering: numbers as hb_ntos, texts quoted, errors by their codes.
std::string show(const Item& v) {
    // Each kind gets a short form so a whole result fits in one string: numbers through num::ntos,
    // texts in double quotes, dates as "d" plus dtos (julian 2460311 shows as d20240101), and
    // error objects by their slots. Any kind without a case here, such as a block, shows as its
    // one type letter.
    switch (v.type()) {
        case Type::Nil: return "NIL";
        case Type::Logical: return v.asBool() ? ".T." : ".F.";
        case Type::Integer:
        case Type::Double: return num::ntos(v);
        case Type::String: return "\"" + v.toStdString() + "\"";
        case Type::Date: return "d" + dt::dtos(v.julian());
        case Type::Array: {
            std::string s = "{";
            // Elements are rendered by calling show again and joined with ", ", so a nested array
            // {{1}, "x"} comes out as {{1}, "x"}.
            for (size_t i = 0; i < v.arr().size(); ++i) s += (i ? ", " : "") + show(v.arr()[i]);
            return s + "}";
        }
        case Type::Hash: {
            std::string s = "H{";
            for (size_t i = 0; i < v.hsh().size(); ++i)
                s += (i ? ", " : "") + show(v.hsh().at(i).key) + "=>" + show(v.hsh().at(i).value);
            return s + "}";
        }
        case Type::Object: {
            auto& s = v.obj().slots;
            // An error shows as subsystem/gencode/subcode:operation, for example
            // "E:BASE/1/2023:ASIZE". This lets a test compare a raised error as one string.
            return "E:" + s[kErrSubSystem].toStdString() + "/" + std::to_string(s[kErrGenCode].asInt()) + "/" +
                   std::to_string(s[kErrSubCode].asInt()) + ":" + s[kErrOperation].toStdString();
        }
        default: return std::string(1, v.typeLetter());
    }
}

// Pairs are added with set in the order given, so a later pair with an equal key replaces the
// earlier value rather than adding a second entry.
Item hashOf(std::initializer_list<std::pair<Item, Item>> pairs) {
    Item h = Hash::make();
    for (const auto& [k, v] : pairs) h.hsh().set(k, v);
    return h;
}

// Each test in this fixture holds a SettingsGuard for its whole run. The tests still reset exact,
// fixed and decimals themselves after changing them.
class Collections : public ::testing::Test {
protected:
    SettingsGuard guard;
};

}  // namespace

TEST_F(Collections, AScanFollowsTheEqualRules) {
    // Each case sets SET EXACT, gives the ASCAN arguments, and gives the expected 1-based
    // position, where 0 means no match. Without EXACT, "a" matches "abc" as a prefix, but "ab "
    // does not match "ab" because the search text is longer. A start of 1 with a count of 2 covers
    // only the first two elements. A count of -1 reaches the end. Integer 1 matches 1.0. A
    // non-array first argument gives 0.
    struct Case {
        bool exact;
        std::vector<Item> args;
        int64_t pos;
    } cases[] = {
        {false, {Array::of({"abc", "ab"}), "a"}, 1},
        {true, {Array::of({"abc", "ab"}), "a"}, 0},
        {false, {Array::of({"abc", "ab"}), "ab "}, 0},
        {true, {Array::of({"abc", "ab "}), "ab"}, 2},      // trailing blanks do not count under EXACT
        {false, {Array::of({"a", 1}), 1}, 2},               // other kinds are skipped, not errors
        {false, {Array::of({1, 2, 3}), 3, 1, 2}, 0},        // the window ends before 3
        {false, {Array::of({1, 2, 3}), 3, 0, -1}, 3},
        {false, {Array::of({1.0, 2}), 1}, 1},
        {false, {Array::of({Array::of({1})}), Array::of({1})}, 0},  // arrays by identity
        {false, {Array::of({Item(), 1}), Item()}, 1},
        {false, {5, 1}, 0},
    };
    for (const Case& c : cases) {
        settings().exact = c.exact;
        EXPECT_EQ(callCaught("ASCAN", c.args).asInt(), c.pos) << show(c.args[0]) << " " << show(c.args[1]);
    }
    // The fifth argument true asks HB_ASCAN for an exact match even with EXACT off. So "ab" skips
    // "abc" and finds position 2.
    settings().exact = false;
    EXPECT_EQ(callCaught("HB_ASCAN", {Array::of({"abc", "ab"}), "ab", Item(), Item(), true}).asInt(), 2);
    // The block gets the element in a[0] and its position in a[1]. It answers true at position 2,
    // which ASCAN returns.
    Item second = makeBlock([](NativeBlock&, Args a) { return Item::logical(a[1].asInt() == 2); });
    EXPECT_EQ(callCaught("ASCAN", {Array::of({7, 8, 9}), second}).asInt(), 2);
}

TEST_F(Collections, ASortOrders) {
    // The expected order puts arrays first, then strings, logicals, dates, numbers and NIL last.
    // The integer 1 and the double 0.5 are ordered together by value.
    Item mixed = Array::of({"b", 1, "a", 2, true, Item::date(2460311), Item(), Array::of({}), 0.5});
    EXPECT_EQ(show(callCaught("ASORT", {mixed})), "{{}, \"a\", \"b\", .T., d20240101, 0.50, 1, 2, NIL}");

    // Under EXACT the strings sort by full comparison, so "a" < "ab" < "abc" < "b ".
    settings().exact = true;
    EXPECT_EQ(show(callCaught("ASORT", {Array::of({"ab", "a", "abc", "b "})})), "{\"a\", \"ab\", \"abc\", \"b \"}");
    settings().exact = false;
    // Equal keys keep their order.
    EXPECT_EQ(show(callCaught("ASORT", {Array::of({"b", "a2", "a1"}), 1, 3,
                                  makeBlock([](NativeBlock&, Args a) {
                                      // Only the first character is compared, so "a2" and "a1"
                                      // count as equal. The expected result keeps them in their
                                      // original order.
                                      return Item::logical(a[0].str().substr(0, 1) < a[1].str().substr(0, 1));
                                  })})),
              "{\"a2\", \"a1\", \"b\"}");
    // The sort runs from position 2 to the end, over {1, 2}, which is already in order, so nothing
    // moves.
    EXPECT_EQ(show(callCaught("ASORT", {Array::of({3, 1, 2}), 2})), "{3, 1, 2}");
    // Start 2 with a count of 1 sorts a single element, which leaves the array unchanged.
    EXPECT_EQ(show(callCaught("ASORT", {Array::of({3, 2, 1}), 2, 1})), "{3, 2, 1}");
    // A start of 0 and a count of 0 sort the whole array.
    EXPECT_EQ(show(callCaught("ASORT", {Array::of({3, 1, 2}), 0, 0})), "{1, 2, 3}");
    // A first argument that is not an array gives NIL, not an error.
    EXPECT_EQ(show(callCaught("ASORT", {5})), "NIL");

    // A block that is no order at all, or that empties the array, must not
    // break the sort.
    std::vector<Item> many;
    // The values are (i * 37) % 101, so they repeat; for example, i = 3 gives 10. Comparing sums
    // before and after checks that the sort only moved elements, with none lost or duplicated.
    for (int i = 0; i < 200; ++i) many.push_back((i * 37) % 101);
    Item arr = Array::make();
    arr.arr().items = many;
    int64_t sum = 0;
    for (const Item& v : many) sum += v.asInt();
    // A block that always answers true is no consistent order. The sort must still finish and keep
    // every element.
    callCaught("ASORT", {arr, Item(), Item(), makeBlock([](NativeBlock&, Args) { return Item::logical(true); })});
    int64_t after = 0;
    for (const Item& v : arr.arr().items) after += v.asInt();
    EXPECT_EQ(after, sum);
    // The block cuts the array to one element on each call while the sort is running. The test
    // expects the sort to end with the array left at size 1.
    Item shrinking = Array::of({3, 2, 1});
    callCaught("ASORT", {shrinking, Item(), Item(), makeBlock([shrinking](NativeBlock&, Args a) {
                       shrinking.arr().items.resize(1);
                       return ops::less(a[0], a[1]);
                   })});
    EXPECT_EQ(shrinking.arr().size(), 1u);
}

TEST_F(Collections, EditingFunctions) {
    // Each case gives a function, its arguments and the shown result. ADEL keeps the size and puts
    // NIL at the end, while HB_ADEL with true shrinks the array. HB_AINS past the end appends.
    // ACOPY into {7, 8} at position 2 has room for only one element.
    struct Case {
        const char* fn;
        std::vector<Item> args;
        const char* result;
    } cases[] = {
        {"ASIZE", {Array::of({1, 2, 3}), 2}, "{1, 2}"},
        {"ASIZE", {Array::of({1}), -1}, "{}"},
        {"ASIZE", {5, 1}, "E:BASE/1/2023:ASIZE"},
        {"AADD", {5, 1}, "E:BASE/1/1123:AADD"},
        {"AINS", {Array::of({1, 2, 3}), 2}, "{1, NIL, 2}"},
        {"AINS", {Array::of({1, 2, 3}), 4}, "{1, 2, 3}"},
        {"HB_AINS", {Array::of({1, 2, 3}), 2, 9, true}, "{1, 9, 2, 3}"},
        {"HB_AINS", {Array::of({1, 2}), 7, 9, true}, "{1, 2, 9}"},
        {"ADEL", {Array::of({1, 2, 3}), 2}, "{1, 3, NIL}"},
        {"ADEL", {Array::of({1, 2, 3}), 5}, "{1, 2, 3}"},
        {"HB_ADEL", {Array::of({1, 2, 3}), 2, true}, "{1, 3}"},
        {"AFILL", {Array::of({1, 2, 3}), 9, 2}, "{1, 9, 9}"},
        {"AFILL", {Array::of({1, 2, 3}), 9, 2, 1}, "{1, 9, 3}"},
        {"AFILL", {Array::of({1, 2, 3}), 9, 1, -1}, "{9, 9, 9}"},
        {"AFILL", {Array::of({1, 2, 3}), 9, 2, -1}, "{1, 2, 3}"},
        {"AFILL", {Array::of({1, 2, 3}), 9, -1}, "{1, 2, 3}"},
        {"ACOPY", {Array::of({1, 2, 3}), Array::make(5), 2}, "{2, 3, NIL, NIL, NIL}"},
        {"ACOPY", {Array::of({1, 2, 3}), Array::of({7, 8}), 1, 3, 2}, "{7, 1}"},
        {"ATAIL", {Array::of({})}, "NIL"},
        {"ATAIL", {Array::of({1, 2})}, "2"},
        {"ARRAY", {2, 2}, "{{NIL, NIL}, {NIL, NIL}}"},
        {"ARRAY", {-1}, "E:BASE/2/1131:array dimension"},
        {"ARRAY", {100000, 100000}, "E:BASE/2/1131:array dimension"},  // refused, not allocated
        {"LEN", {"abc"}, "3"},
        {"LEN", {hashOf({{"a", 1}})}, "1"},
        {"LEN", {1}, "E:BASE/1/1111:LEN"},
    };
    for (const Case& c : cases) EXPECT_EQ(show(callCaught(c.fn, c.args)), c.result) << c.fn << " " << show(c.args[0]);
}

// ACLONE copies nested arrays as well, so writing 9 into the copy's inner array leaves the
// original's inner {1} as it was.
TEST_F(Collections, AEvalAndCloneShareNothing) {
    Item inner = Array::of({1});
    Item outer = Array::of({inner, "x"});
    Item copy = callCaught("ACLONE", {outer});
    copy.arr()[0].arr()[0] = 9;
    EXPECT_EQ(show(outer), "{{1}, \"x\"}");

    std::string seen;
    // With a start of 2, the block sees each remaining element together with its position, which
    // builds "b2c3".
    callCaught("AEVAL", {Array::of({"a", "b", "c"}), makeBlock([&seen](NativeBlock&, Args a) {
                       seen += a[0].toStdString() + num::ntos(a[1]);
                       return Item();
                   }),
                   2});
    EXPECT_EQ(seen, "b2c3");
    // A second argument that is not a block is an argument error.
    EXPECT_EQ(show(callCaught("AEVAL", {Array::of({}), 1})), "E:BASE/1/2017:AEVAL");
}

TEST_F(Collections, HashKeysAndOrder) {
    // 1 and 1.0 are one key; the first spelling stays, the last value wins.
    Item h = Hash::make();
    // A double key 1.0 and the integer 1 are one key. The key keeps its first, double spelling,
    // and the value becomes "b".
    h.hsh().set(Item::number(1.0, 10, 1), "a");
    h.hsh().set(1, "b");
    ASSERT_EQ(h.hsh().size(), 1u);
    EXPECT_TRUE(h.hsh().at(0).key.isDouble());
    EXPECT_EQ(h.hsh().at(0).value.str(), "b");
    // The string "1" is a different key from the number 1, so two pairs remain.
    EXPECT_EQ(show(callCaught("HB_HASH", {1, "x", "1", "y"})), "H{1=>\"x\", \"1\"=>\"y\"}");
    // An odd number of arguments leaves a key without a value, which raises an error.
    EXPECT_EQ(show(callCaught("HB_HASH", {"a"})), "E:BASE/2/1131:array dimension");

    // Turning keep-order off sorts the keys: numbers first, then dates (2460341 shows as
    // d20240131), then strings.
    Item sorted = hashOf({{"b", 1}, {"a", 2}, {2, 3}, {Item::date(2460341), 4}});
    EXPECT_TRUE(callCaught("HB_HKEEPORDER", {sorted, false}).asBool());
    EXPECT_EQ(show(callCaught("HB_HKEYS", {sorted})), "{2, d20240131, \"a\", \"b\"}");
    sorted.hsh().set("ab", 5);
    sorted.hsh().set(1, 6);
    // Keys added later still go to their sorted place, which puts "ab" at position 5.
    EXPECT_EQ(show(callCaught("HB_HKEYS", {sorted})), "{1, 2, d20240131, \"a\", \"ab\", \"b\"}");
    EXPECT_EQ(callCaught("HB_HPOS", {sorted, "ab"}).asInt(), 5);

    // With case matching off, setting "b" finds the existing "B". The value becomes 3 and the
    // spelling "B" stays.
    Item nocase = hashOf({{"B", 2}});
    EXPECT_TRUE(callCaught("HB_HCASEMATCH", {nocase, false}).asBool());
    nocase.hsh().set("b", 3);
    EXPECT_EQ(show(nocase), "H{\"B\"=>3}");
    EXPECT_TRUE(callCaught("HB_HHASKEY", {nocase, "b"}).asBool());
}

// HB_HMERGE with no mode adds and overwrites. Mode 1 keeps only the keys both hashes share, taking
// the second hash's values. Mode 2 keeps the keys found in just one of the two. Mode 3 removes the
// keys of the second hash. HB_HCOPY with start 2 and count 1 copies only "b".
TEST_F(Collections, HashFunctions) {
    struct Case {
        const char* fn;
        std::vector<Item> args;
        const char* result;
    } cases[] = {
        {"HB_HGET", {hashOf({{"a", 1}}), "b"}, "E:BASE/2/1132:array access"},
        {"HB_HGETDEF", {hashOf({{"a", 1}}), "b", 7}, "7"},
        {"HB_HKEYS", {1}, "E:BASE/1/1123:HB_HKEYS"},
        {"HB_HDEL", {hashOf({{"a", 1}, {"b", 2}}), "a"}, "H{\"b\"=>2}"},
        {"HB_HDELAT", {hashOf({{"a", 1}, {"b", 2}}), 1}, "H{\"b\"=>2}"},
        {"HB_HKEYAT", {hashOf({{"a", 1}, {"b", 2}}), 2}, "\"b\""},
        {"HB_HKEYAT", {hashOf({{"a", 1}}), 2}, "E:BASE/2/1187:HB_HKEYAT"},
        {"HB_HPAIRAT", {hashOf({{"a", 1}, {"b", 2}}), 2}, "{\"b\", 2}"},
        {"HB_HVALUES", {hashOf({{"a", 1}, {"b", 2}})}, "{1, 2}"},
        {"HB_HSCAN", {hashOf({{"a", "xy"}, {"b", "x"}}), "x", Item(), Item(), true}, "2"},
        {"HB_HMERGE", {hashOf({{"a", 1}, {"b", 2}}), hashOf({{"b", 3}, {"c", 4}})}, "H{\"a\"=>1, \"b\"=>3, \"c\"=>4}"},
        {"HB_HMERGE", {hashOf({{"a", 1}, {"b", 2}}), hashOf({{"b", 3}, {"c", 4}}), 1}, "H{\"b\"=>3}"},
        {"HB_HMERGE", {hashOf({{"a", 1}, {"b", 2}}), hashOf({{"b", 3}, {"c", 4}}), 2}, "H{\"a\"=>1, \"c\"=>4}"},
        {"HB_HMERGE", {hashOf({{"a", 1}, {"b", 2}}), hashOf({{"b", 3}}), 3}, "H{\"a\"=>1}"},
        {"HB_HCOPY", {hashOf({{"a", 1}, {"b", 2}, {"c", 3}}), hashOf({{"z", 0}}), 2, 1}, "H{\"z\"=>0, \"b\"=>2}"},
        {"HB_HAUTOADD", {hashOf({})}, "2"},
        {"HB_HKEEPORDER", {hashOf({})}, ".T."},
    };
    for (const Case& c : cases) EXPECT_EQ(show(callCaught(c.fn, c.args)), c.result) << c.fn;

    Item h = hashOf({});
    // Passing false sets the auto-add mode to never. HB_HDEFAULT returns NIL when it is given a
    // new default, and returns the current default when called with the hash alone.
    callCaught("HB_HAUTOADD", {h, false});
    EXPECT_EQ(h.hsh().autoAdd, Hash::kAutoAddNever);
    EXPECT_TRUE(callCaught("HB_HDEFAULT", {h, 0}).isNil());
    EXPECT_EQ(callCaught("HB_HDEFAULT", {h}).asInt(), 0);
}

TEST_F(Collections, ValueTexts) {
    // A number made with width 10 and 1 decimal comes out right-aligned. An empty date comes out
    // as blank slashes.
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item::number(1.5, 10, 1)}).str(), "         1.5");
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item::date(0)}).str(), "  /  /  ");
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item()}).str(), "NIL");
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item::timestamp(2460341, dt::timeOfDay(10, 20, 30, 456))}).str(),
              "01/31/24 10:20:30.456");
    // Under SET FIXED the current decimals setting replaces the number's own decimals, so 1
    // becomes "1.00". With decimals at 4, 10/3 shows four places.
    settings().fixed = true;
    EXPECT_EQ(callCaught("HB_VALTOSTR", {1}).str(), "         1.00");
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item::number(1.5, 10, 1)}).str(), "         1.50");
    settings().decimals = 4;
    EXPECT_EQ(callCaught("HB_VALTOSTR", {Item::number(10.0 / 3, 10, 4)}).str(), "         3.3333");
    settings().fixed = false;
    settings().decimals = 2;

    // Dates get a 0d prefix. A text holding both quote kinds goes in brackets, and one holding
    // only double quotes goes in single quotes. A NUL, a newline, a backslash or a quote leads to
    // the e"..." escaped form.
    EXPECT_EQ(callCaught("HB_VALTOEXP", {Array::of({1, "a", true, Item(), Item::date(2460341)})}).str(),
              "{1, \"a\", .T., NIL, 0d20240131}");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {"a\"b'c"}).str(), "[a\"b'c]");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {"a\"b"}).str(), "'a\"b'");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {std::string("\0\n\\\"", 4)}).str(), "e\"\\000\\n\\\\\\\"\"");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {hashOf({{"a", Array::of({1, 2})}})}).str(), "{\"a\"=>{1, 2}}");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {hashOf({})}).str(), "{=>}");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {Item::date(0)}).str(), "0d00000000");
    EXPECT_EQ(callCaught("HB_VALTOEXP", {Item::timestamp(2460341, dt::timeOfDay(10, 20, 0, 0))}).str(),
              "t\"2024-01-31 10:20\"");
    // A container inside itself must end.
    Item loop = Array::of({1});
    // The array now holds itself. The expected output shows the inner reference as NIL, so the
    // rendering ends.
    loop.arr().push(loop);
    EXPECT_EQ(callCaught("HB_VALTOEXP", {loop}).str(), "{1, NIL}");
    // Clearing the items removes the array's reference to itself.
    loop.arr().items.clear();
}

TEST_F(Collections, EmptyAndTypes) {
    struct Case {
        Item v;
        bool empty;
    } cases[] = {
        {Item(), true},          {false, true},   {true, false},        {0, true},
        {0.0, true},             {1, false},      {" \t\r\n", true},    {std::string(1, '\0'), false},
        {"  x", false},          {"", true},      {Item::date(0), true}, {Item::date(1), false},
        {Item::timestamp(0, 0), true},            {Item::timestamp(0, 1), false},
        {Array::of({}), true},   {Array::of({Item()}), false},          {Hash::make(), true},
        {makeBlock([](NativeBlock&, Args) { return Item(); }), false},
    };
    // Blanks, tabs and line ends count as empty, but a NUL byte does not. Date 0, timestamp (0,
    // 0), an empty array and an empty hash are empty. A block never is.
    for (const Case& c : cases) EXPECT_EQ(callCaught("EMPTY", {c.v}).asBool(), c.empty) << show(c.v);

    EXPECT_EQ(callCaught("VALTYPE", {Item()}).str(), "U");
    EXPECT_EQ(callCaught("VALTYPE", {Item::timestamp(1, 1)}).str(), "T");
    EXPECT_EQ(callCaught("VALTYPE", {Hash::make()}).str(), "H");
    EXPECT_TRUE(callCaught("HB_ISDATETIME", {Item::timestamp(1, 1)}).asBool());
    EXPECT_FALSE(callCaught("HB_ISDATE", {Item::timestamp(1, 1)}).asBool());
    // EVAL on a value that is not a block raises error 13/1004.
    EXPECT_EQ(show(callCaught("EVAL", {1})), "E:BASE/13/1004:EVAL");
}

TEST(Crc32, KnownSums) {
    // "123456789" gives the standard CRC-32 check value. Four 0xFF bytes give 4294967295, the
    // largest 32-bit value.
    EXPECT_EQ(callCaught("HB_CRC32", {"123456789"}).asInt(), 3421780262);
    EXPECT_EQ(callCaught("HB_CRC32", {"abc"}).asInt(), 891568578);
    EXPECT_EQ(callCaught("HB_CRC32", {""}).asInt(), 0);
    EXPECT_EQ(callCaught("HB_CRC32", {std::string(4, '\xFF')}).asInt(), 4294967295);
    // A 64-bit result: 10 wide between 1000000000 and 2147483647 too.
    EXPECT_EQ(num::str(callCaught("HB_CRC32", {"k3"})), "2013315461");
    // A sum continues over pieces.
    EXPECT_EQ(callCaught("HB_CRC32", {"b", callCaught("HB_CRC32", {"a"})}).asInt(), callCaught("HB_CRC32", {"ab"}).asInt());
    // A non-text argument raises argument error 3012.
    EXPECT_EQ(show(callCaught("HB_CRC32", {123})), "E:BASE/1/3012:HB_CRC32");
}

TEST(Regex, CompiledAndTextPatterns) {
    // Compiling gives a pointer item, and compiling the same pattern again returns that same
    // pointer.
    Item re = callCaught("HB_REGEXCOMP", {"a(b+)c"});
    ASSERT_TRUE(re.isPointer());
    EXPECT_EQ(callCaught("HB_REGEXCOMP", {"a(b+)c"}).asPointer(), re.asPointer());  // compiled once
    EXPECT_TRUE(callCaught("HB_REGEXHAS", {re, "xxabbcxx"}).asBool());
    // HB_REGEXHAS finds a match anywhere in the text, but HB_REGEXLIKE needs the pattern to cover
    // the whole text.
    EXPECT_FALSE(callCaught("HB_REGEXLIKE", {re, "xxabbcxx"}).asBool());
    // The third argument false makes the match ignore case, so "A(B+)C" is like "abbc".
    EXPECT_TRUE(callCaught("HB_REGEXLIKE", {"A(B+)C", "abbc", false}).asBool());
    EXPECT_EQ(show(callCaught("HB_REGEX", {re, "xxabbcxx"})), "{\"abbc\", \"bb\"}");
    EXPECT_EQ(show(callCaught("HB_REGEX", {re, "none"})), "{}");
    EXPECT_EQ(show(callCaught("HB_REGEXCOMP", {"a("})), "E:BASE/1/3012:HB_REGEXCOMP");
    // A pointer that does not point to a compiled pattern is an argument error.
    EXPECT_EQ(show(callCaught("HB_REGEXHAS", {Item::pointer(&re), "x"})), "E:BASE/1/3012:HB_REGEXHAS");
    // A group that takes no part gives "", lNewLine lets ^ and $ meet at line
    // ends, and a match over the whole text may not stop early.
    EXPECT_EQ(show(callCaught("HB_REGEX", {"a(x)?(b+)c", "zabbc"})), "{\"abbc\", \"\", \"bb\"}");
    // Without lNewLine, ^ matches only at the start of the text, so "b" after the newline is not
    // found.
    EXPECT_FALSE(callCaught("HB_REGEXHAS", {"^b", "a\nb"}).asBool());
    EXPECT_TRUE(callCaught("HB_REGEXHAS", {"^b", "a\nb", Item(), true}).asBool());
    // "abcd" is not like "ab|abc" because neither alternative covers the "d". "abc" is like it
    // because the "abc" branch is tried once "ab" leaves text over.
    EXPECT_FALSE(callCaught("HB_REGEXLIKE", {"ab|abc", "abcd"}).asBool());
    EXPECT_TRUE(callCaught("HB_REGEXLIKE", {"ab|abc", "abc"}).asBool());
}

// Texts and patterns that would take a backtracking matcher out of its stack
// or its lifetime: a long text matches, and a match that cannot finish in
// reasonable time is an argument error.
TEST(Regex, LongTextsAndRunawayPatterns) {
    // The text is 400000 characters long, alternating a and b.
    std::string longText;
    for (int i = 0; i < 200000; ++i) longText += "ab";
    EXPECT_FALSE(callCaught("HB_REGEXHAS", {"(a|b)*c", longText}).asBool());
    EXPECT_TRUE(callCaught("HB_REGEXLIKE", {"(a|b)*", longText}).asBool());
    // Forty word characters followed by "!" can never match, and the nested repetition gives a
    // backtracking matcher a huge number of ways to try. The test expects error 3012 instead of a
    // long run.
    std::string runaway = std::string(40, 'a') + "!";
    EXPECT_EQ(show(callCaught("HB_REGEXHAS", {"^(\\w+\\s?)*$", runaway})), "E:BASE/1/3012:HB_REGEXHAS");
    EXPECT_EQ(show(callCaught("HB_REGEX", {"(\\w+\\s?)*$", runaway})), "E:BASE/1/3012:HB_REGEX");
}
