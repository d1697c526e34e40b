// Order management as programs use it: focus by name and number, the order
// queries, temporary orders that never touch the disk, the evaluation block
// of ordCondSet() during a build, ordListRebuild(), ordDestroy() and
// ordListClear().
#include <filesystem>

#include "../rdd/rdd_test_util.h"
#include "runtime/block.h"
#include "runtime/cdp.h"

using namespace ts;
using namespace rddtest;

namespace {

class OrderFunctions : public TableTest {
protected:
    // T: NAME C(6), N N(4); 12 records: NAME bb, aa, cc, dd, bb, ..., N 99 down to 88.
    void makeTable(const char* driver = "DBFNTX") {
        call("DBCLOSEALL");
        for (const char* f : {"t.dbf", "t.cdx"}) std::filesystem::remove(path(f));
        Item st = Array::of({row("NAME", "C", 6, 0), row("N", "N", 4, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, driver}).asBool());
        call("DBUSEAREA", {true, driver, path("t.dbf"), "T", false, false});
        const char* names[] = {"dd", "bb", "aa", "cc"};
        for (int i = 1; i <= 12; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, names[i % 4]});
            call("FIELDPUT", {2, 100 - i});
        }
    }
    std::vector<int64_t> walk() {
        std::vector<int64_t> got;
        for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP", {1})) got.push_back(call("RECNO").asInt());
        return got;
    }
    static Item condSet(Item forText, Item evalBlock, Item every, bool descending, bool additive, bool temporary) {
        return call("ORDCONDSET", {forText, Item(), Item(), Item(), evalBlock, every, Item(), Item(), Item(), Item(),
                                   descending, Item(), additive, false, false, false, Item(), temporary});
    }
};

TEST_F(OrderFunctions, FocusAndQueries) {
    makeTable();
    call("ORDCREATE", {path("byname.ntx"), Item(), "NAME"});
    condSet(Item("N > 90"), Item(), Item(), true, true, false);
    call("ORDCREATE", {path("byn"), Item(), "N"});
    EXPECT_EQ(call("ORDCOUNT").asInt(), 2);
    EXPECT_EQ(call("INDEXORD").asInt(), 2);
    EXPECT_EQ(call("ORDNAME").toStdString(), "BYN");
    EXPECT_EQ(call("ORDBAGNAME").toStdString(), "byn.ntx");
    EXPECT_EQ(call("ORDBAGEXT").toStdString(), ".ntx");
    EXPECT_EQ(call("ORDFOR").toStdString(), "N > 90");
    EXPECT_TRUE(call("ORDDESCEND").asBool());
    EXPECT_EQ(walk(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    EXPECT_EQ(call("ORDSETFOCUS", {"byname"}).toStdString(), "BYN");
    EXPECT_EQ(call("ORDNUMBER").asInt(), 1);
    EXPECT_EQ(call("ORDNUMBER", {"BYN"}).asInt(), 2);
    EXPECT_EQ(call("ORDKEY", {2}).toStdString(), "N");
    EXPECT_EQ(walk(), (std::vector<int64_t>{2, 6, 10, 1, 5, 9, 3, 7, 11, 4, 8, 12}));
    // Walked the other way round at run time; the file keeps its direction.
    EXPECT_FALSE(call("ORDDESCEND", {Item(), Item(), true}).asBool());
    EXPECT_EQ(walk(), (std::vector<int64_t>{12, 8, 4, 11, 7, 3, 9, 5, 1, 10, 6, 2}));
    call("DBGOTO", {4});
    call("FIELDPUT", {1, "ab"});
    EXPECT_EQ(walk(), (std::vector<int64_t>{12, 8, 11, 7, 3, 9, 5, 1, 4, 10, 6, 2}));
    EXPECT_TRUE(call("ORDDESCEND", {Item(), Item(), false}).asBool());
    EXPECT_EQ(walk(), (std::vector<int64_t>{2, 6, 10, 4, 1, 5, 9, 3, 7, 11, 8, 12}));
    call("DBGOTO", {4});
    call("FIELDPUT", {1, "dd"});
    // An order not found, by name, number or bag, leaves none in focus, as
    // 0 (natural order) does.
    for (Item which : {Item("nosuch"), Item(99), Item(-1), Item(0)}) {
        call("ORDSETFOCUS", {"byname"});
        EXPECT_EQ(call("ORDSETFOCUS", {which}).toStdString(), "BYNAME");
        EXPECT_EQ(call("INDEXORD").asInt(), 0);
    }
    call("ORDSETFOCUS", {"byname"});
    call("ORDSETFOCUS", {"byname", "nobag"});
    EXPECT_EQ(call("INDEXORD").asInt(), 0);
    // dbSetOrder() is the same call.
    EXPECT_EQ(call("DBSETORDER", {2}).toStdString(), "");
    EXPECT_EQ(call("DBSETORDER", {99}).toStdString(), "BYN");
    EXPECT_EQ(call("INDEXORD").asInt(), 0);
    EXPECT_EQ(walk().size(), 12u);
    EXPECT_EQ(raisedBy([] { call("DBSEEK", {"aa"}); }).genCode, EG_NOORDER);

    // dbSeek() passes over records the filter hides, as over deleted ones.
    call("ORDSETFOCUS", {"byname"});
    call("DBSETFILTER", {Item(), "N < 97"});
    EXPECT_TRUE(call("DBSEEK", {"aa"}).asBool());
    EXPECT_EQ(call("RECNO").asInt(), 6);
    EXPECT_TRUE(call("DBSEEK", {"bb", false, true}).asBool());
    EXPECT_EQ(call("RECNO").asInt(), 9);
    call("DBDELETE");
    call("SET", {int(kSetDeleted), true});
    EXPECT_TRUE(call("DBSEEK", {"bb", false, true}).asBool());
    EXPECT_EQ(call("RECNO").asInt(), 5);
    call("DBCLEARFILTER");
    call("SET", {int(kSetDeleted), false});
    call("ORDSETFOCUS", {0});

    // Natural order keeps its place through ordKeyNo()/ordKeyGoto().
    call("ORDSETFOCUS", {1});
    ASSERT_TRUE(call("ORDKEYGOTO", {4}).asBool());
    EXPECT_EQ(call("RECNO").asInt(), 1);
    EXPECT_EQ(call("ORDKEYNO").asInt(), 4);
    EXPECT_FALSE(call("ORDKEYGOTO", {13}).asBool());
    EXPECT_TRUE(call("EOF").asBool());
}

// In either driver: no file is written for them, not even a tag of the
// structural bag, and closing the order list drops them.
TEST_F(OrderFunctions, TemporaryOrdersStayInMemory) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver);
        condSet(Item(), Item(), Item(), false, true, true);
        call("ORDCREATE", {path("sort"), "S1", "NAME"});
        condSet(Item(), Item(), Item(), true, true, true);
        call("ORDCREATE", {"", "S2", "N"});
        for (const char* f : {"sort.ntx", "sort.cdx", "t.cdx", "S2.ntx", "s2.ntx"}) EXPECT_FALSE(std::filesystem::exists(path(f))) << f;
        EXPECT_EQ(call("ORDCOUNT").asInt(), 2);
        EXPECT_EQ(walk(), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        call("ORDSETFOCUS", {"S1"});
        call("DBGOTO", {3});
        call("FIELDPUT", {1, "zz"});
        EXPECT_EQ(walk().back(), 3);
        call("DBAPPEND");
        call("FIELDPUT", {1, "zzz"});
        EXPECT_EQ(walk().back(), 13);
        EXPECT_TRUE(call("ORDDESTROY", {"S1"}).asBool());
        EXPECT_EQ(call("ORDCOUNT").asInt(), 1);
        EXPECT_EQ(call("INDEXORD").asInt(), 0);
        call("ORDLISTCLEAR");
        EXPECT_EQ(call("ORDCOUNT").asInt(), 0);
        call("DBCLOSEALL");
        EXPECT_EQ(readFile(path("t.dbf"))[28], 0) << "no structural bag to open with the table";
    }
}

// A custom order is built empty and kept as the program says: ordKeyAdd()
// and ordKeyDel() change it, writes to the table do not. Other orders
// refuse both with the driver's error.
TEST_F(OrderFunctions, CustomOrdersHoldTheKeysTheProgramGives) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        makeTable(driver);
        call("ORDCREATE", {path("plain"), "PLAIN", "N"});
        EXPECT_EQ(raisedBy([] { call("ORDKEYADD"); }).subCode, 1052);
        EXPECT_EQ(raisedBy([] { call("ORDKEYDEL"); }).subCode, 1052);
        call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(),
                            true, Item(), true});
        call("ORDCREATE", {path("cust"), "CUST", "N"});
        EXPECT_TRUE(call("ORDCUSTOM").asBool());
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), 0);
        call("DBGOTO", {2});
        EXPECT_TRUE(call("ORDKEYADD").asBool());
        call("DBGOTO", {3});
        EXPECT_TRUE(call("ORDKEYADD", {Item(), Item(), 10}).asBool());
        EXPECT_EQ(walk(), (std::vector<int64_t>{3, 2}));
        // Writes leave it alone.
        call("DBGOTO", {2});
        call("FIELDPUT", {2, 5});
        call("DBAPPEND");
        call("FIELDPUT", {2, 1});
        EXPECT_EQ(walk(), (std::vector<int64_t>{3, 2}));
        call("DBGOTO", {3});
        EXPECT_FALSE(call("ORDKEYDEL", {Item(), Item(), 97}).asBool());
        EXPECT_TRUE(call("ORDKEYDEL", {Item(), Item(), 10}).asBool());
        // Without a value, the entry the record has, whatever its key now.
        call("DBGOTO", {2});
        EXPECT_TRUE(call("ORDKEYDEL").asBool());
        EXPECT_FALSE(call("ORDKEYDEL").asBool());
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), 0);
        // No record, no order: nothing to add.
        call("DBGOTO", {99});
        EXPECT_FALSE(call("ORDKEYADD").asBool());
        call("ORDSETFOCUS", {0});
        call("DBGOTO", {1});
        EXPECT_FALSE(call("ORDKEYADD").asBool());
        // A rebuild builds it empty again.
        call("ORDSETFOCUS", {"CUST"});
        EXPECT_TRUE(call("ORDKEYADD").asBool());
        call("ORDLISTREBUILD");
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), 0);
    }
}

TEST_F(OrderFunctions, BuildsCallTheEvaluationBlockAndRebuildRestoresUniqueKeys) {
    makeTable();
    static int calls;
    calls = 0;
    registerFunction("IDX_PROGRESS", [](Args) -> Item {
        ++calls;
        return Item::logical(true);
    });
    condSet(Item(), macro::compileBlock("IDX_PROGRESS()"), 5, false, false, false);
    call("ORDCREATE", {path("u.ntx"), Item(), "NAME", Item(), true});
    // Records 1, 6 and 11, and once at the end.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(walk(), (std::vector<int64_t>{2, 1, 3, 4}));
    // Record 2, which holds "aa", moves away; records 6 and 10 ("aa" too) do
    // not take its place until the order is built again.
    call("DBGOTO", {2});
    call("FIELDPUT", {1, "ee"});
    EXPECT_EQ(walk(), (std::vector<int64_t>{1, 3, 4, 2}));
    call("ORDLISTREBUILD");
    EXPECT_EQ(walk(), (std::vector<int64_t>{6, 1, 3, 4, 2}));
    call("ORDLISTCLEAR");
    EXPECT_EQ(call("ORDCOUNT").asInt(), 0);
    ASSERT_TRUE(call("ORDLISTADD", {path("u")}).asBool());
    EXPECT_EQ(walk(), (std::vector<int64_t>{6, 1, 3, 4, 2}));
    EXPECT_TRUE(call("ORDDESTROY", {"U"}).asBool());
    EXPECT_FALSE(std::filesystem::exists(path("u.ntx")));
}

// INDEX ON ... WHILE / NEXT / RECORD / REST: ordCondSet()'s scope positions
// choose the records an order is built from; the evaluation block can end
// the build, and ordListRebuild() counts its records over every order.
TEST_F(OrderFunctions, ScopesChooseTheRecordsABuildVisits) {
    makeTable();  // N = 100 - recno, so the N order walks the records backwards
    struct Case {
        const char* what;
        int current;  // the record current before the build
        Item forText, whileBlock, start, next, record, rest, whileText, all;
        std::vector<int64_t> walked;
    };
    const Item nil;
    const Case cases[] = {
        {"WHILE from nStart", 1, nil, macro::compileBlock("N > 94"), 3, nil, nil, nil, nil, nil, {5, 4, 3}},
        {"WHILE as text, from the current record", 2, nil, nil, nil, nil, nil, nil, "N > 94", nil, {5, 4, 3, 2}},
        {"NEXT", 1, nil, nil, 4, 3, nil, nil, nil, nil, {6, 5, 4}},
        {"NEXT past the end", 1, nil, nil, 11, 5, nil, nil, nil, nil, {12, 11}},
        {"RECORD", 1, nil, nil, 3, nil, 7, nil, nil, nil, {7}},
        {"REST from the current record", 10, nil, nil, nil, nil, nil, true, nil, nil, {12, 11, 10}},
        {"REST with FOR", 9, "N % 2 == 0", nil, nil, nil, nil, true, nil, nil, {12, 10}},
        {"ALL from anywhere", 6, nil, nil, 6, nil, nil, nil, nil, true, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"nStart alone is no scope", 1, nil, nil, 6, nil, nil, nil, nil, nil, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        call("DBGOTO", {c.current});
        Item forBlock = c.forText.isNil() ? Item() : macro::compileBlock(c.forText.str());
        call("ORDCONDSET", {c.forText, forBlock, c.all, c.whileBlock, Item(), Item(), c.start, c.next, c.record, c.rest,
                            false, Item(), false, false, false, false, c.whileText, false});
        call("ORDCREATE", {path("s.ntx"), Item(), "N"});
        EXPECT_EQ(walk(), c.walked);
        // The file holds what was built.
        call("ORDLISTCLEAR");
        ASSERT_TRUE(call("ORDLISTADD", {path("s.ntx")}).asBool());
        EXPECT_EQ(walk(), c.walked);
        call("ORDLISTCLEAR");
    }

    static int calls;
    static int stopAt;
    calls = 0;
    stopAt = 2;
    registerFunction("IDX_STEP", [](Args) -> Item { return Item::logical(++calls != stopAt); });
    condSet(Item(), macro::compileBlock("IDX_STEP()"), 4, false, false, false);
    call("ORDCREATE", {path("s.ntx"), Item(), "N"});
    // Called at records 1 and 5; the .F. there ends the build before it.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(walk(), (std::vector<int64_t>{4, 3, 2, 1}));

    // A rebuild of two orders: 24 records visited, the block called at
    // visits 1, 6, 11, 16 and 21 and at the end of each order.
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item(), false, Item(), true});
    call("ORDCREATE", {path("t2.ntx"), Item(), "NAME"});
    calls = 0;
    stopAt = -1;
    call("ORDCONDSET", {Item(), Item(), Item(), Item(), macro::compileBlock("IDX_STEP()"), 5, Item(), Item(), Item(),
                        Item(), Item(), Item(), Item(), Item(), Item(), false});
    call("ORDLISTREBUILD");
    EXPECT_EQ(calls, 7);
    call("ORDSETFOCUS", {1});
    EXPECT_EQ(walk().size(), 12u);
}

// A Descend() key goes to disk as the byte complement of the text under
// every code page, ESWIN's accented letters included.
TEST_F(OrderFunctions, DescendKeysAreByteComplements) {
    std::string page = cdp::current().id;
    cdp::select("ESWIN");
    Item st = Array::of({row("NAME", "C", 2, 0)});
    ASSERT_TRUE(call("DBCREATE", {path("d.dbf"), st, "DBFNTX"}).asBool());
    call("DBUSEAREA", {true, "DBFNTX", path("d.dbf"), "D", false, false});
    for (const char* name : {"a", "\xE1", "b"}) {
        call("DBAPPEND");
        call("FIELDPUT", {1, name});
    }
    call("ORDCREATE", {path("d.ntx"), Item(), "Descend(NAME)"});
    call("DBGOTO", {2});
    EXPECT_EQ(call("ORDKEYVAL").toStdString(), "\x1F\xE0");
    EXPECT_TRUE(call("DBSEEK", {call("DESCEND", {"b "})}).asBool());
    EXPECT_EQ(call("RECNO").asInt(), 3);
    call("DBCLOSEAREA");
    cdp::select(page);
}

}  // namespace
