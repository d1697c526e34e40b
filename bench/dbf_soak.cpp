// Hours of shared writers, compressed: N processes work on two shared tables
// at once, one DBFNTX table with two NTX orders and one DBFCDX table with a
// bag of two tags, for a given time, and the tables are checked afterwards.
//
//   bench_dbf_soak [SECONDS [PROCESSES [DIR]]]   (defaults 60, 8, a fresh
//                                                 folder under /tmp)
//
// Each writer picks a table and a kind of work at random, over and over:
//   append   dbAppend of a record with an ID of its own (writer, sequence)
//   update   under the record's lock: CNT + 1, KEY moved to a new value (both
//            orders move), NOTE grown by one piece (the memo outgrows its blocks)
//   delete   / recall under the record's lock
// One more process reads: every half second it walks every order of both
// tables top to bottom. Each writer logs what it did; when time is up the
// program prints operations per second per kind and then the check: no
// record lost or duplicated (every logged append there exactly once), the
// CNT counters adding up to the logged updates, every NOTE the one its CNT
// says, and every order intact. It exits 1 when the check fails.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rdd/area_table.h"
#include "rdd/order_verify.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/set.h"

using namespace ts;

namespace {

Item call(std::string_view fn, std::initializer_list<Item> args = {}) { return callFunction(fn, args); }

constexpr int kInitial = 500;
constexpr int64_t kIdsPerWriter = 100000000;
enum Kind { Append, Update, Delete, Recall, Walk, Refused, kKinds };
const char* const kKindNames[kKinds] = {"append", "update", "delete", "recall", "walk", "refused"};

struct Table {
    const char* driver;
    const char* alias;
    std::string file;
    std::vector<std::string> indexes;  // opened by name (the CDX bag opens with its table)
};

// The memo an update count gives: it grows with every update.
std::string noteFor(int64_t id, int64_t cnt) {
    std::string s = "note of " + std::to_string(id) + ":";
    for (int64_t i = 0; i < cnt; ++i) s += "piece " + std::to_string(i) + " of a growing memo; ";
    return s;
}

std::vector<Table> tablesIn(const std::string& dir) {
    return {{"DBFNTX", "TN", dir + "/soak_ntx.dbf", {dir + "/soak_id.ntx", dir + "/soak_key.ntx"}},
            {"DBFCDX", "TC", dir + "/soak_cdx.dbf", {}}};
}

void create(const Table& t, const std::string& dir) {
    Item st = Array::of({Array::of({"ID", "N", 12, 0}), Array::of({"CNT", "N", 8, 0}), Array::of({"KEY", "C", 10, 0}),
                         Array::of({"NOTE", "M", 10, 0})});
    call("DBCREATE", {t.file, st, t.driver});
    call("DBUSEAREA", {true, t.driver, t.file, t.alias, false, false});
    for (int i = 1; i <= kInitial; ++i) {
        call("DBAPPEND");
        call("FIELDPUT", {1, i});
        call("FIELDPUT", {2, 0});
        call("FIELDPUT", {3, "k" + std::to_string(i * 7919 % 100000)});
        call("FIELDPUT", {4, noteFor(i, 0)});
    }
    bool cdx = std::string(t.driver) == "DBFCDX";
    call("ORDCREATE", {cdx ? Item(dir + "/soak_cdx.cdx") : Item(t.indexes[0]), "ID", "ID"});
    call("ORDCREATE", {cdx ? Item(dir + "/soak_cdx.cdx") : Item(t.indexes[1]), "KEY", "KEY"});
    call("DBCLOSEAREA");
}

bool open(const Table& t, bool shared) {
    call("DBUSEAREA", {true, t.driver, t.file, t.alias, shared, false});
    if (call("NETERR").asBool()) return false;
    for (const std::string& ix : t.indexes) call("ORDLISTADD", {ix});
    return true;
}

using Counts = std::vector<std::array<int64_t, kKinds>>;  // per table

bool lockSome(std::mt19937& rnd, int64_t& r) {
    int64_t n = call("RECCOUNT").asInt();
    r = 1 + int64_t(rnd() % uint64_t(n));
    return call("DBRLOCK", {r}).asBool();
}

// One writer: random work until the deadline; its counts go to log.
bool writer(int w, const std::vector<Table>& tables, std::chrono::steady_clock::time_point until,
            const std::string& log) {
    std::mt19937 rnd(unsigned(1000 + w));
    for (const Table& t : tables)
        if (!open(t, true)) return false;
    Counts counts(tables.size());
    std::vector<int64_t> seq(tables.size(), 0);
    while (std::chrono::steady_clock::now() < until) {
        size_t ti = rnd() % tables.size();
        call("DBSELECTAREA", {tables[ti].alias});
        call("ORDSETFOCUS", {0});
        unsigned pick = rnd() % 100;
        int64_t r = 0;
        if (pick < 30) {
            if (!call("DBAPPEND").asBool() || call("NETERR").asBool()) {
                ++counts[ti][Refused];
                continue;
            }
            int64_t id = int64_t(w + 1) * kIdsPerWriter + ++seq[ti];
            call("FIELDPUT", {1, id});
            call("FIELDPUT", {2, 0});
            call("FIELDPUT", {3, "k" + std::to_string(rnd() % 100000)});
            call("FIELDPUT", {4, noteFor(id, 0)});
            call("DBUNLOCK");
            ++counts[ti][Append];
        } else if (!lockSome(rnd, r)) {
            ++counts[ti][Refused];
        } else {
            call("DBGOTO", {r});
            if (pick < 80) {
                int64_t cnt = call("FIELDGET", {2}).asInt() + 1;
                call("FIELDPUT", {2, cnt});
                call("FIELDPUT", {3, "k" + std::to_string(rnd() % 100000)});
                // Past a few dozen pieces the memo starts again small, so it
                // keeps moving between block counts instead of only growing.
                call("FIELDPUT", {4, noteFor(call("FIELDGET", {1}).asInt(), cnt % 40)});
                ++counts[ti][Update];
            } else if (pick < 90) {
                call("DBDELETE");
                ++counts[ti][Delete];
            } else {
                call("DBRECALL");
                ++counts[ti][Recall];
            }
            call("DBRUNLOCK", {r});
        }
    }
    call("DBCLOSEALL");
    std::ofstream out(log);
    for (size_t t = 0; t < tables.size(); ++t) {
        out << seq[t];
        for (int64_t c : counts[t]) out << ' ' << c;
        out << '\n';
    }
    return bool(out);
}

// The reader: every order of every table walked top to bottom, again and again.
bool reader(const std::vector<Table>& tables, std::chrono::steady_clock::time_point until, const std::string& log) {
    for (const Table& t : tables)
        if (!open(t, true)) return false;
    Counts counts(tables.size());
    while (std::chrono::steady_clock::now() < until) {
        for (size_t ti = 0; ti < tables.size(); ++ti) {
            call("DBSELECTAREA", {tables[ti].alias});
            for (int o = 1; o <= 2; ++o) {
                call("ORDSETFOCUS", {o});
                for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP")) {
                }
                ++counts[ti][Walk];
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    call("DBCLOSEALL");
    std::ofstream out(log);
    for (size_t t = 0; t < tables.size(); ++t) {
        out << 0;
        for (int64_t c : counts[t]) out << ' ' << c;
        out << '\n';
    }
    return bool(out);
}

// The check after the run: true when every property holds.
bool check(const Table& t, const std::vector<int64_t>& appendedBy, int64_t updates) {
    bool ok = true;
    if (!open(t, false)) {
        std::printf("%s: cannot open the table exclusively\n", t.driver);
        return false;
    }
    std::map<int64_t, int> seen;
    int64_t cntSum = 0, badNotes = 0, n = call("RECCOUNT").asInt();
    call("ORDSETFOCUS", {0});
    for (int64_t r = 1; r <= n; ++r) {
        call("DBGOTO", {r});
        int64_t id = call("FIELDGET", {1}).asInt(), cnt = call("FIELDGET", {2}).asInt();
        ++seen[id];
        cntSum += cnt;
        if (call("FIELDGET", {4}).str() != noteFor(id, cnt % 40)) ++badNotes;
    }
    int64_t expected = kInitial, lost = 0, duplicated = 0;
    auto expect = [&](int64_t id) {
        auto it = seen.find(id);
        if (it == seen.end()) ++lost;
        else if (it->second > 1) duplicated += it->second - 1;
    };
    for (int64_t i = 1; i <= kInitial; ++i) expect(i);
    for (size_t w = 0; w < appendedBy.size(); ++w) {
        expected += appendedBy[w];
        for (int64_t s = 1; s <= appendedBy[w]; ++s) expect(int64_t(w + 1) * kIdsPerWriter + s);
    }
    int64_t strangers = n - expected + lost - duplicated;
    std::printf("%s check: %lld records (%lld expected), %lld lost, %lld duplicated, %lld unexpected\n", t.driver,
                (long long)n, (long long)expected, (long long)lost, (long long)duplicated, (long long)strangers);
    std::printf("%s check: update counters add up to %lld, logged updates %lld; %lld memos not what their counter says\n",
                t.driver, (long long)cntSum, (long long)updates, (long long)badNotes);
    ok = n == expected && lost == 0 && duplicated == 0 && cntSum == updates && badNotes == 0;
    for (int o = 1; o <= 2; ++o) {
        rdd::OrderIntegrity v = rdd::verifyOrder(o);
        std::printf("%s check: order %d %s, %zu keys of %zu\n", t.driver, o, v.intact ? "intact" : "NOT INTACT",
                    v.entries, v.expectedEntries);
        for (const std::string& m : v.mismatches) std::printf("  %s\n", m.c_str());
        ok = ok && v.intact;
    }
    call("DBCLOSEALL");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    int procs = argc > 2 ? std::atoi(argv[2]) : 8;
    if (seconds < 1 || procs < 1) {
        std::fprintf(stderr, "usage: bench_dbf_soak [SECONDS >= 1 [PROCESSES >= 1 [DIR]]]\n");
        return 2;
    }
    std::string dir;
    if (argc > 3) {
        dir = argv[3];
        std::filesystem::create_directories(dir);
    } else {
        char tmpl[] = "/tmp/dbfsoakXXXXXX";
        dir = mkdtemp(tmpl);
    }
    std::vector<Table> tables = tablesIn(dir);
    try {
        for (const Table& t : tables) create(t, dir);
    } catch (const RuntimeError& e) {
        std::fprintf(stderr, "bench_dbf_soak: cannot create the tables: %s\n", errorText(e.error()).c_str());
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    auto until = start + std::chrono::seconds(seconds);
    std::vector<pid_t> children;
    for (int p = 0; p <= procs; ++p) {
        pid_t pid = fork();
        if (pid < 0) {
            std::perror("bench_dbf_soak: fork");
            return 1;
        }
        if (pid == 0) {
            std::string log = dir + "/log" + std::to_string(p);
            bool ok = false;
            try {
                ok = p < procs ? writer(p, tables, until, log) : reader(tables, until, log);
            } catch (const RuntimeError& e) {
                std::fprintf(stderr, "process %d: %s\n", p, errorText(e.error()).c_str());
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    int failedProcs = 0;
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedProcs;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Logs: one line per table, "appended-count kind-counts...".
    std::vector<std::vector<int64_t>> appendedBy(tables.size(), std::vector<int64_t>(size_t(procs), 0));
    Counts total(tables.size());
    for (int p = 0; p <= procs; ++p) {
        std::ifstream in(dir + "/log" + std::to_string(p));
        for (size_t t = 0; t < tables.size(); ++t) {
            int64_t appended = 0;
            in >> appended;
            if (p < procs) appendedBy[t][size_t(p)] = appended;
            for (int k = 0; k < kKinds; ++k) {
                int64_t c = 0;
                in >> c;
                total[t][k] += c;
            }
        }
        if (!in) ++failedProcs;
    }
    std::printf("bench_dbf_soak: %d writers and 1 reader, %.1f s, tables in %s\n", procs, secs, dir.c_str());
    std::printf("%-8s", "kind");
    for (const Table& t : tables) std::printf("%14s ops%10s/s", t.driver, t.driver);
    std::printf("\n");
    for (int k = 0; k < kKinds; ++k) {
        std::printf("%-8s", kKindNames[k]);
        for (size_t t = 0; t < tables.size(); ++t)
            std::printf("%18lld%12.1f", (long long)total[t][k], double(total[t][k]) / secs);
        std::printf("\n");
    }
    bool ok = failedProcs == 0;
    if (failedProcs) std::printf("%d processes failed\n", failedProcs);
    try {
        for (size_t t = 0; t < tables.size(); ++t) ok = check(tables[t], appendedBy[t], total[t][Update]) && ok;
    } catch (const RuntimeError& e) {
        std::printf("the check raised: %s\n", errorText(e.error()).c_str());
        ok = false;
    }
    std::printf("check: %s\n", ok ? "passed" : "FAILED");
    if (ok && argc <= 3) std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
