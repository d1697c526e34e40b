// What the data source tests share: a clean process-wide list for each test,
// a data source whose datasets get memory engines and whose queries are
// memory datasets, and a record of what the desktop placeholders were asked
// to show.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

// TTestMemSource: a TDataSource whose GetRecords makes a memory engine for
// the dataset, and whose Query(cSql) gives a memory dataset over aQueryRows
// with the columns aQueryNames (not open; its Open opens it, unless
// lQueryFails is set). The last query made is in oLastQuery.
Item newSource(const char* connect = "conn");

// MSGALERT and MSGINFO record their arguments while a ShownMessages lives:
// one "FUNCTION:arg1|arg2" per call.
class ShownMessages {
public:
    ShownMessages();
    ~ShownMessages();
    const std::vector<std::string>& calls() const;

private:
    Function alert_, info_;
};

// Each test starts with an empty list of data sources, the process name
// "General" and debugging off, and ends every data source it left.
class SourcesTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace ts::testing
