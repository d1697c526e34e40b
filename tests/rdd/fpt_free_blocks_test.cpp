// FPT memo files in the FlexFile layout keep the blocks values give up on two
// list pages and hand them to later values, as the reference's tiny_edit.fpt
// shows. The layout walk below reads a file block by block; it is checked
// against the reference's own files first, then against files written here.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "rdd_test_util.h"

using namespace ts;
using namespace rddtest;

namespace {

uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}
uint32_t le32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(uint8_t(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

struct FreeRun {
    uint32_t block, blocks;
    bool operator==(const FreeRun&) const = default;
};

// What a walk over the blocks of an FPT file finds. `fault` says where the
// file breaks the layout: a block that starts nothing known, a free run the
// lists do not hold (or the reverse), pages that disagree, a list out of
// size order.
struct FptLayout {
    std::set<uint32_t> values;  // first blocks of the values
    std::vector<FreeRun> runs;      // the lists' runs, in list order
    uint32_t pages = 0;
    std::string fault;
};

FptLayout walkFpt(const std::string& f) {
    FptLayout out;
    uint32_t bs = uint32_t(uint8_t(f[6])) << 8 | uint8_t(f[7]);
    uint32_t next = be32(f, 0);
    uint32_t bySize = le32(f, 524), byOffset = le32(f, 528);
    std::set<uint32_t> pageBlocks;
    std::vector<FreeRun> freeRuns;
    for (uint32_t b = 1024 / bs; b < next;) {
        if (size_t(b) * bs + 8 > f.size()) {
            out.fault = "file ends inside block " + std::to_string(b);
            return out;
        }
        uint32_t type = be32(f, size_t(b) * bs), len = be32(f, size_t(b) * bs + 4);
        uint32_t blocks = (8 + len + bs - 1) / bs;
        if (type == 1 || type == 0)
            out.values.insert(b);
        else if (type == 1000)
            pageBlocks.insert(b);
        else if (type == 1001)
            freeRuns.push_back({b, blocks});
        else {
            out.fault = "block " + std::to_string(b) + " starts nothing known";
            return out;
        }
        b += blocks;
        if (b > next) out.fault = "a run passes the next free block";
    }
    out.pages = uint32_t(pageBlocks.size());
    if (out.pages == 0) {
        if (bySize || byOffset || !freeRuns.empty()) out.fault = "free runs or page offsets without pages";
        return out;
    }
    if (pageBlocks != std::set<uint32_t>{bySize / bs, byOffset / bs}) {
        out.fault = "list pages are not where the header says";
        return out;
    }
    auto listAt = [&](uint32_t page, bool sizeFirst) {
        std::vector<FreeRun> runs;
        size_t n = size_t(uint8_t(f[page + 8]) | uint8_t(f[page + 9]) << 8);
        if ((n & 3) != 3) out.fault = "list page flags";
        for (size_t i = 0; i < n >> 2; ++i) {
            uint32_t a = le32(f, page + 10 + i * 8), b = le32(f, page + 14 + i * 8);
            uint32_t off = sizeFirst ? b : a, size = sizeFirst ? a : b;
            runs.push_back({off / bs, size / bs});
        }
        return runs;
    };
    out.runs = listAt(byOffset, false);
    if (listAt(bySize, true) != out.runs) out.fault = "the two list pages disagree";
    for (size_t i = 1; i < out.runs.size(); ++i)
        if (out.runs[i - 1].blocks > out.runs[i].blocks) out.fault = "list not in size order";
    auto byBlock = [](std::vector<FreeRun> v) {
        std::sort(v.begin(), v.end(), [](const FreeRun& a, const FreeRun& b) { return a.block < b.block; });
        return v;
    };
    if (byBlock(out.runs) != freeRuns) out.fault = "free runs in the file differ from the lists";
    return out;
}

// First blocks of the memo values a table's M fields refer to.
std::set<uint32_t> memoRefs(const std::string& dbf) {
    uint32_t count = le32(dbf, 4);
    size_t headerLen = size_t(uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8);
    size_t recLen = size_t(uint8_t(dbf[10]) | uint8_t(dbf[11]) << 8);
    std::vector<size_t> at;
    for (size_t d = 32, off = 1; d + 32 <= headerLen && dbf[d] != '\r'; d += 32) {
        if (dbf[d + 11] == 'M') at.push_back(off);
        off += uint8_t(dbf[d + 16]);
    }
    std::set<uint32_t> refs;
    for (uint32_t r = 0; r < count; ++r)
        for (size_t o : at) {
            uint32_t block = uint32_t(std::atol(dbf.substr(headerLen + r * recLen + o, 10).c_str()));
            if (block) refs.insert(block);
        }
    return refs;
}

class FptFreeBlocks : public TableTest {
protected:
    std::string note(size_t len, char c) { return std::string(len, c); }
    void put(const std::string& v) {
        call("FIELDPUT", {2, v});
        call("DBCOMMIT");
    }
    int64_t blockOf() {
        std::string dbf = readFile(table_);
        size_t headerLen = size_t(uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8);
        size_t recLen = size_t(uint8_t(dbf[10]) | uint8_t(dbf[11]) << 8);
        return std::atoll(dbf.substr(headerLen + (call("RECNO").asInt() - 1) * recLen + 1 + 8, 10).c_str());
    }
    std::string table_;
};

// The walk reads the reference's files as they are: tiny_edit with its list
// pages and eight free runs in ascending size, the others without runs.
TEST_F(FptFreeBlocks, ReferenceFilesFollowTheLayout) {
    struct Case {
        const char* name;
        uint32_t pages;
        std::vector<FreeRun> runs;
    };
    const Case cases[] = {
        {"tiny_edit", 2, {{909, 1}, {877, 1}, {138, 1}, {298, 1}, {925, 1}, {24, 1}, {114, 2}, {1203, 2}}},
        {"orders", 2, {}},
        {"tiny_packed", 0, {}},
        {"vfp_types", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FptLayout l = walkFpt(readFile(fixture(std::string(c.name) + ".fpt")));
        EXPECT_EQ(l.fault, "");
        EXPECT_EQ(l.pages, c.pages);
        EXPECT_EQ(l.runs, c.runs);
        if (std::string(c.name) != "vfp_types") {  // VFP keeps binary block numbers
            EXPECT_EQ(l.values, memoRefs(readFile(fixture(std::string(c.name) + ".dbf"))));
        }
    }
}

// Editing the reference's tiny_edit: new values take the runs its lists
// hold, the smallest that fits first and equal sizes in list order; a
// value no run holds goes to the end of the file.
TEST_F(FptFreeBlocks, NewValuesTakeTheReferenceRunsInListOrder) {
    for (const char* f : {"tiny_edit.dbf", "tiny_edit.fpt", "tiny_edit.cdx"}) copyFixture(f);
    table_ = path("tiny_edit.dbf");
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", false, false});
    struct Case {
        size_t len;
        int64_t block;
    };
    const Case cases[] = {{40, 909}, {56, 877}, {100, 114}, {30, 138}, {150, 1456}, {120, 1203}};
    for (const Case& c : cases) {
        call("DBAPPEND");
        call("FIELDPUT", {7, note(c.len, 'n')});
        call("DBCOMMIT");
        std::string dbf = readFile(table_);
        size_t headerLen = size_t(uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8);
        int64_t got = std::atoll(dbf.substr(headerLen + (call("RECNO").asInt() - 1) * 66 + 56, 10).c_str());
        EXPECT_EQ(got, c.block) << c.len;
    }
    call("DBCLOSEAREA");
    FptLayout l = walkFpt(readFile(path("tiny_edit.fpt")));
    EXPECT_EQ(l.fault, "");
    EXPECT_EQ(l.runs, (std::vector<FreeRun>{{298, 1}, {925, 1}, {24, 1}}));
    EXPECT_EQ(l.values, memoRefs(readFile(table_)));
}

// A value that shrinks gives its tail back and one that moves gives all its
// blocks back: the runs join their free neighbours and the next value that
// fits takes them, splitting a larger run.
TEST_F(FptFreeBlocks, ShrinkingAndMovingValuesGiveBlocksBack) {
    table_ = path("m.dbf");
    ASSERT_TRUE(call("DBCREATE", {table_, Array::of({row("ID", "N", 8, 0), row("NOTE", "M", 10, 0)}), "DBFCDX"}).asBool());
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", false, false});
    for (int i = 0; i < 3; ++i) {
        call("DBAPPEND");
        put(note(300, char('a' + i)));  // 5 blocks each: 16, 21, 26
    }
    call("DBGOTO", {1});
    put(note(100, 'A'));  // keeps 16-17, gives back 18-20; lists made at 31 and 47
    EXPECT_EQ(blockOf(), 16);
    EXPECT_EQ(walkFpt(readFile(path("m.fpt"))).runs, (std::vector<FreeRun>{{18, 3}}));
    call("DBGOTO", {2});
    put(note(600, 'B'));  // moves to the end, its 21-25 join 18-20
    EXPECT_EQ(blockOf(), 63);
    EXPECT_EQ(walkFpt(readFile(path("m.fpt"))).runs, (std::vector<FreeRun>{{18, 8}}));
    call("DBGOTO", {3});
    put("");  // 26-30 join as well
    EXPECT_EQ(blockOf(), 0);
    EXPECT_EQ(walkFpt(readFile(path("m.fpt"))).runs, (std::vector<FreeRun>{{18, 13}}));
    call("DBAPPEND");
    put(note(200, 'D'));  // 4 blocks from the front of the run
    EXPECT_EQ(blockOf(), 18);
    call("DBCLOSEAREA");
    FptLayout l = walkFpt(readFile(path("m.fpt")));
    EXPECT_EQ(l.fault, "");
    EXPECT_EQ(l.runs, (std::vector<FreeRun>{{22, 9}}));
    EXPECT_EQ(l.values, memoRefs(readFile(table_)));
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", false, false});
    const std::string want[] = {note(100, 'A'), note(600, 'B'), "", note(200, 'D')};
    for (int r = 1; r <= 4; ++r) {
        call("DBGOTO", {r});
        EXPECT_EQ(call("FIELDGET", {2}).str(), want[r - 1]) << r;
    }
}

// The blocks of a value that moves or is emptied stay off the lists until
// the record naming them has been written: were they listed before, a crash
// in between would leave that record on disk pointing at blocks the lists
// hand to the next value.
TEST_F(FptFreeBlocks, OldBlocksStayTakenUntilTheRecordIsWritten) {
    table_ = path("w.dbf");
    ASSERT_TRUE(call("DBCREATE", {table_, Array::of({row("ID", "N", 8, 0), row("NOTE", "M", 10, 0)}), "DBFCDX"}).asBool());
    // Shared, where the lists go to the file at every change.
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", true, false});
    for (int i = 0; i < 3; ++i) {
        call("DBAPPEND");
        put(note(300, char('a' + i)));  // 5 blocks each: 16, 21, 26
    }
    call("DBUNLOCK");
    auto edit = [&](int recno, const std::string& v) {
        call("DBGOTO", {recno});
        ASSERT_TRUE(call("DBRLOCK", {recno}).asBool());
        call("FIELDPUT", {2, v});
    };
    auto onDisk = [&] {
        FptLayout l = walkFpt(readFile(path("w.fpt")));
        EXPECT_EQ(l.fault, "");
        std::set<uint32_t> refs = memoRefs(readFile(table_));
        for (const FreeRun& r : l.runs)
            for (uint32_t b : refs) EXPECT_FALSE(b >= r.block && b < r.block + r.blocks) << "block " << b << " is listed free";
        return l.runs;
    };
    edit(1, note(100, 'A'));  // keeps 16-17 in place, its tail is free at once
    call("DBCOMMIT");
    ASSERT_EQ(onDisk(), (std::vector<FreeRun>{{18, 3}}));

    edit(2, note(600, 'B'));  // moves; record 2 on disk still names 21
    EXPECT_EQ(onDisk(), (std::vector<FreeRun>{{18, 3}}));
    edit(3, "");  // writes record 2 first: 21-25 join 18-20; record 3 on disk still names 26
    EXPECT_EQ(onDisk(), (std::vector<FreeRun>{{18, 8}}));
    call("DBCOMMIT");
    EXPECT_EQ(onDisk(), (std::vector<FreeRun>{{18, 13}}));
    call("DBCLOSEAREA");
}

// Rounds of rewrites (longer, shorter, empty), deletions and appends, in
// shared mode like the reference's tiny_edit, then a reopen: the file keeps
// the layout, every value reads back, and freed space is used again.
TEST_F(FptFreeBlocks, EditRoundsKeepTheLayout) {
    table_ = path("e.dbf");
    ASSERT_TRUE(call("DBCREATE", {table_, Array::of({row("ID", "N", 8, 0), row("NOTE", "M", 10, 0)}), "DBFCDX"}).asBool());
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", true, false});
    uint32_t seed = 19740301;
    auto rnd = [&](uint32_t n) {
        seed = 1664525u * seed + 1013904223u;
        return uint32_t((uint64_t(seed) * n) >> 32);
    };
    std::vector<std::string> model;
    // Where the file would end if no block were ever used twice: the header,
    // the two list pages and every value that did not fit where it was.
    uint64_t endWithoutReuse = 16 + 2 * 16;
    auto blocks = [](const std::string& v) { return v.empty() ? 0 : (8 + v.size() + 63) / 64; };
    auto store = [&](std::string& v, std::string nv) {
        if (blocks(nv) > blocks(v)) endWithoutReuse += blocks(nv);
        v = std::move(nv);
        call("FIELDPUT", {2, v});
    };
    auto append = [&] {
        call("DBAPPEND");
        call("FIELDPUT", {1, int(model.size() + 1)});
        model.emplace_back();
        store(model.back(), rnd(4) ? note(rnd(900), char('a' + rnd(26))) : "");
        call("DBUNLOCK");
    };
    for (int i = 0; i < 80; ++i) append();
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 40; ++i) {
            uint32_t r = rnd(uint32_t(model.size())) + 1;
            call("DBGOTO", {int(r)});
            ASSERT_TRUE(call("RLOCK").asBool());
            uint32_t kind = rnd(4);
            std::string& v = model[r - 1];
            store(v, kind == 0 ? "" : kind == 1 ? note(v.size() / 2, 's') : note(v.size() + 1 + rnd(600), 'l'));
            if (rnd(8) == 0) call("DBDELETE");
            call("DBUNLOCK");
        }
        for (int i = 0; i < 5; ++i) append();
        FptLayout l = walkFpt(readFile(path("e.fpt")));
        ASSERT_EQ(l.fault, "") << "round " << round;
        ASSERT_EQ(l.values, memoRefs(readFile(table_))) << "round " << round;
    }
    call("DBCLOSEAREA");
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", false, false});
    for (size_t r = 1; r <= model.size(); ++r) {
        call("DBGOTO", {int(r)});
        ASSERT_EQ(call("FIELDGET", {2}).str(), model[r - 1]) << r;
    }
    std::string fpt = readFile(path("e.fpt"));
    EXPECT_EQ(walkFpt(fpt).fault, "");
    EXPECT_LT(fpt.size(), endWithoutReuse * 64 * 3 / 4);
}

// Lists that make no sense (a page of the wrong type here) are not used:
// values stay readable and new ones go to the end of the file.
TEST_F(FptFreeBlocks, BrokenListsAreLeftAlone) {
    for (const char* f : {"tiny_edit.dbf", "tiny_edit.fpt", "tiny_edit.cdx"}) copyFixture(f);
    std::string fpt = readFile(path("tiny_edit.fpt"));
    fpt[size_t(le32(fpt, 528)) + 3] = char(0x77);
    writeFile(path("tiny_edit.fpt"), fpt);
    table_ = path("tiny_edit.dbf");
    call("DBUSEAREA", {true, "DBFCDX", table_, "T", false, false});
    call("DBGOTO", {1});
    std::string first(call("FIELDGET", {7}).str());
    EXPECT_EQ(first.substr(0, 4), "\xbfqu\xe9");
    call("DBAPPEND");
    call("FIELDPUT", {7, note(40, 'n')});
    call("DBCLOSEAREA");
    std::string after = readFile(path("tiny_edit.fpt"));
    EXPECT_EQ(after.size(), fpt.size() + 64);
    EXPECT_EQ(after.substr(41024, 2048), fpt.substr(41024, 2048));
}

}  // namespace
