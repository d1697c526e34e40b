// Every table of the reference fixtures reads exactly as its JSON says: the
// description this driver gives (files, settings, memo, header, structure,
// records, digests) equals the reference's, value for value.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "rdd/dbf_describe.h"
#include "rdd_test_util.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

const char* const kParts[] = {"encryption", "table",   "driver",  "password",   "files",          "settings",
                              "memo",    "header",  "structure",  "hidden_fields",  "records_format",
                              "columns", "records_sample_rule", "records", "deleted_recnos", "digests"};

const Item* member(const Item& h, std::string_view key) {
    if (!h.isHash()) return nullptr;
    return h.hsh().get(Item(key));
}

struct Comparer {
    std::vector<std::string> diffs;

    void add(const std::string& path, const std::string& what) {
        if (diffs.size() < 12) diffs.push_back(path + ": " + what);
    }

    // tolerant: the value is documented as printed to about 16 digits.
    void compare(const Item& e, const Item& g, const std::string& path, bool tolerant = false) {
        if (e.isNumeric() && g.isNumeric()) {
            double a = e.asDouble(), b = g.asDouble();
            bool same = e.isInteger() && g.isInteger() ? e.asInt() == g.asInt() : a == b;
            if (!same && tolerant) same = std::fabs(a - b) <= 1e-6 * std::max(std::fabs(a), std::fabs(b));
            if (!same) add(path, std::to_string(a) + " != " + std::to_string(b));
            return;
        }
        if (e.type() != g.type()) {
            add(path, std::string("type ") + e.typeLetter() + " != " + g.typeLetter());
            return;
        }
        if (e.isString()) {
            if (e.str() != g.str()) add(path, "'" + e.toStdString() + "' != '" + g.toStdString() + "'");
        } else if (e.isLogical()) {
            if (e.asBool() != g.asBool()) add(path, "logical differs");
        } else if (e.isArray()) {
            if (e.arr().size() != g.arr().size()) {
                add(path, "length " + std::to_string(e.arr().size()) + " != " + std::to_string(g.arr().size()));
                return;
            }
            for (size_t i = 0; i < e.arr().size(); ++i) compare(e.arr()[i], g.arr()[i], path + "[" + std::to_string(i) + "]", tolerant);
        } else if (e.isHash()) {
            const auto& ee = e.hsh().entries();
            const auto& ge = g.hsh().entries();
            if (ee.size() != ge.size()) {
                add(path, "keys " + std::to_string(ee.size()) + " != " + std::to_string(ge.size()));
                return;
            }
            for (size_t i = 0; i < ee.size(); ++i) {
                if (ee[i].key.str() != ge[i].key.str()) {
                    add(path, "key '" + ee[i].key.toStdString() + "' != '" + ge[i].key.toStdString() + "'");
                    return;
                }
                compare(ee[i].value, ge[i].value, path + "." + ee[i].key.toStdString(), tolerant || ee[i].key.str() == "read");
            }
        }
    }

    // Records: the values of B fields are printed to about 16 digits.
    void compareRecords(const Item& e, const Item& g, const Item& structure) {
        if (!e.isArray() || !g.isArray() || e.arr().size() != g.arr().size()) {
            compare(e, g, "records");
            return;
        }
        for (size_t r = 0; r < e.arr().size(); ++r) {
            const Item& er = e.arr()[r];
            const Item& gr = g.arr()[r];
            const Item* ef = member(er, "fields");
            const Item* gf = member(gr, "fields");
            if (!ef || !gf) {
                compare(er, gr, "records[" + std::to_string(r) + "]");
                continue;
            }
            for (const auto& entry : er.hsh().entries()) {
                std::string p = "records[" + std::to_string(r) + "]." + entry.key.toStdString();
                const Item* other = member(gr, entry.key.str());
                if (!other) {
                    add(p, "missing");
                    continue;
                }
                if (entry.key.str() != "fields") {
                    compare(entry.value, *other, p);
                    continue;
                }
                for (size_t f = 0; f < structure.arr().size(); ++f) {
                    const Item* name = member(structure.arr()[f], "name");
                    const Item* type = member(structure.arr()[f], "type");
                    const Item* ev = member(*ef, name->str());
                    const Item* gv = member(*gf, name->str());
                    if (!ev || !gv) {
                        add(p + "." + name->toStdString(), "missing");
                        continue;
                    }
                    compare(*ev, *gv, p + "." + name->toStdString(), type->str() == "B");
                }
            }
        }
    }
};

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fixture("")))
        if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FixtureDescribe : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { rdd::closeAllAreas(); }
};

TEST_P(FixtureDescribe, MatchesTheReferenceDescription) {
    Item expected = json::decode(readFile(fixture(GetParam() + ".json"))).value;
    ASSERT_TRUE(expected.isHash());
    rdd::DescribeOptions opt;
    opt.driver = member(expected, "driver")->toStdString();
    const Item* password = member(expected, "password");
    if (password && password->isString()) opt.password = password->toStdString();
    // The structural bag opens by itself; the others are named.
    std::string table = member(expected, "table")->toStdString();
    std::string structural = table.substr(0, table.rfind('.')) + ".cdx";
    for (const Item& bag : member(*member(expected, "files"), "indexes")->arr().items)
        if (!(opt.driver == "DBFCDX" && bag.str() == structural)) opt.indexes.push_back(fixture(bag.toStdString()));

    Item got = json::decode(rdd::describeTable(fixture(table), opt)).value;
    ASSERT_TRUE(got.isHash());
    Comparer c;
    for (const char* part : kParts) {
        const Item* e = member(expected, part);
        const Item* g = member(got, part);
        if (!e && !g) continue;
        if (!e || !g) {
            c.add(part, e ? "missing in the description" : "not in the reference");
            continue;
        }
        if (std::string_view(part) == "records")
            c.compareRecords(*e, *g, *member(expected, "structure"));
        else
            c.compare(*e, *g, part);
    }
    std::string all;
    for (const auto& d : c.diffs) all += "\n  " + d;
    EXPECT_TRUE(c.diffs.empty()) << GetParam() << all;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureDescribe, ::testing::ValuesIn(fixtureNames()),
                         [](const auto& info) { return info.param; });

// The tool prints the same description.
TEST(DescribeTool, PrintsTheDescription) {
    std::string tool = std::string(TS_BIN_DIR) + "/tsdata";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "the tsdata program is not built";
    std::string out;
    FILE* p = popen((tool + " dbf describe " + fixture("ext_types.dbf") + " --driver DBFCDX").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    rdd::DescribeOptions opt;
    opt.driver = "DBFCDX";
    EXPECT_EQ(out, rdd::describeTable(fixture("ext_types.dbf"), opt));
}

}  // namespace

namespace {

// Doubles are described exactly (the shortest text that reads back as the
// same double), and a probe file is read as standard JSON, exponents with
// their sign included: the B8 values of ext_types that need 17 digits are
// described and found as they are stored.
TEST(DescribeNumbers, DoublesAreExactAndProbesReadAsStandardJson) {
    struct Closer {
        ~Closer() { rdd::closeAllAreas(); }
    } closer;
    char dir[] = "/tmp/describeXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string probes = std::string(dir) + "/probes.json";
    auto seek = [](const char* key) {
        return std::string("{\"key\": ") + key + ", \"note\": \"n\", \"set_deleted\": false, \"softseek\": false, \"last\": false}";
    };
    writeFile(probes, "{\"orders\": [{}, {\"seeks\": [" + seek("1.7293822569102705e+18") + ", " + seek("-9.094947017729282E-13") +
                          "], \"scopes\": []}]}");
    rdd::DescribeOptions opt;
    opt.driver = "DBFCDX";
    opt.probes = probes;
    Item got = json::decode(rdd::describeTable(fixture("ext_types.dbf"), opt)).value;
    ASSERT_TRUE(got.isHash());

    const Item& records = *member(got, "records");
    for (size_t r = 0; r < records.arr().size(); ++r) {
        const Item& b8 = *member(*member(records.arr()[r], "fields"), "B8");
        std::string raw = member(b8, "raw")->toStdString();
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(std::stoi(raw.substr(size_t(2 * i), 2), nullptr, 16));
        double stored;
        std::memcpy(&stored, bytes, 8);
        EXPECT_EQ(member(b8, "value")->asDouble(), stored) << "record " << r + 1;
    }
    const Item& order = member(got, "orders")->arr()[1];
    const Item& seeks = *member(order, "seeks");
    ASSERT_EQ(seeks.arr().size(), 2u);
    int64_t recno = 5;
    for (size_t i = 0; i < 2; ++i, ++recno) {
        EXPECT_TRUE(member(seeks.arr()[i], "found")->asBool()) << i;
        EXPECT_EQ(member(seeks.arr()[i], "recno")->asInt(), recno) << i;
    }

    // A probe file that is not JSON is an error, not a description.
    writeFile(probes, "{\"orders\": [1.5e+]}");
    Raised r = raisedBy([&] { rdd::describeTable(fixture("ext_types.dbf"), opt); });
    EXPECT_EQ(r.genCode, EG_CORRUPTION);
    std::filesystem::remove_all(dir);
}

}  // namespace
