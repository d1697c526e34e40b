// The C++ face over a DBF dataset: opened in one call, walked, read and
// edited by field name.
#include "dbf_fixture.h"
#include "framework/dataset.h"
#include "runtime/error.h"

namespace ts::testing {
namespace {

// Fixture with nothing of its own.
class DbfFace : public DbfFixture {};

// DataSet::dbf builds and opens a dataset in one call, operator[] reads and assigns fields by
// name, and a second DataSet opened after Close sees the saved values.
TEST_F(DbfFace, OpensWalksAndEditsATable) {
    copy("tiny_edit");
    DataSet ds = DataSet::dbf(dir(), "tiny_edit", "DBFCDX");
    ASSERT_TRUE(ds.send("lOpen").asBool()) << ds.LastError();
    EXPECT_EQ(ds.RecCount(), 340);
    int rows = 0;
    for (ds.GoTop(); !ds.Eof(); ds.Skip()) ++rows;
    EXPECT_EQ(rows, 340);
    ds.GoTo(5);
    EXPECT_EQ(ds.FieldPos("QTY"), 3);
    int64_t qty = ds["QTY"].asInt();
    ASSERT_TRUE(ds.Edit());
    ds["QTY"] = Item::integer(qty + 1);
    ds["NOTE"] = Item("from C++");
    ASSERT_TRUE(ds.Update());
    ds.Close();
    DataSet again = DataSet::dbf(dir(), "tiny_edit", "DBFCDX");
    again.GoTo(5);
    EXPECT_EQ(again["QTY"].asInt(), qty + 1);
    EXPECT_EQ(again["NOTE"].asString(), "from C++");
    EXPECT_EQ(again["QTY"].object().isObject(), true);
    again.send("End");
    ds.send("End");
}

TEST_F(DbfFace, AMissingTableRaises) {
    // DataSet::dbf throws RuntimeError for an absent table instead of returning a closed dataset.
    EXPECT_THROW(DataSet::dbf(dir(), "missing", "DBFNTX"), RuntimeError);
}

}  // namespace
}  // namespace ts::testing
