#include "sqlite_fixture.h"

#include <unistd.h>

#include "runtime/functions.h"
#include "runtime/gc.h"

namespace ts::testing {

Item newSqliteSource(const std::string& path) {
    Item source = msg(callFunction("TSQLITEDATASOURCE", {}), "New", {Item(), Item::string(path)});
    msg(source, "_lDisplayErrors", {false});
    return source;
}

Item rowsOf(const Item& source, std::string_view sql) {
    Item rows = Array::make();
    bool ok = msg(source, "Execute", {Item::string(sql), Item(), rows}).asBool();
    EXPECT_TRUE(ok) << sql << ": " << msg(source, "cLastError").str();
    return rows;
}

Item valueOf(const Item& source, std::string_view sql) {
    Item rows = rowsOf(source, sql);
    if (rows.arr().size() == 0 || !rows.arr()[0].isArray() || rows.arr()[0].arr().size() == 0) {
        ADD_FAILURE() << sql << ": no row";
        return Item();
    }
    return rows.arr()[0].arr()[0];
}

void run(const Item& source, std::string_view sql) {
    EXPECT_TRUE(msg(source, "Execute", {Item::string(sql)}).asBool()) << sql << ": " << msg(source, "cLastError").str();
}

void SqliteTest::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tsdata-sqlite-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void SqliteTest::TearDown() {
    callFunction("DATASOURCECLOSEALL", {});
    gc::collect();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Item SqliteTest::open(std::string_view name) {
    Item source = newSqliteSource(file(name));
    EXPECT_TRUE(msg(source, "Connect").asBool()) << msg(source, "cLastError").str();
    return source;
}

}  // namespace ts::testing
