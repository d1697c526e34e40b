#include "apps/tsdata/dbf_maintenance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "apps/tsdata/command.h"
#include "rdd/area_table.h"
#include "rdd/table_commands.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/object.h"

namespace tsdata {

namespace {

// The evaluation block showing how far the build is, in percent of the
// records every order visits; NIL when stderr is not a terminal.
ts::Item progressBlock(const char* verb, const std::string& table, int64_t total, int64_t every) {
    if (!isatty(STDERR_FILENO)) return ts::Item();
    return ts::makeBlock([=, calls = int64_t(0)](ts::NativeBlock&, ts::Args) mutable {
        int64_t done = std::min<int64_t>(100, total > 0 ? calls++ * every * 100 / total : 100);
        std::fprintf(stderr, "\r%s %s: %3lld%%", verb, table.c_str(), static_cast<long long>(done));
        std::fflush(stderr);
        return ts::Item::logical(true);
    });
}

}  // namespace

int maintainTable(Maintenance what, const std::string& table, const std::string& driver,
                  const std::vector<std::string>& indexes) {
    const bool reindex = what == Maintenance::Reindex;
    const std::string who = reindex ? "dbf reindex" : "dbf pack";
    ts::rdd::UseOptions use;
    use.driver = driver;
    use.file = table;
    use.shared = false;
    bool shown = false;
    try {
        if (!ts::rdd::useArea(use)) {
            std::fprintf(stderr, "tsdata %s: cannot open %s exclusively%s\n", who.c_str(), table.c_str(),
                         ts::rdd::netErr() ? ": in use by another process" : "");
            return kExitUsage;
        }
        ts::rdd::WorkArea& area = *ts::rdd::currentArea();
        for (const std::string& bag : indexes) {
            size_t before = area.orders().size();
            try {
                if (!ts::callFunction("ORDLISTADD", {ts::Item(bag)}).asBool()) {
                    std::fprintf(stderr, "tsdata %s: cannot open the index %s\n", who.c_str(), bag.c_str());
                    ts::rdd::closeAllAreas();
                    return kExitUsage;
                }
            } catch (const ts::RuntimeError& e) {
                // The repair tool: an order whose definition was read but whose
                // keys cannot be is built anew below.
                if (!reindex || ts::errorGenCode(e.error()) != ts::EG_CORRUPTION || area.orders().size() == before)
                    throw;
                area.setControlling(nullptr);
            }
        }
        int64_t total = int64_t(area.recCount()) * int64_t(std::max<size_t>(1, area.orders().size()));
        int64_t every = std::max<int64_t>(1, (total + 99) / 100);
        ts::Item block = progressBlock(reindex ? "reindex" : "pack", table, total, every);
        shown = block.isBlock();
        if (reindex) {
            ts::callFunction("ORDCONDSET", {ts::Item(), ts::Item(), ts::Item(), ts::Item(), block, every, ts::Item(),
                                            ts::Item(), ts::Item(), ts::Item(), ts::Item(), ts::Item(), ts::Item(),
                                            ts::Item(), ts::Item(), false});
            ts::callFunction("ORDLISTREBUILD", {});
        } else {
            ts::rdd::BuildProgress progress{block, every};
            area.pack(&progress);
        }
        ts::callFunction("DBCOMMIT", {});
        ts::rdd::closeAllAreas();
    } catch (const ts::RuntimeError& e) {
        if (shown) std::fputc('\n', stderr);
        int status = reportError(who, e);
        try {
            ts::rdd::closeAllAreas();
        } catch (const ts::RuntimeError&) {
            // The first error is the one worth telling.
        }
        return status;
    }
    if (shown) std::fprintf(stderr, "\r%s %s: done\n", reindex ? "reindex" : "pack", table.c_str());
    return kExitOk;
}

}  // namespace tsdata
