// What the DBF dataset tests share: a temporary directory holding copies of
// the golden tables, a DBF data source over it, datasets opened on its tables,
// and an error block that records errors instead of throwing them.
//
//     class MyTest : public ts::testing::DbfFixture {};
//     TEST_F(MyTest, Reads) {
//         copy("tiny_edit");                          // .dbf, .fpt, .cdx into dir()
//         Item ds = open("tiny_edit");                // TDbfDataSet, opened shared
//         EXPECT_EQ(text(msg(ds, "CODE")), "C00001JN");
//     }
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

// A value as text: strings as they are, other values as the debug log shows them.
std::string text(const Item& v);

class DbfFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Closes every work area and data source the test left, removes dir().
    void TearDown() override;

    // The test's own directory (absolute, without a trailing "/").
    const std::string& dir() const { return dir_; }
    std::string path(std::string_view file) const { return dir_ + "/" + std::string(file); }

    // Copies the files of a golden fixture into dir(): the table, its memo
    // file and every index file the fixture's README names for it.
    void copy(std::string_view fixture) const;
    // A table of its own: dbCreate(path(file), aStruct, cDriver), then each
    // row of values appended.
    void makeTable(std::string_view file, const Item& structure, const Item& rows,
                   std::string_view driver = "DBFCDX") const;

    // A DBF data source of the class over dir(), its driver set when given
    // (cDriver is a property of TDbfDataSource, read-only on ZNtxDataSource).
    Item source(std::string_view driver = "DBFCDX", std::string_view cls = "TDbfDataSource");
    // A new TDbfDataSet of the source's for the table name (not opened).
    Item dataset(const Item& src, std::string_view table);
    // A dataset opened on the table through a new source of the driver; the
    // test fails when it does not open.
    Item open(std::string_view table, std::string_view driver = "DBFCDX");

private:
    std::string dir_;
    std::vector<Item> sources_;
};

// "SUBSYSTEM/SUBCODE:DESCRIPTION" of each error the error block received
// while the object lives; the block returns NIL, so operations go on.
class CollectErrors {
public:
    CollectErrors();
    ~CollectErrors();
    const std::vector<Item>& errors() const { return *errors_; }
    std::vector<std::string> texts() const;

private:
    Item saved_;
    std::shared_ptr<std::vector<Item>> errors_;
};

// The lines LOGDEBUG writes to the standard error stream while fn runs.
std::string capturedLog(const std::function<void()>& fn);

}  // namespace ts::testing
