// Damaged NTX files are refused with a corruption error (EG_CORRUPTION,
// DBFNTX/1012), never walked into a crash or an endless loop.
#include <cstring>

#include "../rdd/rdd_test_util.h"

using namespace ts;
using namespace rddtest;

namespace {

void put32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void put16(std::string& b, size_t at, uint16_t v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + size_t(i)]);
    return v;
}
uint16_t get16(const std::string& b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

class NtxCorrupt : public TableTest {};

TEST_F(NtxCorrupt, DamagedFilesRaiseCorruption) {
    copyFixture("customers.dbf");
    copyFixture("customers.dbt");
    const std::string good = readFile(fixture("cust_id.ntx"));
    const uint32_t root = get32(good, 4);
    const uint16_t firstItem = get16(good, root + 2);
    const uint32_t child = get32(good, root + firstItem);  // the root is a branch page
    ASSERT_NE(child, 0u);
    struct Case {
        const char* what;
        void (*damage)(std::string& f, uint32_t root, uint32_t child, uint16_t firstItem);
    };
    const Case cases[] = {
        {"bad signature", [](std::string& f, uint32_t, uint32_t, uint16_t) { put16(f, 0, 0x1234); }},
        {"root past the end", [](std::string& f, uint32_t, uint32_t, uint16_t) { put32(f, 4, 0x7FFFFC00); }},
        {"root not on a page", [](std::string& f, uint32_t r, uint32_t, uint16_t) { put32(f, 4, r + 7); }},
        {"root is the header", [](std::string& f, uint32_t, uint32_t, uint16_t) { put32(f, 4, 0); }},
        {"page points at itself", [](std::string& f, uint32_t r, uint32_t, uint16_t i) { put32(f, r + i, r); }},
        {"key count over the maximum", [](std::string& f, uint32_t, uint32_t c, uint16_t) { put16(f, c, 999); }},
        {"item offset outside the page", [](std::string& f, uint32_t, uint32_t c, uint16_t) { put16(f, c + 2, 1020); }},
        {"record number zero", [](std::string& f, uint32_t, uint32_t c, uint16_t) {
             put32(f, c + get16(f, c + 2) + 4, 0);
         }},
        {"record number past the table", [](std::string& f, uint32_t, uint32_t c, uint16_t) {
             put32(f, c + get16(f, c + 2) + 4, 99999);
         }},
        {"key size disagrees with item size", [](std::string& f, uint32_t, uint32_t, uint16_t) { put16(f, 14, 200); }},
        {"truncated", [](std::string& f, uint32_t, uint32_t c, uint16_t) { f.resize(c + 100); }},
        {"truncated header", [](std::string& f, uint32_t, uint32_t, uint16_t) { f.resize(300); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        c.damage(bad, root, child, firstItem);
        writeFile(path("bad.ntx"), bad);
        call("DBUSEAREA", {true, "DBFNTX", path("customers.dbf"), "C", false, false});
        Raised r = raisedBy([&] {
            call("ORDLISTADD", {path("bad.ntx")});
            for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1})) {
            }
        });
        EXPECT_EQ(r.genCode, EG_CORRUPTION);
        EXPECT_EQ(r.subCode, 1012);
        call("DBCLOSEAREA");
    }
}

}  // namespace
