// A SQLite file as datasets: a data source over the file, a table dataset
// that fills it, and a query dataset with a "?" parameter that reads it back
// and saves an edited row.
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <tsdata/tsdata.h>

int main(int argc, char** argv) {
    ts::startup(argc, argv);
    std::string file = (std::filesystem::temp_directory_path() / "tsdata-example.db").string();
    std::filesystem::remove(file);
    try {
        ts::Item db = ts::send(ts::callFunction("TSQLITEDATASOURCE", {}), "New", {ts::Item()});
        ts::send(db, "_cConnect", {file});
        if (!ts::send(db, "Connect").asBool()) return 1;
        ts::send(db, "Execute", {"CREATE TABLE customer(id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL)"});

        ts::DataSet table = ts::SqlTable(db, "customer");
        if (!table.Open()) return 1;
        for (auto [name, city, amount] : {std::tuple{"Ann", "Madrid", 120.5}, {"Bob", "Bilbao", 75.0},
                                          {"Cid", "Malaga", 310.25}, {"Dee", "Madrid", 99.9}}) {
            table.AddNew();
            table["NAME"] = ts::Item(name);
            table["CITY"] = ts::Item(city);
            table["AMOUNT"] = ts::Item(amount);
            if (!table.Update()) return 1;
        }
        table.End();

        ts::DataSet q = ts::SqlQuery(db, "SELECT id, name, city, amount FROM customer WHERE city = ? ORDER BY name",
                                     {"Madrid"});
        if (!q.Open()) return 1;
        for (q.GoTop(); !q.Eof(); q.Skip())
            std::printf("%-4s %-7s %8.2f\n", q["NAME"].asString().c_str(), q["CITY"].asString().c_str(),
                        q["AMOUNT"].asDouble());

        q.GoTop();
        if (!q.Edit()) return 1;
        q["AMOUNT"] = ts::Item(q["AMOUNT"].asDouble() + 100);
        if (!q.Update()) return 1;
        std::printf("%s\n", q.ToJson().c_str());
        q.End();
        ts::send(db, "End");
    } catch (const ts::RuntimeError& e) {
        std::fprintf(stderr, "sqlite_query: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove(file);
    return 0;
}
