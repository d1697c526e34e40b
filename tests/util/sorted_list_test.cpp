// The sorted string list: order, exact and prefix search, search by index,
// and texts that outlive changes to the array.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "tests/support/runtime_calls.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;
using ts::testing::RefVar;

namespace {

struct List {
    Item h;
    explicit List(std::initializer_list<Item> args) : h(call("TS_SLCREATE", args)) {}
    ~List() { call("TS_SLFREE", {h}); }
    // Source position found, and the sorted position in *pos.
    int64_t find(Item key, bool prefix, int64_t* pos = nullptr) {
        RefVar p(Item::integer(-1));
        Item r = call("TS_SLSEARCH", {h, key, prefix, p.ref});
        if (pos) *pos = p.value().asInt();
        return r.asInt();
    }
    std::string at(int64_t i, int64_t* source = nullptr) {
        RefVar p(Item::integer(-1));
        Item r = call("TS_SLSEARCH", {h, i, Item(), p.ref});
        if (source) *source = p.value().asInt();
        return std::string(r.str());
    }
};

}  // namespace

TEST(SortedList, OrderAndSearches) {
    Item fruit = Array::of({"pear", "Apple", "apple", "fig"});
    List l{fruit, 1};
    const char* sorted[] = {"Apple", "apple", "fig", "pear"};
    const int64_t sources[] = {2, 3, 4, 1};
    for (int64_t i = 1; i <= 4; ++i) {
        int64_t src = 0;
        EXPECT_EQ(l.at(i, &src), sorted[i - 1]);
        EXPECT_EQ(src, sources[i - 1]);
    }
    int64_t pos = 0;
    EXPECT_EQ(l.find("APPLE", false, &pos), 2);
    EXPECT_EQ(pos, 1);  // the first of the equal entries
    EXPECT_EQ(l.find("ap", true, &pos), 2);
    EXPECT_EQ(l.find("ap", false, &pos), 0);
    EXPECT_EQ(pos, -1);  // untouched
    EXPECT_EQ(l.find("PEAR", false, &pos), 1);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(l.find("zebra", true), 0);
    EXPECT_EQ(l.find("", true), 0);
    EXPECT_EQ(l.at(0), "");
    EXPECT_EQ(l.at(5), "");
    EXPECT_EQ(call("TS_SLSEARCH", {l.h, Item::date(1)}).asInt(), 0);
    EXPECT_EQ(call("TS_SLSEARCH", {0, "fig"}).asInt(), 0);
}

TEST(SortedList, RangesAndColumns) {
    Item fruit = Array::of({"pear", "Apple", "apple", "fig"});
    List two{fruit, 2, 2};
    int64_t src = 0;
    EXPECT_EQ(two.at(1, &src), "Apple");
    EXPECT_EQ(src, 1);
    EXPECT_EQ(two.at(2, &src), "apple");
    EXPECT_EQ(src, 2);
    EXPECT_EQ(two.at(3), "");
    EXPECT_EQ(two.find("fig", false), 0);

    Item rows = Array::of({Array::of({1, "b"}), Array::of({2, "a"}), Array::of({3}), 4});
    List col{rows, 1, Item(), 2};
    EXPECT_EQ(col.at(1, &src), "");  // elements without that column count as ""
    EXPECT_EQ(col.at(3, &src), "a");
    EXPECT_EQ(src, 2);
    EXPECT_EQ(col.find("B", false), 1);

    List none{Item("not an array")};
    EXPECT_EQ(none.at(1), "");
    EXPECT_EQ(none.find("a", false), 0);
    List zero{fruit, 1, 0};
    EXPECT_EQ(zero.at(1), "");
}

TEST(SortedList, TextsStayValidWhenTheArrayChanges) {
    Item names = Array::of({"delta", "alpha", "charlie"});
    List l{names};
    names.arr()[1] = Item("zulu");          // replaced
    names.arr()[2].mutableChars()[0] = 'X';  // changed in place
    names = Item();                          // and dropped
    EXPECT_EQ(l.at(1), "alpha");
    EXPECT_EQ(l.find("CHARLIE", false), 3);
    call("TS_SLFREE", {l.h});
    EXPECT_EQ(l.find("alpha", false), 0);  // freed: the handle finds nothing
}

// Over generated names the list agrees with a sort by the same rule, and every
// search lands on the first of its equal entries.
TEST(SortedList, AgreesWithAReferenceSort) {
    std::mt19937 rng(31337);
    const char alphabet[] = "aAbB\xE9";  // few letters: many texts share their first eight
    Item names = Array::make();
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 13, 'a');  // past the eight bytes compared in one step
        for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
        texts.push_back(s);
        names.arr().push(bytes(s));
    }
    auto key = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return s;
    };
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        std::string ka = key(texts[a]), kb = key(texts[b]);
        return std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end(),
                                            [](char x, char y) { return uint8_t(x) < uint8_t(y); });
    });
    List l{names};
    for (size_t k = 0; k < order.size(); ++k) {
        int64_t src = 0;
        ASSERT_EQ(l.at(int64_t(k) + 1, &src), texts[order[k]]);
        ASSERT_EQ(src, int64_t(order[k]) + 1);
    }
    for (int i = 0; i < 1000; ++i) {
        const std::string& text = texts[rng() % texts.size()];
        if (text.empty()) continue;
        bool prefix = i % 2 == 1;
        std::string probe = prefix ? text.substr(0, 1 + rng() % text.size()) : text;
        auto matches = [&](const std::string& t) {
            return prefix ? t.size() >= probe.size() && key(t).compare(0, probe.size(), key(probe)) == 0
                          : key(t) == key(probe);
        };
        int64_t pos = 0;
        int64_t src = l.find(bytes(probe), prefix, &pos);
        size_t first = 0;
        while (!matches(texts[order[first]])) ++first;
        EXPECT_EQ(pos, int64_t(first) + 1) << probe;
        EXPECT_EQ(src, int64_t(order[first]) + 1) << probe;
    }
}
