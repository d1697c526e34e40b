// The field-name word list through its functions, and against a plain map
// over many generated names.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/symbol.h"
#include "tests/support/runtime_calls.h"
#include "word_list.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;

namespace {

// A list that frees itself.
struct List {
    Item h;
    explicit List(Item handle = call("TS_WLCREATE")) : h(std::move(handle)) {}
    ~List() { call("TS_WLFREE", {h}); }
    bool add(std::string_view name, int64_t v) { return call("TS_WLADD", {h, bytes(name), Item::integer(v)}).asBool(); }
    int64_t search(std::string_view name) { return call("TS_WLSEARCH", {h, bytes(name)}).asInt(); }
};

}  // namespace

TEST(WordList, NamesMatchWithoutCaseAfterLeadingBlanks) {
    List l;
    ASSERT_TRUE(l.add("Name", 3));
    struct Case {
        const char* name;
        int64_t expected;
    } cases[] = {
        {"NAME", 3}, {"name", 3}, {"  nAmE", 3}, {"\t name", 3},
        {"NAME ", 0},  // trailing blanks are part of a name
        {"NAM", 0}, {"NAMES", 0}, {"", 0}, {"   ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(l.search(c.name), c.expected) << '"' << c.name << '"';
}

TEST(WordList, FirstValueStoredWinsAndSearchCanReplaceIt) {
    List l;
    EXPECT_TRUE(l.add("NAME", 3));
    EXPECT_FALSE(l.add("name", 7));
    EXPECT_EQ(l.search("name"), 3);
    EXPECT_EQ(call("TS_WLSEARCH", {l.h, "name", 9}).asInt(), 3);
    EXPECT_EQ(l.search("NAME"), 9);
    EXPECT_EQ(call("TS_WLSEARCH", {l.h, "missing", 5}).asInt(), 0);
    EXPECT_EQ(l.search("missing"), 0);
}

TEST(WordList, PrefixesAndContinuationsKeepTheirOwnValues) {
    List l;
    EXPECT_TRUE(l.add("NAMES", 5));
    EXPECT_TRUE(l.add("NAM", 1));
    EXPECT_TRUE(l.add("NAME", 4));
    EXPECT_TRUE(l.add("X", -2));
    EXPECT_TRUE(l.add("N", 9));
    EXPECT_EQ(l.search("nam"), 1);
    EXPECT_EQ(l.search("name"), 4);
    EXPECT_EQ(l.search("names"), 5);
    EXPECT_EQ(l.search("n"), 9);
    EXPECT_EQ(l.search("x"), -2);
    EXPECT_EQ(l.search("NA"), 0);
}

TEST(WordList, RefusedNamesAndBytesThatOnlyCompareExactly) {
    List l;
    EXPECT_FALSE(l.add("", 1));
    EXPECT_FALSE(l.add("   ", 1));
    EXPECT_FALSE(l.add("\x01" "A", 1));  // a control byte cannot start a name
    EXPECT_FALSE(call("TS_WLADD", {0, "A", 1}).asBool());
    EXPECT_FALSE(call("TS_WLADD", {l.h, 5, 1}).asBool());
    // Bytes that ASCII folding must leave alone: grave accent, braces, bar,
    // tilde and bytes above 127 stay distinct from "@", "[", "\", "]", "^".
    const char* odd[] = {"`A", "{A", "|A", "}A", "~A", "\xE9t\xE9", "\xC9T\xC9", "A`", "A~"};
    for (int i = 0; i < 9; ++i) EXPECT_TRUE(l.add(odd[i], 100 + i)) << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(l.search(odd[i]), 100 + i) << i;
    EXPECT_EQ(l.search("@A"), 0);
    EXPECT_EQ(l.search("[A"), 0);
    EXPECT_EQ(l.search("A^"), 0);
    // A control byte met on the walk refuses the name; one after the point
    // where the name left the stored words is stored but never found.
    EXPECT_TRUE(l.add("CTRL\x02X", 7));
    EXPECT_EQ(l.search("CTRL\x02X"), 0);
    EXPECT_FALSE(l.add("CTRL\x02Y", 8));
    // A NUL ends the name, as for a C string.
    EXPECT_EQ(l.search(std::string_view("`a\0zz", 5)), 100);
}

// The search by symbol remembers its answers; what changes the list later
// must still be seen, and symbols that share a remembered place must not
// answer for one another.
TEST(WordList, SymbolSearchSeesLaterAddsAndReplacedValues) {
    List l;
    WordList* words = WordList::fromHandle(l.h.asInt());
    ASSERT_NE(words, nullptr);
    Symbol* name = Symbol::intern("WLMEMO_NAME");
    EXPECT_EQ(words->search(name), 0);
    ASSERT_TRUE(l.add("wlmemo_name", 3));
    EXPECT_EQ(words->search(name), 3);
    EXPECT_EQ(call("TS_WLSEARCH", {l.h, "WLMEMO_NAME", 9}).asInt(), 3);
    EXPECT_EQ(words->search(name), 9);

    std::vector<Symbol*> many;
    for (int i = 0; i < 100; ++i) many.push_back(Symbol::intern("WLMEMO_F" + std::to_string(i)));
    for (int i = 0; i < 100; i += 2) ASSERT_TRUE(l.add(many[size_t(i)]->name(), i + 1));
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i) EXPECT_EQ(words->search(many[size_t(i)]), i % 2 ? 0 : i + 1) << i;
    for (int i = 1; i < 100; i += 2) ASSERT_TRUE(l.add(many[size_t(i)]->name(), -i));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(words->search(many[size_t(i)]), i % 2 ? -i : i + 1) << i;
    EXPECT_EQ(words->search(name), 9);
}

TEST(WordList, CreateTakesARangeOfAnArray) {
    {
        List l(call("TS_WLCREATE", {Array::of({"A", "B", "A"})}));
        EXPECT_EQ(l.search("a"), 1);
        EXPECT_EQ(l.search("b"), 2);
    }
    {
        List l(call("TS_WLCREATE", {Array::of({"A", "B", "C"}), 2}));
        EXPECT_EQ(l.search("A"), 0);
        EXPECT_EQ(l.search("B"), 1);
        EXPECT_EQ(l.search("C"), 2);
    }
    {
        Item rows = Array::of({Array::of({1, "X"}), Array::of({2, "Y"}), 7});
        List l(call("TS_WLCREATE", {rows, 1, 1, 2}));
        EXPECT_EQ(l.search("X"), 1);
        EXPECT_EQ(l.search("Y"), 0);
        List all(call("TS_WLCREATE", {rows, 0, 99, 2}));  // start below 1, count too large
        EXPECT_EQ(all.search("Y"), 2);
    }
    {
        List none(call("TS_WLCREATE", {Array::of({"A", "B"}), 1, 0}));
        EXPECT_EQ(none.search("A"), 0);
        List beyond(call("TS_WLCREATE", {Array::of({"A"}), 5}));
        EXPECT_EQ(beyond.search("A"), 0);
        List mixed(call("TS_WLCREATE", {Array::of({1, "", "B"})}));  // names that are refused are skipped
        EXPECT_EQ(mixed.search("B"), 3);
    }
}

TEST(WordList, FreedAndForeignHandlesFindNothing) {
    Item h = call("TS_WLCREATE");
    ASSERT_NE(h.asInt(), 0);
    EXPECT_TRUE(call("TS_WLADD", {h, "A", 1}).asBool());
    EXPECT_TRUE(call("TS_WLFREE", {h}).isNil());
    EXPECT_EQ(call("TS_WLSEARCH", {h, "A"}).asInt(), 0);
    EXPECT_FALSE(call("TS_WLADD", {h, "A", 1}).asBool());
    call("TS_WLFREE", {h});  // a second free does nothing
    call("TS_WLFREE", {0});
    Item reused = call("TS_WLCREATE");  // may take the freed slot: the old handle stays dead
    EXPECT_NE(reused.asInt(), h.asInt());
    EXPECT_TRUE(call("TS_WLADD", {reused, "A", 2}).asBool());
    EXPECT_EQ(call("TS_WLSEARCH", {h, "A"}).asInt(), 0);
    for (int64_t forged : {int64_t(123456789), int64_t(-1), reused.asInt() + (int64_t(1) << 40)})
        EXPECT_EQ(call("TS_WLSEARCH", {Item::integer(forged), "A"}).asInt(), 0);
    // A sorted list's handle is not a word list's.
    Item sl = call("TS_SLCREATE", {Array::of({"A"})});
    EXPECT_EQ(call("TS_WLSEARCH", {sl, "A"}).asInt(), 0);
    call("TS_SLFREE", {sl});
    EXPECT_EQ(call("TS_SLSEARCH", {reused, "A"}).asInt(), 0);
    call("TS_WLFREE", {reused});
}

// Many generated names, added and searched, agree with a map keyed by the
// folded name where the first value stored stays.
TEST(WordList, AgreesWithAMapOverGeneratedNames) {
    std::mt19937 rng(20240305);
    const std::string alphabet = "aAbBnN_ \x7F\xE9\xC9`{~09";
    auto fold = [](std::string s) {
        for (char& c : s)
            if (c >= 'a' && c <= 'z') c = char(c - 32);
        return s;
    };
    for (int round = 0; round < 20; ++round) {
        List l;
        std::map<std::string, int32_t> model;
        std::vector<std::string> names;
        for (int i = 0; i < 400; ++i) {
            std::string n(1 + rng() % 8, ' ');
            for (char& c : n) c = alphabet[rng() % alphabet.size()];
            n[0] = alphabet[rng() % (alphabet.size() - 1)];  // never a blank first
            if (n[0] == ' ') n[0] = 'Z';
            auto v = int32_t(rng());
            bool fresh = model.emplace(fold(n), v).second;
            EXPECT_EQ(l.add(n, v), fresh) << n;
            names.push_back(n);
        }
        for (const std::string& n : names) EXPECT_EQ(l.search(n), model[fold(n)]) << n;
        for (int i = 0; i < 400; ++i) {
            std::string probe(1 + rng() % 9, 'A');
            for (char& c : probe) c = alphabet[rng() % alphabet.size()];
            if (probe[0] == ' ') continue;
            auto it = model.find(fold(probe));
            EXPECT_EQ(l.search(probe), it == model.end() ? 0 : it->second) << probe;
        }
    }
}

TEST(WordList, NestedChainsAreAllFound) {
    // Each name continues the one before: every add hangs a chain one level
    // deeper, on the terminating cell of the one before.
    int64_t h = WordList::create();
    WordList* l = WordList::fromHandle(h);
    std::string name = "A";
    for (int i = 1; i <= 4000; ++i, name += 'b') ASSERT_TRUE(l->add(name, i));
    for (int i = 1; i <= 4000; i += 333) EXPECT_EQ(l->search(name.substr(0, size_t(i))), i);
    EXPECT_EQ(l->search(name), 0);
    WordList::release(h);
    EXPECT_EQ(WordList::fromHandle(h), nullptr);
}
