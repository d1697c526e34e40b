// Work areas as programs use them through the language's functions: areas
// and aliases, navigation under filters and SET DELETED, field access by
// position, by name and from compiled expressions, appends, deletions,
// locate/continue, dbEval scopes, relations, and the errors of misuse.
#include "rdd_test_util.h"
#include "runtime/block.h"
#include "runtime/datetime.h"

using namespace ts;
using namespace rddtest;

namespace {

// Fixture whose makeTable fills a fresh table that every test below starts from; recno and state
// read the position back so the tests can compare it as text.
class WorkAreas : public TableTest {
protected:
    // T: N N(4), NAME C(10), D D, L L, M M; records N = 1..10, NAME "n<N>";
    // records 3, 4 and 10 deleted.
    void makeTable(const char* driver = "DBFNTX") {
        // With the deletion flag the record is 1 + 4 + 10 + 8 + 1 + 10 = 34 bytes, and the header
        // is 32 * 6 + 2 = 194; AppendDeleteRecallAndCounts and
        // ScatteredChangesKeepTheRecordsBetween rely on both numbers.
        Item st = Array::of({row("N", "N", 4, 0), row("NAME", "C", 10, 0), row("D", "D", 8, 0), row("L", "L", 1, 0),
                             row("M", "M", 10, 0)});
        // ASSERT in a void helper only returns from makeTable, so callers go on against whatever
        // area is then selected.
        ASSERT_TRUE(call("DBCREATE", {path("t.dbf"), st, driver}).asBool());
        // The table is opened exclusively and writable in a new area, so the appends and deletes
        // below need no locks.
        call("DBUSEAREA", {true, driver, path("t.dbf"), "T", false, false});
        for (int i = 1; i <= 10; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, i});
            call("FIELDPUT", {2, "n" + std::to_string(i)});
            // DBDELETE marks the record just appended, so records 3, 4 and 10 carry the deletion
            // flag.
            if (i == 3 || i == 4 || i == 10) call("DBDELETE");
        }
        call("DBGOTOP");
    }
    int64_t recno() { return call("RECNO").asInt(); }
    // Position as "recno" plus " bof" and/or " eof"; an empty filtered view reads "11 bof eof",
    // the phantom record past the last of 10.
    std::string state() {
        return std::to_string(recno()) + (call("BOF").asBool() ? " bof" : "") + (call("EOF").asBool() ? " eof" : "");
    }
};

TEST_F(WorkAreas, NavigationHonoursFilterAndDeleted) {
    makeTable();
    struct Case {
        bool deletedOn;
        const char* filter;
        const char* moves;     // t top, b bottom, + skip 1, - skip -1, g<n> goto
        const char* expected;  // state after each move, ';'-separated
    };
    // Cases run in order on one area, each setting SET DELETED and the filter afresh; e.g. the
    // third sees only 2, 6 and 8, since 4 and 10 are deleted, and skipping back from 2 gives "2
    // bof"; goto ignores both filter and SET DELETED.
    const Case cases[] = {
        {false, "", "t,-,b,+,+,-", "1;1 bof;10;11 eof;11 eof;10"},
        {true, "", "t,+,+,b,-,+,+", "1;2;5;9;8;9;11 eof"},
        {true, "N % 2 == 0", "t,+,+,b,+,-,-,-,-", "2;6;8;8;11 eof;8;6;2;2 bof"},
        {false, "N > 20", "t,b,-,g5,+", "11 bof eof;11 bof eof;11 bof eof;5;11 eof"},
        {true, "", "g3,+,g3,-,g0", "3;5;3;2;11 bof eof"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.filter) + " " + c.moves);
        call("SET", {int(kSetDeleted), c.deletedOn});
        if (*c.filter)
            call("DBSETFILTER", {Item(), c.filter});
        else
            call("DBCLEARFILTER");
        std::string got;
        std::string moves = c.moves;
        // Advances i to just past the next comma, or to the end once no comma is left, so each
        // token is read once.
        for (size_t i = 0; i < moves.size(); i = moves.find(',', i) == std::string::npos ? moves.size() : moves.find(',', i) + 1) {
            // For the last token find returns npos, and npos - i still exceeds the remaining
            // length, so substr takes the rest of the string.
            std::string m = moves.substr(i, moves.find(',', i) - i);
            if (m == "t") call("DBGOTOP");
            if (m == "b") call("DBGOBOTTOM");
            if (m == "+") call("DBSKIP", {1});
            if (m == "-") call("DBSKIP", {-1});
            if (m[0] == 'g') call("DBGOTO", {std::stoi(m.substr(1))});
            got += (got.empty() ? "" : ";") + state();
        }
        EXPECT_EQ(got, c.expected);
    }
    // The last case cleared the filter, so none is left on the area.
    EXPECT_EQ(call("DBFILTER").str(), "");
}

TEST_F(WorkAreas, SkipperCountsWhatItSkipped) {
    makeTable();
    // SET DELETED is off here, so all ten records count as moves.
    call("DBGOTO", {8});
    // The skipper returns how many records it actually passed and stops on the last one rather
    // than at eof; from 10 back by 20 it moves only 9, to record 1.
    EXPECT_EQ(call("__DBSKIPPER", {5}).asInt(), 2);  // 9, 10, then the end
    EXPECT_EQ(recno(), 10);
    EXPECT_FALSE(call("EOF").asBool());
    EXPECT_EQ(call("__DBSKIPPER", {-20}).asInt(), -9);
    EXPECT_EQ(recno(), 1);
}

TEST_F(WorkAreas, FieldsByPositionNameAndExpression) {
    makeTable();
    call("DBGOTO", {5});
    EXPECT_EQ(call("FCOUNT").asInt(), 5);
    EXPECT_EQ(call("FIELDPOS", {"name"}).asInt(), 2);
    EXPECT_EQ(call("FIELDPOS", {"nothing"}).asInt(), 0);
    EXPECT_EQ(call("FIELDNAME", {5}).str(), "M");
    EXPECT_EQ(call("FIELDGET", {2}).str(), "n5        ");
    // A position beyond FCOUNT gives NIL rather than an error.
    EXPECT_TRUE(call("FIELDGET", {9}).isNil());
    EXPECT_EQ(eval("N * 2").asInt(), 10);
    EXPECT_EQ(eval("T->NAME").str(), "n5        ");
    // Inside the alias expression RecNo() and N both read area T at record 5: 5 + 5 = 10.
    EXPECT_EQ(eval("T->(RecNo() + N)").asInt(), 10);
    eval("T->NAME := 'renamed'");
    EXPECT_EQ(call("FIELDGET", {2}).str(), "renamed   ");
    Item st = call("DBSTRUCT");
    ASSERT_EQ(st.arr().size(), 5u);
    // DBSTRUCT rows are {name, type, length, decimals}: row 2 is the D field, row 4 gives the memo
    // length 10.
    EXPECT_EQ(st.arr()[2].arr()[1].str(), "D");
    EXPECT_EQ(st.arr()[4].arr()[2].asInt(), 10);

    // At the phantom record past the end every field is blank.
    call("DBGOTO", {11});
    EXPECT_EQ(call("FIELDGET", {1}).asInt(), 0);
    EXPECT_EQ(call("FIELDGET", {2}).str(), std::string(10, ' '));
    EXPECT_EQ(call("FIELDGET", {3}).julian(), 0);
    EXPECT_FALSE(call("FIELDGET", {4}).asBool());
    // A blank memo is the empty string, unlike the space-padded character field.
    EXPECT_EQ(call("FIELDGET", {5}).str(), "");
}

TEST_F(WorkAreas, AreasAndAliases) {
    makeTable();
    EXPECT_EQ(call("SELECT").asInt(), 1);
    EXPECT_EQ(call("ALIAS").str(), "T");
    // T is open exclusively: a shared open elsewhere is NetErr(), and the
    // new area stays selected, empty.
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T2", true, true});
    // The failed open still moves the selection to area 2, which stays unused.
    EXPECT_TRUE(call("NETERR").asBool());
    EXPECT_EQ(call("SELECT").asInt(), 2);
    EXPECT_FALSE(call("USED").asBool());
    call("DBSELECTAREA", {1});
    EXPECT_TRUE(call("USED").asBool());
    // Selecting 0 picks the lowest free area, here still 2.
    call("DBSELECTAREA", {0});
    EXPECT_EQ(call("SELECT").asInt(), 2);
    EXPECT_FALSE(call("USED").asBool());
    // Alias lookup ignores case; an unknown alias gives 0 from SELECT but raises from
    // DBSELECTAREA.
    EXPECT_EQ(call("SELECT", {"t"}).asInt(), 1);
    EXPECT_EQ(call("SELECT", {"NONE"}).asInt(), 0);
    EXPECT_EQ(raisedBy([] { call("DBSELECTAREA", {"NONE"}); }).genCode, EG_NOALIAS);
    EXPECT_EQ(raisedBy([] { call("DBSKIP"); }).genCode, EG_NOTABLE);
    // On an unused area EOF is true and RECNO is 0 without raising, unlike DBSKIP.
    EXPECT_TRUE(call("EOF").asBool());
    EXPECT_EQ(call("RECNO").asInt(), 0);
    call("DBCLOSEALL");
    EXPECT_EQ(call("SELECT").asInt(), 1);
    EXPECT_FALSE(call("USED").asBool());
}

TEST_F(WorkAreas, AppendDeleteRecallAndCounts) {
    makeTable();
    // RECCOUNT and LASTREC count deleted records too.
    EXPECT_EQ(call("RECCOUNT").asInt(), 10);
    EXPECT_EQ(call("LASTREC").asInt(), 10);
    call("DBGOTO", {3});
    EXPECT_TRUE(call("DELETED").asBool());
    call("DBRECALL");
    EXPECT_FALSE(call("DELETED").asBool());
    call("DBAPPEND");
    EXPECT_EQ(recno(), 11);
    EXPECT_FALSE(call("NETERR").asBool());
    EXPECT_FALSE(call("EOF").asBool());
    call("FIELDPUT", {2, "new"});
    call("DBCOMMIT");
    call("DBGOTOP");
    // Moving away and back rereads record 11 after the commit.
    call("DBGOTO", {11});
    EXPECT_EQ(call("FIELDGET", {2}).str(), "new       ");
    // 32 bytes of file header and one 32-byte descriptor for each of the 5 fields, plus 2.
    EXPECT_EQ(call("HEADER").asInt(), 32 * 6 + 2);
    EXPECT_EQ(call("RECSIZE").asInt(), 1 + 4 + 10 + 8 + 1 + 10);
    int y, m, d;
    dt::civil(call("LUPDATE").julian(), y, m, d);
    EXPECT_GE(y, 2024);

    // dbCreate() keeping the new table open in a free area; File(), FErase().
    EXPECT_TRUE(call("DBCREATE", {path("k.dbf"), Array::of({row("A", "C", 3, 0)}), "DBFNTX", true, "KEPT"}).asBool());
    EXPECT_EQ(call("ALIAS").str(), "KEPT");
    EXPECT_EQ(call("SELECT").asInt(), 2);
    call("DBCLOSEAREA");
    EXPECT_TRUE(call("FILE", {path("k.dbf")}).asBool());
    // FILE accepts a wildcard pattern but adds no extension: "k" alone is not found.
    EXPECT_TRUE(call("FILE", {path("*.dbf")}).asBool());
    EXPECT_FALSE(call("FILE", {path("k")}).asBool());
    // FERASE returns 0 on success and -1 once the file is gone.
    EXPECT_EQ(call("FERASE", {path("k.dbf")}).asInt(), 0);
    EXPECT_EQ(call("FERASE", {path("k.dbf")}).asInt(), -1);
}

// Changes to records far apart in a table open exclusively are written
// together with the records between them: those must reach the file exactly
// as they were, and the changed ones as changed.
TEST_F(WorkAreas, ScatteredChangesKeepTheRecordsBetween) {
    makeTable();
    for (int i = 11; i <= 600; ++i) {
        call("DBAPPEND");
        call("FIELDPUT", {1, i});
        call("FIELDPUT", {2, "n" + std::to_string(i)});
        // Every 50th record gets a memo as long as its number, so record 550 is checked to hold
        // 550 characters at the end.
        if (i % 50 == 0) call("FIELDPUT", {5, std::string(size_t(i), 'm')});
    }
    call("DBCLOSEALL");
    std::string expected = readFile(path("t.dbf"));
    // Header and record length as built by makeTable: 194 and 34 bytes.
    const size_t header = 32 * 6 + 2, len = 1 + 4 + 10 + 8 + 1 + 10;
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", false, false});
    for (int r = 7; r <= 600; r += 7) {
        call("DBGOTO", {r});
        call("DBDELETE");
        // Mirrors the deletion in the expected bytes: for r = 91 the flag is at 194 + 90 * 34 =
        // 3254.
        expected[header + size_t(r - 1) * len] = '*';
        // Multiples of both 7 and 13 (91, 182, ...) also get N = 9999 in its four bytes after the
        // flag.
        if (r % 13 == 0) {
            call("FIELDPUT", {1, 9999});
            expected.replace(header + size_t(r - 1) * len + 1, 4, "9999");
        }
    }
    call("DBCLOSEALL");
    std::string written = readFile(path("t.dbf"));
    ASSERT_EQ(written.size(), expected.size());
    // Only bytes from the header on are compared, as the header's update date may change on close.
    EXPECT_TRUE(written.compare(header, std::string::npos, expected, header, std::string::npos) == 0);
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T", true, true});
    call("DBGOTO", {550});
    EXPECT_EQ(call("FIELDGET", {5}).strLen(), 550u);
}

TEST_F(WorkAreas, LocateAndContinue) {
    makeTable();
    // SET DELETED is off, so the deleted record 3 matches first; CONTINUE then finds 6 and 9 and
    // runs to eof.
    call("__DBLOCATE", {macro::compileBlock("N % 3 == 0")});
    EXPECT_TRUE(call("FOUND").asBool());
    EXPECT_EQ(recno(), 3);
    call("__DBCONTINUE");
    EXPECT_EQ(recno(), 6);
    call("__DBCONTINUE");
    call("__DBCONTINUE");
    EXPECT_FALSE(call("FOUND").asBool());
    EXPECT_TRUE(call("EOF").asBool());
    // WHILE stops the search where it fails; REST starts from the current record.
    call("DBGOTO", {2});
    // Scope arguments follow in the order FOR, WHILE, NEXT, RECORD, REST; WHILE N < 5 fails at
    // record 5, where the search stops unfound.
    call("__DBLOCATE", {macro::compileBlock("N == 8"), macro::compileBlock("N < 5")});
    EXPECT_FALSE(call("FOUND").asBool());
    EXPECT_EQ(recno(), 5);
    call("DBGOTO", {7});
    // REST from 7 examines 7 to 10 only, so the match at 1 or 2 is not found.
    call("__DBLOCATE", {macro::compileBlock("N < 3"), Item(), Item(), Item(), true});
    EXPECT_FALSE(call("FOUND").asBool());
    // The fourth argument limits the search to record 2, which matches.
    call("__DBLOCATE", {macro::compileBlock("N == 2"), Item(), Item(), 2});
    EXPECT_TRUE(call("FOUND").asBool());
}

TEST_F(WorkAreas, EvalScopes) {
    makeTable();
    auto sum = [&](std::initializer_list<Item> scope) {
        eval("nSum := 0");
        // The block comes first and the scope arguments follow in DBEVAL's order, so an empty
        // scope sums every record from the top: 1 + ... + 10 = 55.
        std::vector<Item> a{macro::compileBlock("nSum := nSum + N")};
        a.insert(a.end(), scope);
        callFunction("DBEVAL", ArgList(a));
        return eval("nSum").asInt();
    };
    call("DBGOTO", {5});
    EXPECT_EQ(sum({}), 55);                                           // all, from the top
    EXPECT_EQ(sum({macro::compileBlock("N > 7")}), 8 + 9 + 10);        // FOR
    call("DBGOTO", {5});
    EXPECT_EQ(sum({Item(), macro::compileBlock("N < 8")}), 5 + 6 + 7);  // WHILE from here
    call("DBGOTO", {5});
    EXPECT_EQ(sum({Item(), Item(), 3}), 5 + 6 + 7);                    // NEXT 3
    EXPECT_EQ(sum({Item(), Item(), Item(), 9}), 9);                    // RECORD 9
    call("DBGOTO", {8});
    EXPECT_EQ(sum({Item(), Item(), Item(), Item(), true}), 8 + 9 + 10);  // REST
    call("SET", {int(kSetDeleted), true});
    // With SET DELETED on, records 3, 4 and 10 drop out: 55 - 17 = 38.
    EXPECT_EQ(sum({}), 55 - 3 - 4 - 10);
}

TEST_F(WorkAreas, RelationsMoveTheChild) {
    makeTable();
    Item st = Array::of({row("CHILD", "N", 4, 0)});
    call("DBCREATE", {path("p.dbf"), st, "DBFNTX"});
    call("DBUSEAREA", {true, "DBFNTX", path("p.dbf"), "P", false, false});
    for (int k : {7, 2, 30}) {
        call("DBAPPEND");
        call("FIELDPUT", {1, k});
    }
    // T has no order, so each CHILD value is taken as T's record number: 7, then 2, then 30, which
    // is past the end and leaves T at eof.
    call("DBSETRELATION", {"T", Item(), "CHILD"});
    EXPECT_EQ(call("DBRELATION", {1}).str(), "CHILD");
    // The relation's target is area 1, the area of T.
    EXPECT_EQ(call("DBRSELECT", {1}).asInt(), 1);
    call("DBGOTOP");
    EXPECT_EQ(eval("T->(RecNo())").asInt(), 7);
    call("DBSKIP");
    EXPECT_EQ(eval("T->NAME").str(), "n2        ");
    call("DBSKIP");
    EXPECT_TRUE(eval("T->(Eof())").asBool());
    // A filter on the parent may test the child's fields.
    call("DBSETFILTER", {Item(), "T->N == 2"});
    call("DBGOTOP");
    EXPECT_EQ(recno(), 2);
    call("DBCLEARREL");
    call("DBGOTO", {1});
    // Once the relation is cleared, moving the parent leaves T on record 2.
    EXPECT_EQ(eval("T->(RecNo())").asInt(), 2);
}

TEST_F(WorkAreas, MisuseRaisesTheLanguagesErrors) {
    makeTable();
    call("DBGOTO", {2});
    // A string into the N(4) field is a type error; 123456 needs six digits, a width error; either
    // leaves the field as it was.
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {1, "text"}); }).genCode, EG_DATATYPE);
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {1, 123456}); }).genCode, EG_DATAWIDTH);
    EXPECT_EQ(call("FIELDGET", {1}).asInt(), 2);  // nothing written
    // A number into the date field is refused with subcode 1020.
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {3, 5}); }).subCode, 1020);
    EXPECT_EQ(raisedBy([&] { call("DBCREATE", {path("bad.dbf"), Array::of({row("X", "K", 4, 0)}), "DBFNTX"}); }).genCode,
              EG_DATATYPE);
    EXPECT_EQ(raisedBy([&] { call("DBCREATE", {path("bad.dbf"), Array::of({row("X", "N", 300, 0)}), "DBFNTX"}); }).genCode,
              EG_DATAWIDTH);
    EXPECT_EQ(raisedBy([&] { call("DBUSEAREA", {true, "DBFNTX", path("missing.dbf")}); }).genCode, EG_OPEN);
    // Creating a table over one that is open does not empty it.
    EXPECT_EQ(raisedBy([&] { call("DBCREATE", {path("t.dbf"), Array::of({row("X", "N", 4, 0)}), "DBFNTX"}); }).genCode,
              EG_CREATE);
    // Selects T again explicitly, since the failed calls above may have changed the selected area.
    call("DBSELECTAREA", {"T"});
    EXPECT_EQ(call("RECCOUNT").asInt(), 10);
    EXPECT_EQ(raisedBy([&] { call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "T"}); }).genCode, EG_DUPALIAS);
    EXPECT_EQ(raisedBy([&] { call("DBUSEAREA", {true, "NOSUCHRDD", path("t.dbf")}); }).genCode, EG_ARG);
    call("DBCLOSEALL");
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "R", true, true});
    call("DBGOTO", {1});
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {1, 9}); }).genCode, EG_READONLY);
    // Packing needs exclusive use, so a shared area refuses it.
    EXPECT_EQ(raisedBy([] { call("__DBPACK"); }).genCode, EG_SHARED);
    call("DBCLOSEALL");
    call("DBUSEAREA", {true, "DBFNTX", path("t.dbf"), "S", true, false});
    call("DBGOTO", {1});
    // In a shared writable area writes and deletions need a lock on the record.
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {1, 9}); }).genCode, EG_UNLOCKED);
    EXPECT_EQ(raisedBy([] { call("DBDELETE"); }).genCode, EG_UNLOCKED);
    EXPECT_TRUE(call("DBRLOCK").asBool());
    // Once DBRLOCK holds the record, the same write is expected to raise nothing, which is read as
    // genCode 0.
    EXPECT_EQ(raisedBy([] { call("FIELDPUT", {1, 9}); }).genCode, 0);
}

}  // namespace
