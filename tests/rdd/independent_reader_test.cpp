// Tables written here read correctly in another xBase reader: Debian's
// python3-dbf opens DBFNTX/DBT and DBFCDX/FPT tables made by this driver and
// sees the same records, deleted flags and memos.
#include <cstdio>

#include "runtime/datetime.h"
#include "rdd_test_util.h"

using namespace ts;
using namespace rddtest;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Prints each record as recno|deleted|fields (memo lengths and texts), via
// the independent reader.
constexpr const char* kDumpScript = R"PY(
import sys, warnings
warnings.simplefilter('ignore')
import dbf
t = dbf.Table(sys.argv[1], codepage='cp1252')
t.open(dbf.READ_ONLY)
for i, r in enumerate(t, 1):
    vals = [str(i), 'D' if dbf.is_deleted(r) else '-']
    for name in t.field_names:
        v = r[name]
        if isinstance(v, str):
            v = v.rstrip(' ')
        elif hasattr(v, 'strftime'):
            v = v.strftime('%Y%m%d')
        elif v is None:
            v = ''
        vals.append(repr(v))
    sys.stdout.buffer.write(('|'.join(vals) + '\n').encode('utf-8'))
t.close()
)PY";

bool readerAvailable() { return std::system((std::string(kPython) + " -c 'import dbf' 2>/dev/null").c_str()) == 0; }

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

class IndependentReader : public TableTest {};

TEST_F(IndependentReader, ReadsWhatThisDriverWrote) {
    if (!readerAvailable()) GTEST_SKIP() << "python3-dbf is not installed (Debian package python3-dbf)";
    writeFile(path("dump.py"), kDumpScript);
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        Item st = Array::of({row("NAME", "C", 12, 0), row("QTY", "N", 6, 0), row("PRICE", "N", 9, 2), row("DAY", "D", 8, 0),
                             row("OK", "L", 1, 0), row("NOTES", "M", 10, 0)});
        std::string table = path(std::string(driver) + ".dbf");
        ASSERT_TRUE(call("DBCREATE", {table, st, driver}).asBool());
        call("DBUSEAREA", {true, driver, table, "T", false, false});
        struct Row {
            const char* name;
            int qty;
            double price;
            int y, m, d;
            bool ok;
            std::string notes;
            bool deleted;
        };
        const Row rows[] = {
            {"caf\xe9", 1, 2.5, 2024, 2, 29, true, "", false},
            {"Stra\xdf" "e", -20, -1234.56, 1999, 12, 31, false, std::string(700, 'x'), true},
            {"", 0, 0, 0, 0, 0, false, "line one\r\nline two \x80", false},
            // python3-dbf ends DBT memos at 1Ah 1Ah, so no memo here fills a
            // block to 511 bytes (the reference then writes a single 1Ah).
            {"full name 12", 999999, 999999.99, 1900, 1, 1, true, std::string(300, 'y'), false},
        };
        for (const Row& r : rows) {
            call("DBAPPEND");
            call("FIELDPUT", {1, r.name});
            call("FIELDPUT", {2, r.qty});
            call("FIELDPUT", {3, Item::number(r.price, 6, 2)});
            call("FIELDPUT", {4, Item::date(r.y ? dt::julian(r.y, r.m, r.d) : 0)});
            call("FIELDPUT", {5, r.ok});
            call("FIELDPUT", {6, r.notes});
            if (r.deleted) call("DBDELETE");
        }
        // A memo rewritten longer moves; the reader must follow the new block.
        call("DBGOTO", {1});
        call("FIELDPUT", {6, std::string(1200, 'z')});
        // In FPT a value rewritten shorter gives its tail blocks back and the
        // next value that moves takes them.
        call("DBGOTO", {2});
        call("FIELDPUT", {6, std::string(100, 'x')});
        call("DBGOTO", {4});
        call("FIELDPUT", {6, std::string(400, 'w')});
        call("DBCLOSEALL");
        std::string got = run(std::string(kPython) + " " + path("dump.py") + " " + table);
        std::string z(1200, 'z'), x(100, 'x'), w(400, 'w');
        std::string want = "1|-|'café'|1|2.5|'20240229'|True|'" + z + "'\n" +
                           "2|D|'Straße'|-20|-1234.56|'19991231'|False|'" + x + "'\n" +
                           "3|-|''|0|0.0|''|False|'line one\\r\\nline two €'\n" +
                           "4|-|'full name 12'|999999|999999.99|'19000101'|True|'" + w + "'\n";
        EXPECT_EQ(got, want);
    }
}

}  // namespace
