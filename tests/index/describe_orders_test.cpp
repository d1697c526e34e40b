// The orders part of `tsdata dbf describe` equals the reference fixtures'
// JSON for every NTX and CDX fixture (header facts, walk, sampled keys,
// integrity verdict, and with the fixture as probe file every seek and
// scope), and `tsdata dbf verify` passes the fixtures and fails damaged
// copies of them.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fixture_json.h"
#include "rdd/dbf_describe.h"
#include "rdd/order_verify.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

// Differences between two decoded JSON values, keys compared in order.
// skip(path) leaves a member out of the comparison.
template <class Skip>
void compare(const Item& e, const Item& g, const std::string& path, Skip&& skip, std::vector<std::string>& diffs) {
    if (diffs.size() >= 12) return;
    if (e.isNumeric() && g.isNumeric()) {
        if (e.asDouble() != g.asDouble()) diffs.push_back(path + ": " + json::encode(e) + " != " + json::encode(g));
        return;
    }
    if (e.type() != g.type()) {
        diffs.push_back(path + ": " + json::encode(e) + " != " + json::encode(g));
        return;
    }
    if (e.isArray()) {
        if (e.arr().size() != g.arr().size()) {
            diffs.push_back(path + ": length " + std::to_string(e.arr().size()) + " != " + std::to_string(g.arr().size()));
            return;
        }
        for (size_t i = 0; i < e.arr().size(); ++i) {
            std::string p = path + "[" + std::to_string(i) + "]";
            if (!skip(p, e.arr()[i])) compare(e.arr()[i], g.arr()[i], p, skip, diffs);
        }
    } else if (e.isHash()) {
        const auto& ee = e.hsh().entries();
        const auto& ge = g.hsh().entries();
        if (ee.size() != ge.size()) {
            diffs.push_back(path + ": " + std::to_string(ee.size()) + " members != " + std::to_string(ge.size()));
            return;
        }
        for (size_t i = 0; i < ee.size(); ++i) {
            std::string p = path + "." + ee[i].key.toStdString();
            if (ee[i].key.str() != ge[i].key.str()) {
                diffs.push_back(p + ": member " + ge[i].key.toStdString() + " in its place");
                return;
            }
            if (!skip(p, ee[i].value)) compare(ee[i].value, ge[i].value, p, skip, diffs);
        }
    } else if (json::encode(e) != json::encode(g)) {
        diffs.push_back(path + ": " + json::encode(e) + " != " + json::encode(g));
    }
}

// The bags a program opens with ordListAdd(): all the fixture lists but
// the structural CDX, which opens with the table.
std::vector<std::string> indexesOf(const Item& doc) {
    std::vector<std::string> bags;
    std::string table = member(member(doc, "files"), "table").toStdString();
    std::string structural = table.substr(0, table.rfind('.')) + ".cdx";
    bool cdx = member(doc, "driver").toStdString() == "DBFCDX";
    const Item& list = member(member(doc, "files"), "indexes");
    for (size_t i = 0; i < list.arr().size(); ++i) {
        std::string bag = list.arr()[i].toStdString();
        if (cdx && bag == structural) continue;
        bags.push_back(fixture(bag));
    }
    return bags;
}

std::string passwordOf(const Item& doc) {
    const Item& p = member(doc, "password");
    return p.isString() ? p.toStdString() : std::string();
}

struct FixtureCase {
    const char* name;
    const char* driver;
    // An order (1-based; 0 none) some of whose double keys the fixture
    // prints rounded short of the stored value, so that neither its sampled
    // key values nor seeks replayed with those printed values can meet the
    // file's exact doubles; its keys and seeks are left out, the rest of it
    // is compared.
    int roundedKeysOrder;
};

const FixtureCase kNtxFixtures[] = {{"customers", "DBFNTX", 0}, {"bigkeys", "DBFNTX", 0},
                                    {"empty_ntx", "DBFNTX", 0}, {"multitag", "DBFNTX", 0},
                                    {"secret_ntx", "DBFNTX", 0}};

// ext_types order 2 (B8): the largest key 1.7293822569102705e18 is printed
// 1729382256910271000 and -9.094947017729282e-13 as -9.094947e-13.
const FixtureCase kCdxFixtures[] = {{"orders", "DBFCDX", 0},      {"tiny_edit", "DBFCDX", 0},
                                    {"tiny_packed", "DBFCDX", 0}, {"empty_cdx", "DBFCDX", 0},
                                    {"ext_types", "DBFCDX", 2},   {"vfp_types", "DBFCDX", 0},
                                    {"secret_cdx", "DBFCDX", 0}};

class DescribeOrders : public TableTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(DescribeOrders, OrdersPartEqualsTheFixture) {
    const std::string name = GetParam().name;
    Item expected = json::decode(readFile(fixture(name + ".json"))).value;
    ASSERT_EQ(member(expected, "driver").toStdString(), GetParam().driver);
    rdd::DescribeOptions opt;
    opt.driver = GetParam().driver;
    opt.indexes = indexesOf(expected);
    opt.password = passwordOf(expected);
    opt.probes = fixture(name + ".json");
    std::string text = rdd::describeTable(fixture(member(member(expected, "files"), "table").toStdString()), opt);
    ASSERT_FALSE(text.empty());
    json::Decoded got = json::decode(text);
    ASSERT_TRUE(got.length > 0 && text.find_first_not_of(" \n", got.length) == std::string::npos) << "describe wrote malformed JSON";

    std::string rounded = "orders[" + std::to_string(GetParam().roundedKeysOrder - 1) + "]";
    auto skip = [&](const std::string& path, const Item&) {
        return GetParam().roundedKeysOrder && (path == rounded + ".keys" || path == rounded + ".seeks");
    };
    std::vector<std::string> diffs;
    const Item& orders = member(expected, "orders");
    ASSERT_TRUE(orders.isArray());
    ASSERT_FALSE(member(orders.arr().size() ? orders.arr()[0] : Item(), "seeks").isNil()) << "fixture without probes";
    compare(orders, member(got.value, "orders"), "orders", skip, diffs);
    compare(member(expected, "intact"), member(got.value, "intact"), "intact", skip, diffs);
    EXPECT_TRUE(diffs.empty()) << [&] {
        std::string s;
        for (auto& d : diffs) s += d + "\n";
        return s;
    }();
}

class DescribeWithoutProbes : public TableTest {};

// Without a probe file the orders carry no seeks or scopes.
TEST_F(DescribeWithoutProbes, LeavesThemOut) {
    rdd::DescribeOptions opt;
    opt.driver = "DBFNTX";
    opt.indexes = {fixture("multitag_bag.cdx")};
    Item got = json::decode(rdd::describeTable(fixture("multitag.dbf"), opt)).value;
    const Item& orders = member(got, "orders");
    ASSERT_EQ(orders.arr().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(member(orders.arr()[i], "seeks").isNil());
        EXPECT_TRUE(member(orders.arr()[i], "scopes").isNil());
        EXPECT_FALSE(member(orders.arr()[i], "recnos").isNil());
    }
    EXPECT_TRUE(member(got, "intact").asBool());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DescribeOrders, ::testing::ValuesIn(kNtxFixtures),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(CdxFixtures, DescribeOrders, ::testing::ValuesIn(kCdxFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// --- verify -------------------------------------------------------------------

uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}
uint16_t get16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Byte offset of item i of the NTX page at page.
size_t itemAt(const std::string& f, size_t page, size_t i) { return page + get16(f, page + 2 + 2 * i); }

// The first leaf page of the single-order NTX file f.
size_t firstLeaf(const std::string& f) {
    size_t page = get32(f, 4);
    while (get32(f, itemAt(f, page, 0)) != 0) page = get32(f, itemAt(f, page, 0));
    return page;
}

int runTool(const std::string& args) {
    int status = std::system((std::string(TS_BIN_DIR) + "/tsdata dbf verify " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class VerifyOrders : public TableTest {
protected:
    // The customers table and its six orders, copied.
    rdd::DescribeOptions customersCopy() {
        copyFixture("customers.dbf");
        copyFixture("customers.dbt");
        rdd::DescribeOptions opt;
        opt.driver = "DBFNTX";
        for (const char* i : {"name", "id", "bday", "bal", "actv", "city"}) opt.indexes.push_back(copyFixture(std::string("cust_") + i + ".ntx"));
        return opt;
    }
    static std::string toolArgs(const std::string& table, const rdd::DescribeOptions& opt) {
        std::string s = table + " --driver " + opt.driver;
        for (auto& i : opt.indexes) s += " --index " + i;
        return s;
    }
};

TEST_F(VerifyOrders, FixturesAreIntact) {
    std::vector<FixtureCase> all(std::begin(kNtxFixtures), std::end(kNtxFixtures));
    all.insert(all.end(), std::begin(kCdxFixtures), std::end(kCdxFixtures));
    for (const FixtureCase& c : all) {
        SCOPED_TRACE(c.name);
        Item doc = json::decode(readFile(fixture(std::string(c.name) + ".json"))).value;
        rdd::DescribeOptions opt;
        opt.driver = c.driver;
        opt.indexes = indexesOf(doc);
        opt.password = passwordOf(doc);
        std::string table = fixture(member(member(doc, "files"), "table").toStdString());
        std::string report;
        EXPECT_EQ(rdd::verifyTable(table, opt, report), 0) << report;
        // The table's line, then one per order.
        EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), std::ptrdiff_t(member(doc, "orders").arr().size()) + 1) << report;
        // The tool's verify takes no password.
        if (opt.password.empty()) {
            EXPECT_EQ(runTool(toolArgs(table, opt)), 0);
        }
    }
}

TEST_F(VerifyOrders, LeavesTheAreaAsItWas) {
    call("DBUSEAREA", {true, "DBFNTX", fixture("customers.dbf"), "T", true, true});
    call("ORDLISTADD", {fixture("cust_name.ntx")});
    call("ORDLISTADD", {fixture("cust_id.ntx")});
    call("SET", {int(kSetDeleted), true});
    call("ORDSETFOCUS", {2});
    call("ORDSCOPE", {0, 103619});
    call("DBGOTO", {1939});
    rdd::OrderIntegrity v = rdd::verifyOrder(1);
    EXPECT_TRUE(v.intact);
    EXPECT_EQ(v.entries, 2025u);
    EXPECT_TRUE(call("SET", {int(kSetDeleted)}).asBool());
    EXPECT_EQ(call("INDEXORD").asInt(), 2);
    EXPECT_EQ(call("ORDSCOPE", {0}).asInt(), 103619);
    EXPECT_EQ(call("RECNO").asInt(), 1939);
}

// Each damage makes cust_id.ntx (order 2) disagree with the table, and a
// changed ID also cust_bday.ntx (order 3), whose key holds it.
TEST_F(VerifyOrders, DamagedOrdersFail) {
    struct Case {
        const char* what;
        const char* expectInReport;
        int broken;
        void (*damage)(const std::string& dir);
    };
    const Case cases[] = {
        {"two keys' record numbers swapped in a leaf page", "which the record does not give", 1,
         [](const std::string& dir) {
             std::string f = readFile(dir + "/cust_id.ntx");
             size_t leaf = firstLeaf(f);
             uint16_t count = get16(f, leaf);
             size_t a = itemAt(f, leaf, 0) + 4, b = itemAt(f, leaf, count - 1) + 4;
             ASSERT_NE(f.substr(a + 4, 6), f.substr(b + 4, 6)) << "the two keys must differ";
             for (size_t i = 0; i < 4; ++i) std::swap(f[a + i], f[b + i]);
             writeFile(dir + "/cust_id.ntx", f);
         }},
        {"a key out of order in a leaf page", "comes after", 1,
         [](const std::string& dir) {
             std::string f = readFile(dir + "/cust_id.ntx");
             size_t leaf = firstLeaf(f);
             f.replace(itemAt(f, leaf, 0) + 8, 6, "999999");
             writeFile(dir + "/cust_id.ntx", f);
         }},
        {"a record's ID changed behind the index's back", "missing from the order", 2,
         [](const std::string& dir) {
             std::string t = readFile(dir + "/customers.dbf");
             // ID N(6) is the first field of record 1.
             size_t header = get16(t, 8);
             t.replace(header + 1, 6, "999998");
             writeFile(dir + "/customers.dbf", t);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdd::DescribeOptions opt = customersCopy();
        c.damage(dir_);
        std::string report;
        EXPECT_EQ(rdd::verifyTable(path("customers.dbf"), opt, report), c.broken) << report;
        EXPECT_NE(report.find("order 2 CUST_ID (cust_id.ntx): NOT INTACT"), std::string::npos) << report;
        EXPECT_NE(report.find(c.expectInReport), std::string::npos) << report;
        EXPECT_EQ(runTool(toolArgs(path("customers.dbf"), opt)), 1);
    }
}

// A field of tiny_packed's record 1 changed behind the structural CDX's
// back leaves the order keyed on it without the record's new key.
TEST_F(VerifyOrders, DamagedCdxOrdersFail) {
    struct Case {
        const char* what;
        size_t offset;        // of the field in the record
        const char* value;    // written over it
        const char* brokenOrder;
    };
    const Case cases[] = {
        {"CODE changed", 1, "ZZZZZZZZ", "order 1 CODE (tiny_packed.cdx): NOT INTACT"},
        {"QTY changed", 33, "999999", "order 3 QTYD (tiny_packed.cdx): NOT INTACT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* f : {"tiny_packed.dbf", "tiny_packed.fpt", "tiny_packed.cdx"}) copyFixture(f);
        std::string t = readFile(path("tiny_packed.dbf"));
        t.replace(get16(t, 8) + c.offset, std::strlen(c.value), c.value);
        writeFile(path("tiny_packed.dbf"), t);
        rdd::DescribeOptions opt;
        opt.driver = "DBFCDX";
        std::string report;
        EXPECT_EQ(rdd::verifyTable(path("tiny_packed.dbf"), opt, report), 1) << report;
        EXPECT_NE(report.find(c.brokenOrder), std::string::npos) << report;
        EXPECT_NE(report.find("missing from the order"), std::string::npos) << report;
        EXPECT_EQ(runTool(toolArgs(path("tiny_packed.dbf"), opt)), 1);
    }
}

TEST_F(VerifyOrders, MissingIndexIsAnError) {
    rdd::DescribeOptions opt;
    opt.driver = "DBFNTX";
    opt.indexes = {path("nonexistent.ntx")};
    std::string report;
    EXPECT_EQ(raisedBy([&] { rdd::verifyTable(fixture("customers.dbf"), opt, report); }).genCode, EG_OPEN);
    EXPECT_EQ(runTool(fixture("customers.dbf") + " --driver DBFNTX --index " + path("nonexistent.ntx")), 2);
}

}  // namespace
