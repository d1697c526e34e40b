// example_cgi: a program started the way a web server starts a CGI program.
// Start-up makes Application and app_data; the response shows the runtime at
// work: the application object, a value kept in app_data, a class built with
// the class builder raising an event, a runtime error trapped by TS_BREAK
// with the call stack it recorded, a memory dataset (rows in, a filter and an
// order applied, rows out as JSON), and the usual request of a real program:
// an embedded SQLite database created, filled through a table dataset and
// read back through a query dataset that filters, sorts, edits and saves.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <tuple>

#include "cgi/cgi_shell.h"
#include "framework/dataset.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"

namespace {

using namespace ts;

void line(const std::string& text) { std::printf("%s\n", text.c_str()); }

// TCounter: a component with a property whose setter raises OnChange.
Item counterSetValue(const Item& self, Args args) {
    Item old = send(self, "FnValue");
    send(self, "_FnValue", {args[0]});
    send(self, "OnChange", {old, args[0]});
    return args[0];
}

Item counterStep(const Item& self, Args) {
    return send(self, "_nValue", {Item::integer(send(self, "nValue").asInt() + 1)});
}

Class* buildCounter() {
    ClassBuilder b("TCounter", {"TComponent"});
    b.property("nValue", 0).setter(&counterSetValue);
    b.method("Step", &counterStep);
    b.event("OnChange");
    return b.create();
}

// Rows in, a filter and an order, the rows that are left out as JSON.
void showMemoryDataset() {
    Item rows = Array::make();
    for (auto [id, name, city, amount] : {std::tuple{1, "Ann", "Madrid", 120.5}, {2, "Bob", "Bilbao", 75.0},
                                          {3, "Cid", "Malaga", 310.25}, {4, "Dee", "Madrid", 99.9},
                                          {5, "Eve", "Bilbao", 180.0}})
        rows.arr().push(Array::of({id, name, city, Item::number(amount, 10, 2)}));
    DataSet ds(send(callFunction("TMEMDATASET", {}), "Create"));
    send(ds.send("oRecords"), "_aNames", {Array::of({"ID", "NAME", "CITY", "AMOUNT"})});
    ds.send("Open", {rows});
    ds.Filter("AMOUNT > 100");
    ds.Sort(Item("CITY, AMOUNT DESC"));
    line("memory dataset, AMOUNT > 100 by CITY, AMOUNT DESC: " +
         toString(callFunction("HB_JSONENCODE", {ds.GetRowsHash()})));
    ds.End();
}

// The database lives in the temporary directory for the length of the
// request: a CGI program's working directory belongs to the web server.
void showSqliteDataset() {
    std::string file =
        (std::filesystem::temp_directory_path() / ("tsdata_example_" + std::to_string(getpid()) + ".db")).string();
    std::filesystem::remove(file);
    Item source = send(callFunction("TSQLITEDATASOURCE", {}), "New", {Item()});
    send(source, "_lDisplayErrors", {false});
    send(source, "_cConnect", {Item::string(file)});
    auto fail = [&](const std::string& what) {
        line("sqlite: " + what + " failed: " + toString(send(source, "LastError")));
        send(source, "End");
        std::filesystem::remove(file);
    };
    if (!send(source, "Connect").asBool() ||
        !send(source, "Execute",
              {"CREATE TABLE customer(id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL, city VARCHAR(20), "
               "amount DECIMAL(10,2))"})
             .asBool())
        return fail("creating " + file);

    // Filled through a table dataset: each row appended, its fields set, saved.
    DataSet table = SqlTable(source, "customer");
    if (!table.Open()) return fail("opening the table");
    for (auto [name, city, amount] : {std::tuple{"Ann", "Madrid", 120.5}, {"Bob", "Bilbao", 75.0},
                                      {"Cid", "Malaga", 310.25}, {"Dee", "Madrid", 99.9}, {"Eve", "Bilbao", 180.0},
                                      {"Fay", "Madrid", 240.0}}) {
        table.AddNew();
        table["NAME"] = Item(name);
        table["CITY"] = Item(city);
        table["AMOUNT"] = Item::number(amount, 10, 2);
        if (!table.Update()) return fail("saving " + std::string(name) + ": " + table.LastError());
    }
    table.End();

    // Read back: SQLite runs the parameter, the filter and the order.
    DataSet query = SqlQuery(source, "SELECT id, name, city, amount FROM customer WHERE amount > ?", {100});
    if (!query.Open()) return fail("the query");
    query.Filter("city <> 'Malaga'");
    query.Sort(Item("city, amount DESC"));
    line("sqlite query, amount > 100 and city <> 'Malaga' by city, amount DESC: " + query.ToJson());

    // The first row edited and saved, then read from the file again.
    query.GoTop();
    query.Edit();
    query["AMOUNT"] = Item::number(query["AMOUNT"].asDouble() + 10, 10, 2);
    if (!query.Update()) return fail("saving the edit: " + query.LastError());
    Item rows = Array::make();
    send(source, "Execute", {"SELECT name, amount FROM customer WHERE id = " + std::to_string(query["ID"].asInt()),
                             Item(), rows});
    line("sqlite after the edit, read from the file: " + toString(callFunction("HB_JSONENCODE", {rows})));
    query.End();
    send(source, "End");
    std::filesystem::remove(file);
}

Item memvarValue(const char* name) {
    RefCell* cell = memvar::find(Symbol::intern(name));
    return cell ? cell->value : Item();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        startup(argc, argv);
        CallFrame mainRoutine(Symbol::intern("MAIN"), nullptr);
        Item app = *Application();
        Item data = memvarValue("APP_DATA");

        line("Content-Type: text/plain; charset=ISO-8859-1");
        line("");
        line("cFileName:  " + toString(send(app, "cFileName")));
        line("cDirectory: " + toString(send(app, "cDirectory")));

        send(data, "AddData", {"cGreeting", "hello from app_data"});
        line("app_data:cGreeting: " + toString(send(data, "cGreeting")));

        Item counter = send(newInstance(buildClass(&buildCounter)), "Create");
        send(counter, "_OnChange", {makeBlock([](NativeBlock&, Args a) {
                 line("OnChange: " + toString(send(a[0], "ClassName")) + " " + toString(a[1]) + " -> " +
                      toString(a[2]));
                 return Item();
             })});
        send(counter, "Step");
        send(counter, "Step");
        line("nValue: " + toString(send(counter, "nValue")));

        registerFunction("DIVIDEANDFAIL", [](Args) -> Item {
            Item zero = errorSubst(EG_ZERODIV, 1340, "/", Args());  // 1 / 0 inside the guard: 0
            line("1 / 0 under TS_BREAK: " + toString(zero));
            return callFunction("UNDEFINEDROUTINE", {});
        });
        guarded([] { return callFunction("DIVIDEANDFAIL", {}); },
                [](Item err) {
                    line("trapped: " + errorText(err));
                    const Item cargo = send(err, "Cargo");
                    for (const Item& entry : cargo.arr().items) {
                        if (entry.isArray())
                            line("  at " + toString(entry.arr()[0]) + " line " + toString(entry.arr()[1]));
                        else
                            line("  " + toString(entry));
                    }
                    return Item();
                });

        showMemoryDataset();
        showSqliteDataset();
        return 0;
    } catch (const RuntimeError& e) {
        std::fprintf(stderr, "example_cgi: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "example_cgi: %s\n", e.what());
        return 1;
    }
}
