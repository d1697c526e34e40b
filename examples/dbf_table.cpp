// A DBF table as a dataset: a table made with dbCreate in a directory of its
// own, filled, filtered, walked, edited and exported as JSON through the same
// ts::DataSet a memory dataset has.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <tsdata/tsdata.h>

int main(int argc, char** argv) {
    ts::startup(argc, argv);
    char dir[] = "/tmp/tsdata-dbf-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    try {
        // {name, type, length, decimals} per field, as dbCreate takes them.
        ts::Item structure = ts::Array::of({ts::Array::of({"NAME", "C", 20, 0}), ts::Array::of({"CITY", "C", 20, 0}),
                                            ts::Array::of({"AMOUNT", "N", 10, 2})});
        ts::callFunction("DBCREATE", {std::string(dir) + "/customer", structure, "DBFCDX"});

        ts::DataSet ds = ts::DataSet::dbf(dir, "customer", "DBFCDX");
        for (auto [name, city, amount] : {std::tuple{"Ann", "Madrid", 120.5}, {"Bob", "Bilbao", 75.0},
                                          {"Cid", "Malaga", 310.25}, {"Dee", "Madrid", 99.9}}) {
            if (!ds.AddNew()) return 1;
            ds["NAME"] = ts::Item(name);
            ds["CITY"] = ts::Item(city);
            ds["AMOUNT"] = ts::Item(amount);
            if (!ds.Update()) return 1;
        }

        ds.Filter("AMOUNT > 90");
        for (ds.GoTop(); !ds.Eof(); ds.Skip())
            std::printf("%-4s %-7s %8.2f\n", ds["NAME"].asString().c_str(), ds["CITY"].asString().c_str(),
                        ds["AMOUNT"].asDouble());

        ds.GoTop();
        if (!ds.Edit()) return 1;
        ds["AMOUNT"] = ts::Item(ds["AMOUNT"].asDouble() + 100);
        if (!ds.Update()) return 1;
        std::printf("%s\n", ds.ToJson().c_str());
        ds.End();
    } catch (const ts::RuntimeError& e) {
        std::fprintf(stderr, "dbf_table: %s\n", e.what());
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
