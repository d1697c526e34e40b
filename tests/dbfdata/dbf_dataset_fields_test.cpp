// Moving through a DBF dataset and reading its fields: by position, by
// message name, through the field objects, in the edit buffer or stored.
#include "cgi/cgi_shell.h"
#include "dbf_fixture.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace ts::testing {
namespace {

class DbfFields : public DbfFixture {};

// Moves follow the controlling order: natural order under order 0, the ID index under order 1;
// nSkip returns how far it actually moved.
TEST_F(DbfFields, NavigatesInTheControllingOrder) {
    copy("customers");
    Item ds = dataset(source("DBFNTX"), "customers");
    msg(ds, "_aIdxFiles", {Array::of({"cust_id.ntx"})});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "OrdSetFocus", {0});
    msg(ds, "GoTop");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    EXPECT_EQ(msg(ds, "ID").asInt(), 102961);
    msg(ds, "Skip");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2);
    msg(ds, "Skip", {-1});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    msg(ds, "Skip", {-1});
    // Skipping back from the first record sets Bof.
    EXPECT_TRUE(msg(ds, "Bof").asBool());
    msg(ds, "GoBottom");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2025);
    msg(ds, "Skip");
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    // Past the last of 2025 records, Recno is one more: 2026.
    EXPECT_EQ(msg(ds, "Recno").asInt(), 2026);
    msg(ds, "Goto", {7});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 7);
    EXPECT_EQ(msg(ds, "nSkip", {5}).asInt(), 5);
    // Goto 7 plus nSkip 5 reaches record 12; from there -100 can move back only 11 records, to
    // record 1, and returns -11.
    EXPECT_EQ(msg(ds, "nSkip", {-100}).asInt(), -11);
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    // From record 1 at most 2024 moves reach the last of 2025 records.
    EXPECT_EQ(msg(ds, "nSkip", {5000}).asInt(), 2024);

    // In ID order the walk follows the index.
    msg(ds, "OrdSetFocus", {1});
    msg(ds, "GoTop");
    Item previous = msg(ds, "ID");
    int steps = 0;
    for (; !msg(ds, "Eof").asBool(); msg(ds, "Skip"), ++steps) {
        EXPECT_LE(previous.asInt(), msg(ds, "ID").asInt());
        previous = msg(ds, "ID");
    }
    EXPECT_EQ(steps, 2025);
    EXPECT_EQ(msg(ds, "KeyCount").asInt(), 2025);
    // KeyGoto moves to the tenth key, and KeyNo then reports 10.
    EXPECT_EQ(msg(ds, "KeyGoto", {10}).asBool(), true);
    EXPECT_EQ(msg(ds, "KeyNo").asInt(), 10);
}

// The change events are called around moves and refreshes, but not at all while lUpdLinked is .F.
TEST_F(DbfFields, NotifiesLinkedObserversUnlessTold) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    std::vector<std::string> log;
    // Builds a block that logs the event name and the text of its second argument.
    auto record = [&log](const char* name) {
        return makeBlock([&log, name](NativeBlock&, Args a) {
            log.push_back(std::string(name) + "(" + text(a[1]) + ")");
            return Item();
        });
    };
    msg(ds, "_OnPreChange", {record("pre")});
    msg(ds, "_OnPostChange", {record("post")});
    msg(ds, "Skip", {2});
    msg(ds, "GoTop", {false});
    msg(ds, "Goto", {3, true});
    msg(ds, "Refresh");
    msg(ds, "Refresh", {true});
    msg(ds, "RefreshCurrent", {1, 2});
    // Without lUpdLinked nothing is announced, whatever lNotify says.
    msg(ds, "_lUpdLinked", {false});
    msg(ds, "GoBottom");
    msg(ds, "Goto", {3, true});
    // Seven entries: two pre/post pairs from the moves and one post from each of the three
    // refreshes; the calls made with lUpdLinked .F. add none.
    EXPECT_EQ(log, (std::vector<std::string>{"pre(4)", "post(4)", "pre(2)", "post(2)", "post(12)", "post(13)",
                                             "post(14)"}));
    // The blocks capture the local log by reference, so they are unhooked before it goes away.
    msg(ds, "_OnPreChange", {Item()});
    msg(ds, "_OnPostChange", {Item()});
}

// Reads fields of every kind from the customers table (8-bit text, number, date, logical, memos)
// by name, by position and as field objects.
TEST_F(DbfFields, ReadsValuesOfEveryKindAndMemos) {
    copy("customers");
    Item ds = open("customers", "DBFNTX");
    msg(ds, "Goto", {2});
    // NAME holds 8-bit characters and is padded with spaces to its width.
    EXPECT_EQ(text(msg(ds, "NAME")), std::string("m\xfcller, jos\xe9") + std::string(28, ' '));
    EXPECT_DOUBLE_EQ(msg(ds, "BALANCE").asDouble(), 56502.78);
    EXPECT_EQ(text(callFunction("DTOS", {msg(ds, "BIRTH")})), "19941209");
    EXPECT_TRUE(msg(ds, "ACTIVE").asBool());
    EXPECT_EQ(text(msg(ds, "NOTES")), "caf\xe9-cr\xe8me caf\xe9 invoice a \xb5m caf\xe9-cr\xe8me \x96 \xbd\r\nblock \xc5l");
    EXPECT_EQ(msg(ds, "HISTORY").str().size(), 558u);
    EXPECT_EQ(msg(ds, "FieldGet", {6}).asDouble(), 56502.78);
    // FieldGet past the last field returns nil.
    EXPECT_TRUE(msg(ds, "FieldGet", {99}).isNil());
    // Mode 3 returns the field object instead of its value.
    EXPECT_EQ(text(msg(msg(ds, "NAME", {3}), "cName")), "NAME");
    // FieldPos ignores case, and BALANCE is field 6, which FieldGet(6) above read.
    EXPECT_EQ(msg(ds, "FieldPos", {"balance"}).asInt(), 6);
    // Field names are found whatever their case.
    EXPECT_DOUBLE_EQ(send(ds, "Balance", {}).asDouble(), 56502.78);
}

// During an edit the bare name and modes 0 and 2 read the buffer, while mode 1 and FieldGet(n,
// .T.) read the stored value; lModified on the field object marks the change.
TEST_F(DbfFields, EditBufferAndStoredValues) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    msg(ds, "Goto", {3});
    Item stored = msg(ds, "NAME");
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    msg(ds, "_NAME", {"Buffered"});
    EXPECT_EQ(text(msg(ds, "NAME")), "Buffered");
    EXPECT_EQ(text(msg(ds, "NAME", {0})), "Buffered");
    EXPECT_EQ(text(msg(ds, "NAME", {2})), "Buffered");
    EXPECT_EQ(text(msg(ds, "NAME", {1})), text(stored));
    // NAME is field 2, so FieldGet(2, .T.) gives its stored value.
    EXPECT_EQ(text(msg(ds, "FieldGet", {2, true})), text(stored));
    EXPECT_TRUE(msg(msg(ds, "NAME", {3}), "lModified").asBool());
    EXPECT_TRUE(msg(ds, "Cancel").asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), text(stored));
}

// Unknown field names and unknown mode arguments raise "Message not found", 1004 for a read and
// 1005 for an assignment, and the call returns nil once the error is collected.
TEST_F(DbfFields, UnknownNamesAndModesRaiseMessageNotFound) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    CollectErrors errors;
    EXPECT_TRUE(msg(ds, "NOSUCHFIELD").isNil());
    EXPECT_TRUE(msg(ds, "_NOSUCHFIELD", {1}).isNil());
    EXPECT_TRUE(msg(ds, "NAME", {7}).isNil());
    EXPECT_TRUE(msg(ds, "NAME", {"x"}).isNil());
    EXPECT_EQ(errors.texts(), (std::vector<std::string>{"BASE/1004:Message not found", "BASE/1005:Message not found",
                                                        "BASE/1004:Message not found", "BASE/1004:Message not found"}));
    // The operation is the class name with the message name, and the assignment too names
    // NOSUCHFIELD without the underscore.
    EXPECT_EQ(errorOperation(errors.errors()[0]), "TDBFDATASET:NOSUCHFIELD");
    EXPECT_EQ(errorOperation(errors.errors()[1]), "TDBFDATASET:NOSUCHFIELD");
}

// AddUserVar adds a named value that can be read, assigned and asked for its field object like a
// table field.
TEST_F(DbfFields, UserFieldsAnswerByName) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    msg(ds, "AddUserVar", {"TOTAL", 5});
    EXPECT_EQ(msg(ds, "TOTAL").asInt(), 5);
    msg(ds, "_TOTAL", {9});
    EXPECT_EQ(msg(ds, "TOTAL").asInt(), 9);
    EXPECT_EQ(text(msg(msg(ds, "TOTAL", {3}), "cName")), "TOTAL");
}

// Field messages find their field once per name and dataset: a name asked
// before it was a field, and the fields of another table after a rename,
// must still answer as the fields are now.
TEST_F(DbfFields, FieldMessagesFollowTheFieldsAsTheyChange) {
    copy("tiny_edit");
    copy("empty_ntx");
    Item ds = open("tiny_edit");
    {
        CollectErrors errors;
        EXPECT_TRUE(msg(ds, "LATER").isNil());
        EXPECT_TRUE(msg(ds, "_LATER", {1}).isNil());
        EXPECT_EQ(errors.texts(),
                  (std::vector<std::string>{"BASE/1004:Message not found", "BASE/1005:Message not found"}));
    }
    // After AddUserVar the same name answers, so the failed lookups of LATER were not kept.
    msg(ds, "AddUserVar", {"LATER", 5});
    EXPECT_EQ(msg(ds, "LATER").asInt(), 5);
    msg(ds, "_LATER", {6});
    EXPECT_EQ(msg(ds, "LATER").asInt(), 6);
    // Table fields still answer alongside the user field.
    EXPECT_EQ(text(msg(ds, "CODE")), "C00001JN");

    // empty_ntx has a field M (its fifth) and no CODE.
    msg(ds, "_cName", {"empty_ntx"});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    CollectErrors errors;
    // CODE answered before but now raises, because empty_ntx has no such field.
    EXPECT_TRUE(msg(ds, "CODE").isNil());
    EXPECT_EQ(errors.texts(), (std::vector<std::string>{"BASE/1004:Message not found"}));
    // Mode 3 gives the very field object oFieldByName returns.
    EXPECT_TRUE(msg(ds, "M", {3}).sameRef(msg(ds, "oFieldByName", {"M"})));
    EXPECT_EQ(text(msg(msg(ds, "M", {3}), "cName")), "M");
}

// FieldPut outside an edit writes the record at once; a value of the wrong type or too wide is not
// raised but logged, and the field keeps its value.
TEST_F(DbfFields, FieldPutOutsideAnEditWritesTheRecordOrLogs) {
    copy("tiny_edit");
    Item src = source();
    Item ds = dataset(src, "tiny_edit");
    msg(ds, "_lShared", {false});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "Goto", {5});
    // Field 3 is QTY.
    msg(ds, "FieldPut", {3, 42});
    EXPECT_EQ(msg(ds, "QTY").asInt(), 42);
    std::string log = capturedLog([&] { msg(ds, "FieldPut", {3, "many"}); });
    EXPECT_NE(log.find("TESMAR Fieldput error: "), std::string::npos) << log;
    EXPECT_NE(log.find("on field 'QTY'. Expected type 'N', got type 'C' (many)"), std::string::npos) << log;
    EXPECT_EQ(msg(ds, "QTY").asInt(), 42);
    // Too wide for the field: refused the same way, by message name too.
    log = capturedLog([&] { msg(ds, "_QTY", {Item::number(1e15, 16, 0)}); });
    EXPECT_NE(log.find("on field 'QTY'. Expected type 'N', got type 'N'"), std::string::npos) << log;
    EXPECT_EQ(msg(ds, "QTY").asInt(), 42);
    msg(ds, "Close");
    // Closing and reopening shows 42 is in the file and the refused values never were.
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "Goto", {5});
    EXPECT_EQ(msg(ds, "QTY").asInt(), 42);
}

// With .T. as argument, or with lKeyExact set, KeyCount and KeyNo count only the records the
// filter shows, and KeyNo leaves the pointer where it was.
TEST_F(DbfFields, KeyCountAndKeyNoCountVisibleRecordsWhenExact) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    msg(ds, "OrdSetFocus", {"CODE"});
    // Without a filter the exact and plain counts agree.
    EXPECT_EQ(msg(ds, "KeyCount", {true}).asInt(), msg(ds, "KeyCount", {false}).asInt());
    msg(ds, "SetFilter", {"QTY > 500"});
    int64_t visible = 0;
    for (msg(ds, "GoTop"); !msg(ds, "Eof").asBool(); msg(ds, "Skip")) ++visible;
    ASSERT_GT(visible, 0);
    EXPECT_EQ(msg(ds, "KeyCount", {true}).asInt(), visible);
    msg(ds, "GoTop");
    msg(ds, "Skip", {2});
    int64_t recno = msg(ds, "Recno").asInt();
    // Two skips from the top land on the third visible key.
    EXPECT_EQ(msg(ds, "KeyNo", {true}).asInt(), 3);
    EXPECT_EQ(msg(ds, "Recno").asInt(), recno);
    msg(ds, "_lKeyExact", {true});
    EXPECT_EQ(msg(ds, "KeyCount").asInt(), visible);
    // A current record the filter hides comes after every visible one.
    for (int64_t r = 1; r <= 340; ++r) {
        msg(ds, "Goto", {r});
        if (msg(ds, "QTY").asInt() <= 500) break;
    }
    // A hidden record's KeyNo is one past the visible count.
    EXPECT_EQ(msg(ds, "KeyNo").asInt(), visible + 1);
}

// A subclass that answers FieldGet and FieldPut itself, noting each call:
// field messages by name must reach its methods, not the dataset's own.
std::vector<std::string>& ownFieldCalls() {
    // A function-level static, so the captureless methods can reach it; each test clears it before
    // use.
    static std::vector<std::string> calls;
    return calls;
}

// Builds a TDbfDataSet subclass whose FieldGet and FieldPut log the field position (and the value
// put), then hand on to the parent's method.
Class* buildTestOwnFieldAccess() {
    ClassBuilder b("TTestOwnFieldAccess", {"TDbfDataSet"});
    b.method("FieldGet", [](const Item& self, Args args) -> Item {
        ownFieldCalls().push_back("get " + std::to_string(args[0].asInt()));
        return callSuper(self, "FieldGet", args);
    });
    b.method("FieldPut", [](const Item& self, Args args) -> Item {
        ownFieldCalls().push_back("put " + std::to_string(args[0].asInt()) + " " + toString(args[1]));
        return callSuper(self, "FieldPut", args);
    });
    return b.create();
}
// Makes the builder reachable as the function TTESTOWNFIELDACCESS, which the next test calls for
// an instance.
TS_CLASS_FUNCTION(TTESTOWNFIELDACCESS, buildTestOwnFieldAccess);

TEST_F(DbfFields, FieldMessagesReachASubclassesOwnFieldGetAndFieldPut) {
    copy("tiny_edit");
    Item ds = msg(callFunction("TTESTOWNFIELDACCESS", {}), "Create", {Item(), source(), "tiny_edit", ""});
    msg(ds, "_lShared", {false});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    msg(ds, "Goto", {5});
    ownFieldCalls().clear();
    // The assignment returns its value and passes through the subclass's FieldPut with position 3;
    // both reads, buffered and stored (mode 1), pass through its FieldGet, giving three calls.
    EXPECT_EQ(msg(ds, "_QTY", {17}).asInt(), 17);
    EXPECT_EQ(msg(ds, "QTY").asInt(), 17);
    EXPECT_EQ(msg(ds, "QTY", {1}).asInt(), 17);
    ASSERT_EQ(ownFieldCalls().size(), 3u);
    EXPECT_EQ(ownFieldCalls()[0], "put 3 17");
    EXPECT_EQ(ownFieldCalls()[1], "get 3");
    EXPECT_EQ(ownFieldCalls()[2], "get 3");
    // The plain dataset reads the stored field without them.
    msg(ds, "Close");
    Item plain = open("tiny_edit");
    msg(plain, "Goto", {5});
    EXPECT_EQ(msg(plain, "QTY").asInt(), 17);
    // The plain dataset adds nothing to the log.
    EXPECT_EQ(ownFieldCalls().size(), 3u);
}

}  // namespace
}  // namespace ts::testing
