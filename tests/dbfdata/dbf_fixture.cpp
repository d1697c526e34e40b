/*
 * Gives each DBF dataset test its own temporary directory and a set of helpers that work inside
 * it. Tables get there either as copies of golden files or as tables built row by row through the
 * DBF functions. Data sources and datasets are created over that directory, and every source
 * created is recorded so TearDown can end it, close the remaining work areas and delete the
 * directory. SetUp must run first because every other helper builds paths from dir_. CollectErrors
 * replaces the global error block for its lifetime, and capturedLog records standard error around
 * a callable.
 */
#include "dbf_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace ts::testing {

namespace fs = std::filesystem;

namespace {

// The files of each golden fixture.
const std::map<std::string, std::vector<std::string>, std::less<>>& fixtureFiles() {
    // The map is built once, on the first call. std::less<> lets copy() look up a string_view
    // without first building a std::string.
    static const std::map<std::string, std::vector<std::string>, std::less<>> files = {
        {"customers", {"customers.dbf", "customers.dbt", "cust_name.ntx", "cust_id.ntx", "cust_bday.ntx",
                       "cust_bal.ntx", "cust_actv.ntx", "cust_city.ntx"}},
        {"orders", {"orders.dbf", "orders.fpt", "orders.cdx", "orders_x.cdx"}},
        {"tiny_edit", {"tiny_edit.dbf", "tiny_edit.fpt", "tiny_edit.cdx"}},
        {"tiny_packed", {"tiny_packed.dbf", "tiny_packed.fpt", "tiny_packed.cdx"}},
        {"empty_ntx", {"empty_ntx.dbf", "empty_ntx.dbt", "empty_nam.ntx", "empty_num.ntx"}},
        {"empty_cdx", {"empty_cdx.dbf", "empty_cdx.fpt", "empty_cdx.cdx"}},
        {"secret_ntx", {"secret_ntx.dbf", "sec_nam.ntx", "sec_amt.ntx"}},
        {"secret_cdx", {"secret_cdx.dbf", "secret_cdx.cdx"}},
        {"multitag", {"multitag.dbf", "multitag_bag.cdx"}},
    };
    return files;
}

}  // namespace

// Arrays are rendered recursively with commas and no spaces, so an array holding 1, "a" and {2}
// gives "{1,a,{2}}". Strings are not quoted.
std::string text(const Item& v) {
    if (v.isArray()) {
        std::string out = "{";
        for (size_t i = 0; i < v.arr().size(); ++i) out += (i ? "," : "") + text(v.arr()[i]);
        return out + "}";
    }
    if (v.isObject()) return className(v);
    return v.isString() ? v.toStdString() : toString(v);
}

void DbfFixture::SetUp() {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so pattern ends up holding the
    // created directory's name. If it fails, the ASSERT returns from SetUp and dir_ stays empty.
    std::string pattern = (fs::temp_directory_path() / "tsdbfXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void DbfFixture::TearDown() {
    // Sources are ended before DBCLOSEALL so each one runs its own End. DBCLOSEALL then closes any
    // area still open, such as one opened directly through the functions, before the files are
    // removed.
    for (const Item& s : sources_) send(s, "End");
    sources_.clear();
    callFunction("DBCLOSEALL", {});
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void DbfFixture::copy(std::string_view fixture) const {
    // An unknown fixture name fails the test and returns before anything is copied.
    // overwrite_existing lets a test copy the same fixture twice.
    auto it = fixtureFiles().find(fixture);
    ASSERT_NE(it, fixtureFiles().end()) << fixture;
    for (const std::string& f : it->second)
        fs::copy_file(fs::path(TS_FIXTURES_DIR) / "dbf" / f, fs::path(dir_) / f, fs::copy_options::overwrite_existing);
}

void DbfFixture::makeTable(std::string_view file, const Item& structure, const Item& rows,
                           std::string_view driver) const {
    Item name = Item::string(path(file));
    Item drv = Item::string(driver);
    ASSERT_TRUE(callFunction("DBCREATE", {name, structure, drv}).asBool());
    // The current area number is saved and restored at the end, so building a table leaves the
    // caller's selected area unchanged.
    int saved = int(callFunction("SELECT", {}).asInt());
    // The table is opened in a new area under the alias TSMAKE, with false passed for the shared
    // flag.
    callFunction("DBUSEAREA", {true, drv, name, "TSMAKE", false});
    // Each row is an array of values in field order. FIELDPUT numbers fields from 1, so the row
    // {"A", 5} puts "A" in field 1 and 5 in field 2.
    for (const Item& row : itemsOf(rows)) {
        callFunction("DBAPPEND", {});
        for (size_t i = 0; i < row.arr().size(); ++i)
            callFunction("FIELDPUT", {Item::integer(int64_t(i + 1)), row.arr()[i]});
    }
    callFunction("DBCLOSEAREA", {});
    callFunction("DBSELECTAREA", {saved});
}

Item DbfFixture::source(std::string_view driver, std::string_view cls) {
    // Calling the class function gives the class object, and New receives one NIL argument. The
    // source is kept in sources_ so TearDown ends it.
    Item src = send(callFunction(cls, {}), "New", {Item()});
    if (cls == "TDbfDataSource") send(src, "_cDriver", {Item::string(driver)});
    send(src, "_cConnect", {Item::string(dir_)});
    sources_.push_back(src);
    return src;
}

Item DbfFixture::dataset(const Item& src, std::string_view table) {
    return send(src, "Newdataset", {Item::string(table)});
}

Item DbfFixture::open(std::string_view table, std::string_view driver) {
    // Each call makes a new source, so two open() calls give datasets on separate sources. EXPECT
    // rather than ASSERT still returns the dataset when Open fails, and the failure message
    // carries cLastError.
    Item ds = dataset(source(driver), table);
    EXPECT_TRUE(send(ds, "Open", {}).asBool()) << send(ds, "cLastError", {}).toStdString();
    return ds;
}

// The block captures its own copy of the shared_ptr, so the vector stays alive as long as the
// block does. saved_ holds the previous block, which the destructor puts back.
CollectErrors::CollectErrors() : errors_(std::make_shared<std::vector<Item>>()) {
    auto sink = errors_;
    saved_ = setErrorBlock(makeBlock([sink](NativeBlock&, Args args) {
        // The first argument is the error object. Returning NIL lets the failing operation
        // continue.
        sink->push_back(args[0]);
        return Item();
    }));
}

CollectErrors::~CollectErrors() { setErrorBlock(saved_); }

std::vector<std::string> CollectErrors::texts() const {
    std::vector<std::string> out;
    // An error with subsystem S, subcode 5 and description D gives "S/5:D".
    for (const Item& e : *errors_)
        out.push_back(errorSubSystem(e) + "/" + std::to_string(errorSubCode(e)) + ":" + errorDescription(e));
    return out;
}

std::string capturedLog(const std::function<void()>& fn) {
    ::testing::internal::CaptureStderr();
    // Everything written to standard error while fn runs is returned, not only log lines.
    fn();
    return ::testing::internal::GetCapturedStderr();
}

}  // namespace ts::testing
