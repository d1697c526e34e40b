/*
 * Creates a fresh temporary directory for each test and removes it afterwards. SQLite data sources
 * are opened on files inside it, with error display turned off so errors collect in the source's
 * list. Helper methods run statements that must succeed, read rows and error texts back, and
 * create TSQL_QUERY or TSQLTABLE datasets. TearDown closes every data source before deleting the
 * directory.
 */
#include "sqldata_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "cgi/cgi_shell.h"
#include "runtime/functions.h"

namespace ts::testing {

void SqlDataTest::SetUp() {
    char tmpl[] = "/tmp/sqldataXXXXXX";
    // mkdtemp replaces the XXXXXX in place and returns null on failure, which ends the test before
    // dir_ is used.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
}

void SqlDataTest::TearDown() {
    // Closing all data sources first means no database file in dir_ is still open when the
    // directory is removed.
    callFunction("DATASOURCECLOSEALL", {});
    std::filesystem::remove_all(dir_);
}

Item SqlDataTest::connect(const std::string& file) {
    Item source = msg(callFunction("TSQLITEDATASOURCE", {}), "New", {Item()});
    msg(source, "_lDisplayErrors", {false});
    msg(source, "_cConnect", {path(file)});
    EXPECT_TRUE(msg(source, "Connect").asBool()) << msg(source, "cLastError").toStdString();
    return source;
}

void SqlDataTest::exec(const Item& source, const std::string& sql) {
    ASSERT_TRUE(msg(source, "Execute", {sql}).asBool()) << sql << ": " << msg(source, "cLastError").toStdString();
}

Item SqlDataTest::rows(const Item& source, const std::string& sql) {
    Item r = Array::make();
    // Execute's third argument is the array it fills with one array per result row.
    EXPECT_TRUE(msg(source, "Execute", {sql, Item(), r}).asBool()) << sql;
    return r;
}

std::vector<std::string> SqlDataTest::column(const Item& source, const std::string& sql) {
    std::vector<std::string> out;
    // Each row is an array, and column keeps only its first value.
    for (const Item& row : itemsOf(rows(source, sql))) out.push_back(text(row.arr()[0]));
    return out;
}

Item SqlDataTest::query(const Item& source, const std::string& sql, bool open) {
    Item ds = msg(callFunction("TSQL_QUERY", {}), "Create", {Item(), source, Item::string(sql)});
    msg(ds, "_lDisplayErrors", {false});
    if (open) {
        EXPECT_TRUE(msg(ds, "Open").asBool()) << sql << ": " << msg(source, "LastError").toStdString();
    }
    return ds;
}

Item SqlDataTest::table(const Item& source, const std::string& name, bool open) {
    Item ds = msg(callFunction("TSQLTABLE", {}), "Create", {Item(), source, Item::string(name)});
    msg(ds, "_lDisplayErrors", {false});
    if (open) {
        EXPECT_TRUE(msg(ds, "Open").asBool()) << name << ": " << msg(source, "LastError").toStdString();
    }
    return ds;
}

std::vector<std::string> SqlDataTest::errors(const Item& source) {
    std::vector<std::string> out;
    // Each error entry is an array whose second element is the message text.
    for (const Item& e : itemsOf(msg(source, "GetErrors"))) out.push_back(text(e.arr()[1]));
    return out;
}

Item SqlDataTest::peopleSource() {
    Item source = connect();
    exec(source,
         "CREATE TABLE people(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL, city VARCHAR(20), "
         "amount DECIMAL(10,2))");
    // INTEGER PRIMARY KEY takes ids 1 to 5 in insert order, which the tests rely on for row ids
    // and id % 2.
    exec(source,
         "INSERT INTO people(name, city, amount) VALUES ('Ann', 'Oslo', 10.5), ('Bob', 'Bergen', 20), "
         "('Cid', 'Oslo', 30.25), ('Dan', 'Tromso', 40), ('Eve', 'Bergen', 50)");
    return source;
}

std::vector<std::string> walk(const Item& ds, const char* field) {
    std::vector<std::string> out;
    for (msg(ds, "GoTop"); !msg(ds, "Eof").asBool(); msg(ds, "Skip")) out.push_back(text(msg(ds, field)));
    return out;
}

// Non-string values are converted by toString, so NIL, numbers and logicals compare as text.
std::string text(const Item& v) { return v.isString() ? v.toStdString() : toString(v); }

}  // namespace ts::testing
