// CDX tags this driver writes: built by ordCreate() they walk as the
// reference's fixtures do and are laid out in pages as the reference lays
// them; kept up to date through appends, key changes, deletions, recalls,
// packs and zaps (in one process, two work areas or several processes
// sharing the table) they stay intact against the keys recomputed from the
// records, in memory and as read back from the bag.
#include <map>
#include <random>
#include <set>

#include "fixture_json.h"
#include "rdd/cdx_file.h"
#include "rdd/order_verify.h"
#include "runtime/json.h"
#include "tests/support/processes.h"

using namespace ts;
using namespace rddtest;

namespace {

uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

int verifyTool(const std::string& table) {
    std::string cmd = std::string(TS_BIN_DIR) + "/tsdata dbf verify " + table + " --driver DBFCDX >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every order of the current area intact by the index checker.
void expectIntact(const std::string& when) {
    int64_t count = call("ORDCOUNT").asInt();
    for (int n = 1; n <= count; ++n) {
        rdd::OrderIntegrity v = rdd::verifyOrder(n);
        EXPECT_TRUE(v.intact) << when << ": order " << n << " "
                              << (v.mismatches.empty() ? std::string() : v.mismatches.front());
        if (!v.unique) {
            EXPECT_TRUE(v.strictSequenceMatches) << when << ": order " << n;
        }
    }
}

class CdxWrite : public TableTest {};

// tiny_packed's bag was built by REINDEX from its table: the same tags
// created afresh give the reference's file byte for byte, and walk as its
// JSON lists.
TEST_F(CdxWrite, CreatedTagsAreTheReferencesPages) {
    copyFixture("tiny_packed.dbf");
    copyFixture("tiny_packed.fpt");
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_packed.dbf"), "T", false, false});
    ASSERT_EQ(call("ORDCOUNT").asInt(), 0);
    struct Tag {
        const char* name;
        const char* key;
        const char* forCond;
        bool descending, unique;
    };
    const Tag tags[] = {{"CODE", "CODE", "", false, false},
                        {"NAME", "Upper(NAME)", "", false, false},
                        {"QTYD", "QTY", "", true, false},
                        {"DAYOK", "DAY", "OK", false, false},
                        {"NAMEU", "NAME", "", false, true}};
    for (const Tag& t : tags) {
        call("ORDCONDSET", {*t.forCond ? Item(t.forCond) : Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                            Item(), Item(), Item(), t.descending, Item(), true});
        call("ORDCREATE", {Item(), t.name, t.key, Item(), t.unique});
    }
    ASSERT_EQ(call("ORDCOUNT").asInt(), 5);
    Item doc = json::decode(readFile(fixture("tiny_packed.json"))).value;
    const Item& orders = member(doc, "orders");
    auto check = [&](const char* when) {
        for (size_t n = 0; n < orders.arr().size(); ++n) {
            const Item& o = orders.arr()[n];
            SCOPED_TRACE(std::string(when) + " " + member(o, "tag").toStdString());
            call("ORDSETFOCUS", {int(n + 1)});
            EXPECT_EQ(call("ORDNAME").toStdString(), member(o, "tag").toStdString());
            EXPECT_EQ(call("ORDFOR").toStdString(), member(o, "for").toStdString());
            EXPECT_EQ(call("ORDDESCEND").asBool(), member(o, "descending").asBool());
            std::vector<int64_t> expected;
            for (const Item& r : member(o, "recnos").arr().items) expected.push_back(r.asInt());
            EXPECT_EQ(walk(true), expected);
            EXPECT_EQ(walk(false), expected);
        }
    };
    check("created");
    call("DBCLOSEAREA");
    std::string ours = readFile(path("tiny_packed.cdx")), theirs = readFile(fixture("tiny_packed.cdx"));
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    // The structural bag opens with its table again.
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_packed.dbf"), "T", false, false});
    ASSERT_EQ(call("ORDCOUNT").asInt(), 5);
    check("reopened");
    call("DBCLOSEAREA");
    EXPECT_EQ(verifyTool(path("tiny_packed.dbf")), 0);
}

// Key types and options: numeric, date, timestamp and logical keys as
// 8-byte doubles (1 byte for logicals), UNIQUE, FOR, DESCENDING, a named
// bag besides the structural one, a tag replaced by name, a tag destroyed
// and its pages reused.
TEST_F(CdxWrite, KeyTypesBagsReplacementAndDestroy) {
    Item st = Array::of({row("NAME", "C", 10, 0), row("V", "N", 8, 2), row("D", "D", 8, 0), row("T", "@", 8, 0),
                         row("OK", "L", 1, 0)});
    ASSERT_TRUE(call("DBCREATE", {path("k.dbf"), st, "DBFCDX"}).asBool());
    call("DBUSEAREA", {true, "DBFCDX", path("k.dbf"), "K", false, false});
    std::mt19937 rng(3);
    for (int i = 0; i < 600; ++i) {
        call("DBAPPEND");
        call("FIELDPUT", {1, std::string(1, char('a' + rng() % 26)) + std::to_string(rng() % 50)});
        call("FIELDPUT", {2, double(int(rng() % 20001) - 10000) / 100});
        call("FIELDPUT", {3, eval("SToD('20240101') + " + std::to_string(rng() % 400))});
        call("FIELDPUT", {4, eval("hb_SToT('20240101') + " + std::to_string(rng() % 1000) + " / 7")});
        call("FIELDPUT", {5, rng() % 2 == 0});
    }
    struct Tag {
        const char* bag;
        const char* name;
        const char* key;
        const char* forCond;
        bool descending, unique;
    };
    const Tag tags[] = {{"", "NAME", "Upper(NAME)", "", false, false}, {"", "V", "V", "", true, false},
                        {"", "D", "D", "OK", false, false},            {"", "T", "T", "", false, false},
                        {"", "OK", "OK", "", false, false},            {"other", "NAMEU", "NAME", "", false, true}};
    for (const Tag& t : tags) {
        call("ORDCONDSET", {*t.forCond ? Item(t.forCond) : Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                            Item(), Item(), Item(), t.descending, Item(), true});
        call("ORDCREATE", {*t.bag ? Item(path(t.bag)) : Item(), t.name, t.key, Item(), t.unique});
    }
    ASSERT_EQ(call("ORDCOUNT").asInt(), 6);
    expectIntact("created");

    // The progress block runs every nInterval records and once at the end.
    eval("M->aProgress := {}");
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), macro::compileBlock("AAdd(M->aProgress, RecNo())"), 100,
                        Item(), Item(), Item(), Item(), Item(), Item(), true});
    call("ORDCREATE", {Item(), "V", "V * 2", Item(), false});  // replaces V
    EXPECT_EQ(json::encode(eval("M->aProgress")), "[1,101,201,301,401,501,600]");
    EXPECT_EQ(call("ORDCOUNT").asInt(), 6);
    call("ORDSETFOCUS", {"V"});
    EXPECT_EQ(call("ORDKEY").toStdString(), "V * 2");
    expectIntact("replaced");

    size_t before = readFile(path("k.cdx")).size();
    ASSERT_TRUE(call("ORDDESTROY", {"NAME"}).asBool());
    EXPECT_EQ(call("ORDCOUNT").asInt(), 5);
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                        Item(), true});
    call("ORDCREATE", {Item(), "NAME2", "Upper(NAME)", Item(), false});
    // The new tag took the destroyed one's pages from the free list.
    EXPECT_LE(readFile(path("k.cdx")).size(), before + 1024);
    expectIntact("destroyed and created");
    // The structural bag named by another spelling of its path is the same bag.
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                        Item(), true});
    call("ORDCREATE", {path("./k"), "NAME3", "NAME", Item(), false});
    EXPECT_EQ(call("ORDCOUNT").asInt(), 7);
    call("DBCLOSEAREA");
    // The table's header says it has a structural bag.
    EXPECT_EQ(readFile(path("k.dbf")).at(28) & 0x01, 0x01);

    call("DBUSEAREA", {true, "DBFCDX", path("k.dbf"), "K", false, false});
    ASSERT_TRUE(call("ORDLISTADD", {path("other")}).asBool());
    std::vector<std::string> names;
    for (int64_t n = 1; n <= call("ORDCOUNT").asInt(); ++n) names.push_back(call("ORDNAME", {Item(n)}).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"D", "T", "OK", "V", "NAME2", "NAME3", "NAMEU"}));
    expectIntact("reopened");
    // Seeks of every key type land on a record holding the value.
    struct Probe {
        const char* tag;
        const char* value;  // the key of the current record
        const char* in;     // whether the record is in the tag
    };
    const Probe probes[] = {{"V", "V * 2", ".T."}, {"D", "D", "OK"}, {"T", "T", ".T."},
                            {"OK", "OK", ".T."},   {"NAME2", "Upper(NAME)", ".T."}};
    for (const Probe& p : probes) {
        call("ORDSETFOCUS", {p.tag});
        for (int r = 1; r <= 600; r += 37) {
            call("DBGOTO", {r});
            if (!eval(p.in).asBool()) continue;
            Item key = eval(p.value);
            ASSERT_TRUE(call("DBSEEK", {key}).asBool()) << p.tag << " " << r;
            EXPECT_EQ(json::encode(eval(p.value)), json::encode(key)) << p.tag << " " << r;
        }
    }
    call("DBCLOSEAREA");
    EXPECT_EQ(verifyTool(path("k.dbf")), 0);
}

// A table changed at random with tags of every kind open; after every round
// each tag holds exactly the keys a simple model expects, in order both ways,
// and so does the bag read again from disk.
class CdxMaintenance : public TableTest {
protected:
    struct TagDef {
        const char* name;
        const char* key;
        const char* forCond;
        bool descending;
        bool unique;
    };
    static constexpr TagDef kTags[] = {
        {"NAME", "Upper(NAME)", "", false, false},
        {"VALD", "V", "", true, false},
        {"DAY", "D", "V > 0", false, false},
        {"CODE", "CODE", "", false, true},
        {"LONG", "NAME + CODE + Str(V, 8, 2) + Replicate('x', 60)", "", false, false},
    };

    // The UNIQUE tag's model: key -> the record that holds it.
    std::map<std::string, int64_t> uniqueHolder_;

    void makeTable(bool shared = false) {
        Item st = Array::of({row("NAME", "C", 8, 0), row("V", "N", 7, 2), row("D", "D", 8, 0), row("CODE", "C", 2, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, "DBFCDX"}).asBool());
        call("DBUSEAREA", {true, "DBFCDX", path("t.dbf"), "T", shared, false});
        for (const TagDef& d : kTags) {
            call("ORDCONDSET", {*d.forCond ? Item(d.forCond) : Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                                Item(), Item(), Item(), d.descending, Item(), true});
            call("ORDCREATE", {Item(), d.name, d.key, Item(), d.unique});
        }
        call("ORDSETFOCUS", {0});
    }

    std::string code() { return call("FIELDGET", {4}).toStdString(); }

    // Writes random values into the current record, keeping the UNIQUE
    // model: the record keeps its key's entry only while the key stays.
    void randomRecord(std::mt19937& rng, bool appended) {
        static const char* names[] = {"adams", "Baker", "clark", "  ", "Éva", "zoe", "Young", "baker"};
        int64_t r = call("RECNO").asInt();
        std::string oldCode = appended ? std::string() : code();
        call("FIELDPUT", {1, names[rng() % 8]});
        call("FIELDPUT", {2, double(int(rng() % 20001) - 10000) / 100});
        call("FIELDPUT", {3, eval("SToD('20240101') + " + std::to_string(rng() % 30))});
        call("FIELDPUT", {4, std::string(1, char('A' + rng() % 12))});
        std::string now = code();
        if (!appended && now != oldCode) {
            auto it = uniqueHolder_.find(oldCode);
            if (it != uniqueHolder_.end() && it->second == r) uniqueHolder_.erase(it);
        }
        if (appended || now != oldCode) uniqueHolder_.emplace(now, r);
    }

    void resetUniqueModel() {
        // PACK and ZAP build the tag again: the first record of each key.
        uniqueHolder_.clear();
        int64_t last = call("LASTREC").asInt();
        for (int64_t r = 1; r <= last; ++r) {
            call("DBGOTO", {Item(r)});
            uniqueHolder_.emplace(code(), r);
        }
    }

    // The tag's entries, walked: (recno, key) pairs, with the keys in order.
    void verify(const TagDef& d, const std::string& when) {
        SCOPED_TRACE(std::string(d.name) + " " + when);
        call("ORDSETFOCUS", {d.name});
        call("SET", {int(kSetDeleted), false});
        std::set<std::pair<int64_t, std::string>> expected;
        int64_t last = call("LASTREC").asInt();
        if (d.unique) {
            for (auto& [k, r] : uniqueHolder_) expected.emplace(r, json::encode(Item(k)));
        } else {
            for (int64_t r = 1; r <= last; ++r) {
                call("DBGOTO", {Item(r)});
                if (*d.forCond && !eval(d.forCond).asBool()) continue;
                expected.emplace(r, json::encode(eval(d.key)));
            }
        }
        std::set<std::pair<int64_t, std::string>> got;
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1}))
            EXPECT_TRUE(got.emplace(call("RECNO").asInt(), json::encode(call("ORDKEYVAL"))).second);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), int64_t(expected.size()));
        // Order both ways, equal keys by record number: the checker.
        int n = int(call("ORDNUMBER", {d.name}).asInt());
        rdd::OrderIntegrity v = rdd::verifyOrder(n);
        EXPECT_TRUE(v.backwardWalkMatches);
        if (!d.unique) {
            EXPECT_TRUE(v.intact && v.strictSequenceMatches) << (v.mismatches.empty() ? "" : v.mismatches[0]);
        }
    }

    void verifyAll(const std::string& when) {
        for (const TagDef& d : kTags) verify(d, when);
    }

    void reopen(bool shared = false) {
        call("DBCLOSEAREA");
        call("DBUSEAREA", {true, "DBFCDX", path("t.dbf"), "T", shared, false});
        ASSERT_EQ(call("ORDCOUNT").asInt(), int64_t(std::size(kTags)));
    }
};

TEST_F(CdxMaintenance, RandomChangesKeepEveryTagIntact) {
    makeTable();
    std::mt19937 rng(7);
    for (int round = 0; round < 16; ++round) {
        for (int step = 0; step < 120; ++step) {
            int64_t last = call("LASTREC").asInt();
            unsigned op = rng() % 10;
            if (op < 4 || last == 0) {
                call("DBAPPEND");
                randomRecord(rng, true);
            } else {
                call("DBGOTO", {Item(int64_t(1 + rng() % last))});
                if (op < 7)
                    randomRecord(rng, false);
                else if (op < 9)
                    call("DBDELETE");
                else
                    call("DBRECALL");
            }
        }
        if (round % 5 == 4) {
            call("__DBPACK");
            resetUniqueModel();
        }
        if (round == 9) {
            call("__DBZAP");
            resetUniqueModel();
        }
        verifyAll("round " + std::to_string(round));
        if (HasFailure()) return;
        if (round % 4 == 3) {
            reopen();
            verifyAll("reopened after round " + std::to_string(round));
        }
    }
    call("DBCLOSEAREA");
    EXPECT_EQ(verifyTool(path("t.dbf")), 0);
    // The long keys' tree grew branch pages above branch pages: splits went
    // up more than one level.
    std::string bag = readFile(path("t.cdx"));
    std::unique_ptr<rdd::CdxFile> f = rdd::CdxFile::open(path("t.cdx"), false);
    ASSERT_TRUE(f);
    const rdd::CdxTag& tag = f->tags().back();
    ASSERT_EQ(tag.name, "LONG");
    ASSERT_EQ(bag[tag.root] & 2, 0);
    size_t at = tag.root + 12 + tag.keySize + 4;  // the first item's child
    uint32_t child = uint32_t(uint8_t(bag[at])) << 24 | uint32_t(uint8_t(bag[at + 1])) << 16 |
                     uint32_t(uint8_t(bag[at + 2])) << 8 | uint32_t(uint8_t(bag[at + 3]));
    ASSERT_LT(child + 512, bag.size());
    EXPECT_EQ(bag[child] & 2, 0);
}

// Two work areas sharing the table and its bag: what one writes the other
// walks at once.
TEST_F(CdxMaintenance, SharedAreasSeeEachOthersChanges) {
    makeTable();
    std::mt19937 rng(11);
    for (int i = 0; i < 30; ++i) {
        call("DBAPPEND");
        randomRecord(rng, true);
    }
    call("DBCLOSEAREA");
    for (const char* alias : {"A", "B"}) {
        call("DBUSEAREA", {true, "DBFCDX", path("t.dbf"), alias, true, false});
        ASSERT_EQ(call("ORDCOUNT").asInt(), int64_t(std::size(kTags)));
    }
    for (int step = 0; step < 60; ++step) {
        call("DBSELECTAREA", {step % 2 ? "A" : "B"});
        int64_t last = call("LASTREC").asInt();
        if (rng() % 3 == 0) {
            call("DBAPPEND");
            ASSERT_FALSE(call("NETERR").asBool());
            randomRecord(rng, true);
        } else {
            call("DBGOTO", {Item(int64_t(1 + rng() % last))});
            ASSERT_TRUE(call("DBRLOCK").asBool());
            randomRecord(rng, false);
        }
        call("DBUNLOCK");
        call("DBSELECTAREA", {step % 2 ? "B" : "A"});
        verifyAll("step " + std::to_string(step));
        if (HasFailure()) return;
    }
}

// Several processes append to and change one shared table with its bag
// open at once; afterwards every tag holds exactly the records' keys.
TEST_F(CdxMaintenance, ProcessesSharingTheTableLeaveTheTagsIntact) {
    makeTable();
    call("DBCLOSEAREA");
    int failed = ts::testing::inProcesses(4, [&](int p) {
        call("DBUSEAREA", {true, "DBFCDX", path("t.dbf"), "T", true, false});
        if (call("ORDCOUNT").asInt() != int64_t(std::size(kTags))) return false;
        std::mt19937 rng(100 + unsigned(p));
        for (int step = 0; step < 60; ++step) {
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
                randomRecord(rng, false);
            call("DBUNLOCK");
            // Reads between the writes see the others' keys.
            call("ORDSETFOCUS", {"NAME"});
            call("DBGOTOP");
            call("ORDSETFOCUS", {0});
        }
        call("DBCLOSEALL");
        return true;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(verifyTool(path("t.dbf")), 0);
    call("DBUSEAREA", {true, "DBFCDX", path("t.dbf"), "T", true, false});
    EXPECT_GT(call("LASTREC").asInt(), 20);  // the processes did append
    for (const TagDef& d : kTags) {
        if (d.unique) continue;  // who held a key first depends on the processes' timing
        verify(d, "after the processes");
    }
    int n = int(call("ORDNUMBER", {"CODE"}).asInt());
    rdd::OrderIntegrity v = rdd::verifyOrder(n);
    EXPECT_TRUE(v.intact);
}

// The reference's own incrementally kept bag (free pages on its list, split
// leaves, a UNIQUE tag lacking a key) goes on being kept.
TEST_F(CdxWrite, TheReferencesEditedBagIsKeptUp) {
    for (const char* f : {"tiny_edit.dbf", "tiny_edit.fpt", "tiny_edit.cdx"}) copyFixture(f);
    std::string bag = readFile(path("tiny_edit.cdx"));
    uint32_t freeHead = le32(bag, 4);
    ASSERT_NE(freeHead, 0u);
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", false, false});
    ASSERT_EQ(call("ORDCOUNT").asInt(), 5);
    std::mt19937 rng(5);
    int64_t last = call("LASTREC").asInt();
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            call("DBAPPEND");
            ++last;
        } else {
            call("DBGOTO", {Item(int64_t(1 + rng() % last))});
        }
        call("FIELDPUT", {call("FIELDPOS", {"CODE"}), "C" + std::to_string(10000 + rng() % 90000)});
        call("FIELDPUT", {call("FIELDPOS", {"QTY"}), double(int(rng() % 2000) - 1000)});
        call("FIELDPUT", {call("FIELDPOS", {"NAME"}), std::string(1, char('a' + rng() % 26)) + "name"});
    }
    expectIntact("edited");
    call("DBCLOSEAREA");
    std::string after = readFile(path("tiny_edit.cdx"));
    // The pages on the reference's free list were taken first.
    EXPECT_NE(le32(after, 4), freeHead);
    EXPECT_EQ(verifyTool(path("tiny_edit.dbf")), 0);
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", false, false});
    expectIntact("reopened");
}

}  // namespace
