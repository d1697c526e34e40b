// NTX trees changed key by key: after long random runs of appends, key
// changes, deletions, recalls and packs, each order walks exactly as a plain
// model of it says (equal keys in the order they were written, UNIQUE and
// FOR rules applied), and the file itself, read here page by page, is a
// sound tree: every leaf at one depth, no page but the root under half
// full, keys in order, and every page of the file either in the tree or on
// the free list.
#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "fixture_json.h"
#include "tests/support/processes.h"

using namespace ts;
using namespace rddtest;

namespace {

uint16_t get16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}

// A single-order NTX file read on its own: its entries in file order, and
// whether its pages form a sound tree.
struct NtxImage {
    std::vector<std::pair<std::string, uint32_t>> entries;
    std::vector<std::string> faults;
    size_t treePages = 0, freePages = 0;
};

NtxImage readNtx(const std::string& bytes) {
    NtxImage img;
    const uint16_t keySize = get16(bytes, 14), maxKeys = get16(bytes, 18);
    const bool descending = bytes[280] != 0;
    std::set<uint32_t> seen;
    int leafDepth = -1;
    auto item = [&](uint32_t page, size_t i) { return size_t(page) + get16(bytes, page + 2 + 2 * i); };
    std::function<void(uint32_t, int, bool)> walk = [&](uint32_t page, int depth, bool root) {
        if (page == 0 || page % 1024 || page + 1024 > bytes.size() || !seen.insert(page).second) {
            img.faults.push_back("bad page " + std::to_string(page));
            return;
        }
        ++img.treePages;
        uint16_t count = get16(bytes, page);
        if (count > maxKeys) img.faults.push_back("page " + std::to_string(page) + " overfull");
        if (!root && count < maxKeys / 2) img.faults.push_back("page " + std::to_string(page) + " under half full");
        bool leaf = get32(bytes, item(page, 0)) == 0;
        if (leaf) {
            if (leafDepth < 0) leafDepth = depth;
            if (depth != leafDepth) img.faults.push_back("leaf " + std::to_string(page) + " at another depth");
        }
        for (size_t i = 0; i <= count; ++i) {
            size_t at = item(page, i);
            if (!leaf) walk(get32(bytes, at), depth + 1, false);
            if (i < count) img.entries.emplace_back(bytes.substr(at + 8, keySize), get32(bytes, at + 4));
        }
    };
    walk(get32(bytes, 4), 0, true);
    for (uint32_t p = get32(bytes, 8); p != 0 && img.faults.size() < 20;) {
        if (p % 1024 || p + 1024 > bytes.size() || !seen.insert(p).second) {
            img.faults.push_back("bad free page " + std::to_string(p));
            break;
        }
        ++img.freePages;
        p = get32(bytes, item(p, 0));
    }
    if (img.treePages + img.freePages + 1 != bytes.size() / 1024)
        img.faults.push_back("pages neither in the tree nor free: " +
                             std::to_string(bytes.size() / 1024 - 1 - img.treePages - img.freePages));
    for (size_t i = 1; i < img.entries.size(); ++i) {
        int c = img.entries[i - 1].first.compare(img.entries[i].first);
        if (descending ? c < 0 : c > 0) img.faults.push_back("keys out of order at " + std::to_string(i));
    }
    return img;
}

// The model of an order: entries in walk order, a key written later going
// after the equal ones.
struct Model {
    bool unique = false;
    bool descending = false;
    std::vector<std::pair<std::string, uint32_t>> entries;

    bool before(const std::string& a, const std::string& b) const { return descending ? b < a : a < b; }
    void insert(const std::string& key, uint32_t recno) {
        auto at = std::partition_point(entries.begin(), entries.end(), [&](const auto& e) { return !before(key, e.first); });
        if (unique && at != entries.begin() && std::prev(at)->first == key) return;
        entries.insert(at, {key, recno});
    }
    void erase(const std::string& key, uint32_t recno) {
        auto it = std::find(entries.begin(), entries.end(), std::make_pair(key, recno));
        if (it != entries.end()) entries.erase(it);
    }
    // After a rebuild: every key in key order, equal keys by record.
    void rebuild(const std::vector<std::optional<std::string>>& keys) {
        entries.clear();
        for (uint32_t r = 1; r <= keys.size(); ++r)
            if (keys[r - 1]) entries.emplace_back(*keys[r - 1], r);
        std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return before(a.first, b.first); });
        if (unique)
            entries.erase(std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                          entries.end());
    }
};

class NtxPages : public TableTest {
protected:
    // NAME C(240) makes keys of 240 bytes: two keys a page, deep trees and
    // splits and merges at every few changes. V orders descending, with
    // FOR V > 0, keys of 5 bytes.
    struct Rec {
        std::string name;
        int v = 0;
        bool deleted = false;
    };
    std::vector<Rec> recs;
    Model byName, byV, uniq;

    static std::string nameKey(const std::string& n) {
        std::string k = n;
        k.resize(240, ' ');
        return k;
    }
    static std::string vKey(int v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%05d", v);
        return buf;
    }
    std::optional<std::string> vEntry(const Rec& r) const { return r.v > 0 ? std::optional<std::string>(vKey(r.v)) : std::nullopt; }

    void open() {
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
        for (const char* bag : {"name.ntx", "v.ntx", "uniq.ntx"}) ASSERT_TRUE(call("ORDLISTADD", {path(bag)}).asBool());
    }

    void create() {
        Item st = Array::of({row("NAME", "C", 240, 0), row("V", "N", 5, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, "DBFNTX"}).asBool());
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
        call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false, Item(), true});
        call("ORDCREATE", {path("name.ntx"), Item(), "NAME"});
        call("ORDCONDSET", {"V > 0", eval("{|| V > 0}"), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), true,
                            Item(), true});
        call("ORDCREATE", {path("v.ntx"), Item(), "V"});
        call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false, Item(), true});
        call("ORDCREATE", {path("uniq.ntx"), Item(), "Left(NAME, 1)", Item(), true});
        byV.descending = true;
        uniq.unique = true;
    }

    static std::string uniqKey(const std::string& n) { return nameKey(n).substr(0, 1); }

    void put(uint32_t recno, const std::string& name, int v, bool appended) {
        if (!appended) {
            const Rec& old = recs[recno - 1];
            if (nameKey(old.name) != nameKey(name)) {
                byName.erase(nameKey(old.name), recno);
                byName.insert(nameKey(name), recno);
            }
            if (vEntry(old) != vEntry({name, v})) {
                if (vEntry(old)) byV.erase(*vEntry(old), recno);
                if (v > 0) byV.insert(vKey(v), recno);
            }
            if (uniqKey(old.name) != uniqKey(name)) {
                uniq.erase(uniqKey(old.name), recno);
                uniq.insert(uniqKey(name), recno);
            }
        } else {
            byName.insert(nameKey(name), recno);
            if (v > 0) byV.insert(vKey(v), recno);
            uniq.insert(uniqKey(name), recno);
        }
        recs[recno - 1].name = name;
        recs[recno - 1].v = v;
        call("FIELDPUT", {1, name});
        call("FIELDPUT", {2, v});
    }

    void pack() {
        std::erase_if(recs, [](const Rec& r) { return r.deleted; });
        std::vector<std::optional<std::string>> names, vs, firsts;
        for (const Rec& r : recs) {
            names.push_back(nameKey(r.name));
            vs.push_back(vEntry(r));
            firsts.push_back(uniqKey(r.name));
        }
        byName.rebuild(names);
        byV.rebuild(vs);
        uniq.rebuild(firsts);
        call("__DBPACK");
    }

    // The order's walk and its file against the model.
    void check(const char* bag, int order, const Model& m, const std::string& when) {
        SCOPED_TRACE(std::string(bag) + " " + when);
        std::vector<int64_t> expected;
        for (const auto& e : m.entries) expected.push_back(e.second);
        call("ORDSETFOCUS", {order});
        EXPECT_EQ(walk(true), expected);
        EXPECT_EQ(walk(false), expected);
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), int64_t(expected.size()));
        NtxImage img = readNtx(readFile(path(bag)));
        EXPECT_EQ(img.faults, std::vector<std::string>{});
        std::vector<std::pair<std::string, uint32_t>> modelEntries(m.entries.begin(), m.entries.end());
        EXPECT_EQ(img.entries, modelEntries);
    }

    void checkAll(const std::string& when) {
        check("name.ntx", 1, byName, when);
        check("v.ntx", 2, byV, when);
        check("uniq.ntx", 3, uniq, when);
    }
};

TEST_F(NtxPages, RandomChangesKeepTheTreesSoundAndAsTheModelSays) {
    create();
    std::mt19937 rng(20261217);
    static const char* const names[] = {"adams", "baker", "clark", "davis", "evans", "  ", "zed", "moore", "hill"};
    auto randomName = [&] { return std::string(names[rng() % 9]) + std::to_string(rng() % 4); };
    for (int round = 0; round < 16; ++round) {
        for (int step = 0; step < 120; ++step) {
            unsigned op = rng() % 10;
            if (op < 4 || recs.empty()) {
                call("DBAPPEND");
                recs.push_back({});
                put(uint32_t(recs.size()), randomName(), int(rng() % 50) - 10, true);
                continue;
            }
            uint32_t r = 1 + uint32_t(rng() % recs.size());
            call("DBGOTO", {Item(int64_t(r))});
            if (op < 8) {
                // Key changes, some of them back to the same key.
                put(r, op == 7 ? recs[r - 1].name : randomName(), int(rng() % 50) - 10, false);
            } else {
                bool del = op == 8;
                call(del ? "DBDELETE" : "DBRECALL");
                recs[r - 1].deleted = del;
            }
        }
        if (round % 5 == 4) pack();
        // What the files hold after a commit, and after closing and opening
        // them again.
        call("DBCOMMIT");
        checkAll("round " + std::to_string(round));
        call("DBCLOSEAREA");
        open();
        checkAll("round " + std::to_string(round) + " reopened");
        if (HasFailure()) return;
    }
}

// Taking every key out empties a tree down to its root, the pages it had
// going on the free list; the same keys put back take those pages again
// instead of growing the file.
TEST_F(NtxPages, FreedPagesAreReusedBeforeTheFileGrows) {
    create();
    const int n = 300;
    for (int i = 1; i <= n; ++i) {
        call("DBAPPEND");
        recs.push_back({});
        put(uint32_t(i), "k" + std::to_string(i % 17), i, true);
    }
    call("DBCOMMIT");
    const size_t grown = readFile(path("v.ntx")).size();
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t r = 1; r <= uint32_t(n); ++r) {
            call("DBGOTO", {Item(int64_t(r))});
            put(r, recs[r - 1].name, pass == 0 ? 0 : int(r), false);
        }
        call("DBCOMMIT");
        NtxImage img = readNtx(readFile(path("v.ntx")));
        EXPECT_EQ(img.faults, std::vector<std::string>{});
        if (pass == 0) {
            EXPECT_EQ(img.entries.size(), 0u);
            EXPECT_EQ(img.treePages, 1u);
            EXPECT_EQ(img.freePages + 2, grown / 1024);
        }
    }
    EXPECT_EQ(readFile(path("v.ntx")).size(), grown);
    checkAll("refilled");
}

// Processes sharing the table change the deep tree at once, each under the
// index's write lock; the file they leave is a sound tree holding exactly
// the keys of the records.
TEST_F(NtxPages, ProcessesSharingTheTableLeaveSoundTrees) {
    create();
    call("DBCLOSEAREA");
    int failed = ts::testing::inProcesses(4, [&](int p) {
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", true, false});
        for (const char* bag : {"name.ntx", "v.ntx", "uniq.ntx"})
            if (!call("ORDLISTADD", {path(bag)}).asBool()) return false;
        std::mt19937 rng(300 + unsigned(p));
        for (int step = 0; step < 60; ++step) {
            int64_t last = call("LASTREC").asInt();
            if (last < 8 || rng() % 3 == 0) {
                call("DBAPPEND");
                if (call("NETERR").asBool()) continue;
            } else {
                call("DBGOTO", {Item(int64_t(1 + rng() % last))});
                if (!call("DBRLOCK").asBool()) continue;
            }
            call("FIELDPUT", {1, "p" + std::to_string(rng() % 7)});
            call("FIELDPUT", {2, int(rng() % 40) - 10});
            call("DBUNLOCK");
        }
        call("DBCLOSEALL");
        return true;
    });
    EXPECT_EQ(failed, 0);
    open();
    int64_t last = call("LASTREC").asInt();
    EXPECT_GT(last, 20);
    std::vector<std::pair<std::string, uint32_t>> names, vs;
    for (int64_t r = 1; r <= last; ++r) {
        call("DBGOTO", {Item(r)});
        names.emplace_back(nameKey(std::string(call("FIELDGET", {1}).str())), uint32_t(r));
        int v = int(call("FIELDGET", {2}).asInt());
        if (v > 0) vs.emplace_back(vKey(v), uint32_t(r));
    }
    struct Case {
        const char* bag;
        std::vector<std::pair<std::string, uint32_t>>* expected;
    };
    for (Case c : {Case{"name.ntx", &names}, Case{"v.ntx", &vs}}) {
        SCOPED_TRACE(c.bag);
        NtxImage img = readNtx(readFile(path(c.bag)));
        EXPECT_EQ(img.faults, std::vector<std::string>{});
        std::sort(img.entries.begin(), img.entries.end());
        std::sort(c.expected->begin(), c.expected->end());
        EXPECT_EQ(img.entries, *c.expected);
    }
}

}  // namespace
