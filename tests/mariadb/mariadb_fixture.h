// What the MariaDB tests share: the test server named by TS_MARIADB_* (which
// scripts/test.sh starts), data sources connected to it, tables of each
// test's own, and short ways to run statements and read rows.
//
// Without the TS_MARIADB_* settings every test fails: a missing server is
// never a pass.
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

struct ServerSettings {
    std::string host, user, password, database;
    long port = 0;
};

// The settings from the environment; false when any is missing.
bool serverSettings(ServerSettings& s);

class MariadbTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A TMariaDBDataSource with the server's settings, errors neither shown
    // nor raised but kept in its list; connected unless told otherwise.
    Item source(bool connect = true);
    // The test's own name for a table: the test's name and the given one.
    std::string table(const std::string& name) const;
    // Execute that must succeed.
    void exec(const Item& src, const std::string& sql);
    // Every row of a statement.
    Item rows(const Item& src, const std::string& sql);
    // The first column of the first row.
    Item value(const Item& src, const std::string& sql);
    // A Tsql_query, TSqlTable or ZSQLQueryReport over the source, created and opened.
    Item query(const Item& src, const std::string& sql, bool open = true);
    Item sqlTable(const Item& src, const std::string& name, bool open = true);
    Item report(const Item& src, const std::string& sql);
    // The texts of the source's error list.
    std::vector<std::string> errors(const Item& src);
    // table("people")(id AUTO_INCREMENT key, name, city, amount) with five rows.
    std::string people(const Item& src);

    ServerSettings server_;
    std::vector<std::string> tables_;
};

// The values of one column of a dataset, walking it from the top, as text.
std::vector<std::string> walk(const Item& ds, const char* field);
std::string text(const Item& v);

}  // namespace ts::testing
