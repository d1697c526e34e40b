// Opening and closing a DBF dataset through its data source: naming, aliases,
// the field objects, shared and read-only opens, and what goes wrong.
#include <unistd.h>

#include "dbf_fixture.h"
#include "runtime/array.h"
#include "runtime/functions.h"
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/block.h"
#include "runtime/error.h"

namespace ts::testing {
namespace {

class DbfOpen : public DbfFixture {};

// Opening through the source names the alias after the file in upper case, keeps the file name
// with its extension and builds one field object per field.
TEST_F(DbfOpen, OpensThroughTheSourceAndDescribesTheFields) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(text(msg(ds, "Alias")), "TINY_EDIT");
    EXPECT_EQ(text(msg(ds, "cName")), "tiny_edit.dbf");
    // The runtime's DBINFO for the selected area agrees, giving the table's full path.
    EXPECT_EQ(text(callFunction("DBINFO", {10})), path("tiny_edit.dbf"));
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 340);
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 7);
    // The structural CDX opens with the table and its first tag leads.
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "CODE");
    Item f = msg(ds, "oFieldByName", {"PRICE"});
    EXPECT_EQ(text(msg(f, "cType")), "N");
    EXPECT_EQ(msg(f, "nLen").asInt(), 8);
    EXPECT_EQ(msg(f, "nDec").asInt(), 2);
    EXPECT_EQ(text(msg(f, "cFullname")), "TINY_EDIT->PRICE");
    EXPECT_EQ(text(msg(f, "cTable")), "TINY_EDIT");
    // A numeric field's default is 0 and a memo's is empty.
    EXPECT_EQ(msg(f, "DefValue").asDouble(), 0);
    EXPECT_EQ(text(msg(msg(ds, "oFieldByName", {"NOTE"}), "DefValue")), "");
    // aRecordEdit holds one slot per field, 7 in all.
    EXPECT_EQ(msg(ds, "aRecordEdit").arr().size(), 7u);
    // The work area stays selected after the open.
    EXPECT_EQ(text(callFunction("ALIAS", {})), "TINY_EDIT");
}

// The alias comes from the file name in upper case, with the extension and the digits or hyphen of
// these names dropped; while the earlier datasets keep an alias in use, the next gets a number
// counting from 0.
TEST_F(DbfOpen, AliasesComeFromTheFileName) {
    Item structure = Array::of({Array::of({"NAME", "C", 10, 0})});
    // Three tables with one character field and no rows.
    for (const char* t : {"sales2024.dbf", "my-file.dbf", "customer.dbf"}) makeTable(t, structure, Array::make());
    Item src = source();
    struct Case {
        const char* table;
        bool withNum;
        const char* alias;
    } cases[] = {{"sales2024", false, "SALES"},  {"my-file.dbf", false, "MYFILE"}, {"customer", false, "CUSTOMER"},
                 {"customer", false, "CUSTOMER0"}, {"customer", true, "CUSTOMER1"}};
    for (const Case& c : cases) {
        Item ds = dataset(src, c.table);
        msg(ds, "_lAliasWithNum", {c.withNum});
        ASSERT_TRUE(msg(ds, "Open").asBool()) << c.table;
        EXPECT_EQ(text(msg(ds, "cAlias")), c.alias) << c.table;
    }
    Item numbered = dataset(src, "my-file");
    msg(numbered, "_lAliasWithNum", {true});
    ASSERT_TRUE(msg(numbered, "Open").asBool());
    EXPECT_EQ(text(msg(numbered, "cAlias")), "MYFILE0");
}

// Open before Create returns .T. and sets lOpen without opening any table; Create then does the
// open.
TEST_F(DbfOpen, OpenBeforeCreateWaitsForCreate) {
    copy("tiny_edit");
    Item src = source();
    Item ds = callFunction("TDBFDATASET", {});
    EXPECT_TRUE(msg(ds, "Open").asBool());
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    // SELECT gives 0 when no work area has the alias.
    EXPECT_EQ(callFunction("SELECT", {"TINY_EDIT"}).asInt(), 0);
    msg(ds, "Create", {Item(), src, "tiny_edit"});
    EXPECT_TRUE(msg(ds, "lOpen").asBool()) << text(msg(ds, "cLastError"));
    EXPECT_GT(callFunction("SELECT", {"TINY_EDIT"}).asInt(), 0);
}

// A second Open returns .T. but leaves the path and a space in cLastError; Close frees the work
// area but keeps the alias and the very same field array.
TEST_F(DbfOpen, SecondOpenReportsAndCloseKeepsTheFields) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    Item fields = msg(ds, "aFields");
    EXPECT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), path("tiny_edit.dbf") + " ");
    EXPECT_TRUE(msg(ds, "Close").asBool());
    EXPECT_EQ(callFunction("SELECT", {"TINY_EDIT"}).asInt(), 0);
    EXPECT_EQ(text(msg(ds, "cAlias")), "TINY_EDIT");
    // Set back to open, the dataset reports lOpen and still holds the array it had before Close.
    msg(ds, "_lOpen", {true});
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_TRUE(msg(ds, "aFields").sameRef(fields));
    EXPECT_EQ(msg(ds, "aFields").arr().size(), 7u);
}

// An OnOpen or OnClose block returning .F. vetoes the call, yet Open(.F.) and Close(.F.) go
// through despite it.
TEST_F(DbfOpen, EventsVetoOpenAndClose) {
    copy("tiny_edit");
    Item ds = dataset(source(), "tiny_edit");
    auto veto = makeBlock([](NativeBlock&, Args) { return Item::logical(false); });
    msg(ds, "_OnOpen", {veto});
    EXPECT_FALSE(msg(ds, "Open").asBool());
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    EXPECT_TRUE(msg(ds, "Open", {false}).asBool());
    msg(ds, "_OnClose", {veto});
    EXPECT_FALSE(msg(ds, "Close").asBool());
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_TRUE(msg(ds, "Close", {false}).asBool());
}

// Open fails, naming the missing piece in cLastError, when there is no data source or cName is
// empty.
TEST_F(DbfOpen, ReportsWhatIsMissing) {
    Item ds = callFunction("TDBFDATASET", {});
    msg(ds, "Create");
    EXPECT_FALSE(msg(ds, "Open").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), "No data_source, imppossible to continue");
    Item unnamed = dataset(source(), "x");
    msg(unnamed, "_cName", {""});
    EXPECT_FALSE(msg(unnamed, "Open").asBool());
    EXPECT_EQ(text(msg(unnamed, "cLastError")), "Property cName not assigned, imppossible to continue");
}

// For a missing table the driver raises a 1001 error, Open returns .F. with the path in
// cLastError, no file is made and the work area selected before comes back.
TEST_F(DbfOpen, MissingTableRaisesThenFailsTheOpen) {
    Item ds = dataset(source(), "nothere");
    int64_t selected = callFunction("SELECT", {}).asInt();
    {
        CollectErrors errors;
        EXPECT_FALSE(msg(ds, "Open").asBool());
        ASSERT_EQ(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0].substr(0, 11), "DBFCDX/1001");
    }
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), path("nothere.dbf") + " ");
    EXPECT_FALSE(std::filesystem::exists(path("nothere.dbf")));
    // Under the default error block the open error reaches C++.
    EXPECT_THROW(msg(ds, "Open"), RuntimeError);
    EXPECT_EQ(callFunction("SELECT", {}).asInt(), selected);
}

TEST_F(DbfOpen, TableHeldExclusivelyElsewhereIsANetErr) {
    copy("tiny_edit");
    // The child writes its result on ready and waits on done before it exits.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The fifth argument .F. asks for an exclusive open, which the parent's open must then
        // meet.
        callFunction("DBUSEAREA", {true, "DBFCDX", Item::string(path("tiny_edit.dbf")), "HOLDER", false});
        // The child reports '1' only if its open worked.
        char c = callFunction("USED", {}).asBool() ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // _exit skips the atexit handlers and stream flushes the child inherited from the test
        // process.
        _exit(0);
    }
    char c = 0;
    // Block until the child holds the table.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    Item ds = dataset(source(), "tiny_edit");
    EXPECT_FALSE(msg(ds, "Open").asBool());
    EXPECT_TRUE(callFunction("NETERR", {}).asBool());
    EXPECT_EQ(text(msg(ds, "cLastError")), path("tiny_edit.dbf") + " ");
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(msg(ds, "Open").asBool());
}

// A read-only open makes IsReadOnly .T. and CanEdit .F., and both AddNew and Edit then fail.
TEST_F(DbfOpen, ReadOnlyOpenRefusesWrites) {
    copy("tiny_edit");
    Item ds = dataset(source(), "tiny_edit");
    msg(ds, "_lReadOnly", {true});
    msg(ds, "_lShared", {false});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_TRUE(msg(ds, "IsReadOnly").asBool());
    EXPECT_FALSE(msg(ds, "CanEdit").asBool());
    EXPECT_FALSE(msg(ds, "AddNew").asBool());
    EXPECT_FALSE(msg(ds, "Edit").asBool());
}

// Each file in aIdxFiles opens with the table, whether given by bare name or by full path, and the
// first one leads.
TEST_F(DbfOpen, IndexFilesOfTheListOpenWithTheTable) {
    copy("customers");
    Item src = source("DBFNTX");
    Item ds = dataset(src, "customers");
    msg(ds, "_aIdxFiles", {Array::of({"cust_name.ntx", Item::string(path("cust_id.ntx"))})});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "OrdCount").asInt(), 2);
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "CUST_NAME");
    msg(ds, "GoTop");
    EXPECT_EQ(msg(ds, "KeyNo").asInt(), 1);
}

// A corrupt index raises one driver error, yet Open succeeds with the remaining order, and neither
// the index nor the table is written.
TEST_F(DbfOpen, ACorruptIndexIsReportedAndLeftAlone) {
    copy("customers");
    // A page of garbage where the index header was.
    {
        std::fstream f(path("cust_name.ntx"), std::ios::in | std::ios::out | std::ios::binary);
        // Overwrite the first 1024 bytes of the name index.
        std::string junk(1024, '\x5a');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // Reads a whole file as bytes for the before and after comparison.
    auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string before = bytes(path("cust_name.ntx"));
    std::string table = bytes(path("customers.dbf"));
    Item ds = dataset(source("DBFNTX"), "customers");
    msg(ds, "_aIdxFiles", {Array::of({"cust_name.ntx", "cust_id.ntx"})});
    {
        CollectErrors errors;
        EXPECT_TRUE(msg(ds, "Open").asBool());
        ASSERT_EQ(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0].substr(0, 7), "DBFNTX/") << errors.texts()[0];
    }
    // The table is usable without the broken order; nothing was written.
    EXPECT_EQ(msg(ds, "OrdCount").asInt(), 1);
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "CUST_ID");
    msg(ds, "Close");
    EXPECT_EQ(bytes(path("cust_name.ntx")), before);
    EXPECT_EQ(bytes(path("customers.dbf")), table);
}

// Assigning another DBF source reopens the table from that source's directory and registers the
// dataset there; a source of another kind raises an error.
TEST_F(DbfOpen, SetDataSourceChecksTheKindAndRebinds) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    // Rebinding to another DBF source reopens the table there.
    std::filesystem::create_directory(path("other"));
    std::filesystem::copy_file(path("tiny_edit.dbf"), path("other/tiny_edit.dbf"));
    std::filesystem::copy_file(path("tiny_edit.fpt"), path("other/tiny_edit.fpt"));
    Item other = source();
    msg(other, "_cConnect", {Item::string(path("other"))});
    msg(ds, "_odata_source", {other});
    EXPECT_TRUE(msg(ds, "lOpen").asBool());
    EXPECT_EQ(text(callFunction("DBINFO", {10})), path("other/tiny_edit.dbf"));
    // The new source answers Getdataset("TINY") with this very dataset.
    EXPECT_TRUE(msg(other, "Getdataset", {"TINY"}).sameRef(ds));
    // A plain TDATASOURCE, not a DBF one.
    Item plain = send(callFunction("TDATASOURCE", {}), "New", {Item()});
    {
        CollectErrors errors;
        msg(ds, "_odata_source", {plain});
        ASSERT_GE(errors.texts().size(), 1u);
        EXPECT_EQ(errors.texts()[0], "TESMAR:SetDataSource/0:Incorrect data_source type, should be KindOf('TDbfDataSource') ");
    }
}

// Assigning the same cName keeps the field objects across Open; a different cName closes the
// dataset, and Open then takes the other table's five fields.
TEST_F(DbfOpen, RenamedToAnotherTableTakesItsFields) {
    copy("tiny_edit");
    copy("empty_ntx");
    Item ds = open("tiny_edit");
    Item code = msg(ds, "oFieldByName", {"CODE"});
    msg(ds, "_cName", {"tiny_edit"});
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_TRUE(msg(ds, "oFieldByName", {"CODE"}).sameRef(code));
    msg(ds, "_cName", {"empty_ntx"});
    EXPECT_FALSE(msg(ds, "lOpen").asBool());
    ASSERT_TRUE(msg(ds, "Open").asBool());
    EXPECT_EQ(msg(ds, "FieldCount").asInt(), 5);
    // FieldPos returns 0 for a name the table lacks.
    EXPECT_EQ(msg(ds, "FieldPos", {"CODE"}).asInt(), 0);
    EXPECT_EQ(msg(ds, "FieldPos", {"M"}).asInt(), 5);
    // The table is empty, so it is at Eof at once with a count of 0.
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 0);
}

// Turns hex text into bytes, two digits to a byte; a trailing odd digit is ignored, and std::stoi
// throws on a pair that is not hex.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// The encrypted tables through the dataset: deciphered with the dataset's own
// password or with the one its data source hands over when the table opens,
// an edit saved enciphered, and without a password the bytes as stored.
TEST_F(DbfOpen, EncryptedTablesReadAndSaveWithThePassword) {
    // One encrypted fixture per driver, with its password and the values expected with and without
    // it.
    struct Case {
        const char* fixture;
        const char* driver;
        const char* password;
        const char* name1;     // NAME of record 1, deciphered (hex)
        double amount1;        // AMOUNT of record 1
        const char* name2;     // NAME of record 2, deciphered (hex)
        const char* stored2;   // the bytes of NAME of record 2 in the file (hex)
    } cases[] = {
        {"secret_ntx", "DBFNTX", "Sesame42", "4a414e4bf32c204d41525920202020202020202020202020202020202020", 10522.85,
         "4a696de96e657a2c20536f66ed6120202020202020202020202020202020",
         "af811dd153b9aa4fb6638d3f778126ae069aae9f3276a7b8883e668a56ef"},
        {"secret_cdx", "DBFCDX", "OpenUp77", "526963687465722c20457661202020202020202020202020202020202020", -1862.18,
         "486f666d616e6e2c2052656ee96520202020202020202020202020202020",
         "97adab0581457016d7df2b18928907b76250d75e0e1f0696e0276e874ec6"},
    };
    // "EDITED, NAME" reads back padded to the 30-character field: 12 characters plus 18 spaces.
    const std::string edited = "EDITED, NAME" + std::string(18, ' ');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        copy(c.fixture);
        {
            // First pass: a password set on the dataset deciphers record 1, and the edit is saved.
            Item ds = dataset(source(c.driver), c.fixture);
            msg(ds, "_cPassword", {c.password});
            ASSERT_TRUE(msg(ds, "Open").asBool());
            msg(ds, "Goto", {1});
            EXPECT_EQ(text(msg(ds, "NAME")), fromHex(c.name1));
            EXPECT_DOUBLE_EQ(msg(ds, "AMOUNT").asDouble(), c.amount1);
            ASSERT_TRUE(msg(ds, "Edit").asBool());
            msg(ds, "_NAME", {"EDITED, NAME"});
            ASSERT_TRUE(msg(ds, "Update").asBool());
            msg(ds, "Close");
        }
        {
            // Second pass: the password comes from the data source; the edit reads back, and
            // record 2 is as before.
            Item src = source(c.driver);
            msg(src, "_cPassword", {c.password});
            Item ds = dataset(src, c.fixture);
            ASSERT_TRUE(msg(ds, "Open").asBool());
            msg(ds, "Goto", {1});
            EXPECT_EQ(text(msg(ds, "NAME")), edited);
            EXPECT_DOUBLE_EQ(msg(ds, "AMOUNT").asDouble(), c.amount1);
            msg(ds, "Goto", {2});
            EXPECT_EQ(text(msg(ds, "NAME")), fromHex(c.name2));
            msg(ds, "Close");
        }
        {
            // Third pass, no password: NAME reads as stored bytes, and record 1 has the edited
            // length but matches neither plain text, so the edit was saved enciphered.
            Item ds = open(c.fixture, c.driver);
            msg(ds, "Goto", {2});
            EXPECT_EQ(text(msg(ds, "NAME")), fromHex(c.stored2));
            msg(ds, "Goto", {1});
            std::string stored1 = text(msg(ds, "NAME"));
            EXPECT_EQ(stored1.size(), edited.size());
            EXPECT_NE(stored1, edited);
            EXPECT_NE(stored1, fromHex(c.name1));
            msg(ds, "Close");
        }
    }
}

// Sort adds an order whose tag starts with an underscore; Close drops it, so Open brings back only
// the table's own tags.
TEST_F(DbfOpen, CloseDropsTheSortOrders) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    ASSERT_TRUE(msg(ds, "Sort", {"QTY"}).asBool());
    std::string tags = text(msg(ds, "GetTags", {false, false}));
    EXPECT_NE(tags.find(",_"), std::string::npos) << tags;
    EXPECT_TRUE(msg(ds, "Close").asBool());
    ASSERT_TRUE(msg(ds, "Open").asBool());
    // Only the five tags of the structural index remain.
    EXPECT_EQ(text(msg(ds, "GetTags", {false, false})), "{CODE,NAME,QTYD,DAYOK,NAMEU}");
    EXPECT_EQ(msg(ds, "aFields").arr().size(), 7u);
}

// Area, Struct and Select act on the dataset's own work area whatever is selected, End closes the
// table, and a never-opened dataset raises on a move.
TEST_F(DbfOpen, AnswersAboutItsWorkArea) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    int area = int(msg(ds, "Area").asInt());
    EXPECT_GT(area, 0);
    // Select another area so the calls below must find the dataset's own.
    callFunction("DBSELECTAREA", {Item::integer(area + 1)});
    EXPECT_EQ(msg(ds, "Struct").arr().size(), 7u);
    // Each Struct entry gives name, type, length and decimals.
    EXPECT_EQ(text(msg(ds, "Struct").arr()[3]), "{PRICE,N,8,2}");
    // Struct left the selection where it was.
    EXPECT_EQ(callFunction("SELECT", {}).asInt(), area + 1);
    msg(ds, "Select");
    EXPECT_EQ(callFunction("SELECT", {}).asInt(), area);
    EXPECT_TRUE(msg(ds, "CanBrowse").asBool());
    // Ending the dataset closes its table.
    msg(ds, "End");
    EXPECT_EQ(callFunction("SELECT", {"TINY_EDIT"}).asInt(), 0);
    // A closed dataset's moves are the runtime's alias error.
    Item closed = dataset(source(), "tiny_edit");
    CollectErrors errors;
    // GoTop and Eof each raise one error, two in all, and the first is BASE/1002.
    msg(closed, "GoTop");
    EXPECT_TRUE(msg(closed, "Eof").asBool());
    ASSERT_EQ(errors.texts().size(), 2u);
    EXPECT_EQ(errors.texts()[0].substr(0, 10), "BASE/1002:");
}

}  // namespace
}  // namespace ts::testing
