// Fuzzes the memo readers alone: a valid table whose memo fields refer to
// blocks the input chooses, over a memo file made of the input.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "rdd/area_table.h"
#include "rdd/dbf_structure.h"
#include "rdd/table_commands.h"
#include "runtime/error.h"

namespace {

std::string scratchDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzzmemoXXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

// A table of one record with an M field (10 digits), a W field and a
// variant field, whose stored bytes come from the input.
void writeTable(const std::string& path, bool fpt, const uint8_t* refs) {
    using namespace ts::rdd;
    TableLayout layout;
    CreateOptions opt;
    opt.memoType = fpt ? MemoType::Fpt : MemoType::Dbt;
    FieldDefError err;
    std::vector<FieldDef> defs = {{"M", "M", 10, 0}, {"W", "W", 10, 0}};
    if (fpt) defs.push_back({"V", "V", 10, 0});
    layoutFromFieldDefs(defs, opt, layout, err);
    std::vector<uint8_t> h = encodeHeader(layout, 1, 2024, 1, 1);
    std::vector<uint8_t> rec(layout.recordLen, ' ');
    for (size_t i = 1; i < rec.size(); ++i) rec[i] = refs[i % 16];
    h.insert(h.end(), rec.begin(), rec.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(h.data(), 1, h.size(), f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 17) return 0;
    bool fpt = data[0] & 1;
    std::string dir = scratchDir();
    writeTable(dir + "/m.dbf", fpt, data + 1);
    FILE* f = std::fopen((dir + (fpt ? "/m.fpt" : "/m.dbt")).c_str(), "wb");
    std::fwrite(data + 17, 1, size - 17, f);
    std::fclose(f);
    try {
        ts::rdd::UseOptions o;
        o.driver = fpt ? "DBFCDX" : "DBFNTX";
        o.file = dir + "/m.dbf";
        o.shared = false;
        o.readOnly = true;
        if (ts::rdd::useArea(o)) {
            ts::rdd::WorkArea* a = ts::rdd::currentArea();
            for (size_t i = 0; i < a->fieldCount(); ++i) a->getField(i);
        }
    } catch (const ts::RuntimeError&) {
        // Refused, as it should be.
    }
    ts::rdd::closeAllAreas();
    return 0;
}
