// The chunked key list of an order against a plain vector doing the same:
// long random runs of inserts and erases that split chunks, join nearly
// empty ones and drop empty ones, reversals and fresh assignments; after
// each step every position reads as the vector's, a record's entry is found
// by its number (also when a record has several entries, or none), and a
// search by key lands where the vector's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "rdd/key_list.h"

using ts::rdd::KeyList;
using ts::rdd::NtxEntry;

namespace {

std::string keyOf(uint32_t k) {
    char b[16];
    std::snprintf(b, sizeof b, "K%08u", k);
    return b;
}

void expectSame(const KeyList& list, const std::vector<NtxEntry>& model, std::mt19937& rng) {
    ASSERT_EQ(list.size(), model.size());
    // Forward and backward walks, then positions at random.
    for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(list[i].recno, model[i].recno) << i;
        ASSERT_TRUE(list[i].key == std::string_view(model[i].key)) << i;
    }
    for (size_t i = model.size(); i-- > 0;) ASSERT_EQ(list[i].recno, model[i].recno) << i;
    for (int probe = 0; probe < 200 && !model.empty(); ++probe) {
        size_t i = rng() % model.size();
        ASSERT_EQ(list[i].recno, model[i].recno) << i;
    }
    std::vector<NtxEntry> out = list.toVector();
    ASSERT_EQ(out.size(), model.size());
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].recno, model[i].recno);
}

void expectFound(const KeyList& list, const std::vector<NtxEntry>& model, uint32_t recno) {
    size_t at = list.findRecno(recno);
    bool inModel = std::any_of(model.begin(), model.end(), [&](const NtxEntry& e) { return e.recno == recno; });
    if (!inModel) {
        EXPECT_EQ(at, KeyList::npos) << recno;
        return;
    }
    ASSERT_NE(at, KeyList::npos) << recno;
    EXPECT_EQ(model[at].recno, recno);
}

}  // namespace

TEST(KeyList, RandomChangesReadAsAPlainVector) {
    struct Case {
        const char* name;
        size_t start;      // entries assigned at first
        int steps;
        int insertPercent; // the rest are erases
    };
    const Case cases[] = {
        {"growing from empty", 0, 6000, 90},
        {"churn in a large list", 5000, 8000, 50},
        {"shrinking to nothing", 3000, 4000, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(12345);
        std::vector<NtxEntry> model;
        uint32_t nextRecno = 1;
        for (size_t i = 0; i < c.start; ++i) model.push_back({keyOf(uint32_t(i) * 2), nextRecno++});
        KeyList list;
        std::vector<NtxEntry> copy = model;
        list.assign(std::move(copy));
        expectSame(list, model, rng);
        for (int step = 0; step < c.steps; ++step) {
            bool insert = model.empty() || int(rng() % 100) < c.insertPercent;
            if (insert) {
                size_t at = rng() % (model.size() + 1);
                // Now and then a second entry of a record that has one (a
                // custom order's keys).
                uint32_t recno = !model.empty() && rng() % 50 == 0 ? model[rng() % model.size()].recno : nextRecno++;
                NtxEntry e{keyOf(recno), recno};
                model.insert(model.begin() + ptrdiff_t(at), e);
                list.insert(at, e);
                expectFound(list, model, recno);
            } else {
                size_t at = rng() % model.size();
                uint32_t recno = model[at].recno;
                model.erase(model.begin() + ptrdiff_t(at));
                list.erase(at);
                expectFound(list, model, recno);
            }
            if (step % 997 == 0) {
                expectSame(list, model, rng);
                std::reverse(model.begin(), model.end());
                list.reverse();
            }
            if (step % 211 == 0) {
                for (int probe = 0; probe < 20; ++probe) expectFound(list, model, uint32_t(rng() % (nextRecno + 5)));
            }
        }
        expectSame(list, model, rng);
        for (uint32_t r = 1; r < nextRecno + 3; ++r) expectFound(list, model, r);
    }
}

TEST(KeyList, PartitionPointLandsWhereTheVectorsDoes) {
    std::mt19937 rng(7);
    std::vector<NtxEntry> model;
    for (uint32_t i = 0; i < 3000; ++i) model.push_back({keyOf(i / 3), i + 1});  // runs of three equal keys
    KeyList list;
    std::vector<NtxEntry> copy = model;
    list.assign(std::move(copy));
    // Erases and inserts that keep the keys sorted move the chunk bounds.
    for (int step = 0; step < 2000; ++step) {
        size_t at = rng() % model.size();
        NtxEntry e = model[at];
        model.erase(model.begin() + ptrdiff_t(at));
        list.erase(at);
        if (step % 2 == 0) {
            auto pos = std::upper_bound(model.begin(), model.end(), e,
                                        [](const NtxEntry& a, const NtxEntry& b) { return a.key.compare(b.key) < 0; });
            list.insert(size_t(pos - model.begin()), e);
            model.insert(pos, e);
        }
    }
    for (uint32_t k = 0; k <= 1001; ++k) {
        std::string key = keyOf(k);
        auto below = [&](const NtxEntry& e) { return e.key.compare(key) < 0; };
        auto notAbove = [&](const NtxEntry& e) { return e.key.compare(key) <= 0; };
        EXPECT_EQ(list.partitionPoint(below), size_t(std::partition_point(model.begin(), model.end(), below) - model.begin()));
        EXPECT_EQ(list.partitionPoint(notAbove),
                  size_t(std::partition_point(model.begin(), model.end(), notAbove) - model.begin()));
    }
    list.clear();
    EXPECT_EQ(list.partitionPoint([](const NtxEntry&) { return true; }), 0u);
    EXPECT_EQ(list.findRecno(1), KeyList::npos);
}

TEST(KeyList, BoundsByKeyPrefixAsAPlainSearch) {
    // Keys of 30 bytes sharing long prefixes, so that heads tie and the
    // bytes past them decide; values cut to lengths below, at and past a
    // head's 16 bytes; both directions.
    std::mt19937 rng(99);
    std::vector<std::string> keys;
    for (int i = 0; i < 4000; ++i) {
        std::string k = "PREFIX" + std::string(1, char('A' + rng() % 3)) + "-SAME-PART-" + std::to_string(rng() % 500);
        k.resize(30, ' ');
        keys.push_back(k);
    }
    for (bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        std::sort(keys.begin(), keys.end());
        if (descending) std::reverse(keys.begin(), keys.end());
        std::vector<NtxEntry> model;
        for (size_t i = 0; i < keys.size(); ++i) model.push_back({keys[i], uint32_t(i + 1)});
        KeyList list;
        std::vector<NtxEntry> copy = model;
        list.assign(std::move(copy));
        // Keys taken out and put back where they belong move the chunks'
        // bounds and their last keys.
        for (int step = 0; step < 3000; ++step) {
            size_t at = rng() % model.size();
            NtxEntry e = model[at];
            model.erase(model.begin() + ptrdiff_t(at));
            list.erase(at);
            auto pos = std::partition_point(model.begin(), model.end(), [&](const NtxEntry& x) {
                int c = x.key.compare(e.key);
                return descending ? c >= 0 : c <= 0;
            });
            list.insert(size_t(pos - model.begin()), e);
            model.insert(pos, e);
            // The key just placed is found past where it went.
            ASSERT_EQ(list.bound(e.key, true, descending), size_t(pos - model.begin()) + 1 + [&] {
                size_t same = 0;
                for (auto it = pos + 1; it != model.end() && it->key == std::string_view(e.key); ++it) ++same;
                return same;
            }());
        }
        expectSame(list, model, rng);
        for (int probe = 0; probe < 600; ++probe) {
            std::string value = keys[rng() % keys.size()];
            // Now and then a value between keys.
            if (probe % 3 == 0) value[rng() % value.size()] = char('0' + rng() % 75);
            value.resize(std::vector<size_t>{1, 7, 15, 16, 17, 22, 30}[probe % 7]);
            for (bool upper : {false, true}) {
                auto before = [&](const NtxEntry& e) {
                    int c = std::string_view(e.key).compare(0, value.size(), value);
                    if (descending) c = -c;
                    return upper ? c <= 0 : c < 0;
                };
                ASSERT_EQ(list.bound(value, upper, descending),
                          size_t(std::partition_point(model.begin(), model.end(), before) - model.begin()))
                    << value << (upper ? " upper" : " lower");
            }
        }
        std::vector<const NtxEntry*> back = list.pointers(true);
        ASSERT_EQ(back.size(), model.size());
        EXPECT_EQ(back.front()->recno, model.back().recno);
        EXPECT_EQ(back.back()->recno, model.front().recno);
    }
}
