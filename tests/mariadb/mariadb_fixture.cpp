/*
 * Shared setup for the MariaDB tests: each test's SetUp demands the TS_MARIADB_* settings, and
 * TearDown drops the tables the test created, closes every data source and runs the collector.
 * source() builds a data source, with error display off, from those settings. exec records each
 * table it creates so TearDown can drop it; rows, value and the dataset helpers wrap message sends
 * and turn failures into test failures with the statement and its error text.
 */
#include "mariadb_fixture.h"

#include <cstdlib>

#include "cgi/cgi_shell.h"
#include "runtime/functions.h"
#include "runtime/gc.h"

namespace ts::testing {

// Stops at the first variable that is missing or empty. The port is parsed with atol, so text that
// is not a number gives 0.
bool serverSettings(ServerSettings& s) {
    auto env = [](const char* name, std::string& out) {
        const char* v = std::getenv(name);
        if (!v || !*v) return false;
        out = v;
        return true;
    };
    std::string port;
    if (!env("TS_MARIADB_HOST", s.host) || !env("TS_MARIADB_PORT", port) || !env("TS_MARIADB_USER", s.user) ||
        !env("TS_MARIADB_PASSWORD", s.password) || !env("TS_MARIADB_DATABASE", s.database))
        return false;
    s.port = std::atol(port.c_str());
    return true;
}

// The fatal assertion makes a missing server a failure instead of a skipped test.
void MariadbTest::SetUp() {
    ASSERT_TRUE(serverSettings(server_))
        << "no MariaDB test server: set TS_MARIADB_HOST, _PORT, _USER, _PASSWORD and _DATABASE "
           "(scripts/test.sh starts one with scripts/mariadb_test_server.sh)";
}

void MariadbTest::TearDown() {
    // Tables are dropped over a fresh connected source, and not at all after a fatal failure.
    if (!tables_.empty() && !HasFatalFailure()) {
        Item src = source();
        for (const std::string& t : tables_) msg(src, "Execute", {Item::string("DROP TABLE IF EXISTS " + t)});
    }
    callFunction("DATASOURCECLOSEALL", {});
    gc::collect();
}

Item MariadbTest::source(bool connect) {
    // New is sent to the class object with a NIL argument.
    Item src = msg(callFunction("TMARIADBDATASOURCE", {}), "New", {Item()});
    msg(src, "_lDisplayErrors", {false});
    msg(src, "_cHost", {Item::string(server_.host)});
    msg(src, "_nPort", {Item::integer(server_.port)});
    msg(src, "_cUser", {Item::string(server_.user)});
    msg(src, "_cPassword", {Item::string(server_.password)});
    msg(src, "_cDatabase", {Item::string(server_.database)});
    if (connect) {
        EXPECT_TRUE(msg(src, "Connect").asBool()) << msg(src, "cLastError").toStdString();
    }
    return src;
}

std::string MariadbTest::table(const std::string& name) const {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name, cut to 40 characters, then "_" and the given name: people in test Foo gives
    // Foo_people.
    std::string t = std::string(info->name()).substr(0, 40) + "_" + name;
    return t;
}

void MariadbTest::exec(const Item& src, const std::string& sql) {
    // Tables a test makes are dropped before and after it.
    if (sql.rfind("CREATE TABLE ", 0) == 0) {
        // The name runs from after "CREATE TABLE " (13 characters) to the first space or
        // parenthesis: "CREATE TABLE T_x(a INT)" gives T_x.
        std::string name = sql.substr(13, sql.find_first_of(" (", 13) - 13);
        msg(src, "Execute", {Item::string("DROP TABLE IF EXISTS " + name)});
        tables_.push_back(name);
    }
    // ASSERT_TRUE returns only from exec; the calling test goes on running.
    ASSERT_TRUE(msg(src, "Execute", {Item::string(sql)}).asBool())
        << sql << ": " << msg(src, "cLastError").toStdString();
}

Item MariadbTest::rows(const Item& src, const std::string& sql) {
    Item r = Array::make();
    EXPECT_TRUE(msg(src, "Execute", {Item::string(sql), Item(), r}).asBool())
        << sql << ": " << msg(src, "cLastError").toStdString();
    return r;
}

Item MariadbTest::value(const Item& src, const std::string& sql) {
    Item r = rows(src, sql);
    // No row, or a row with no column, adds a failure and returns NIL instead of indexing out of
    // range.
    if (r.arr().size() == 0 || !r.arr()[0].isArray() || r.arr()[0].arr().size() == 0) {
        ADD_FAILURE() << sql << ": no row";
        return Item();
    }
    return r.arr()[0].arr()[0];
}

namespace {

Item opened(const Item& ds, const Item& src, const std::string& what, bool open) {
    msg(ds, "_lDisplayErrors", {false});
    if (open) {
        EXPECT_TRUE(msg(ds, "Open").asBool()) << what << ": " << msg(src, "LastError").toStdString();
    }
    return ds;
}

}  // namespace

Item MariadbTest::query(const Item& src, const std::string& sql, bool open) {
    return opened(msg(callFunction("TSQL_QUERY", {}), "Create", {Item(), src, Item::string(sql)}), src, sql, open);
}

Item MariadbTest::sqlTable(const Item& src, const std::string& name, bool open) {
    return opened(msg(callFunction("TSQLTABLE", {}), "Create", {Item(), src, Item::string(name)}), src, name, open);
}

Item MariadbTest::report(const Item& src, const std::string& sql) {
    return opened(msg(callFunction("ZSQLQUERYREPORT", {}), "Create", {Item(), src, Item::string(sql)}), src, sql,
                  true);
}

std::vector<std::string> MariadbTest::errors(const Item& src) {
    std::vector<std::string> out;
    // Element 1 of each error entry holds the text.
    for (const Item& e : itemsOf(msg(src, "GetErrors"))) out.push_back(text(e.arr()[1]));
    return out;
}

std::string MariadbTest::people(const Item& src) {
    std::string t = table("people");
    exec(src, "DROP TABLE IF EXISTS " + t);
    exec(src, "CREATE TABLE " + t +
                  "(id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(30) NOT NULL, city VARCHAR(20), "
                  "amount DECIMAL(10,2))");
    exec(src, "INSERT INTO " + t +
                  "(name, city, amount) VALUES ('Ann', 'Oslo', 10.5), ('Bob', 'Bergen', 20), "
                  "('Cid', 'Oslo', 30.25), ('Dan', 'Tromso', 40), ('Eve', 'Bergen', 50)");
    return t;
}

std::vector<std::string> walk(const Item& ds, const char* field) {
    std::vector<std::string> out;
    // Walks from GoTop until Eof, sending the field name as a message to each record.
    for (msg(ds, "GoTop"); !msg(ds, "Eof").asBool(); msg(ds, "Skip")) out.push_back(text(msg(ds, field)));
    return out;
}

// Strings come back as they are; any other value goes through toString.
std::string text(const Item& v) { return v.isString() ? v.toStdString() : toString(v); }

}  // namespace ts::testing
