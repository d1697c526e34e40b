// Tables written here are byte for byte what the reference drivers write:
// each fixture is rebuilt from its own values (create, append, put every
// field, delete afterwards) and compared with the original files; PACK of
// the hard-edited table gives the reference's packed table and memo file.
#include <cmath>
#include <filesystem>

#include "rdd/table_info.h"
#include "rdd_test_util.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

struct Rebuild {
    const char* fixture;
    const char* driver;
    bool memoHistory;  // memos were rewritten after the appends: references differ
    bool memoFile;     // the memo file was written once, in record order
};

const Item* member(const Item& h, std::string_view key) { return h.isHash() ? h.hsh().get(Item(key)) : nullptr; }

class FormatWrite : public TableTest {
protected:
    // Driver settings as the fixture was made with; restored afterwards.
    void configure(const Item& desc, const char* driver) {
        driver_ = driver;
        int tableType = int(member(*member(desc, "settings"), "table_type")->asInt());
        saved_.push_back({13, call("RDDINFO", {13, tableType, driver})});
        const Item* memo = member(desc, "memo");
        if (memo && memo->isHash()) {
            saved_.push_back({32, call("RDDINFO", {32, member(*memo, "block_size")->asInt(), driver})});
            saved_.push_back({33, call("RDDINFO", {33, member(*memo, "version")->asInt(), driver})});
        }
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) call("RDDINFO", {it->first, it->second, driver_});
        TableTest::TearDown();
    }

    std::vector<std::pair<int, Item>> saved_;
    const char* driver_ = "DBFNTX";
};

// Offsets of the bytes that legitimately differ: the '=' fields (the time of
// writing) and memo references when the memo file has a history.
std::vector<std::pair<size_t, size_t>> maskedRanges(const Item& structure, bool maskMemo) {
    std::vector<std::pair<size_t, size_t>> r;
    for (const Item& f : structure.arr().items) {
        std::string_view t = member(f, "type")->str();
        if (t == "=" || (maskMemo && (t == "M" || t == "W")))
            r.push_back({size_t(member(f, "offset")->asInt()), size_t(member(f, "len")->asInt())});
    }
    return r;
}

TEST_F(FormatWrite, RebuiltFixturesMatchTheReferenceBytes) {
    // tiny_packed's memo file was written by PACK, which copies compactly.
    const Rebuild cases[] = {
        {"ext_types", "DBFCDX", false, true},  {"vfp_types", "DBFCDX", false, true}, {"empty_ntx", "DBFNTX", false, true},
        {"empty_cdx", "DBFCDX", false, true},  {"tiny_packed", "DBFCDX", false, false}, {"bigkeys", "DBFNTX", false, false},
        {"multitag", "DBFNTX", false, false}, {"customers", "DBFNTX", true, false},   {"orders", "DBFCDX", true, false},
    };
    for (const Rebuild& c : cases) {
        SCOPED_TRACE(c.fixture);
        Item desc = json::decode(readFile(fixture(std::string(c.fixture) + ".json"))).value;
        configure(desc, c.driver);
        std::string table = std::string(c.fixture) + ".dbf";
        std::string out = path(table);
        std::string source = readFile(fixture(table));
        size_t headerLen = size_t(member(*member(desc, "header"), "header_len")->asInt());
        size_t recordLen = size_t(member(*member(desc, "header"), "record_len")->asInt());

        call("DBUSEAREA", {true, c.driver, fixture(table), "SRC", true, true});
        Item structure = call("DBSTRUCT");
        ASSERT_TRUE(call("DBCREATE", {out, structure, c.driver}).asBool());
        call("DBUSEAREA", {true, c.driver, out, "DST", false, false});
        int src = int(call("SELECT", {"SRC"}).asInt()), dst = int(call("SELECT", {"DST"}).asInt());
        size_t n = structure.arr().size();
        std::vector<int64_t> deleted;
        call("DBSELECTAREA", {src});
        const Item& fields = *member(desc, "structure");
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP")) {
            size_t rec = headerLen + size_t(call("RECNO").asInt() - 1) * recordLen;
            std::vector<Item> values;
            for (size_t i = 1; i <= n; ++i) values.push_back(call("FIELDGET", {int(i)}));
            if (call("DELETED").asBool()) deleted.push_back(call("RECNO").asInt());
            call("DBSELECTAREA", {dst});
            call("DBAPPEND");
            for (size_t i = 1; i <= n; ++i) {
                const Item& f = fields.arr()[i - 1];
                char t = member(f, "type")->str()[0];
                size_t off = rec + size_t(member(f, "offset")->asInt()), len = size_t(member(f, "len")->asInt());
                // Fields never assigned keep the blanks of the appended record.
                bool never = std::string_view("NFDL").find(t) != std::string_view::npos &&
                             source.compare(off, len, std::string(len, ' ')) == 0;
                // Scaled binary numbers at 16 digits do not survive the
                // runtime's reading (v * 0.0001); put the stored value exactly.
                int64_t dec = member(f, "dec")->asInt();
                if ((t == 'I' || t == 'Y') && dec > 0) {
                    int64_t v = 0;
                    for (size_t b = len; b-- > 0;) v = v << 8 | uint8_t(source[off + b]);
                    if (len < 8 && (uint8_t(source[off + len - 1]) & 0x80)) v -= int64_t(1) << (8 * len);
                    values[i - 1] = Item::number(double(v) / std::pow(10.0, double(dec)), 20, int(dec));
                }
                if (t != '+' && t != '^' && t != '=' && !never) call("FIELDPUT", {int(i), values[i - 1]});
            }
            call("DBSELECTAREA", {src});
        }
        call("DBSELECTAREA", {dst});
        for (int64_t r : deleted) {
            call("DBGOTO", {r});
            call("DBDELETE");
        }
        call("DBCLOSEAREA");
        call("DBSELECTAREA", {src});
        call("DBCLOSEAREA");

        std::string want = source, got = readFile(out);
        ASSERT_EQ(got.size(), want.size());
        // Byte 28 bit 0 marks the structural index, which orders add.
        want[28] = char(want[28] & ~1);
        EXPECT_EQ(got.substr(0, 1), want.substr(0, 1));
        EXPECT_EQ(got.substr(4, headerLen - 4), want.substr(4, headerLen - 4)) << "header";
        auto masks = maskedRanges(fields, c.memoHistory);
        for (size_t r = 0; r * recordLen + headerLen + recordLen <= want.size(); ++r) {
            std::string a = got.substr(headerLen + r * recordLen, recordLen), b = want.substr(headerLen + r * recordLen, recordLen);
            for (auto [off, len] : masks) {
                a.replace(off, len, len, '.');
                b.replace(off, len, len, '.');
            }
            if (a != b) {
                ADD_FAILURE() << "record " << r + 1 << " differs";
                break;
            }
        }
        EXPECT_EQ(got.back(), want.back());
        const Item* memo = member(desc, "memo");
        if (memo && memo->isHash() && c.memoFile) {
            std::string memoName = member(*memo, "file")->toStdString();
            EXPECT_TRUE(readFile(path(memoName)) == readFile(fixture(memoName))) << memoName;
        }
        TearDown();
        saved_.clear();
        SetUp();
    }
}

TEST_F(FormatWrite, PackGivesTheReferencePackedTableAndMemo) {
    copyFixture("tiny_edit.dbf");
    copyFixture("tiny_edit.fpt");
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", false, false});
    call("__DBPACK");
    EXPECT_EQ(call("RECCOUNT").asInt(), 207);
    EXPECT_TRUE(call("BOF").asBool() == false && call("RECNO").asInt() == 1);
    call("DBCLOSEAREA");
    std::string got = readFile(path("tiny_edit.dbf")), want = readFile(fixture("tiny_packed.dbf"));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.substr(4), want.substr(4));
    EXPECT_TRUE(readFile(path("tiny_edit.fpt")) == readFile(fixture("tiny_packed.fpt")));
}

// ZAP leaves the header with no records and a memo file as a new table has
// it. The files are replaced, not emptied in place: a table reached through
// a symbolic link stays linked, permissions stay, a file left by an earlier
// interrupted ZAP is no obstacle, and the table goes on working.
TEST_F(FormatWrite, ZapLeavesHeaderAndEmptyMemo) {
    struct Case {
        const char* driver;
        const char* table;
        const char* memo;
        const char* emptyMemo;
        size_t headerLen;
    };
    const Case cases[] = {{"DBFNTX", "customers", "customers.dbt", "empty_ntx.dbt", 418},
                          {"DBFCDX", "tiny_edit", "tiny_edit.fpt", "empty_cdx.fpt", 258}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        std::string table = std::string(c.table) + ".dbf";
        std::filesystem::create_directory(path("real"));
        std::filesystem::copy_file(fixture(table), path("real/" + table));
        std::filesystem::create_symlink(path("real/" + table), path(table));
        std::filesystem::permissions(path("real/" + table), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        copyFixture(c.memo);
        writeFile(path(c.memo) + ".zap", "left by an interrupted zap");
        call("DBUSEAREA", {true, c.driver, path(table), "C", false, false});
        call("__DBZAP");
        EXPECT_EQ(call("RECCOUNT").asInt(), 0);
        EXPECT_TRUE(call("EOF").asBool() && call("BOF").asBool());
        call("DBAPPEND");
        call("FIELDPUT", {call("FIELDPOS", {"NAME"}).asInt(), "after zap"});
        call("DBCLOSEAREA");
        EXPECT_TRUE(std::filesystem::is_symlink(path(table)));
        EXPECT_EQ(std::filesystem::status(path(table)).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_FALSE(std::filesystem::exists(path(c.memo) + ".zap"));
        EXPECT_FALSE(std::filesystem::exists(path("real/" + table + ".zap")));
        std::string dbf = readFile(path(table));
        EXPECT_EQ(dbf.size(), c.headerLen + dbf[10] + uint8_t(dbf[11]) * 256 + 1);
        EXPECT_EQ(dbf.substr(4, 4), std::string("\1\0\0\0", 4));
        EXPECT_EQ(readFile(path(c.memo)), readFile(fixture(c.emptyMemo)));
        call("DBUSEAREA", {true, c.driver, path(table), "C", false, false});
        EXPECT_EQ(call("RECCOUNT").asInt(), 1);
        EXPECT_EQ(call("RTRIM", {call("FIELDGET", {call("FIELDPOS", {"NAME"}).asInt()})}).str(), "after zap");
        call("DBCLOSEAREA");
        std::filesystem::remove_all(path("real"));
    }
}

}  // namespace
