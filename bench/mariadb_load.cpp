// Loading a MariaDB result into a query dataset, against the bare client loop
// doing the same work in the same process: one statement, read unbuffered
// with mysql_use_result, each value turned into a plain C++ value. The aim is
// at most 1.5 times the bare loop.
//
// The rows are those of the workload generator {ID, NAME, CITY, AMOUNT, BORN,
// ACTIVE, NOTES}, written once into a table of the server named by
// TS_MARIADB_HOST, _PORT, _USER, _PASSWORD and _DATABASE (scripts/
// mariadb_test_server.sh starts one). TS_BENCH_ROWS sets their number
// (default 1,000,000).
//
// Counters: rows per second, and for the dataset the resident memory it
// grows by, per row.
#include <benchmark/benchmark.h>

#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "runtime/functions.h"
#include "runtime/gc.h"
#include "runtime/object.h"

using namespace ts;

namespace {

// The SELECT must read this same table and list the columns in the order the bare loop indexes
// them, row[0] for id through row[6] for notes.
constexpr const char* kTable = "bench_mariadb_load";
constexpr const char* kSelect = "SELECT id, name, city, amount, born, active, notes FROM bench_mariadb_load";

// ok holds only when host, user and database are all non-empty; password may be empty, and an
// unset or non-numeric port becomes 0.
struct Settings {
    std::string host, user, password, database;
    unsigned port = 0;
    size_t rows = 1000000;
    bool ok = false;
};

const Settings& settings() {
    // The environment is read once, on the first call, and every later call returns the same
    // object; an unset variable reads as an empty string.
    static Settings s = [] {
        Settings r;
        auto env = [](const char* n) {
            const char* v = std::getenv(n);
            return std::string(v ? v : "");
        };
        r.host = env("TS_MARIADB_HOST");
        r.user = env("TS_MARIADB_USER");
        r.password = env("TS_MARIADB_PASSWORD");
        r.database = env("TS_MARIADB_DATABASE");
        r.port = unsigned(std::atol(env("TS_MARIADB_PORT").c_str()));
        if (!env("TS_BENCH_ROWS").empty()) r.rows = size_t(std::atoll(env("TS_BENCH_ROWS").c_str()));
        r.ok = !r.host.empty() && !r.user.empty() && !r.database.empty();
        return r;
    }();
    return s;
}

// Returns an open connection, or nullptr after marking the benchmark skipped with the reason:
// variables not set, mysql_init failing, or the server's error text.
MYSQL* connect(benchmark::State& state) {
    const Settings& s = settings();
    MYSQL* m = mysql_init(nullptr);
    if (!s.ok || !m ||
        !mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), s.database.c_str(), s.port,
                            nullptr, 0)) {
        state.SkipWithError(s.ok ? (m ? mysql_error(m) : "mysql_init failed") : "TS_MARIADB_* not set");
        if (m) mysql_close(m);
        return nullptr;
    }
    return m;
}

bool run(MYSQL* m, const std::string& sql) { return mysql_real_query(m, sql.data(), sql.size()) == 0; }

std::string quoted(MYSQL* m, const std::string& s) {
    // The escaped text can take up to twice the input plus a terminator; the string is then cut to
    // the length the call returns, so "O'Neil" (6 bytes) gets a 13-byte buffer and comes back as
    // 'O\'Neil'.
    std::string out(s.size() * 2 + 1, '\0');
    out.resize(mysql_real_escape_string(m, out.data(), s.data(), s.size()));
    return "'" + out + "'";
}

// Writes the generator's rows once; a table already holding them is kept.
bool prepareTable(benchmark::State& state) {
    // One check per process, shared by both benchmarks, so whichever runs first pays for the
    // write, before its timed loop starts.
    static bool ready = false;
    if (ready) return true;
    MYSQL* m = connect(state);
    if (!m) return false;
    size_t n = settings().rows;
    bool ok = run(m, std::string("SELECT COUNT(*) FROM ") + kTable);
    if (ok) {
        MYSQL_RES* res = mysql_store_result(m);
        MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
        // The table is kept only if its row count equals the wanted one; a missing table or a
        // changed TS_BENCH_ROWS drops and rewrites it.
        ok = row && std::strtoull(row[0], nullptr, 10) == n;
        if (res) mysql_free_result(res);
    }
    if (!ok) {
        (void)run(m, std::string("DROP TABLE IF EXISTS ") + kTable);
        bool made = run(m, std::string("CREATE TABLE ") + kTable +
                               "(id INT PRIMARY KEY, name VARCHAR(40), city VARCHAR(20), amount DECIMAL(10,2), "
                               "born DATE, active TINYINT, notes TEXT)");
        bench::RowGenerator gen;
        bench::Row r;
        std::string sql;
        for (size_t i = 0; made && i < n; ++i) {
            gen.next(r);
            // Rows are batched into multi-row INSERTs: the first row of a batch opens the
            // statement and each later one adds a comma.
            sql += sql.empty() ? std::string("INSERT INTO ") + kTable + " VALUES " : std::string(",");
            // The amount is formatted from integer cents, with the sign written apart: -12345
            // gives "-123.45" and -5 gives "-0.05".
            long long cents = std::llabs(r.amountCents);
            char amount[32];
            std::snprintf(amount, sizeof amount, "%s%lld.%02lld", r.amountCents < 0 ? "-" : "", cents / 100,
                          cents % 100);
            std::string born = dt::dtos(r.born);
            // The eight characters of dtos are split 4-2-2 and joined with hyphens, the form a
            // DATE literal takes.
            sql += "(" + std::to_string(r.id) + "," + quoted(m, r.name) + "," + quoted(m, r.city) + "," + amount +
                   ",'" + born.substr(0, 4) + "-" + born.substr(4, 2) + "-" + born.substr(6, 2) + "'," +
                   (r.active ? "1" : "0") + "," + (r.notes.empty() ? "NULL" : quoted(m, r.notes)) + ")";
            // A batch goes out every 2000 rows and after the last row; with 5000 rows that is
            // after rows 2000, 4000 and 5000. A failing batch stops the loop.
            if ((i + 1) % 2000 == 0 || i + 1 == n) {
                made = run(m, sql);
                sql.clear();
            }
        }
        if (!made) {
            state.SkipWithError(mysql_error(m));
            mysql_close(m);
            return false;
        }
    }
    mysql_close(m);
    ready = true;
    return true;
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The plain C++ values of one row.
struct PlainRow {
    int64_t id;
    std::string name, city;
    double amount;
    int32_t born;
    bool active;
    std::string notes;
    // Needed because notes stays empty both for a NULL and for an empty string.
    bool notesNull;
};

void BM_BareClientLoop(benchmark::State& state) {
    if (!prepareTable(state)) return;
    MYSQL* m = connect(state);
    if (!m) return;
    size_t rows = 0;
    for (auto _ : state) {
        // The vector is rebuilt every iteration, so its allocation is part of the time, as the
        // dataset's is.
        std::vector<PlainRow> out;
        if (!run(m, kSelect)) {
            state.SkipWithError(mysql_error(m));
            break;
        }
        MYSQL_RES* res = mysql_use_result(m);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            // Lengths are used to copy the text fields rather than relying on a terminator.
            unsigned long* len = mysql_fetch_lengths(res);
            PlainRow p;
            p.id = std::strtoll(row[0], nullptr, 10);
            p.name.assign(row[1], len[1]);
            p.city.assign(row[2], len[2]);
            p.amount = std::strtod(row[3], nullptr);
            // Characters 0-3, 5-6 and 8-9 of the date text make the YYYYMMDD string stod reads:
            // "1987-03-09" becomes "19870309".
            p.born = dt::stod(std::string(row[4], 4) + std::string(row[4] + 5, 2) + std::string(row[4] + 8, 2));
            p.active = row[5][0] != '0';
            p.notesNull = row[6] == nullptr;
            if (row[6]) p.notes.assign(row[6], len[6]);
            out.push_back(std::move(p));
        }
        mysql_free_result(res);
        // The counters use the row count of the last iteration; kIsIterationInvariantRate
        // multiplies it by the iterations and divides by the time, giving rows per second.
        rows = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    mysql_close(m);
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BareClientLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryDatasetLoad(benchmark::State& state) {
    if (!prepareTable(state)) return;
    const Settings& s = settings();
    // The data source connects once, outside the loop, so connecting is not timed.
    Item src = send(callFunction("TMARIADBDATASOURCE", {}), "New", {Item()});
    send(src, "_lDisplayErrors", {false});
    if (!send(src, "Connect", {Item::string(s.host), Item::integer(s.port), Item::string(s.user),
                               Item::string(s.password), Item::string(s.database)})
             .asBool()) {
        state.SkipWithError("connect failed");
        return;
    }
    size_t rows = 0;
    // Measured at the process's first load: later ones reuse its memory.
    static long grownKb = -1;
    for (auto _ : state) {
        long before = residentKb();
        Item ds = send(callFunction("TSQL_QUERY", {}), "Create", {Item(), src, kSelect});
        send(ds, "_lDisplayErrors", {false});
        if (!send(ds, "Open").asBool()) {
            state.SkipWithError("open failed");
            break;
        }
        rows = size_t(send(ds, "RecCount").asInt());
        // The growth is taken with the dataset still open, and only on the first iteration of the
        // first run in the process.
        if (grownKb < 0) grownKb = residentKb() - before;
        // Closing, ending and collecting the dataset are left out of the time, so the next
        // iteration starts without the previous rows held.
        state.PauseTiming();
        send(ds, "Close");
        send(ds, "End");
        ds = Item();
        gc::collect();
        state.ResumeTiming();
    }
    callFunction("DATASOURCECLOSEALL", {});
    state.counters["rows"] = double(rows);
    state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsIterationInvariantRate);
    // With 150000 kB grown over 1,000,000 rows this gives about 153.6 bytes per row; 0 when no
    // rows were read.
    state.counters["bytes_per_row"] = rows ? double(grownKb) * 1024.0 / double(rows) : 0.0;
}
BENCHMARK(BM_QueryDatasetLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
