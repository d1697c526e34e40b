// Writing through SQL datasets: saves, appends at their sorted place,
// deletes, conflicts under optimistic locking, and values that must reach
// the file byte for byte without ever changing a statement.
#include <string>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "sqldata_fixture.h"

namespace ts::testing {

namespace {

using Strings = std::vector<std::string>;

bool put(const Item& ds, const char* field, const Item& value) {
    msg(ds, std::string("_") + field, {value});
    return true;
}

TEST_F(SqlDataTest, EditSaveCancelAndDeleteReachTheFile) {
    Item source = peopleSource();
    Item ds = table(source, "people");
    msg(ds, "GoTo", {2});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "CITY", "Stavanger");
    put(ds, "AMOUNT", 21.75);
    ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_EQ(column(source, "SELECT city || '|' || amount FROM people WHERE id = 2"), Strings{"Stavanger|21.75"});

    // Nothing modified: nothing run, and still a success.
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    EXPECT_TRUE(msg(ds, "Update").asBool());

    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "CITY", "Narvik");
    ASSERT_TRUE(msg(ds, "Cancel").asBool());
    EXPECT_EQ(text(msg(ds, "CITY")), "Stavanger");
    EXPECT_EQ(column(source, "SELECT city FROM people WHERE id = 2"), Strings{"Stavanger"});

    msg(ds, "GoTo", {5});
    ASSERT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 4);
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_EQ(column(source, "SELECT count(*) FROM people"), Strings{"4"});
    msg(ds, "GoTo", {1});
    ASSERT_TRUE(msg(ds, "Delete").asBool());
    EXPECT_EQ(text(msg(ds, "NAME")), "Bob");
    EXPECT_EQ(walk(ds, "NAME"), (Strings{"Bob", "Cid", "Dan"}));
}

TEST_F(SqlDataTest, AnAppendedRowTakesItsPlaceInTheOrder) {
    Item source = peopleSource();
    Item ds = query(source, "SELECT id, name, city FROM people ORDER BY name");
    msg(ds, "_lReadOnly", {false});
    // A query is not a table: its engine does not edit.
    EXPECT_FALSE(msg(msg(ds, "oRecords"), "CanEdit").asBool());

    Item t = table(source, "people");
    msg(t, "Sort", {"name"});
    ASSERT_TRUE(msg(t, "AddNew").asBool());
    put(t, "NAME", "Bea");
    put(t, "CITY", "Molde");
    ASSERT_TRUE(msg(t, "Update").asBool()) << text(msg(t, "cLastError"));
    EXPECT_EQ(msg(t, "Recno").asInt(), 2);
    EXPECT_EQ(text(msg(t, "NAME")), "Bea");
    EXPECT_EQ(msg(t, "ID").asInt(), 6);  // filled in by the database
    EXPECT_EQ(walk(t, "NAME"), (Strings{"Ann", "Bea", "Bob", "Cid", "Dan", "Eve"}));

    // Past the last row of the order it goes at the end.
    ASSERT_TRUE(msg(t, "AddNew").asBool());
    put(t, "NAME", "Zoe");
    ASSERT_TRUE(msg(t, "Update").asBool());
    EXPECT_EQ(msg(t, "Recno").asInt(), 7);
    EXPECT_EQ(msg(t, "RecCount").asInt(), 7);

    // A row with nothing set takes the table's defaults, when they allow it.
    exec(source, "CREATE TABLE d(id INTEGER PRIMARY KEY, note TEXT DEFAULT 'none')");
    Item d = table(source, "d");
    ASSERT_TRUE(msg(d, "AddNew").asBool());
    ASSERT_TRUE(msg(d, "Update").asBool()) << text(msg(d, "cLastError"));
    EXPECT_EQ(text(msg(d, "NOTE")), "none");
}

TEST_F(SqlDataTest, HostileValuesAreStoredAndReadBackUnchanged) {
    Item source = connect();
    exec(source, "CREATE TABLE h(id INTEGER PRIMARY KEY, t TEXT, v VARCHAR(40), b BLOB)");
    std::string nul("a\0b'c", 5);
    std::string longText(200000, 'x');
    longText[1000] = '\'';
    const std::vector<std::string> values = {
        "O'Brien", "''", "'; DROP TABLE h; --", "x' OR '1'='1", "-- comment", "a;b;c", nul, std::string(1, '\0'),
        longText, "\xff\xfe invalid \xc3\x28 utf-8", "a\\b\\'", "2020-01-15", "1999/12/31T10:00", "x'2020-01-15",
        "\"quoted\"", "?", "%?%", "", "caf\xc3\xa9",
    };
    Item ds = table(source, "h");
    for (const std::string& v : values) {
        ASSERT_TRUE(msg(ds, "AddNew").asBool());
        put(ds, "T", Item::string(v));
        put(ds, "V", Item::string(v.substr(0, 40)));
        put(ds, "B", Item::string(v));
        ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
    }
    // Read back through a new dataset, and by SQLite itself as bytes.
    Item back = table(source, "h");
    ASSERT_EQ(msg(back, "RecCount").asInt(), int64_t(values.size()));
    size_t i = 0;
    for (msg(back, "GoTop"); !msg(back, "Eof").asBool(); msg(back, "Skip"), ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(msg(back, "T").toStdString(), values[i]);
        EXPECT_EQ(msg(back, "V").toStdString(), values[i].substr(0, 40));
        EXPECT_EQ(msg(back, "B").toStdString(), values[i]);
    }
    Item lengths = rows(source, "SELECT length(CAST(t AS BLOB)), typeof(t), typeof(b) FROM h ORDER BY id");
    for (size_t k = 0; k < values.size(); ++k) {
        EXPECT_EQ(size_t(lengths.arr()[k].arr()[0].asInt()), values[k].size()) << k;
        EXPECT_EQ(text(lengths.arr()[k].arr()[1]), "text") << k;
        EXPECT_EQ(text(lengths.arr()[k].arr()[2]), "blob") << k;
    }

    // The same values through an edit.
    msg(back, "GoTop");
    ASSERT_TRUE(msg(back, "Edit").asBool());
    put(back, "T", Item::string(nul + "'; --"));
    ASSERT_TRUE(msg(back, "Update").asBool());
    EXPECT_EQ(column(source, "SELECT hex(t) FROM h WHERE id = 1"), Strings{"6100622763273B202D2D"});
    EXPECT_EQ(column(source, "SELECT count(*) FROM sqlite_master WHERE name = 'h'"), Strings{"1"});
}

TEST_F(SqlDataTest, DatesTimesLogicalsAndEmptyValuesRoundTrip) {
    for (bool asString : {false, true}) {
        SCOPED_TRACE(asString ? "dates as text" : "dates as day numbers");
        Item source = connect(asString ? "text.db" : "numbers.db");
        msg(source, "_lDateAsString", {asString});
        exec(source, "CREATE TABLE v(id INTEGER PRIMARY KEY, d DATE, t DATETIME, l BOOLEAN, n REAL, c TEXT)");
        Item ds = table(source, "v");
        const Item date = Item::date(dt::julian(2021, 3, 4));
        const Item stamp = Item::timestamp(dt::julian(1999, 12, 31), ((23 * 60 + 59) * 60 + 58) * 1000);
        ASSERT_TRUE(msg(ds, "AddNew").asBool());
        put(ds, "D", date);
        put(ds, "T", stamp);
        put(ds, "L", true);
        put(ds, "N", -0.125);
        put(ds, "C", "x");
        ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));
        ASSERT_TRUE(msg(ds, "AddNew").asBool());
        put(ds, "D", Item::date(0));  // empty values are NULL
        put(ds, "L", false);
        put(ds, "C", "y");
        ASSERT_TRUE(msg(ds, "Update").asBool()) << text(msg(ds, "cLastError"));

        Item back = table(source, "v");
        EXPECT_EQ(msg(back, "D").julian(), date.julian());
        EXPECT_TRUE(msg(back, "T").isTimestamp());
        EXPECT_EQ(msg(back, "T").julian(), stamp.julian());
        EXPECT_EQ(msg(back, "T").millis(), stamp.millis());
        EXPECT_TRUE(msg(back, "L").asBool());
        EXPECT_EQ(msg(back, "N").asDouble(), -0.125);
        EXPECT_EQ(column(source, "SELECT typeof(d) FROM v ORDER BY id"),
                  (Strings{asString ? "text" : "integer", "null"}));
        msg(back, "Skip");
        EXPECT_EQ(msg(back, "D").julian(), 0);
        EXPECT_FALSE(msg(back, "L").asBool());
        EXPECT_TRUE(msg(back, "N").isNil());
        msg(source, "End");
    }
}

TEST_F(SqlDataTest, OptimisticLockingRefusesToOverwriteAnotherUsersChange) {
    Item source = peopleSource();
    Item mine = table(source, "people", false);
    msg(mine, "_nLockType", {3});
    ASSERT_TRUE(msg(mine, "Open").asBool());
    Item theirs = table(connect(), "people");

    msg(mine, "GoTo", {3});
    ASSERT_TRUE(msg(mine, "Edit").asBool());
    put(mine, "AMOUNT", 99);

    msg(theirs, "GoTo", {3});
    ASSERT_TRUE(msg(theirs, "Edit").asBool());
    put(theirs, "NAME", "Cyd");
    put(theirs, "CITY", "Bodo");
    ASSERT_TRUE(msg(theirs, "Update").asBool());

    EXPECT_FALSE(msg(mine, "Update").asBool());
    EXPECT_EQ(text(msg(mine, "cLastError")),
              "The fields:name, city have changed after the 'Edit' operation, 'Update' canceled");
    EXPECT_TRUE(msg(mine, "lOnEdit").asBool());  // the values being saved stay
    EXPECT_EQ(msg(mine, "AMOUNT").asDouble(), 99);
    EXPECT_EQ(column(source, "SELECT name || '|' || amount FROM people WHERE id = 3"), Strings{"Cyd|30.25"});

    // Once the row is gone, saving says so.
    ASSERT_TRUE(msg(mine, "Cancel").asBool());
    msg(mine, "Refresh");
    ASSERT_TRUE(msg(mine, "Edit").asBool());
    put(mine, "AMOUNT", 1);
    exec(source, "DELETE FROM people WHERE id = 3");
    EXPECT_FALSE(msg(mine, "Update").asBool());
    EXPECT_EQ(text(msg(mine, "cLastError")), "Row deleted after the 'Edit' operation, 'Update' canceled");

    // Without a conflict the save goes through.
    ASSERT_TRUE(msg(mine, "Cancel").asBool());
    msg(mine, "GoTo", {1});
    ASSERT_TRUE(msg(mine, "Edit").asBool());
    put(mine, "AMOUNT", 11);
    EXPECT_TRUE(msg(mine, "Update").asBool()) << text(msg(mine, "cLastError"));
    EXPECT_EQ(column(source, "SELECT amount FROM people WHERE id = 1"), Strings{"11"});
}

TEST_F(SqlDataTest, AFailedOrVetoedSaveIsNeverASuccess) {
    Item source = peopleSource();
    exec(source, "CREATE UNIQUE INDEX people_name ON people(name)");
    Item ds = table(source, "people");

    // A constraint: the dataset's error says why, the row keeps what was typed.
    msg(ds, "GoTo", {1});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "NAME", "Bob");
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_NE(text(msg(ds, "cLastError")).find("UNIQUE constraint failed"), std::string::npos)
        << text(msg(ds, "cLastError"));
    EXPECT_EQ(msg(ds, "nLastError").asInt(), 19);
    EXPECT_FALSE(errors(source).empty());
    EXPECT_EQ(column(source, "SELECT name FROM people WHERE id = 1"), Strings{"Ann"});
    ASSERT_TRUE(msg(ds, "Cancel").asBool());

    ASSERT_TRUE(msg(ds, "AddNew").asBool());
    put(ds, "CITY", "Nowhere");  // name NOT NULL
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_NE(text(msg(ds, "cLastError")).find("NOT NULL"), std::string::npos);
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 5);
    ASSERT_TRUE(msg(ds, "Cancel").asBool());

    // A veto of OnPreSave writes nothing and reports no success.
    msg(ds, "_OnPreSave", {makeBlock([](NativeBlock&, Args) { return Item::logical(false); })});
    ASSERT_TRUE(msg(ds, "Edit").asBool());
    put(ds, "CITY", "Vetoed");
    EXPECT_FALSE(msg(ds, "Update").asBool());
    EXPECT_EQ(column(source, "SELECT count(*) FROM people WHERE city = 'Vetoed'"), Strings{"0"});

    // Neither is saving or deleting a row someone else deleted first.
    Item other = table(source, "people");
    msg(other, "GoTo", {2});
    ASSERT_TRUE(msg(other, "Edit").asBool());
    put(other, "CITY", "Lost");
    exec(source, "DELETE FROM people WHERE id = 2");
    EXPECT_FALSE(msg(other, "Update").asBool());
    EXPECT_EQ(text(msg(other, "cLastError")), "Row deleted after the 'Edit' operation, 'Update' canceled");
    ASSERT_TRUE(msg(other, "Cancel").asBool());
    exec(source, "DELETE FROM people WHERE id = 1");
    msg(other, "GoTo", {1});
    EXPECT_FALSE(msg(other, "Delete").asBool());
    EXPECT_EQ(msg(other, "RecCount").asInt(), 5);
}

}  // namespace

}  // namespace ts::testing
