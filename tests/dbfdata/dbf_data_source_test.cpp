// The DBF data sources: the driver-wide settings they hold, the datasets
// they make and find, new tables, and the table password they hand over.
#include <filesystem>

#include "dbf_fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace ts::testing {
namespace {

class DbfSource : public DbfFixture {
protected:
    // The drivers' settings are the process's: every test leaves them as it found them.
    void SetUp() override {
        DbfFixture::SetUp();
        for (const char* d : {"DBFNTX", "DBFCDX"})
            for (int code : kCodes) saved_.push_back(rddInfo(code, Item(), d));
    }
    void TearDown() override {
        size_t i = 0;
        for (const char* d : {"DBFNTX", "DBFCDX"})
            for (int code : kCodes) rddInfo(code, saved_[i++], d);
        DbfFixture::TearDown();
    }
    static Item rddInfo(int code, Item value, const char* driver) {
        return callFunction("RDDINFO", {code, std::move(value), driver});
    }
    static constexpr int kCodes[] = {24, 16, 14, 33, 32};

private:
    std::vector<Item> saved_;
};

TEST_F(DbfSource, ReadsTheDriverSettingsWhenMade) {
    // An NTX driver set to FPT memos of version 2, block size 128, lock scheme 4.
    rddInfo(14, 2, "DBFNTX");
    rddInfo(33, 2, "DBFNTX");
    rddInfo(32, 128, "DBFNTX");
    rddInfo(16, 4, "DBFNTX");
    rddInfo(24, false, "DBFNTX");
    Item ntx = source("DBFNTX", "ZNtxDataSource");
    EXPECT_EQ(text(msg(ntx, "nMemoType")), "2.2");
    EXPECT_EQ(msg(ntx, "nMemoSize").asInt(), 128);
    EXPECT_EQ(msg(ntx, "nLockScheme").asInt(), 4);
    EXPECT_FALSE(msg(ntx, "lOptimize").asBool());
    EXPECT_EQ(msg(ntx, "nTimeOut").asInt(), 5);
    EXPECT_TRUE(msg(ntx, "lConnected").asBool());
    EXPECT_EQ(text(msg(ntx, "cConnect")), dir());
    EXPECT_EQ(text(msg(ntx, "DefIdxExtension")), "ntx");
    EXPECT_EQ(text(msg(ntx, "DefDataExtension")), "dbf");
    EXPECT_EQ(text(msg(ntx, "DefMemoExtension")), "dbt");
}

TEST_F(DbfSource, KeepsTheDefaultDriverOfItsFirstBuild) {
    Item first = send(callFunction("TDBFDATASOURCE", {}), "New", {Item()});
    std::string initial = text(msg(first, "cDriver"));
    std::string other = initial == "DBFNTX" ? "DBFCDX" : "DBFNTX";
    Item previous = callFunction("RDDSETDEFAULT", {Item::string(other)});
    Item later = send(callFunction("TDBFDATASOURCE", {}), "New", {Item()});
    callFunction("RDDSETDEFAULT", {previous});
    EXPECT_EQ(text(msg(later, "cDriver")), initial);
    EXPECT_EQ(text(msg(first, "cConnect")), ".");
    send(first, "End");
    send(later, "End");
}

TEST_F(DbfSource, SettersSendOnlyChangesToTheDriver) {
    Item src = source("DBFCDX");
    // The source was made before cDriver was set; give it the CDX driver's state.
    msg(src, "_nMemoType", {2});
    EXPECT_EQ(rddInfo(14, Item(), "DBFCDX").asInt(), 2);
    msg(src, "_nMemoType", {Item::number(2.3, -1, 1)});
    EXPECT_EQ(rddInfo(14, Item(), "DBFCDX").asInt(), 2);
    EXPECT_EQ(rddInfo(33, Item(), "DBFCDX").asInt(), 3);
    rddInfo(33, 1, "DBFCDX");
    msg(src, "_nMemoType", {Item::number(2.3, -1, 1)});  // the stored value: nothing is sent
    EXPECT_EQ(rddInfo(33, Item(), "DBFCDX").asInt(), 1);
    msg(src, "_nMemoType", {1});
    EXPECT_EQ(rddInfo(14, Item(), "DBFCDX").asInt(), 1);
    EXPECT_EQ(rddInfo(33, Item(), "DBFCDX").asInt(), 1);
    msg(src, "_nMemoType", {Item::number(2.2, -1, 1)});

    msg(src, "_nMemoSize", {256});
    EXPECT_EQ(rddInfo(32, Item(), "DBFCDX").asInt(), 256);
    msg(src, "_nLockScheme", {2});
    EXPECT_EQ(rddInfo(16, Item(), "DBFCDX").asInt(), 2);
    msg(src, "_lOptimize", {false});
    EXPECT_FALSE(rddInfo(24, Item(), "DBFCDX").asBool());
    msg(src, "SetOptimize");
    EXPECT_FALSE(rddInfo(24, Item(), "DBFCDX").asBool());
    EXPECT_EQ(msg(src, "nMemoSize").asInt(), 256);
}

TEST_F(DbfSource, EachSourceOpensItsTablesWithItsOwnSettings) {
    Item small = source("DBFCDX");
    msg(small, "_nMemoType", {Item::number(2.3, -1, 1)});
    msg(small, "_nMemoSize", {32});
    Item large = source("DBFCDX");
    msg(large, "_nMemoType", {Item::number(2.3, -1, 1)});
    msg(large, "_nMemoSize", {1024});
    // The large source changed the driver last; the small one's table still
    // opens with its own block size.
    Item structure = Array::of({Array::of({"M", "M", 10, 0})});
    ASSERT_TRUE(callFunction("DBCREATE", {Item::string(path("dummy")), structure, "DBFCDX"}).asBool());
    Item ds = dataset(small, "dummy");
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(rddInfo(32, Item(), "DBFCDX").asInt(), 32);
    msg(ds, "Close");
    Item other = dataset(large, "dummy");
    ASSERT_TRUE(msg(other, "Open").asBool());
    EXPECT_EQ(rddInfo(32, Item(), "DBFCDX").asInt(), 1024);
}

TEST_F(DbfSource, SettingsOnlyReadAreNotHandedOn) {
    // Made over the NTX driver's settings, then turned to CDX: opening a CDX
    // table must not give the CDX driver DBT memos.
    rddInfo(14, 2, "DBFCDX");
    copy("tiny_edit");
    Item cdx = source("DBFCDX");
    EXPECT_EQ(msg(cdx, "nMemoType").asDouble(), 1);
    Item ds = dataset(cdx, "tiny_edit");
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(rddInfo(14, Item(), "DBFCDX").asInt(), 2);
}

TEST_F(DbfSource, MakesAndFindsDatasets) {
    copy("tiny_edit");
    std::filesystem::copy_file(path("tiny_edit.dbf"), path("ord2024.dbf"));
    std::filesystem::copy_file(path("tiny_edit.fpt"), path("ord2024.fpt"));
    std::filesystem::copy_file(path("tiny_edit.cdx"), path("ord2024.cdx"));
    Item src = source();
    EXPECT_TRUE(msg(src, "Newdataset", {""}).isNil());
    Item tiny = msg(src, "Newdataset", {"tiny_edit", "Sales"});
    EXPECT_EQ(text(msg(tiny, "ClassName")), "TDBFDATASET");
    EXPECT_EQ(text(msg(tiny, "cProcess")), "SALES");
    EXPECT_FALSE(msg(tiny, "lOpen").asBool());
    Item orders = msg(src, "Newdataset", {"ord2024"});
    msg(orders, "ForceAlias", {"ORDERS"});
    ASSERT_TRUE(msg(orders, "Open").asBool());
    EXPECT_EQ(text(msg(orders, "cAlias")), "ORDERS");
    msg(orders, "ForceAlias", {"IGNORED"});
    EXPECT_EQ(text(msg(orders, "cAlias")), "ORDERS");
    EXPECT_TRUE(msg(src, "Getdataset", {"ORDERS"}).sameRef(orders));
    EXPECT_TRUE(msg(src, "Getdataset", {"tiny"}).sameRef(tiny));
    EXPECT_TRUE(msg(src, "Getdataset", {"tiny", "sales"}).sameRef(tiny));
    EXPECT_TRUE(msg(src, "Getdataset", {"tiny", "other"}).isNil());
    EXPECT_TRUE(msg(src, "Getdataset", {"nothing"}).isNil());
}

TEST_F(DbfSource, CreatesAndDeletesTables) {
    Item src = source();
    Item structure = Array::of({Array::of({"NAME", "C", 10, 0}), Array::of({"N", "N", 5, 0})});
    EXPECT_TRUE(msg(src, "CreateTable", {structure, Item::string(path("t1"))}).isNil());
    EXPECT_TRUE(std::filesystem::exists(path("t1.dbf")));
    Item ds = msg(src, "CreateTable", {structure, Item::string(path("t2.dbf"))});
    ASSERT_TRUE(ds.isObject());
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 2);
    msg(ds, "Close");
    EXPECT_EQ(msg(src, "DelTable", {Item::string(path("t2.dbf"))}).asInt(), 0);
    EXPECT_EQ(msg(src, "DelTable", {Item::string(path("t2.dbf"))}).asInt(), -1);
    // A bare name is made in the source's directory, where the dataset finds it.
    Item bare = msg(src, "CreateTable", {structure, "t3.dbf"});
    ASSERT_TRUE(bare.isObject());
    EXPECT_TRUE(std::filesystem::exists(path("t3.dbf")));
    EXPECT_TRUE(msg(bare, "Open").asBool());
    msg(bare, "Close");
    // Without a name the table gets a temporary one.
    Item temp = msg(src, "CreateTable", {structure});
    ASSERT_TRUE(temp.isObject());
    std::string name = text(msg(temp, "cName"));
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_TRUE(msg(temp, "Open").asBool());
    msg(temp, "Close");
    std::filesystem::remove(name);
    EXPECT_TRUE(msg(src, "CommitAll").isNil());
}

TEST_F(DbfSource, HandsThePasswordToDatasetsWithoutOne) {
    copy("tiny_edit");
    Item src = source();
    msg(src, "_cPassword", {"SourceWord"});
    Item plain = dataset(src, "tiny_edit");
    ASSERT_TRUE(msg(plain, "Open").asBool());
    EXPECT_EQ(text(msg(plain, "cPassword")), "SourceWord");
    Item own = dataset(src, "tiny_edit");
    msg(own, "_cPassword", {"OwnWord"});
    ASSERT_TRUE(msg(own, "Open").asBool());
    EXPECT_EQ(text(msg(own, "cPassword")), "OwnWord");
}

TEST_F(DbfSource, NtxSourceDriverIsReadOnly) {
    Item ntx = source("DBFNTX", "ZNtxDataSource");
    EXPECT_EQ(text(msg(ntx, "cDriver")), "DBFNTX");
    EXPECT_THROW(msg(ntx, "_cDriver", {"DBFCDX"}), RuntimeError);
    EXPECT_EQ(text(msg(ntx, "cDriver")), "DBFNTX");
    EXPECT_TRUE(msg(ntx, "IsKindOf", {"TDbfDataSource"}).asBool());
}

}  // namespace
}  // namespace ts::testing
