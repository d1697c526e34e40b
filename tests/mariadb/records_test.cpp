// SQL datasets over MariaDB: loading, keys, saving, appending, deleting,
// searching, filters and sorts through SQL, report datasets, hostile values
// and an edit that outlives a lost connection.
#include <string>
#include <vector>

#include "mariadb_fixture.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"

namespace ts::testing {

namespace {

using Strings = std::vector<std::string>;

// Sets a field on the dataset by sending its name with a leading underscore, the same setter form
// used for _nLockType and _cLastError; the send's result is dropped.
void put(const Item& ds, const char* field, const Item& value) { msg(ds, std::string("_") + field, {value}); }

TEST_F(MariadbTest, TableDatasetEditsAppendsAndDeletesByKey) {
    Item src = source();
    std::string t = people(src);
    Item ds = sqlTable(src, t);
    Item records = msg(ds, "oRecords");
    // The people table starts with five rows (Ann, Bob, Cid, Dan and Eve in id order), and a table
    // with one key column loads as writable.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    EXPECT_FALSE(msg(ds, "lReadOnly").asBool());
    EXPECT_EQ(itemsOf(msg(records, "aPKFields")).size(), 1u);

    msg(ds, "GoTo", {2});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // With true, CurrentWhere gives the key condition a save of record 2 uses, qualified by the
    // table name, so the save touches only id 2.
    EXPECT_EQ(text(msg(records, "CurrentWhere", {true})), t + ".id=2");
    put(ds, "CITY", "Stavanger");
    put(ds, "AMOUNT", 21.75);
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    // Read back over the source connection rather than from the dataset, so this proves the server
    // row changed and not just the buffer.
    EXPECT_EQ(text(value(src, "SELECT CONCAT(city, '|', amount) FROM " + t + " WHERE id = 2")), "Stavanger|21.75");

    // The key changed while editing: the row is still found by its old key.
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "ID", 20);
    // This save must find its row by the key it had when Edit began (2), because id 20 does not
    // exist on the server yet.
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_EQ(text(value(src, "SELECT name FROM " + t + " WHERE id = 20")), "Bob");

    // No ID is assigned, so the server's auto-increment picks it; 21 follows the 20 the key was
    // moved to above.
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    put(ds, "NAME", "Fay");
    put(ds, "CITY", "Oslo");
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    // The appended row joins the loaded rows, so the count rises from five to six.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 6);
    EXPECT_EQ(msg(ds, "ID").asInt(), 21);  // the server's id, read back
    EXPECT_EQ(text(msg(ds, "NAME")), "Fay");

    msg(ds, "GoTo", {1});
    // Record 1 is Ann, the lowest id, so deleting it removes her on the server and drops the count
    // back to five.
    ASSERT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    EXPECT_EQ(text(value(src, "SELECT COUNT(*) FROM " + t + " WHERE name = 'Ann'")), "0");

    // A failed save keeps the server's error on the dataset.
    msg(ds, "GoTo", {1});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // 21 is already Fay's id, so this save breaks the primary key and the server refuses it with
    // 1062, its duplicate-entry error.
    put(ds, "ID", 21);
    EXPECT_FALSE(msg(ds, "Update").asBool());
    // Update returns false, and the server's error number stays readable on the dataset.
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 1062);
}

TEST_F(MariadbTest, NavigationStopsAtBothEnds) {
    Item src = source();
    std::string t = people(src);
    Item e = msg(sqlTable(src, t), "oRecords");
    // From record 2, Skip -5 cannot pass the first row, so it returns the record it stopped on (1)
    // and sets Bof but not Eof.
    msg(e, "Goto", {2});
    EXPECT_EQ(msg(e, "Skip", {-5}).asInt(), 1);
    EXPECT_TRUE(msg(e, "Bof").asBool());
    EXPECT_FALSE(msg(e, "Eof").asBool());
    msg(e, "Goto", {2});
    // From record 2, Skip 10 stops one past the last row, at record 6 (RecCount 5 + 1), where Eof
    // is set.
    EXPECT_EQ(msg(e, "Skip", {10}).asInt(), 6);
    EXPECT_TRUE(msg(e, "Eof").asBool());
    msg(e, "Goto", {2});
    // nSkip returns how many rows it moved instead: from record 2 it stops on the last real row,
    // 5, a move of 3, and does not enter Eof.
    EXPECT_EQ(msg(e, "nSkip", {10}).asInt(), 3);
    EXPECT_EQ(msg(e, "Recno").asInt(), 5);
    EXPECT_FALSE(msg(e, "Eof").asBool());
    // From record 5 back to record 1 is 4 steps, returned negative, and Bof is set.
    EXPECT_EQ(msg(e, "nSkip", {-10}).asInt(), -4);
    EXPECT_TRUE(msg(e, "Bof").asBool());
    for (int n : {0, 7, -1}) {
        // Targets 0, 7 and -1 lie outside 1..6, and in each case the position then reads record 1.
        msg(e, "Goto", {n});
        EXPECT_EQ(msg(e, "Recno").asInt(), 1) << n;
    }
    // Record 6 is the position past the last row, so Eof is set while Bof is not.
    msg(e, "Goto", {6});
    EXPECT_TRUE(msg(e, "Eof").asBool());
    EXPECT_FALSE(msg(e, "Bof").asBool());
    // Key navigation counts the same five rows. Field 2 of key position 3 is the name column,
    // holding Cid.
    msg(e, "KeyGoto", {3});
    EXPECT_EQ(msg(e, "KeyNo").asInt(), 3);
    EXPECT_EQ(msg(e, "KeyCount").asInt(), 5);
    EXPECT_EQ(text(msg(e, "FieldGet", {2})), "Cid");

    // No rows: the end is record 1, where GoBottom leaves it; a skip back
    // stops there at both ends.
    Item none = msg(query(src, "SELECT * FROM " + t + " WHERE id < 0"), "oRecords");
    // With no rows, record 1 is already the end, so GoBottom, Skip and the Bof and Eof flags all
    // meet there.
    msg(none, "GoBottom");
    EXPECT_EQ(msg(none, "Recno").asInt(), 1);
    EXPECT_TRUE(msg(none, "Eof").asBool());
    EXPECT_EQ(msg(none, "Skip", {-1}).asInt(), 1);
    EXPECT_TRUE(msg(none, "Bof").asBool());
    EXPECT_TRUE(msg(none, "Eof").asBool());
}

TEST_F(MariadbTest, AnAppendedRowTakesItsPlaceInTheOrder) {
    Item src = source();
    std::string t = people(src);
    Item ds = sqlTable(src, t);
    Item rec = msg(ds, "oRecords");
    // The sort is applied through the engine (oRecords) before appending, so the new row must be
    // placed by name and not at the end.
    msg(rec, "Sort", {"name DESC"});
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    put(ds, "NAME", "Cat");
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    // Cat sorts between Cid and Bob under name DESC, so it becomes record 4 of six, and the server
    // gives it the next id, 6.
    EXPECT_EQ(msg(ds, "RecNo").asInt(), 4);  // Eve, Dan, Cid, Cat, Bob, Ann
    EXPECT_EQ(text(msg(ds, "NAME")), "Cat");
    EXPECT_EQ(msg(ds, "ID").asInt(), 6);
    EXPECT_EQ(walk(ds, "NAME"), (Strings{"Eve", "Dan", "Cid", "Cat", "Bob", "Ann"}));

    // The copy reads the table through an engine of its own, at the same
    // position (the filter goes with it, the sort order does not).
    msg(ds, "GoTo", {2});
    // Record 2 in the sorted order is Dan. The clone keeps record number 2 but not the sort, so in
    // id order it lands on Bob.
    Item copy = msg(rec, "Clone");
    Item copyRecords = msg(copy, "oRecords");
    // The addresses differ, which shows the clone has its own engine object and does not share the
    // original's.
    EXPECT_NE(&copyRecords.obj(), &rec.obj());
    EXPECT_EQ(msg(copy, "RecCount").asInt(), 6);
    EXPECT_EQ(msg(copy, "RecNo").asInt(), 2);
    EXPECT_EQ(text(msg(copy, "NAME")), "Bob");
}

TEST_F(MariadbTest, OptimisticLockingRefusesChangedAndDeletedRows) {
    Item src = source();
    std::string t = people(src);
    // A second connection changes the row behind the dataset's back, as another user would.
    Item other = source();
    Item ds = sqlTable(src, t);
    // Under lock type 3, Update compares the row on the server with what Edit read. A changed
    // column or a missing row cancels the save, and the message names the cause.
    msg(ds, "_nLockType", {3});
    msg(ds, "GoTo", {2});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "AMOUNT", 99);
    exec(other, "UPDATE " + t + " SET city = 'Moved' WHERE id = 2");
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")),
              "The fields:city have changed after the 'Edit' operation, 'Update' canceled");
    // The refused save wrote nothing: amount still holds its old 20.00, not 99.
    EXPECT_EQ(text(value(other, "SELECT amount FROM " + t + " WHERE id = 2")), "20.00");
    // Cancel drops the pending edit before the next case starts.
    msg(ds, "Cancel");

    // The dataset keeps its last error until it is cleared, so both error fields are reset before
    // the next check.
    msg(ds, "_nLastError", {0});
    msg(ds, "_cLastError", {""});
    msg(ds, "GoTo", {3});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "AMOUNT", 99);
    exec(other, "DELETE FROM " + t + " WHERE id = 3");
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), "Row deleted after the 'Edit' operation, 'Update' canceled");
}

TEST_F(MariadbTest, KeysDecideWhatCanBeWritten) {
    Item src = source();
    std::string pair = table("pair"), bare = table("bare");
    exec(src, "CREATE TABLE " + pair + "(a INT, b VARCHAR(5), v VARCHAR(10), PRIMARY KEY (a, b))");
    exec(src, "INSERT INTO " + pair + " VALUES (1, 'x', 'one'), (1, 'y', 'two')");
    exec(src, "CREATE TABLE " + bare + "(v VARCHAR(10))");
    exec(src, "INSERT INTO " + bare + " VALUES ('only')");

    // Both key columns a and b are selected, so each row can be found again and the dataset is
    // writable.
    Item both = query(src, "SELECT a, b, v FROM " + pair + " ORDER BY b");
    EXPECT_FALSE(msg(both, "lReadOnly").asBool());
    msg(both, "GoTo", {2});
    ASSERT_TRUE(msg(both, "Edit").asBool());
    put(both, "V", "TWO");
    // Replace, sent to the engine, saves by the full key (1, 'y'). The row (1, 'x') shares a = 1
    // but keeps 'one'.
    ASSERT_TRUE(msg(msg(both, "oRecords"), "Replace").asBool());
    EXPECT_EQ(text(value(src, "SELECT v FROM " + pair + " WHERE b = 'y'")), "TWO");
    EXPECT_EQ(text(value(src, "SELECT v FROM " + pair + " WHERE b = 'x'")), "one");

    // Without b the composite key is incomplete, so rows cannot be told apart and the dataset is
    // read-only. The same holds for a table with no key and for a derived table, which still loads
    // its two rows.
    EXPECT_TRUE(msg(query(src, "SELECT a, v FROM " + pair), "lReadOnly").asBool());
    EXPECT_TRUE(msg(sqlTable(src, bare), "lReadOnly").asBool());
    Item derived = query(src, "SELECT * FROM (SELECT v FROM " + pair + ") AS x");
    EXPECT_TRUE(msg(derived, "lReadOnly").asBool());
    EXPECT_EQ(msg(derived, "RecCount").asInt(), 2);

    Item limited = query(src, "SELECT * FROM " + pair + " LIMIT 1, 10");
    Item rec = msg(limited, "oRecords");
    // LIMIT 1, 10 means offset 1 and count 10, which the engine keeps apart. Only two rows exist,
    // so skipping one leaves RecCount 1.
    EXPECT_EQ(text(msg(rec, "cLimit")), "10");
    EXPECT_EQ(text(msg(rec, "cOffset")), "1");
    EXPECT_EQ(msg(limited, "nMaxRecords").asInt(), 10);
    EXPECT_EQ(msg(limited, "RecCount").asInt(), 1);
}

TEST_F(MariadbTest, FieldInfoDescribesColumns) {
    Item src = source();
    std::string t = table("info");
    exec(src, "CREATE TABLE " + t +
                  "(id INT AUTO_INCREMENT PRIMARY KEY, flag TINYINT NOT NULL DEFAULT 1, name VARCHAR(20) DEFAULT "
                  "'none', amount DECIMAL(8,2) DEFAULT 2.5, data BLOB, memo TEXT)");
    Item ds = sqlTable(src, t);
    Item rec = msg(ds, "oRecords");
    // FieldInfo n returns one array per column. The slots read here are 1 SQL type name, 2
    // one-letter type, 7 nullable, 8 editable, 9 default, 10 auto-increment and 11 key.
    auto info = [&](int n) { return itemsOf(msg(rec, "FieldInfo", {n})); };
    EXPECT_EQ(text(info(1)[1]), "INTEGER");
    EXPECT_TRUE(info(1)[10].asBool());  // auto-increment
    EXPECT_TRUE(info(1)[11].asBool());  // key
    // A TINYINT column is described as BOOLEAN with letter L.
    EXPECT_EQ(text(info(2)[1]), "BOOLEAN");
    EXPECT_EQ(text(info(2)[2]), "L");
    EXPECT_FALSE(info(2)[7].asBool());  // NOT NULL
    EXPECT_TRUE(info(2)[9].asBool());   // default 1
    EXPECT_EQ(text(info(3)[1]), "VARCHAR");
    EXPECT_EQ(text(info(3)[2]), "C");
    EXPECT_EQ(text(info(3)[9]), "none");
    EXPECT_EQ(text(info(4)[2]), "N");
    EXPECT_DOUBLE_EQ(info(4)[9].asDouble(), 2.5);
    EXPECT_EQ(text(info(5)[2]), "B");
    // The BLOB column declares no default, so slot 9 is nil rather than an empty string.
    EXPECT_TRUE(info(5)[9].isNil());
    EXPECT_EQ(text(info(6)[2]), "M");
    EXPECT_TRUE(info(3)[8].asBool());  // editable
}

TEST_F(MariadbTest, HostileValuesAreStoredAndNeverChangeAStatement) {
    Item src = source();
    std::string t = table("hostile");
    exec(src, "CREATE TABLE " + t + "(id INT AUTO_INCREMENT PRIMARY KEY, txt LONGTEXT, bin LONGBLOB)");
    const std::string invalidUtf8 = "\xff\xfe invalid \xc3(";
    // The values hold quotes, backslashes, an embedded NUL (hence the explicit length 8),
    // statement-like text, a 100000-byte run and multibyte characters.
    const std::vector<std::string> values = {
        "it's",       "back\\slash\\",  std::string("nul\0byte", 8),      "a; DROP TABLE " + t + "; --",
        "' OR '1'='1", "\\'; --",        std::string(100000, 'L') + "'\\", "\\0 and \\n", "æøå €"};
    Item ds = sqlTable(src, t);
    for (const std::string& v : values) {
        ASSERT_TRUE(msg(ds, "AddNew").asBool());
        // Each value goes into both the LONGTEXT and the LONGBLOB column, so the quoting of both
        // column kinds is exercised.
        put(ds, "TXT", Item::string(v));
        put(ds, "BIN", Item::string(v));
        ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    }
    Item stored = rows(src, "SELECT txt, bin FROM " + t + " ORDER BY id");
    ASSERT_EQ(stored.arr().size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // The comparison is on std::string, so the NUL byte and the long tail must survive the
        // round trip byte for byte.
        EXPECT_TRUE(stored.arr()[i].arr()[0].str() == values[i]) << i;
        EXPECT_TRUE(stored.arr()[i].arr()[1].str() == values[i]) << i;
    }
    // Bytes that are no UTF-8 go into a binary column as they are; a text
    // column of the server's UTF-8 refuses them with the server's error.
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    put(ds, "BIN", Item::string(invalidUtf8));
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_TRUE(value(src, "SELECT bin FROM " + t + " ORDER BY id DESC LIMIT 1").str() == invalidUtf8);
    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    put(ds, "TXT", Item::string(invalidUtf8));
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 1366);
    msg(ds, "Cancel");
    // Nine values plus the one binary row make ten. The refused text row added nothing.
    EXPECT_EQ(text(value(src, "SELECT COUNT(*) FROM " + t)), std::to_string(values.size() + 1));

    // Through an update as well, and found again by a filter and a seek text.
    msg(ds, "GoTo", {1});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    // values[3] holds the DROP TABLE text. Writing it through an update leaves the count and the
    // table intact.
    put(ds, "TXT", Item::string(values[3]));
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_EQ(text(value(src, "SELECT COUNT(*) FROM " + t)), std::to_string(values.size() + 1));
    EXPECT_TRUE(value(src, "SELECT txt FROM " + t + " ORDER BY id LIMIT 1").str() == values[3]);
    Item rec = msg(ds, "oRecords");
    // STRMYSQL quotes the "' OR '1'='1" text so that, inside the filter's literal, it matches
    // exactly the one row holding it.
    std::string quoted = callFunction("STRMYSQL", {Item::string(values[4])}).toStdString();
    msg(rec, "Filter", {Item::string("txt = '" + quoted + "'")});
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 1);
    msg(rec, "Filter", {""});
    Item field = itemsOf(msg(ds, "aFields"))[1];
    // aFields[1] is the TXT column. Two rows start with "a; drop": the fourth value and row 1,
    // which now holds the same text.
    Item seek = msg(rec, "GetSeekExp", {field, Item::string("a; drop")});
    msg(rec, "Filter", {seek});
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 2);

    // A column name that carries a separator is refused without a word.
    std::string odd = table("odd");
    exec(src, "CREATE TABLE " + odd + "(id INT AUTO_INCREMENT PRIMARY KEY, `a;b` VARCHAR(5))");
    exec(src, "INSERT INTO " + odd + "(`a;b`) VALUES ('x')");
    Item oddDs = sqlTable(src, odd);
    // The error count on the source is taken before the save, so the check below can show that no
    // statement reached the server.
    size_t errorsBefore = errors(src).size();
    ASSERT_TRUE(msg(oddDs, "Edit").asBool());
    // The field object's own _Value setter is used here, because the column name cannot be sent as
    // a message name.
    msg(msg(oddDs, "aFields").arr()[1], "_Value", {"y"});
    EXPECT_FALSE(msg(oddDs, "Update").asBool());
    EXPECT_EQ(errors(src).size(), errorsBefore);
    EXPECT_EQ(text(value(src, "SELECT `a;b` FROM " + odd)), "x");
}

TEST_F(MariadbTest, LocateFilterAndSortRunOnTheServer) {
    Item src = source();
    std::string t = table("nums");
    exec(src, "CREATE TABLE " + t + "(id INT AUTO_INCREMENT PRIMARY KEY, n INT, tag VARCHAR(5))");
    // seq_1_to_9 yields n 1 through 9. Only n 3 and 7 are tagged 'hit', and ids follow n because
    // the table starts empty.
    exec(src, "INSERT INTO " + t + "(n, tag) SELECT seq, IF(seq IN (3, 7), 'hit', 'no') FROM seq_1_to_9");
    Item ds = query(src, "SELECT id, n, tag FROM " + t + " ORDER BY id");
    Item rec = msg(ds, "oRecords");
    EXPECT_TRUE(msg(rec, "Locate", {"tag = 'hit'"}).asBool());
    EXPECT_EQ(msg(ds, "RecNo").asInt(), 3);
    // With true, Locate continues after the current row: from record 3 it finds 7. The next call
    // finds nothing and ends at Eof.
    EXPECT_TRUE(msg(rec, "Locate", {"tag = 'hit'", true}).asBool());
    EXPECT_EQ(msg(ds, "RecNo").asInt(), 7);
    EXPECT_FALSE(msg(rec, "Locate", {"tag = 'hit'", true}).asBool());
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    // A condition the server cannot run makes Locate return false.
    EXPECT_FALSE(msg(rec, "Locate", {"no_such_column = 1"}).asBool());

    msg(rec, "Filter", {"n > 6"});
    EXPECT_EQ(walk(ds, "N"), (Strings{"7", "8", "9"}));
    // A sort set after a filter keeps the filter: still 7, 8 and 9, now in descending order.
    msg(rec, "Sort", {"n DESC"});
    EXPECT_EQ(walk(ds, "N"), (Strings{"9", "8", "7"}));
    // An empty text clears the filter and returns the one it replaced, so all nine rows come back.
    EXPECT_EQ(text(msg(rec, "Filter", {""})), "n > 6");
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 9);

    // A filter the server rejects: an error, not the unfiltered rows.
    msg(rec, "Filter", {"no_such_column = 1"});
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
    // The error is recorded on the source connection, not on the dataset.
    EXPECT_EQ(msg(src, "nLastError").asInt(), 1054);
}

// What a browse offers GetFilterExp: cOrgFilter and columns, each with the
// text typed for it (cFilter), no ready condition (FilterEval) and its field.
Item filterEval(const Item&, Args) { return Item::string(""); }

// The two classes are built once, on first use. Each call makes new instances: one column per
// {field, text} pair, holding the dataset's field object and the typed text.
Item newBrowse(const Item& ds, std::initializer_list<std::pair<const char*, std::string>> typed) {
    static Class* const column = [] {
        ClassBuilder b("TMariaTestColumn");
        b.data("cFilter", "");
        b.data("odata_field");
        b.method("FilterEval", &filterEval);
        return b.create();
    }();
    static Class* const browse = [] {
        ClassBuilder b("TMariaTestBrowse");
        b.data("cOrgFilter", "");
        b.data("aCols", Array::make());
        return b.create();
    }();
    Item cols = Array::make();
    for (const auto& [field, text] : typed) {
        Item c = newInstance(column);
        msg(c, "_odata_field", {msg(ds, "oFieldByName", {field})});
        msg(c, "_cFilter", {Item::string(text)});
        cols.arr().push(c);
    }
    Item b = newInstance(browse);
    msg(b, "_aCols", {cols});
    return b;
}

TEST_F(MariadbTest, TypedColumnFiltersAndSeeksBecomeQuotedConditions) {
    Item src = source();
    std::string t = people(src);
    // born is set to one date for all five rows, and active is id % 2, so three rows (odd ids) are
    // active and two are not.
    exec(src, "ALTER TABLE " + t + " ADD COLUMN born DATE, ADD COLUMN active TINYINT");
    exec(src, "UPDATE " + t + " SET born = '1990-05-01', active = (id % 2)");
    Item ds = sqlTable(src, t);
    Item e = msg(ds, "oRecords");
    struct Case {
        const char* field;
        std::string typed, condition;
        int rows;
    };
    const std::string f = t + ".";
    // Quotes are doubled and backslashes doubled inside SQL literals. A text without % is wrapped
    // as a contains match. For numbers, only the operator and the number are kept, so the rest of
    // ">=20); DROP TABLE" is dropped.
    const Case cases[] = {
        {"NAME", "%o'b\\", f + "name LIKE '%o''b\\\\'", 0},
        {"NAME", "a%", f + "name LIKE 'a%'", 1},
        {"NAME", "x' OR 1=1 --", f + "name LIKE '%x'' OR 1=1 --%'", 0},
        {"AMOUNT", ">=20); DROP TABLE " + t, f + "amount >= 20", 4},
        {"AMOUNT", "<>10.5", f + "amount <> 10.5", 4},
        {"BORN", ">=01/01/1990", f + "born >= '1990-01-01'", 5},
        {"ACTIVE", "yes", f + "active <> 0", 3},
        {"ACTIVE", "no", f + "active = 0", 2},
    };
    // Each condition is both compared as text and run as a filter, so it must also be valid SQL on
    // the server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string where = text(msg(e, "GetFilterExp", {newBrowse(ds, {{c.field, c.typed}})}));
        EXPECT_EQ(where, c.condition);
        msg(e, "Filter", {Item::string(where)});
        EXPECT_EQ(msg(ds, "RecCount").asInt(), c.rows);
    }
    Item both = newBrowse(ds, {{"NAME", "%b"}, {"CITY", "O%"}});
    msg(both, "_cOrgFilter", {"amount > 1"});
    // The earlier filter is wrapped in parentheses and joined by AND ahead of each column's
    // condition.
    EXPECT_EQ(text(msg(e, "GetFilterExp", {both})),
              "( amount > 1) AND " + f + "name LIKE '%b' AND " + f + "city LIKE 'O%'");

    Item name = msg(ds, "oFieldByName", {"NAME"});
    // A seek on text is uppercased and matches as a prefix. The test also checks that afterwards
    // cOrder names the seeked column.
    EXPECT_EQ(text(msg(e, "GetSeekExp", {name, "o'b"})), f + "name LIKE 'O''B%'");
    EXPECT_EQ(text(msg(e, "cOrder")), f + "name");
    // A number seek casts the column to CHAR so typed digits match as a prefix, e.g. '2%' matches
    // 20.00.
    EXPECT_EQ(text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"AMOUNT"}), "2"})),
              "CAST( " + f + "amount AS CHAR) LIKE '2%'");
    EXPECT_EQ(text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"ACTIVE"}), "t"})), f + "active <> 0");
    std::string dateSeek = text(msg(e, "GetSeekExp", {msg(ds, "oFieldByName", {"BORN"}), "05"}));
    EXPECT_EQ(dateSeek, "Date_Format( " + f + "born," + text(callFunction("MYSQLDATEFORMAT", {})) + "  ) LIKE '05%'");
    // All five rows share the born date, so the date seek either matches all of them or none; five
    // shows it matched.
    msg(e, "Filter", {Item::string(dateSeek)});
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
}

TEST_F(MariadbTest, ReportDatasetsReadForwardOnly) {
    Item src = source();
    std::string t = people(src);
    Item ds = report(src, "SELECT name FROM " + t + " ORDER BY id");
    // The report knows its row count up front even though it is read forward only with Skip.
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    std::vector<std::string> names;
    for (; !msg(ds, "Eof").asBool(); msg(ds, "Skip")) names.push_back(text(msg(ds, "NAME")));
    EXPECT_EQ(names, (Strings{"Ann", "Bob", "Cid", "Dan", "Eve"}));
    // A report dataset refuses Edit.
    EXPECT_FALSE(msg(ds, "Edit").asBool());
    msg(ds, "Close");
    // After Close the same connection can run another query, so the report no longer holds it
    // busy.
    EXPECT_EQ(text(value(src, "SELECT 'free'")), "free");

    // A dataset loading on another connection meanwhile takes no row from the report.
    Item again = report(src, "SELECT name FROM " + t + " ORDER BY id");
    Item other = source();
    // Another connection loads a full dataset between the report's open and its reads; the report
    // must still yield all five names in order.
    EXPECT_EQ(msg(query(other, "SELECT * FROM " + t), "RecCount").asInt(), 5);
    names.clear();
    for (; !msg(again, "Eof").asBool(); msg(again, "Skip")) names.push_back(text(msg(again, "NAME")));
    EXPECT_EQ(names, (Strings{"Ann", "Bob", "Cid", "Dan", "Eve"}));
}

TEST_F(MariadbTest, MemoryDatasetsAndProceduresOverMariadb) {
    Item src = source();
    std::string t = people(src);
    // QueryMemDataset gives an in-memory dataset positioned on its first row, Ann by the ORDER BY
    // id.
    Item mem = msg(src, "QueryMemDataset", {Item::string("SELECT name, amount FROM " + t + " ORDER BY id")});
    ASSERT_TRUE(mem.isObject());
    EXPECT_EQ(msg(mem, "RecCount").asInt(), 5);
    EXPECT_EQ(text(msg(mem, "NAME")), "Ann");

    std::string f = table("twice");
    exec(src, "DROP FUNCTION IF EXISTS " + f);
    exec(src, "CREATE FUNCTION " + f + "(x TEXT) RETURNS TEXT DETERMINISTIC RETURN CONCAT(x, x)");
    // The argument holds an apostrophe and a backslash. The function doubles its input, so the
    // argument must reach it unaltered.
    EXPECT_EQ(text(msg(src, "RunProcDirect", {Item::string(f), Item::string("a'\\")})), "a'\\a'\\");
    exec(src, "DROP FUNCTION " + f);
}

TEST_F(MariadbTest, AnEditSurvivesALostConnection) {
    Item src = source();
    std::string t = people(src);
    Item killer = source();
    Item ds = sqlTable(src, t);
    msg(ds, "GoTo", {3});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "CITY", "Lost?");
    Item id = value(src, "SELECT CONNECTION_ID()");
    // The second connection kills the first by its server id, so the next save runs on a dead
    // link.
    ASSERT_TRUE(msg(killer, "Execute", {Item::string("KILL CONNECTION " + text(id))}).asBool());
    EXPECT_FALSE(msg(ds, "Update").asBool());
    // Client-side errors numbered 2000 and up report the lost link, not a server refusal.
    EXPECT_GE(msg(ds, "nLastError").asInt(), 2000);
    // The failed save leaves the edited value in the buffer, and the server row still reads its
    // old city, Oslo.
    EXPECT_EQ(text(msg(ds, "CITY")), "Lost?");
    EXPECT_EQ(text(value(killer, "SELECT city FROM " + t + " WHERE id = 3")), "Oslo");

    // Connected again, the same edit is saved.
    ASSERT_TRUE(msg(src, "Connect").asBool());
    // The dataset holds its error until told it was seen.
    msg(ds, "_nLastError", {0});
    msg(ds, "_cLastError", {""});
    // After reconnecting, Update saves the same pending edit without a new Edit.
    EXPECT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_EQ(text(value(killer, "SELECT city FROM " + t + " WHERE id = 3")), "Lost?");
}

}  // namespace

}  // namespace ts::testing
