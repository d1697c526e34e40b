// Fuzzes the index page readers. With the first byte's bit 2 clear the input
// becomes an NTX file over a small table (its key expression kept to a field
// name, so that no text from the input runs as code), which is opened, walked
// both ways, sought in and, when bit 0 asks for it, written to; with bit 2
// set it becomes a CDX bag whose every tag is decoded. Bad pages must end in
// a runtime error, never in a crash, a read outside the file or an endless
// walk.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "rdd/area_table.h"
#include "rdd/cdx_file.h"
#include "rdd/table_commands.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace {

std::string scratchDir() {
    static std::string dir = [] {
        char tmpl[] = "/tmp/fuzzntxXXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    return dir;
}

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh table of 20 records: NAME C(10), N N(6).
void makeTable(const std::string& path) {
    using ts::rdd::FieldDef;
    ts::rdd::createTable(path, {FieldDef{"NAME", "C", 10, 0}, FieldDef{"N", "N", 6, 0}}, "DBFNTX");
    ts::rdd::UseOptions o;
    o.driver = "DBFNTX";
    o.file = path;
    o.shared = false;
    if (!ts::rdd::useArea(o)) return;
    ts::rdd::WorkArea* a = ts::rdd::currentArea();
    for (int i = 1; i <= 20; ++i) {
        a->append(false);
        a->putField(0, ts::Item("k" + std::to_string(i % 7)));
        a->putField(1, ts::Item(i * 3));
    }
    ts::rdd::closeAllAreas();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string dir = scratchDir();
    if (data[0] & 4) {
        writeFile(dir + "/t.cdx", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
        try {
            if (auto bag = ts::rdd::CdxFile::open(dir + "/t.cdx", false)) {
                std::vector<ts::rdd::NtxEntry> keys;
                for (size_t t = 0; t < bag->tags().size(); ++t) bag->readEntries(t, data[0] & 8 ? ' ' : '\0', keys);
            }
        } catch (const ts::RuntimeError&) {
            // The reader refused the bag as it should.
        }
        return 0;
    }
    bool write = data[0] & 1;
    bool numeric = data[0] & 2;
    std::string ntx(reinterpret_cast<const char*>(data + 1), size - 1);
    if (ntx.size() >= 22 + 256) {
        std::memset(ntx.data() + 22, 0, 256);
        std::memcpy(ntx.data() + 22, numeric ? "N" : "NAME", numeric ? 1 : 4);
        if (ntx.size() > 282) std::memset(ntx.data() + 282, 0, std::min<size_t>(256, ntx.size() - 282));
    }
    makeTable(dir + "/t.dbf");
    writeFile(dir + "/t.ntx", ntx);
    try {
        ts::rdd::UseOptions o;
        o.driver = "DBFNTX";
        o.file = dir + "/t.dbf";
        o.shared = false;
        o.readOnly = !write;
        if (ts::rdd::useArea(o) && ts::callFunction("ORDLISTADD", {ts::Item(dir + "/t.ntx")}).asBool()) {
            ts::rdd::WorkArea* a = ts::rdd::currentArea();
            for (a->goTop(); !a->eof(); a->skip(1)) {
            }
            for (a->goBottom(); !a->bof(); a->skip(-1)) {
            }
            ts::callFunction("DBSEEK", {numeric ? ts::Item(9) : ts::Item("k3")});
            ts::callFunction("ORDKEYCOUNT", {});
            if (write) {
                a->goTo(5);
                a->putField(0, ts::Item("zz"));
                a->putField(1, ts::Item(-4));
                a->append(false);
                a->flushRecord();
                ts::callFunction("ORDLISTREBUILD", {});
            }
        }
    } catch (const ts::RuntimeError&) {
        // The reader refused the file as it should.
    }
    ts::rdd::closeAllAreas();
    return 0;
}
