// tsdata dbf on the files a user has: the driver follows the files present,
// verify judges the table file itself besides its orders, and reindex repairs
// an order file it cannot read.
#include <functional>

#include "rdd/cdx_file.h"
#include "tool_run.h"

using namespace tooltest;

namespace {

class DbfCommand : public ToolTest {
protected:
    void customers() {
        for (const char* f : {"customers.dbf", "customers.dbt", "cust_id.ntx"}) copyWritable(f);
    }
    void orders() {
        for (const char* f : {"orders.dbf", "orders.fpt", "orders.cdx"}) copyWritable(f);
    }
};

TEST_F(DbfCommand, TheDriverFollowsTheFilesPresentUnlessNamed) {
    customers();
    orders();
    // No memo file and no structural bag: only the bag named tells.
    ASSERT_TRUE(rddtest::call("DBCREATE", {path("plain.dbf"), ts::Array::of({rddtest::row("N", "N", 5, 0)}), "DBFCDX"})
                    .asBool());
    rddtest::call("DBUSEAREA", {true, "DBFCDX", path("plain.dbf"), "P", false, false});
    rddtest::call("DBAPPEND");
    rddtest::call("ORDCREATE", {path("other.cdx"), "N", "N"});
    rddtest::call("DBCLOSEAREA");
    struct Case {
        const char* args;
        const char* driverLine;
    };
    const Case cases[] = {
        {"dbf describe orders.dbf --records sample", "\"driver\": \"DBFCDX\""},
        {"dbf describe customers.dbf --records sample", "\"driver\": \"DBFNTX\""},
        {"dbf describe plain.dbf --index other.cdx", "\"driver\": \"DBFCDX\""},
        {"dbf describe plain.dbf", "\"driver\": \"DBFNTX\""},
        // Named, in any case, the driver is taken at its word.
        {"dbf describe customers.dbf --records sample --driver dbfcdx", "\"driver\": \"DBFCDX\""},
    };
    for (const Case& c : cases) {
        ToolRun r = tool(c.args);
        EXPECT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_NE(r.out.find(c.driverLine), std::string::npos) << c.args;
    }
}

TEST_F(DbfCommand, VerifyJudgesTheTableFileItself) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* table;
        int status;
        const char* report;  // the table's part of the report
    };
    const Case cases[] = {
        {"intact", [] {}, "customers.dbf", 0, "table customers.dbf: intact\n"},
        {"no end-of-file mark",
         [this] { truncateTo("customers.dbf", 418 + 2025 * 373); },
         "customers.dbf", 0,
         "table customers.dbf: intact\n  note: no end-of-file mark after the last record\n"},
        {"bytes past the records",
         [this] {
             std::string bytes = rddtest::readFile(path("customers.dbf"));
             bytes.back() = 'X';
             rddtest::writeFile(path("customers.dbf"), bytes + "tail");
         },
         "customers.dbf", 1,
         "table customers.dbf: NOT INTACT\n  byte 755743 after the last record is not the end-of-file mark: the file "
         "holds more than the header counts\n"},
        {"a short DBT memo",
         [this] { truncateTo("customers.dbt", 2048); },
         "customers.dbf", 1,
         "table customers.dbf: NOT INTACT\n  record 3 field NOTES: memo block 4 lies past the end of customers.dbt "
         "(2048 bytes)\n"},
        {"a short FPT memo",
         [this] { truncateTo("orders.fpt", 100000); },
         "orders.dbf", 1,
         "table orders.dbf: NOT INTACT\n  record 307 field COMMENT: memo block 8069 lies past the end of orders.fpt "
         "(100000 bytes)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        customers();
        orders();
        c.damage();
        ToolRun r = tool(std::string("dbf verify ") + c.table);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.report, 0), 0u) << r.out;
    }
    // Many bad references are counted rather than listed one by one.
    customers();
    truncateTo("customers.dbt", 2048);
    EXPECT_NE(tool("dbf verify customers.dbf").out.find("\n  1521 memo references out of range in all\n"),
              std::string::npos);
}

// An FPT value whose block starts inside the file but runs past its end is
// cut off as surely as one whose block lies beyond it.
TEST_F(DbfCommand, VerifyMeasuresAnFptValueByItsStoredLength) {
    orders();
    std::string fpt = rddtest::readFile(path("orders.fpt"));
    // The last block's header: its length grown past the end of the file.
    const uint32_t blockSize = 64;
    size_t last = 0;
    for (size_t at = 512; at + 8 <= fpt.size(); at += blockSize)
        if (fpt.compare(at, 4, std::string("\0\0\0\1", 4)) == 0) last = at;
    ASSERT_NE(last, 0u);
    fpt[last + 4] = '\x7f';
    rddtest::writeFile(path("orders.fpt"), fpt);
    ToolRun r = tool("dbf verify orders.dbf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("memo block " + std::to_string(last / blockSize) + " lies past the end of orders.fpt"),
              std::string::npos)
        << r.out;
}

TEST_F(DbfCommand, ReindexRepairsAnOrderFileItCannotRead) {
    customers();
    truncateTo("cust_id.ntx", 3000);
    ASSERT_EQ(tool("dbf verify customers.dbf --index cust_id.ntx").status, 1);
    ToolRun r = tool("dbf reindex customers.dbf --index cust_id.ntx");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ToolRun after = tool("dbf verify customers.dbf --index cust_id.ntx");
    EXPECT_EQ(after.status, 0) << after.out;
    EXPECT_NE(after.out.find("intact, 2025 keys, 2025 expected"), std::string::npos) << after.out;

    // A header that is not an NTX header leaves no key to build from.
    std::string bad = rddtest::readFile(path("cust_id.ntx"));
    bad[0] = 0x34;
    rddtest::writeFile(path("cust_id.ntx"), bad);
    ToolRun hopeless = tool("dbf reindex customers.dbf --index cust_id.ntx");
    EXPECT_EQ(hopeless.status, 1);
    EXPECT_EQ(hopeless.firstErrLine(),
              "tsdata dbf reindex: cust_id.ntx is damaged: Error DBFNTX/1012  Corruption detected");
}

// A CDX bag whose tag definitions survive but whose trees do not is made
// again from those definitions, the structural bag of the table included.
TEST_F(DbfCommand, ReindexRepairsACdxBagWhoseTreesAreBroken) {
    orders();
    std::string bag = rddtest::readFile(path("orders.cdx"));
    std::vector<ts::rdd::CdxTag> tags;
    {
        auto file = ts::rdd::CdxFile::open(path("orders.cdx"), false);
        ASSERT_TRUE(file);
        tags = file->tags();
    }
    ASSERT_EQ(tags.size(), 8u);
    // The roots of two tags overwritten.
    for (size_t t : {0u, 6u}) bag.replace(tags[t].root, 512, 512, '\xff');
    rddtest::writeFile(path("orders.cdx"), bag);
    ASSERT_EQ(tool("dbf verify orders.dbf").status, 1);

    ToolRun r = tool("dbf reindex orders.dbf");
    EXPECT_EQ(r.status, 0) << r.err;
    ToolRun after = tool("dbf verify orders.dbf");
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    // The same tags in the same order: names, keys, FOR conditions, flags.
    {
        auto file = ts::rdd::CdxFile::open(path("orders.cdx"), false);
        ASSERT_TRUE(file);
        ASSERT_EQ(file->tags().size(), tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            const ts::rdd::CdxTag& t = file->tags()[i];
            EXPECT_EQ(t.name, tags[i].name);
            EXPECT_EQ(t.keyExpr, tags[i].keyExpr);
            EXPECT_EQ(t.forExpr, tags[i].forExpr);
            EXPECT_EQ(t.unique, tags[i].unique);
            EXPECT_EQ(t.descending, tags[i].descending);
        }
    }

    // A bag cut off before its tag headers leaves nothing to build from.
    truncateTo("orders.cdx", 3000);
    ToolRun hopeless = tool("dbf reindex orders.dbf");
    EXPECT_EQ(hopeless.status, 1);
    EXPECT_EQ(hopeless.firstErrLine(),
              "tsdata dbf reindex: orders.cdx is damaged: Error DBFCDX/1012  Corruption detected");
}

}  // namespace
