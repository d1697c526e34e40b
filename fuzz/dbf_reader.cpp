// Fuzzes the DBF readers: the input becomes a table file (and, after a split
// point given by its first two bytes, the memo file of a DBT or FPT table),
// which is opened and read record by record, field by field. Bad files must
// end in a runtime error, never in a crash or a read outside the files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "rdd/area_table.h"
#include "rdd/table_commands.h"
#include "runtime/error.h"

namespace {

std::string scratchDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzzdbfXXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

void writeFile(const std::string& path, const uint8_t* p, size_t n) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (n) std::fwrite(p, 1, n, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t split = (size_t(data[0]) << 8 | data[1]) % (size - 1);
    bool cdx = data[2] & 1;
    const uint8_t* table = data + 3;
    size_t tableLen = split < size - 3 ? split : size - 3;
    std::string dir = scratchDir();
    writeFile(dir + "/f.dbf", table, tableLen);
    writeFile(dir + (cdx ? "/f.fpt" : "/f.dbt"), table + tableLen, size - 3 - tableLen);
    try {
        ts::rdd::UseOptions o;
        o.driver = cdx ? "DBFCDX" : "DBFNTX";
        o.file = dir + "/f.dbf";
        o.shared = false;
        o.readOnly = true;
        if (ts::rdd::useArea(o)) {
            ts::rdd::WorkArea* a = ts::rdd::currentArea();
            for (a->goTop(); !a->eof(); a->skip(1))
                for (size_t i = 0; i < a->fieldCount(); ++i) a->getField(i);
            a->goBottom();
            a->skip(-1);
        }
    } catch (const ts::RuntimeError&) {
        // The reader refused the file as it should.
    }
    ts::rdd::closeAllAreas();
    return 0;
}
