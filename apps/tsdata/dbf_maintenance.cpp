#include "apps/tsdata/dbf_maintenance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "apps/tsdata/command.h"
#include "rdd/area_table.h"
#include "rdd/cdx_file.h"
#include "rdd/file_names.h"
#include "rdd/os_file.h"
#include "rdd/table_commands.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/set.h"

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

// Closes the table after a failure; gives status.
int closeAfter(int status) {
    try {
        ts::rdd::closeAllAreas();
    } catch (const ts::RuntimeError&) {
        // The first error is the one worth telling.
    }
    return status;
}

// A CDX bag whose tags are defined but whose trees cannot be read, made anew
// from those definitions in the current area. Raises when the definitions
// themselves are lost: then nothing is left to build from.
void recreateCdxBag(const std::string& bag) {
    std::vector<ts::rdd::CdxTag> tags;
    if (std::unique_ptr<ts::rdd::CdxFile> file = ts::rdd::CdxFile::open(bag, false)) tags = file->tags();
    if (tags.empty()) throw std::runtime_error(bag + " is damaged and holds no tag to build again");
    if (int err = ts::rdd::removeFile(bag))
        throw std::runtime_error("cannot replace " + bag + ": " + std::strerror(err));
    for (const ts::rdd::CdxTag& t : tags) {
        ts::Item forText = t.forExpr.empty() ? ts::Item() : ts::Item(t.forExpr);
        ts::callFunction("ORDCONDSET", {forText, ts::Item(), ts::Item(), ts::Item(), ts::Item(), ts::Item(), ts::Item(),
                                        ts::Item(), ts::Item(), ts::Item(), t.descending});
        ts::callFunction("ORDCREATE", {ts::Item(bag), ts::Item(t.name), ts::Item(t.keyExpr), ts::Item(), t.unique});
    }
}

// Opens a bag in the current area; false (after saying so) when it is not
// there. For a reindex a bag that cannot be read is no reason to stop: an
// NTX order whose header was read is built anew like the others, a CDX bag
// whose tags were read is made again.
bool addBag(const std::string& who, const std::string& bag, bool repair) {
    ts::rdd::WorkArea& area = *ts::rdd::currentArea();
    size_t before = area.orders().size();
    try {
        if (ts::callFunction("ORDLISTADD", {ts::Item(bag)}).asBool()) return true;
        std::fprintf(stderr, "tsdata %s: cannot open the index %s\n", who.c_str(), bag.c_str());
        return false;
    } catch (const ts::RuntimeError& e) {
        if (!repair || ts::errorGenCode(e.error()) != ts::EG_CORRUPTION) throw;
        if (area.driver().name == "DBFCDX") {
            recreateCdxBag(ts::rdd::extensionOf(bag).empty() ? bag + area.driver().indexExt : bag);
            return true;
        }
        if (area.orders().size() == before) throw;
        area.setControlling(nullptr);
        return true;
    }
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
    // The structural bag is opened below with the others, where a damaged one
    // can be repaired instead of failing the open of its table.
    ts::SettingsGuard restoreSettings;
    if (reindex) ts::settings().autOpen = false;
    bool shown = false;
    try {
        if (!ts::rdd::useArea(use)) {
            std::fprintf(stderr, "tsdata %s: cannot open %s exclusively%s\n", who.c_str(), table.c_str(),
                         ts::rdd::netErr() ? ": in use by another process" : "");
            return kExitUsage;
        }
        ts::rdd::WorkArea& area = *ts::rdd::currentArea();
        std::vector<std::string> bags = indexes;
        std::string structural = ts::rdd::withExtension(area.table().path(), area.driver().indexExt);
        if (reindex && area.driver().name == "DBFCDX" && ts::rdd::fileExists(structural))
            bags.insert(bags.begin(), structural);
        for (const std::string& bag : bags)
            if (!addBag(who, bag, reindex)) {
                ts::rdd::closeAllAreas();
                return kExitUsage;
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
        return closeAfter(reportError(who, e));
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "tsdata %s: %s\n", who.c_str(), e.what());
        return closeAfter(kExitDataFault);
    }
    if (shown) std::fprintf(stderr, "\r%s %s: done\n", reindex ? "reindex" : "pack", table.c_str());
    return kExitOk;
}

}  // namespace tsdata
