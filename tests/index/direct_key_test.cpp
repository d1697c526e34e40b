// Index builds read the keys of a bare field, Upper()/Lower() of a character
// field and an integer field straight from the records. Each case builds the
// order twice, once on the plain key text and once on an equivalent text
// that must be evaluated ("(ID)"), and the two orders must agree key for key
// (and, for NTX, page for page): records whose bytes are not what Str()
// writes, a case function bound to another one, and code pages with other
// case tables or none.
#include <filesystem>

#include "../rdd/rdd_test_util.h"
#include "runtime/cdp.h"
#include "runtime/functions.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

// ID N(6) lies at offset 9 of a record (NAME C(8) before it).
constexpr size_t kIdAt = 9;
constexpr int kPlain = 40;

struct Pair {
    const char* direct;
    const char* evaluated;
};
const Pair kPairs[] = {
    {"ID", "(ID)"},
    {"NAME", "(NAME)"},
    {"Upper(NAME)", "Upper((NAME))"},
    {" lower ( name ) ", "Lower((NAME))"},
};

// What Upper is bound to in a test: no byte map, the text turned round.
Item backwards(Args args) {
    std::string s(args[0].str());
    return Item::string(std::string(s.rbegin(), s.rend()));
}

class DirectKeys : public TableTest, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        registerFunction("UPPER", upper_);
        cdp::select(page_);
        TableTest::TearDown();
    }

    // Records with every form an integer field's bytes can take, and names
    // with letters outside ASCII (CP-1252 bytes).
    void makeTable() {
        const char* driver = GetParam();
        Item st = Array::of({row("NAME", "C", 8, 0), row("ID", "N", 6, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, driver}).asBool());
        const char* ids[] = {"    12", "   -12", "  +12 ", "12    ", "   -0 ", "      ", "  1 2 ",
                             "000012", "-99999", "999999", "     0", " 12.5 ", "    -1"};
        const char* names[] = {"\xF1" "and\xFA", "ZORRO", "zorro", "\xD1" "ame", "abc", "  x", "", "M\xFC" "ller",
                               "m\xDC" "LLER", "abc", "\xE9t\xE9", "\xC9T\xC9", "q"};
        call("DBUSEAREA", {true, driver, path("t.dbf"), "T", false, false});
        // Plain records first: the first keys a build reads directly are
        // evaluated as well, and the odd ones must come after them.
        for (int i = 0; i < kPlain; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, "Pad" + std::to_string(i * 7 % kPlain)});
            call("FIELDPUT", {2, i * 37 % 101 - 50});
        }
        for (const char* name : names) {
            call("DBAPPEND");
            call("FIELDPUT", {1, std::string(name)});
        }
        call("DBCLOSEAREA");
        std::string bytes = readFile(path("t.dbf"));
        size_t header = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
        size_t record = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
        for (size_t i = 0; i < std::size(ids); ++i)
            bytes.replace(header + (kPlain + i) * record + kIdAt, 6, ids[i]);
        writeFile(path("t.dbf"), bytes);
        call("DBUSEAREA", {true, driver, path("t.dbf"), "T", false, false});
    }

    // The order's walk as (record, key) pairs, and its file.
    std::vector<std::pair<int64_t, std::string>> build(const std::string& bag, const std::string& key) {
        call("ORDCREATE", {path(bag), "K", key});
        std::vector<std::pair<int64_t, std::string>> walk;
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1}))
            walk.emplace_back(call("RECNO").asInt(), json::encode(call("ORDKEYVAL")));
        call("ORDLISTCLEAR");
        return walk;
    }

    void expectSameOrders(const std::string& context) {
        const bool ntx = std::string(GetParam()) == "DBFNTX";
        for (const Pair& p : kPairs) {
            auto direct = build(ntx ? "d.ntx" : "d.cdx", p.direct);
            auto evaluated = build(ntx ? "e.ntx" : "e.cdx", p.evaluated);
            EXPECT_EQ(direct.size(), size_t(kPlain) + 13) << context << p.direct;
            EXPECT_EQ(direct, evaluated) << context << p.direct;
            if (ntx) {
                // Past the header (which names the expression) the files agree.
                std::string d = readFile(path("d.ntx")), e = readFile(path("e.ntx"));
                ASSERT_EQ(d.size(), e.size()) << context << p.direct;
                EXPECT_EQ(d.substr(1024), e.substr(1024)) << context << p.direct;
            }
        }
    }

    Function upper_ = findFunction("UPPER");
    std::string page_ = cdp::current().id;
};

TEST_P(DirectKeys, AgreeWithEvaluationUnderEveryCodePage) {
    makeTable();
    for (const char* page : {"EN", "ESWIN", "UTF8EX"}) {
        cdp::select(page);
        ASSERT_EQ(std::string(cdp::current().id), page);
        expectSameOrders(std::string(page) + ": ");
    }
    // The case tables differ: under ESWIN the national letters change too.
    cdp::select("ESWIN");
    call("ORDCREATE", {path("u"), "K", "Upper(NAME)"});
    call("DBGOTO", {kPlain + 1});
    EXPECT_EQ(call("ORDKEYVAL").toStdString(), "\xD1" "AND\xDA" "   ");
}

TEST_P(DirectKeys, FollowACaseFunctionBoundElsewhere) {
    makeTable();
    cdp::select("ESWIN");
    // To another byte map, and to a function that is none.
    registerFunction("UPPER", findFunction("LOWER"));
    expectSameOrders("UPPER as LOWER: ");
    registerFunction("UPPER", &backwards);
    expectSameOrders("UPPER as a plain function: ");
}

TEST_P(DirectKeys, KeyBlockGivenBesideTheTextWins) {
    makeTable();
    const bool ntx = std::string(GetParam()) == "DBFNTX";
    call("ORDCREATE", {path(ntx ? "g.ntx" : "g.cdx"), "K", "NAME", macro::compileBlock("Lower(NAME)")});
    std::vector<std::pair<int64_t, std::string>> given;
    for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1}))
        given.emplace_back(call("RECNO").asInt(), json::encode(call("ORDKEYVAL")));
    call("ORDLISTCLEAR");
    EXPECT_EQ(given, build(ntx ? "l.ntx" : "l.cdx", "Lower(NAME)"));
}

INSTANTIATE_TEST_SUITE_P(Drivers, DirectKeys, ::testing::Values("DBFNTX", "DBFCDX"));

}  // namespace
