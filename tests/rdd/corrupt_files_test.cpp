// Damaged tables and memo files give the language's runtime errors, never a
// crash or a read outside the file; the count is the whole records present,
// whatever the header says (a writer that died).
#include "rdd_test_util.h"

using namespace ts;
using namespace rddtest;

namespace {

class CorruptFiles : public TableTest {
protected:
    // Three records with memos; the DBF and memo bytes for mutation.
    void makeTable(const char* driver) {
        driver_ = driver;
        Item st = Array::of({row("N", "N", 4, 0), row("M", "M", 10, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("c.dbf"), st, driver}).asBool());
        call("DBUSEAREA", {true, driver, path("c.dbf"), "C", false, false});
        for (int i = 1; i <= 3; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, i});
            call("FIELDPUT", {2, std::string(100 * i, 'm')});
        }
        call("DBCLOSEALL");
        dbf_ = readFile(path("c.dbf"));
        memoName_ = std::string("c.") + (std::string(driver) == "DBFCDX" ? "fpt" : "dbt");
        memo_ = readFile(path(memoName_));
    }
    // Opens the table and reads every field of every record.
    Raised readAll(int64_t* count = nullptr) {
        return raisedBy([&] {
            call("DBUSEAREA", {true, driver_, path("c.dbf"), "C", false, true});
            if (count) *count = call("RECCOUNT").asInt();
            for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP"))
                for (int f = 1; f <= 2; ++f) call("FIELDGET", {f});
        });
    }

    const char* driver_ = "DBFNTX";
    std::string dbf_, memo_, memoName_;
};

TEST_F(CorruptFiles, DamagedTablesRaiseErrors) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int genCode;
    };
    const Case cases[] = {
        {"empty file", [](std::string& d) { d.clear(); }, EG_CORRUPTION},
        {"cut inside the header", [](std::string& d) { d.resize(40); }, EG_CORRUPTION},
        {"header length past the end", [](std::string& d) { d[8] = char(0xFF), d[9] = char(0x7F); }, EG_CORRUPTION},
        {"record length 0", [](std::string& d) { d[10] = d[11] = 0; }, EG_CORRUPTION},
        {"field of length 0", [](std::string& d) { d[32 + 16] = 0; }, EG_CORRUPTION},
        {"unknown field type", [](std::string& d) { d[32 + 11] = '?'; }, EG_CORRUPTION},
        {"fields longer than the record", [](std::string& d) { d[32 + 16] = char(200); }, EG_CORRUPTION},
        {"memo reference past the memo file", [](std::string& d) { d.replace(98 + 5, 10, "    999999"); }, EG_CORRUPTION},
    };
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        makeTable(driver);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(driver) + ": " + c.what);
            std::string d = dbf_;
            c.damage(d);
            writeFile(path("c.dbf"), d);
            EXPECT_EQ(readAll().genCode, c.genCode);
            call("DBCLOSEALL");
        }
        writeFile(path("c.dbf"), dbf_);
        std::filesystem::remove(path(memoName_));
        EXPECT_EQ(readAll().genCode, EG_OPEN);
        call("DBCLOSEALL");
    }
}

TEST_F(CorruptFiles, DamagedMemoFilesRaiseErrors) {
    makeTable("DBFCDX");
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        int genCode;
    };
    // The first value is at block 16 (byte 1024) with its 8-byte header.
    const Case cases[] = {
        {"value length past the end", [](std::string& m) { m[1024 + 4] = char(0x7F); }, EG_CORRUPTION},
        {"block size 0", [](std::string& m) { m[6] = m[7] = 0; }, EG_CORRUPTION},
        {"cut before the values", [](std::string& m) { m.resize(1030); }, EG_CORRUPTION},
        {"cut to 4 bytes", [](std::string& m) { m.resize(4); }, EG_CORRUPTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string m = memo_;
        c.damage(m);
        writeFile(path(memoName_), m);
        EXPECT_EQ(readAll().genCode, c.genCode);
        call("DBCLOSEALL");
    }
}

TEST_F(CorruptFiles, CountBeyondTheRecordsIsCutToWholeRecords) {
    makeTable("DBFNTX");
    std::string d = dbf_;
    d[4] = d[5] = d[6] = d[7] = char(0xFF);
    d.resize(d.size() - 1 - 10);  // no end-of-file byte, last record cut short
    writeFile(path("c.dbf"), d);
    int64_t count = -1;
    EXPECT_EQ(readAll(&count).genCode, 0);
    EXPECT_EQ(count, 2);
}

}  // namespace
