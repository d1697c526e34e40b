// What the SQLite connection tests share: a fresh directory per test, data
// sources over files in it, and short ways to run statements and read rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/array.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

// A TSQLiteDataSource over path, errors neither shown nor raised, not connected.
Item newSqliteSource(const std::string& path);

// Runs sql through Execute with rows collected; fails the test when it does not run.
Item rowsOf(const Item& source, std::string_view sql);
// The first column of the first row of sql.
Item valueOf(const Item& source, std::string_view sql);
// Runs sql; fails the test, with the source's error, when it does not run.
void run(const Item& source, std::string_view sql);

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string file(std::string_view name) const { return (dir_ / std::string(name)).string(); }
    // A connected source over file("test.db").
    Item open(std::string_view name = "test.db");

    std::filesystem::path dir_;
};

}  // namespace ts::testing
