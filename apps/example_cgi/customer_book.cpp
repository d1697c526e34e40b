/*
 * Makes a SQLite file in a per-request temporary directory and fills it through a table dataset.
 * It then reads the file through a query dataset that is filtered, sorted and edited before its
 * rows are taken. ScratchDirectory owns the directory and Connection the data source, and each
 * cleans up in its destructor. Because readCustomerBook declares the directory first, the
 * connection is ended before the directory is removed. Every failing step becomes a
 * std::runtime_error through Connection::check.
 */
#include "customer_book.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/object.h"

namespace example {

namespace {

using ts::DataSet;
using ts::Item;

// A CGI program's working directory belongs to the web server, and two
// requests may run at once: each gets a directory of its own.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tsdata_example_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern's writable buffer ends up
        // holding the created path.
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a directory in " + pattern);
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ignored;  // nothing useful to do about a leftover temporary file
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Closes the data source and its datasets however the request ends.
class Connection {
public:
    explicit Connection(const std::string& file)
        : source_(ts::send(ts::callFunction("TSQLITEDATASOURCE", {}), "New", {Item()})) {
        // With error display off, failures show only as false results, which check turns into
        // exceptions carrying LastError.
        ts::send(source_, "_lDisplayErrors", {false});
        // The program works in Windows-1252; the file holds UTF-8.
        ts::send(source_, "_lUtfToAnsi", {true});
        ts::send(source_, "_cConnect", {Item::string(file)});
        check(ts::send(source_, "Connect").asBool(), "opening " + file);
    }
    ~Connection() { ts::send(source_, "End"); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const Item& source() const { return source_; }
    void check(bool ok, const std::string& step) const {
        if (!ok) throw std::runtime_error(step + " failed: " + ts::send(source_, "LastError").toStdString());
    }
    void execute(const std::string& sql, Item rows = Item()) const {
        // rows defaults to NIL, for statements whose result is not wanted.
        check(ts::send(source_, "Execute", {Item::string(sql), Item(), rows}).asBool(), sql);
    }

private:
    Item source_;
};

void fill(const Connection& db) {
    db.execute("CREATE TABLE customer(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL, city VARCHAR(30), "
               "amount DECIMAL(10,2))");
    DataSet table = ts::SqlTable(db.source(), "customer");
    db.check(table.Open(), "opening the table customer");
    for (auto [name, city, amount] :
         {std::tuple{"Ann", "Madrid", 120.5}, {"Bob", "Bilbao", 75.0}, {"Cid", "M\xE1laga", 310.25},
          {"Dee", "Madrid", 99.9}, {"Eve", "Bilbao", 180.0}, {"Fay", "Madrid", 240.0},
          {"Gil", "A Coru\xF1" "a", 12.0}, {"I\xF1" "aki", "San Sebasti\xE1n", 55.0}}) {
        // ID is left unassigned. Each row is appended, given its three fields and saved before the
        // next one.
        db.check(table.AddNew(), "appending a row");
        table["NAME"] = Item(name);
        table["CITY"] = Item(city);
        table["AMOUNT"] = Item::number(amount, 10, 2);
        db.check(table.Update(), std::string("saving ") + name);
    }
    table.End();
}

}  // namespace

CustomerBook readCustomerBook() {
    ScratchDirectory dir;
    Connection db(dir.file("customers.db"));
    fill(db);

    const char* select = "SELECT id, name, city, amount FROM customer";
    const char* filter = "amount >= 50";
    const char* order = "city, amount DESC";
    CustomerBook book;
    book.query = std::string(select) + ", filtered to " + filter + " and sorted by " + order;
    DataSet query = ts::SqlQuery(db.source(), select);
    db.check(query.Open(), "the query");
    // Under this filter and order the row with amount 12 drops out, and the first row is the
    // Bilbao one with 180, so the edit below takes it to 190.
    query.Filter(filter);
    db.check(query.Sort(Item(order)), std::string("sorting by ") + order);

    // The first row of the order gains 10 and is saved; the file is then
    // asked for the amount, past the dataset.
    query.GoTop();
    const std::string name = query["NAME"].asString();
    book.editedName = name;
    book.amountBefore = query["AMOUNT"].asDouble();
    book.amountAfter = book.amountBefore + 10;
    db.check(query.Edit(), "editing " + name);
    query["AMOUNT"] = Item::number(book.amountAfter, 10, 2);
    db.check(query.Update(), "saving " + name);
    Item stored = ts::Array::make();
    // The amount is read back with plain SQL by the row's ID, so the value shown comes from the
    // file and not from the dataset's buffer. The result is an array of row arrays, hence
    // items[0].arr()[0], the first column of the first row.
    db.execute("SELECT amount FROM customer WHERE id = " + std::to_string(query["ID"].asInt()), stored);
    if (stored.arr().items.empty()) throw std::runtime_error(name + "'s row is missing from the file after the save");
    book.amountInFile = stored.arr().items[0].arr()[0].asDouble();

    book.rows = query.GetRows();
    query.End();
    return book;
}

}  // namespace example
