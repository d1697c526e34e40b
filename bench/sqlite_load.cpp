// Loading a SQLite table: the library's query dataset against a bare
// sqlite3_step loop in the same process, on the rows of the shared workload
// generator (ID, NAME, CITY, AMOUNT, BORN, ACTIVE, NOTES), N = 1,000,000 by
// default.
//
//   bare_step      prepare, step every row, read the seven columns into plain
//                  C++ values kept in a vector (what a program without the
//                  library keeps)
//   get_rows       the connection alone: Prepare and GetRows in batches of
//                  1024 rows, as the record engine fetches
//   query_dataset  Tsql_query over TSQLiteDataSource: Open() reads the whole
//                  result into the dataset's rows; closed after each round
//   tsdata_json    the tsdata program printing the same SELECT as JSON rows,
//                  its output read and thrown away
//
// Counters: rows per second, and bytes of heap per row held once the load
// is done (bare_step: the vector; query_dataset: the open dataset).
//
//   bench_sqlite_load [--rows=N] [google benchmark flags]
//
// The database is made once in the temporary directory and kept between runs
// (rebuilt when its row count differs).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "framework/dataset.h"
#include "runtime/functions.h"
#include "runtime/gc.h"
#include "runtime/object.h"
#include "runtime/startup.h"
#include "sql/sqlite_native.h"

using namespace ts;

namespace {

size_t gRows = 1000000;
const char* const kSelect = "SELECT id, name, city, amount, born, active, notes FROM people";

std::string databasePath() {
    return (std::filesystem::temp_directory_path() / ("tsdata_bench_load_" + std::to_string(gRows) + ".db")).string();
}

bool check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    return false;
}

int64_t countRows(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM people", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

// The workload's rows, dates as the library stores them (day numbers).
bool makeDatabase() {
    std::string path = databasePath();
    sqlite3* db = nullptr;
    bool ok = check(sqlite3_open(path.c_str(), &db), db, "open");
    if (ok && countRows(db) == int64_t(gRows)) {
        sqlite3_close(db);
        return true;
    }
    sqlite3_close(db);
    std::filesystem::remove(path);
    ok = check(sqlite3_open(path.c_str(), &db), db, "open") &&
         check(sqlite3_exec(db,
                            "CREATE TABLE people (id INTEGER PRIMARY KEY, name VARCHAR(30), city VARCHAR(20), "
                            "amount DECIMAL(12,2), born DATE, active BOOLEAN, notes TEXT);"
                            "BEGIN",
                            nullptr, nullptr, nullptr),
               db, "create");
    sqlite3_stmt* ins = nullptr;
    ok = ok && check(sqlite3_prepare_v2(db, "INSERT INTO people VALUES (?, ?, ?, ?, ?, ?, ?)", -1, &ins, nullptr),
                     db, "prepare");
    bench::RowGenerator gen;
    bench::Row r;
    for (size_t i = 0; ok && i < gRows; ++i) {
        gen.next(r);
        sqlite3_bind_int64(ins, 1, r.id);
        sqlite3_bind_text(ins, 2, r.name.data(), int(r.name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, r.city.data(), int(r.city.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(ins, 4, double(r.amountCents) / 100.0);
        sqlite3_bind_int(ins, 5, r.born - kSqliteDayOffset);
        sqlite3_bind_int(ins, 6, r.active ? 1 : 0);
        sqlite3_bind_text(ins, 7, r.notes.data(), int(r.notes.size()), SQLITE_TRANSIENT);
        ok = check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ok = ok && check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return ok;
}

size_t heapInUse() { return mallinfo2().uordblks; }

struct PlainRow {
    int64_t id;
    std::string name;
    std::string city;
    double amount;
    int32_t born;
    bool active;
    std::string notes;
};

std::string columnText(sqlite3_stmt* s, int i) {
    const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? std::string(p, size_t(sqlite3_column_bytes(s, i))) : std::string();
}

void BM_BareStep(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (!check(sqlite3_open_v2(databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open")) {
        state.SkipWithError("cannot open the database");
        return;
    }
    size_t bytes = 0, rows = 0;
    for (auto _ : state) {
        size_t before = heapInUse();
        std::vector<PlainRow> out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back({sqlite3_column_int64(s, 0), columnText(s, 1), columnText(s, 2),
                           sqlite3_column_double(s, 3), sqlite3_column_int(s, 4) + kSqliteDayOffset,
                           sqlite3_column_int(s, 5) != 0, columnText(s, 6)});
        sqlite3_finalize(s);
        bytes = heapInUse() - before;
        rows = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    sqlite3_close(db);
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_row"] = rows ? double(bytes) / double(rows) : 0;
}

void BM_QueryDataset(benchmark::State& state) {
    Item source = send(callFunction("TSQLITEDATASOURCE", {}), "New", {Item(), Item::string(databasePath())});
    send(source, "_lDisplayErrors", {false});
    if (!send(source, "Connect").asBool()) {
        state.SkipWithError("cannot connect");
        return;
    }
    size_t bytes = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        size_t before = heapInUse();
        DataSet q = SqlQuery(source, kSelect);
        if (!q.Open()) {
            state.SkipWithError(("open failed: " + q.LastError()).c_str());
            break;
        }
        bytes = heapInUse() - before;
        rows = q.RecCount();
        state.PauseTiming();
        q.End();
        gc::collect();
        state.ResumeTiming();
    }
    send(source, "End");
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_row"] = rows ? double(bytes) / double(rows) : 0;
}

// The connection alone: Prepare and GetRows in batches of 1024 into one
// rows array, as the record engine fetches (row ids split off).
void BM_GetRows(benchmark::State& state) {
    Item source = send(callFunction("TSQLITEDATASOURCE", {}), "New", {Item(), Item::string(databasePath())});
    send(source, "_lDisplayErrors", {false});
    if (!send(source, "Connect").asBool()) {
        state.SkipWithError("cannot connect");
        return;
    }
    size_t bytes = 0, rows = 0;
    for (auto _ : state) {
        size_t before = heapInUse();
        Item all = Array::make();
        Item ids = Array::make();
        Item handle = send(source, "Prepare", {kSelect});
        while (send(source, "GetRows", {handle, all, 1024, ids}).asInt() == SQLITE_ROW) {
        }
        send(source, "Finalize", {handle});
        bytes = heapInUse() - before;
        rows = all.arr().size();
        state.PauseTiming();
        all = Item();
        ids = Item();
        state.ResumeTiming();
    }
    send(source, "End");
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes_per_row"] = rows ? double(bytes) / double(rows) : 0;
}

std::string tsdataProgram() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path().parent_path() / "bin" / "tsdata").string();
}

void BM_TsdataJson(benchmark::State& state) {
    std::string cmd = tsdataProgram() + " sql '" + databasePath() + "' --json '" + kSelect + "'";
    std::vector<char> buf(1 << 16);
    size_t lines = 0;
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) {
            state.SkipWithError("cannot run tsdata");
            return;
        }
        lines = 0;
        for (size_t got; (got = std::fread(buf.data(), 1, buf.size(), p)) > 0;)
            for (size_t i = 0; i < got; ++i) lines += buf[i] == '\n';
        if (pclose(p) != 0) {
            state.SkipWithError("tsdata failed");
            return;
        }
    }
    state.counters["rows"] = double(lines);
    state.counters["rows_per_s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BareStep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueryDataset)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TsdataJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--rows=", 0) == 0)
            gRows = std::stoul(a.substr(7));
        else
            rest.push_back(argv[i]);
    }
    int n = int(rest.size());
    startup(1, argv);
    benchmark::Initialize(&n, rest.data());
    if (!makeDatabase()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
