// The README's first example: rows in memory as a dataset with named columns,
// filtered, sorted, walked, edited and exported as JSON.
#include <cstdio>
#include <tsdata/tsdata.h>

int main(int argc, char** argv) {
    ts::startup(argc, argv);
    try {
        ts::Item rows = ts::Array::of({ts::Array::of({1, "Ann", "Madrid", 120.5}),
                                       ts::Array::of({2, "Bob", "Bilbao", 75.0}),
                                       ts::Array::of({3, "Cid", "Malaga", 310.25}),
                                       ts::Array::of({4, "Dee", "Madrid", 99.9})});
        ts::DataSet ds = ts::DataSet::memory(rows, {"ID", "NAME", "CITY", "AMOUNT"});

        ds.Filter("AMOUNT > 90");
        ds.Sort(ts::Item("CITY, AMOUNT DESC"));
        for (ds.GoTop(); !ds.Eof(); ds.Skip())
            std::printf("%-4s %-7s %8.2f\n", ds["NAME"].asString().c_str(), ds["CITY"].asString().c_str(),
                        ds["AMOUNT"].asDouble());

        ds.GoTop();
        if (!ds.Edit()) return 1;
        ds["AMOUNT"] = ts::Item(ds["AMOUNT"].asDouble() + 100);
        if (!ds.Update()) return 1;

        std::printf("%s\n", ds.ToJson().c_str());
        ds.End();
        return 0;
    } catch (const ts::RuntimeError& e) {
        std::fprintf(stderr, "quickstart: %s\n", e.what());
        return 1;
    }
}
