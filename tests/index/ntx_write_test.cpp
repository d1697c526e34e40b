// NTX orders this driver writes: built by ordCreate() they walk as the
// reference's INDEX ON did, their headers say what the reference's say, and
// kept up to date through appends, key changes, deletions, recalls and packs
// (in one process or two sharing the table) they stay intact against the
// keys recomputed from the records.
#include <map>
#include <random>
#include <set>

#include "fixture_json.h"
#include "runtime/hash.h"
#include "runtime/json.h"
#include "tests/support/processes.h"

using namespace ts;
using namespace rddtest;

namespace {

class NtxWrite : public TableTest {};

// Orders whose equal keys are still in record order in the fixture: built
// afresh from the same table they must walk exactly as the JSON lists.
TEST_F(NtxWrite, CreatedOrdersWalkAndLookLikeTheReferences) {
    Item doc = json::decode(readFile(fixture("customers.json"))).value;
    copyFixture("customers.dbf");
    copyFixture("customers.dbt");
    call("DBUSEAREA", {true, "DBFNTX", path("customers.dbf"), "C", false, false});
    struct Case {
        const char* bag;
        int order;  // in the JSON
    };
    const Case cases[] = {{"cust_id.ntx", 1}, {"cust_bday.ntx", 2}, {"cust_bal.ntx", 3}, {"cust_city.ntx", 5}};
    for (const Case& c : cases) {
        const Item& o = member(doc, "orders").arr()[size_t(c.order)];
        SCOPED_TRACE(c.bag);
        call("ORDCONDSET", {member(o, "for").str().empty() ? Item() : member(o, "for"), Item(), Item(), Item(), Item(),
                            Item(), Item(), Item(), Item(), Item(), member(o, "descending"), Item(), true});
        call("ORDCREATE", {path(c.bag), Item(), member(o, "key"), Item(), member(o, "unique")});
        EXPECT_EQ(call("ORDNAME").toStdString(), member(o, "tag").toStdString());
        std::vector<int64_t> expected;
        for (size_t i = 0; i < member(o, "recnos").arr().size(); ++i) expected.push_back(member(o, "recnos").arr()[i].asInt());
        EXPECT_EQ(walk(true), expected);

        // Header fields the reference reads: signature, sizes, keys per page,
        // expression and flags.
        std::string mine = readFile(path(c.bag)), theirs = readFile(fixture(c.bag));
        ASSERT_GE(mine.size(), 1024u);
        EXPECT_EQ(mine.substr(0, 2), theirs.substr(0, 2));
        EXPECT_EQ(mine.substr(12, 1024 - 12), theirs.substr(12, 1024 - 12));
        EXPECT_EQ(mine.size() % 1024, 0u);
    }
    call("DBCLOSEAREA");

    // Read back from the files alone.
    call("DBUSEAREA", {true, "DBFNTX", path("customers.dbf"), "C", true, true});
    for (const Case& c : cases) {
        const Item& o = member(doc, "orders").arr()[size_t(c.order)];
        ASSERT_TRUE(call("ORDLISTADD", {path(c.bag)}).asBool());
        call("ORDSETFOCUS", {member(o, "tag")});
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), member(o, "keycount").asInt()) << c.bag;
        EXPECT_EQ(int64_t(walk(true).size()), member(o, "keycount").asInt()) << c.bag;
    }
}

// A single-order file keeps the tag name it was made with where the
// reference's header has it (byte 538), and the name read from such a
// file is the order's; a file made without one goes by its file name.
TEST_F(NtxWrite, SingleOrderFilesKeepTheirTagName) {
    Item st = Array::of({row("ID", "N", 4, 0)});
    ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, "DBFNTX"}).asBool());
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
    call("ORDCREATE", {path("w_name.ntx"), "name", "ID"});
    call("ORDCREATE", {path("w_long_file_name.ntx"), Item(), "ID"});
    call("ORDCREATE", {path("w_long.ntx"), "abcdefghijklmnop", "ID"});
    EXPECT_EQ(readFile(path("w_name.ntx")).substr(538, 12), std::string("NAME\0\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(readFile(path("w_long_file_name.ntx")).substr(538, 12), std::string(12, '\0'));
    EXPECT_EQ(readFile(path("w_long.ntx")).substr(538, 12), std::string("ABCDEFGHIJ\0\0", 12));
    call("DBCLOSEAREA");

    // A file of the reference's with a name stored: the customers ID order
    // as if made with the tag name "A".
    std::string named = readFile(fixture("cust_id.ntx"));
    named[538] = 'A';
    writeFile(path("cust_id.ntx"), named);
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
    for (const char* bag : {"w_name.ntx", "w_long_file_name.ntx", "w_long.ntx", "cust_id.ntx"})
        ASSERT_TRUE(call("ORDLISTADD", {path(bag)}).asBool());
    std::vector<std::string> names;
    for (int n = 1; n <= 4; ++n) names.push_back(call("ORDNAME", {n}).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"NAME", "W_LONG_FIL", "ABCDEFGHIJ", "A"}));
    call("ORDSETFOCUS", {"A"});
    EXPECT_EQ(call("INDEXORD").asInt(), 4);
    call("ORDSETFOCUS", {"W_NAME"});
    EXPECT_EQ(call("INDEXORD").asInt(), 0);
}

// Orders created with one bag name share one multi-tag file, as the
// reference's multitag fixture shows; it reads back tag by tag.
TEST_F(NtxWrite, OrdersWithOneBagNameShareAMultiTagFile) {
    Item doc = json::decode(readFile(fixture("multitag.json"))).value;
    copyFixture("multitag.dbf");
    call("DBUSEAREA", {true, "DBFNTX", path("multitag.dbf"), "M", false, false});
    const Item& orders = member(doc, "orders");
    for (size_t i = 0; i < orders.arr().size(); ++i) {
        const Item& o = orders.arr()[i];
        call("ORDCONDSET", {member(o, "for").str().empty() ? Item() : member(o, "for"), Item(), Item(), Item(), Item(),
                            Item(), Item(), Item(), Item(), Item(), member(o, "descending"), Item(), true});
        call("ORDCREATE", {path("multitag_bag.cdx"), member(o, "tag"), member(o, "key")});
    }
    auto check = [&](const std::string& when) {
        ASSERT_EQ(call("ORDCOUNT").asInt(), 3) << when;
        for (size_t i = 0; i < orders.arr().size(); ++i) {
            const Item& o = orders.arr()[i];
            SCOPED_TRACE(member(o, "tag").toStdString() + " " + when);
            call("ORDSETFOCUS", {int(i + 1)});
            EXPECT_EQ(call("ORDNAME").toStdString(), member(o, "tag").toStdString());
            EXPECT_EQ(call("ORDKEYCOUNT").asInt(), member(o, "keycount").asInt());
            std::vector<int64_t> walked = walk(true);
            EXPECT_EQ(int64_t(walked.size()), member(o, "keycount").asInt());
            // Equal keys of the reference's ID tag are out of record order.
            if (member(o, "integrity").hsh().get(Item("strict_sequence_matches"))->asBool()) {
                std::vector<int64_t> expected;
                for (size_t k = 0; k < member(o, "recnos").arr().size(); ++k)
                    expected.push_back(member(o, "recnos").arr()[k].asInt());
                EXPECT_EQ(walked, expected);
            }
        }
    };
    check("created");
    call("DBCLOSEAREA");
    std::string bytes = readFile(path("multitag_bag.cdx"));
    ASSERT_GE(bytes.size(), 1024u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x80\x03\x00", 4));
    call("DBUSEAREA", {true, "DBFNTX", path("multitag.dbf"), "M", false, false});
    ASSERT_TRUE(call("ORDLISTADD", {path("multitag_bag.cdx")}).asBool());
    check("reopened");
}

// A table with a character, a descending numeric, a FOR and a UNIQUE order,
// changed at random; after every round each order must hold exactly the keys
// the records give (FOR and UNIQUE rules applied), in key order both ways.
class NtxMaintenance : public TableTest {
protected:
    struct OrderDef {
        const char* bag;
        const char* tag;
        const char* key;
        const char* forCond;
        bool descending;
        bool unique;
    };
    static constexpr OrderDef kOrders[] = {
        {"byname.ntx", "BYNAME", "Upper(NAME)", "", false, false},
        {"byvald.ntx", "BYVALD", "V", "", true, false},
        {"more.ntx", "BYDAY", "D", "V > 0", false, false},  // two tags of one file
        {"more.ntx", "BYCODE", "CODE", "", false, true},
    };

    void makeTable() {
        Item st = Array::of({row("NAME", "C", 8, 0), row("V", "N", 7, 2), row("D", "D", 8, 0), row("CODE", "C", 2, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, "DBFNTX"}).asBool());
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
        for (const OrderDef& d : kOrders) {
            call("ORDCONDSET", {*d.forCond ? Item(d.forCond) : Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                                Item(), Item(), Item(), d.descending, Item(), true});
            call("ORDCREATE", {path(d.bag), d.tag, d.key, Item(), d.unique});
        }
    }

    void randomRecord(std::mt19937& rng) {
        static const char* names[] = {"adams", "Baker", "clark", "  ", "Éva", "zoe", "Young", "baker"};
        call("FIELDPUT", {1, names[rng() % 8]});
        call("FIELDPUT", {2, double(int(rng() % 20001) - 10000) / 100});
        call("FIELDPUT", {3, eval("SToD('20240101') + " + std::to_string(rng() % 30))});
        call("FIELDPUT", {4, std::string(1, char('A' + rng() % 6))});
    }

    // The order's walk both ways against the keys of the records.
    void verify(const OrderDef& d, const std::string& when) {
        SCOPED_TRACE(std::string(d.tag) + " " + when);
        call("ORDSETFOCUS", {d.tag});
        call("SET", {int(kSetDeleted), false});
        std::multimap<std::string, int64_t> expected;  // key text -> recno
        std::map<std::string, int64_t> firstOfKey;
        int64_t last = call("LASTREC").asInt();
        for (int64_t r = 1; r <= last; ++r) {
            call("DBGOTO", {Item(r)});
            if (*d.forCond && !eval(d.forCond).asBool()) continue;
            std::string k = json::encode(eval(d.key));
            expected.emplace(k, r);
        }
        std::vector<std::pair<std::string, int64_t>> walked;
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1})) {
            std::string stored = json::encode(call("ORDKEYVAL"));
            walked.emplace_back(stored, call("RECNO").asInt());
            // The stored key is the record's present key.
            EXPECT_EQ(stored, json::encode(eval(d.key))) << "recno " << walked.back().second;
        }
        std::vector<int64_t> backward;
        for (call("DBGOBOTTOM"); !call("BOF").asBool(); call("DBSKIP", {-1})) backward.push_back(call("RECNO").asInt());
        std::reverse(backward.begin(), backward.end());
        std::vector<int64_t> forward;
        for (auto& w : walked) forward.push_back(w.second);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), int64_t(walked.size()));
        // Keys in order: compare the stored bytes through the order itself.
        for (size_t i = 1; i < walked.size(); ++i) {
            call("DBGOTO", {Item(walked[i - 1].second)});
            Item a = call("ORDKEYVAL");
            call("DBGOTO", {Item(walked[i].second)});
            Item b = call("ORDKEYVAL");
            bool inOrder = d.descending ? !(a.asDouble() < b.asDouble())
                                        : (a.isString() ? a.str() <= b.str() : a.julian() <= b.julian());
            EXPECT_TRUE(inOrder) << "position " << i;
        }
        if (d.unique) {
            // One entry per key; which record holds it is the first writer's.
            std::set<std::string> keys;
            for (auto& e : expected) keys.insert(e.first);
            std::set<std::string> got;
            for (auto& w : walked) EXPECT_TRUE(got.insert(w.first).second) << "duplicate " << w.first;
            for (auto& k : got) EXPECT_TRUE(keys.count(k)) << k;
        } else {
            std::multimap<std::string, int64_t> got;
            for (auto& w : walked) got.emplace(w.first, w.second);
            auto sorted = [](std::multimap<std::string, int64_t> m) {
                std::vector<std::pair<std::string, int64_t>> v(m.begin(), m.end());
                std::sort(v.begin(), v.end());
                return v;
            };
            EXPECT_EQ(sorted(got), sorted(expected));
        }
    }

    void verifyAll(const std::string& when) {
        for (const OrderDef& d : kOrders) verify(d, when);
    }
};

TEST_F(NtxMaintenance, RandomChangesKeepEveryOrderIntact) {
    makeTable();
    std::mt19937 rng(7);
    for (int round = 0; round < 12; ++round) {
        for (int step = 0; step < 40; ++step) {
            int64_t last = call("LASTREC").asInt();
            unsigned op = rng() % 10;
            if (op < 4 || last == 0) {
                call("DBAPPEND");
                randomRecord(rng);
            } else {
                call("DBGOTO", {Item(int64_t(1 + rng() % last))});
                if (op < 7)
                    randomRecord(rng);
                else if (op < 9)
                    call("DBDELETE");
                else
                    call("DBRECALL");
            }
        }
        if (round % 4 == 3) call("__DBPACK");
        verifyAll("round " + std::to_string(round));
        if (HasFailure()) return;
    }
    // What was written is what the files hold.
    call("DBCLOSEAREA");
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
    for (const char* bag : {"byname.ntx", "byvald.ntx", "more.ntx"}) ASSERT_TRUE(call("ORDLISTADD", {path(bag)}).asBool());
    ASSERT_EQ(call("ORDCOUNT").asInt(), 4);
    verifyAll("reopened");
}

// Two work areas sharing the table and its index files: what one writes the
// other walks at once.
TEST_F(NtxMaintenance, SharedAreasSeeEachOthersChanges) {
    makeTable();
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i) {
        call("DBAPPEND");
        randomRecord(rng);
    }
    call("DBCLOSEAREA");
    for (const char* alias : {"A", "B"}) {
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), alias, true, false});
        ASSERT_EQ(call("ALIAS").toStdString(), alias);
        for (const char* bag : {"byname.ntx", "byvald.ntx", "more.ntx"})
            ASSERT_TRUE(call("ORDLISTADD", {path(bag)}).asBool());
    }
    for (int step = 0; step < 60; ++step) {
        call("DBSELECTAREA", {step % 2 ? "A" : "B"});
        int64_t last = call("LASTREC").asInt();
        if (rng() % 3 == 0) {
            call("DBAPPEND");
            ASSERT_FALSE(call("NETERR").asBool());
            randomRecord(rng);
            call("DBUNLOCK");
        } else {
            call("DBGOTO", {Item(int64_t(1 + rng() % last))});
            ASSERT_TRUE(call("DBRLOCK").asBool());
            randomRecord(rng);
            call("DBUNLOCK");
        }
        call("DBSELECTAREA", {step % 2 ? "B" : "A"});
        verifyAll("step " + std::to_string(step));
        if (HasFailure()) return;
    }
}

// Several processes append to and change one shared table with its index
// files open at once; afterwards every order holds exactly the records' keys.
TEST_F(NtxMaintenance, ProcessesSharingTheTableLeaveTheOrdersIntact) {
    makeTable();
    call("DBCLOSEAREA");
    int failed = ts::testing::inProcesses(3, [&](int p) {
        call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", true, false});
        for (const char* bag : {"byname.ntx", "byvald.ntx", "more.ntx"})
            if (!call("ORDLISTADD", {path(bag)}).asBool()) return false;
        std::mt19937 rng(100 + unsigned(p));
        for (int step = 0; step < 40; ++step) {
            int64_t last = call("LASTREC").asInt();
            if (last < 5 || rng() % 3 == 0) {
                call("DBAPPEND");
                if (call("NETERR").asBool()) continue;
            } else {
                call("DBGOTO", {Item(int64_t(1 + rng() % last))});
                if (!call("DBRLOCK").asBool()) continue;
            }
            if (rng() % 5 == 0)
                call("DBDELETE");
            else
                randomRecord(rng);
            call("DBUNLOCK");
        }
        call("DBCLOSEALL");
        return true;
    });
    EXPECT_EQ(failed, 0);
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", true, false});
    for (const char* bag : {"byname.ntx", "byvald.ntx", "more.ntx"}) ASSERT_TRUE(call("ORDLISTADD", {path(bag)}).asBool());
    EXPECT_GT(call("LASTREC").asInt(), 20);  // the processes did append
    verifyAll("after the processes");
}

}  // namespace
