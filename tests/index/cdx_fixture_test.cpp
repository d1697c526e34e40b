// The reference's CDX bags decode as their JSON says: every tag's header
// facts, its complete walk and the key values at the listed positions.
#include <cmath>
#include <filesystem>
#include <functional>

#include "fixture_json.h"
#include "rdd/cdx_file.h"
#include "rdd/index_key.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

// Whether a decoded key equals the JSON's value.
::testing::AssertionResult sameKey(const Item& got, const Item& expected, char type) {
    std::string g, e;
    switch (type) {
        case 'C':
            g = got.toStdString();
            e = unhex(member(expected, "hex").str());
            break;
        case 'D':
            g = dt::dtos(got.julian());
            e = expected.str().empty() ? std::string(8, ' ') : expected.toStdString();
            break;
        case 'T':
            g = got.julian() ? dt::ttos(got.julian(), got.millis()) : std::string();
            e = expected.toStdString();
            break;
        default: {
            // Printed to about 16 significant digits.
            double a = got.asDouble(), b = expected.asDouble();
            if (std::fabs(a - b) <= 1e-14 * std::max(1.0, std::fabs(b))) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << a << " != " << b;
        }
    }
    if (g == e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << g << "' != '" << e << "'";
}

class CdxFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(CdxFixture, TagsDecodeAsTheReferenceReadsThem) {
    Item doc = json::decode(readFile(fixture(std::string(GetParam()) + ".json"))).value;
    const Item& orders = member(doc, "orders");
    const Item& bags = member(member(doc, "files"), "indexes");
    size_t n = 0;
    for (size_t b = 0; b < bags.arr().size(); ++b) {
        std::string bag = bags.arr()[b].toStdString();
        std::unique_ptr<rdd::CdxFile> file = rdd::CdxFile::open(fixture(bag), true);
        ASSERT_TRUE(file);
        for (size_t t = 0; t < file->tags().size(); ++t, ++n) {
            ASSERT_LT(n, orders.arr().size());
            const Item& o = orders.arr()[n];
            const rdd::CdxTag& tag = file->tags()[t];
            SCOPED_TRACE(bag + " " + tag.name);
            EXPECT_EQ(member(o, "bag").toStdString(), bag);
            EXPECT_EQ(tag.name, member(o, "tag").toStdString());
            EXPECT_EQ(tag.keyExpr, member(o, "key").toStdString());
            EXPECT_EQ(tag.forExpr, member(o, "for").toStdString());
            EXPECT_EQ(tag.unique, member(o, "unique").asBool());
            EXPECT_EQ(tag.descending, member(o, "descending").asBool());
            EXPECT_EQ(int64_t(tag.keySize), member(o, "key_size").asInt());

            char type = member(o, "key_type").str()[0];
            std::vector<rdd::NtxEntry> entries;
            ASSERT_TRUE(file->readEntries(tag.headerPos, type == 'C' ? ' ' : '\0', entries));
            if (tag.descending) std::reverse(entries.begin(), entries.end());
            EXPECT_EQ(int64_t(entries.size()), member(o, "keycount").asInt());
            std::vector<int64_t> walked, expected;
            for (const auto& e : entries) walked.push_back(e.recno);
            for (size_t i = 0; i < member(o, "recnos").arr().size(); ++i) expected.push_back(member(o, "recnos").arr()[i].asInt());
            EXPECT_EQ(walked, expected);

            const Item& keys = member(o, "keys");
            for (size_t i = 0; i < keys.arr().size(); ++i) {
                const Item& k = keys.arr()[i];
                size_t pos = size_t(member(k, "pos").asInt());
                ASSERT_LE(pos, entries.size());
                EXPECT_EQ(int64_t(entries[pos - 1].recno), member(k, "recno").asInt()) << pos;
                EXPECT_TRUE(sameKey(rdd::cdxKeyValue(entries[pos - 1].key.str(), type), member(k, "key"), type)) << pos;
            }
        }
    }
    EXPECT_EQ(n, orders.arr().size());
}

// Damaged bags are refused with DBFCDX/1012, never walked into a crash or
// an endless loop.
TEST(CdxCorrupt, DamagedBagsRaiseCorruption) {
    const std::string good = readFile(fixture("orders_x.cdx"));
    auto be = [](std::string& f, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    auto le = [](const std::string& f, size_t at) {
        return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
               uint32_t(uint8_t(f[at + 3])) << 24;
    };
    uint32_t tagHeader = 0;
    {
        std::unique_ptr<rdd::CdxFile> f = rdd::CdxFile::open(fixture("orders_x.cdx"), true);
        ASSERT_TRUE(f);
        tagHeader = f->tags()[0].headerPos;
    }
    // The SHIPD tag's root, a branch page of this deep tree; keys of 8 bytes.
    const uint32_t tagRoot = le(good, tagHeader);
    ASSERT_EQ(good[tagRoot] & 2, 0);
    const size_t keySize = 8;
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const Case cases[] = {
        {"child points at its parent", [&](std::string& f) { be(f, tagRoot + 12 + keySize + 4, tagRoot); }},
        {"child past the end", [&](std::string& f) { be(f, tagRoot + 12 + keySize + 4, 0x7FFFFE00); }},
        {"child inside the header", [&](std::string& f) { be(f, tagRoot + 12 + keySize + 4, 512); }},
        {"branch count overflows the page", [&](std::string& f) { f[tagRoot + 2] = char(0xFF); }},
        {"bad attribute", [&](std::string& f) { f[tagRoot] = 9; }},
        {"truncated", [&](std::string& f) { f.resize(f.size() / 2); }},
    };
    char dir[] = "/tmp/cdxcorruptXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/bad.cdx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad);
        writeFile(path, bad);
        Raised r = raisedBy([&] {
            std::unique_ptr<rdd::CdxFile> f = rdd::CdxFile::open(path, true);
            std::vector<rdd::NtxEntry> keys;
            for (size_t t = 0; f && t < f->tags().size(); ++t) f->readEntries(f->tags()[t].headerPos, '\0', keys);
        });
        EXPECT_EQ(r.genCode, EG_CORRUPTION);
        EXPECT_EQ(r.subCode, 1012);
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CdxFixture,
                         ::testing::Values("orders", "tiny_edit", "tiny_packed", "empty_cdx", "secret_cdx", "ext_types",
                                           "vfp_types"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
