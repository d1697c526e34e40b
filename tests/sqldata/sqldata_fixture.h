// What the SQL dataset tests share: a fresh directory per test, SQLite data
// sources over database files in it, and short ways to run statements, make
// datasets and read values back from the file past every dataset.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item msg(const Item& obj, std::string_view name, std::initializer_list<Item> args = {}) {
    return send(obj, name, args);
}

class SqlDataTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A connected TSQLiteDataSource over the file (created when missing),
    // showing no error but keeping each in its list.
    Item connect(const std::string& file = "test.db");
    // Execute that must succeed.
    void exec(const Item& source, const std::string& sql);
    // Every row of a statement, run on the source.
    Item rows(const Item& source, const std::string& sql);
    // The values of the first column of every row, as text.
    std::vector<std::string> column(const Item& source, const std::string& sql);
    // A Tsql_query or TSqlTable over the source, created and opened.
    Item query(const Item& source, const std::string& sql, bool open = true);
    Item table(const Item& source, const std::string& name, bool open = true);
    // The texts of the source's error list.
    std::vector<std::string> errors(const Item& source);
    // A table people(id INTEGER PRIMARY KEY, name VARCHAR(30), city VARCHAR(20),
    // amount DECIMAL(10,2)) with the five rows of peopleRows.
    Item peopleSource();

    std::string dir_;
};

// The values of one column of a dataset, walking it from the top, as text.
std::vector<std::string> walk(const Item& ds, const char* field);
std::string text(const Item& v);

}  // namespace ts::testing
