// Orders, seeks, scopes, filters, relations, sorting and locating of the DBF
// dataset, on the people table (people_table.h) with tags made through
// AddTag, and on the golden tiny_edit table.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "dbf_fixture.h"
#include "people_table.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/set.h"

namespace ts::testing {
namespace {

class Orders : public DbfFixture {
protected:
    // The people table open shared, with the tags NAME (Upper(NAME)) and ID
    // in people.cdx and NAME controlling.
    Item people(std::string_view driver = "DBFCDX") {
        makeTable("people.dbf", peopleStructure(), peopleRows(), driver);
        Item ds = open("people", driver);
        msg(ds, "AddTag", {"ID", "ID"});
        msg(ds, "AddTag", {"NAME", "Upper(NAME)"});
        return ds;
    }
    static int64_t recno(const Item& ds) { return msg(ds, "Recno").asInt(); }
    // The IDs of the visible records in the controlling order.
    static std::string ids(const Item& ds) { return text(msg(ds, "SaveToArray", {"ID"})); }
};

TEST_F(Orders, FocusAsksSwitchesAndChecksTheOrder) {
    Item ds = people();
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "NAME");
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "NAME");  // asking changes nothing
    EXPECT_EQ(text(msg(ds, "OrdSetFocus", {"ID"})), "NAME");
    EXPECT_EQ(ids(ds), "{1,2,3,4,5,6}");
    EXPECT_EQ(text(msg(ds, "OrdSetFocus", {0})), "ID");
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "");
    msg(ds, "OrdSetFocus", {"NAME"});
    EXPECT_EQ(ids(ds), "{4,6,1,5,2,3}");

    CollectErrors errors;
    EXPECT_EQ(text(msg(ds, "OrdSetFocus", {"NOSUCH", Item(), false})), "NAME");
    EXPECT_TRUE(errors.errors().empty());
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "");  // no order controls then
    msg(ds, "OrdSetFocus", {"NAME"});
    EXPECT_EQ(text(msg(ds, "OrdSetFocus", {"NOSUCH"})), "NAME");
    ASSERT_EQ(errors.errors().size(), 1u);
    const Item& e = errors.errors()[0];
    EXPECT_EQ(errorSubSystem(e), "Tesmar: TRddDataSource");
    EXPECT_EQ(send(e, "Severity").asInt(), ES_WARNING);
    EXPECT_EQ(errorOperation(e), " NOSUCH");  // LT() gives "" in this system
    EXPECT_EQ(text(msg(ds, "OrdKey", {"NAME"})), "Upper(NAME)");
    EXPECT_EQ(msg(ds, "OrdCount").asInt(), 2);
}

TEST_F(Orders, SeekExactSoftAndWithError) {
    Item ds = people();
    msg(ds, "Goto", {5});
    EXPECT_FALSE(msg(ds, "Seek", {"NOBODY"}).asBool());
    EXPECT_EQ(recno(ds), 5);  // a failed exact seek stays where it was
    EXPECT_TRUE(msg(ds, "Seek", {"JAMESON"}).asBool());
    EXPECT_EQ(recno(ds), 6);
    EXPECT_FALSE(msg(ds, "Seek", {"B", true}).asBool());
    EXPECT_EQ(recno(ds), 6);  // soft: on the next greater key
    EXPECT_EQ(text(msg(ds, "NAME")).substr(0, 7), "Jameson");

    CollectErrors errors;
    EXPECT_FALSE(msg(ds, "Seek", {"NOBODY", false, false, true}).asBool());
    ASSERT_EQ(errors.errors().size(), 1u);
    EXPECT_EQ(errorSubSystem(errors.errors()[0]), "Tesmar: TRddDataSource");
    EXPECT_EQ(errorOperation(errors.errors()[0]), " NOBODY");
}

TEST_F(Orders, ForcedSeekFindsOutsideFilterAndScopeAndRestoresBoth) {
    Item ds = people();
    msg(ds, "SetScope", {"A", "P"});
    msg(ds, "SetFilter", {"OK"});
    EXPECT_EQ(ids(ds), "{1}");
    EXPECT_FALSE(msg(ds, "Seek", {"ROBERTSON"}).asBool());
    EXPECT_TRUE(msg(ds, "ForcedSeek", {"ROBERTSON"}).asBool());
    EXPECT_EQ(recno(ds), 5);  // found, and stays current
    EXPECT_EQ(text(msg(ds, "Filter")), "OK");
    EXPECT_EQ(text(msg(ds, "GetScope")), "{A,P}");
    EXPECT_EQ(ids(ds), "{1}");
}

TEST_F(Orders, ScopesAreRememberedPerOrder) {
    Item ds = people();
    msg(ds, "OrdSetFocus", {"ID"});
    msg(ds, "SetScope", {2});
    EXPECT_EQ(text(msg(ds, "GetScope")), "{2,2}");
    EXPECT_EQ(ids(ds), "{2}");
    msg(ds, "OrdSetFocus", {"NAME"});
    EXPECT_EQ(text(msg(ds, "GetScope")), "{}");
    EXPECT_EQ(text(msg(ds, "GetScope", {"ID"})), "{2,2}");
    msg(ds, "SetScope", {"J", "R"});
    EXPECT_EQ(ids(ds), "{6,1,5}");
    EXPECT_EQ(text(msg(ds, "ClearScope")), "{J,R}");
    EXPECT_EQ(text(msg(ds, "GetScope")), "{}");
    EXPECT_TRUE(msg(ds, "ClearScope").isNil());
    EXPECT_EQ(text(msg(ds, "GetScope", {1})), "{2,2}");  // other orders keep theirs
}

TEST_F(Orders, FilterTextsAndLocate) {
    Item ds = people();
    msg(ds, "OrdSetFocus", {0});
    EXPECT_EQ(text(msg(ds, "Filter", {"CITY = 'Dublin'"})), "");
    EXPECT_EQ(text(msg(ds, "Filter")), "CITY = 'Dublin'");
    EXPECT_EQ(recno(ds), 1);
    EXPECT_EQ(ids(ds), "{1,6}");
    msg(ds, "Goto", {6});
    EXPECT_EQ(text(msg(ds, "ClearFilter")), "CITY = 'Dublin'");
    EXPECT_EQ(recno(ds), 1);  // and to the top
    EXPECT_EQ(text(msg(ds, "Filter")), "");

    EXPECT_TRUE(msg(ds, "Locate", {"AMOUNT > 100"}).asBool());
    EXPECT_EQ(recno(ds), 1);
    EXPECT_TRUE(msg(ds, "Continue").asBool());
    EXPECT_EQ(recno(ds), 3);
    EXPECT_TRUE(msg(ds, "Continue").asBool());
    EXPECT_EQ(recno(ds), 5);
    EXPECT_FALSE(msg(ds, "Continue").asBool());
    EXPECT_TRUE(msg(ds, "Eof").asBool());
}

// The change codes linked controls hear of (OnPostChange).
TEST_F(Orders, ChangesAreAnnounced) {
    Item ds = people();
    auto codes = std::make_shared<std::vector<int64_t>>();
    msg(ds, "_OnPostChange", {makeBlock([codes](NativeBlock&, Args args) {
            codes->push_back(args[1].asInt());
            return Item();
        })});
    msg(ds, "Seek", {"JAMESON"});
    msg(ds, "OrdSetFocus", {"ID"});
    msg(ds, "OrdSetFocus");
    msg(ds, "SetScope", {1, 3, false});
    msg(ds, "ClearScope", {false});
    EXPECT_EQ(*codes, (std::vector<int64_t>{5, 11, 11}));
    codes->clear();
    msg(ds, "Locate", {"ID > 2", Item(), false});
    msg(ds, "Continue", {false});  // heard of in every case
    EXPECT_EQ(*codes, (std::vector<int64_t>{7}));
    codes->clear();
    msg(ds, "_lUpdLinked", {false});
    msg(ds, "Seek", {2});
    msg(ds, "Continue");
    EXPECT_TRUE(codes->empty());
}

TEST_F(Orders, SortReusesItsTagRecognisesDirectionsAndHidesItsTags) {
    Item ds = people();
    EXPECT_TRUE(msg(ds, "Sort", {"AMOUNT"}).asBool());
    std::string tag = text(msg(ds, "OrdSetFocus"));
    EXPECT_EQ(tag.substr(0, 1), "_");
    EXPECT_LE(tag.size(), 10u);
    EXPECT_EQ(ids(ds), "{6,2,4,1,5,3}");
    EXPECT_TRUE(msg(ds, "Sort", {"AMOUNT desc"}).asBool());
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), tag);  // same expression, same tag
    EXPECT_EQ(ids(ds), "{3,5,1,4,2,6}");
    EXPECT_TRUE(msg(ds, "Sort", {"AMOUNT ASC"}).asBool());
    EXPECT_EQ(ids(ds), "{6,2,4,1,5,3}");
    EXPECT_EQ(msg(ds, "OrdCount").asInt(), 3);

    EXPECT_EQ(text(msg(ds, "GetTags")), "{id,Name}");
    EXPECT_EQ(text(msg(ds, "GetTags", {false, false})), "{ID,NAME," + tag + "}");

    CollectErrors errors;
    EXPECT_FALSE(msg(ds, "Sort", {"AMOUNT +* 2"}).asBool());
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), tag);
}

TEST_F(Orders, NtxSortAndTemporaryTagsLiveInMemory) {
    Item ds = people("DBFNTX");
    EXPECT_TRUE(msg(ds, "Sort", {"AMOUNT DESC"}).asBool());
    EXPECT_EQ(ids(ds), "{3,5,1,4,2,6}");
    msg(ds, "AddTempTag", {"BYDAY", "DAY"});
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "BYDAY");
    EXPECT_EQ(ids(ds), "{6,4,1,5,2,3}");
    msg(ds, "DelTempTag", {"BYDAY"});
    EXPECT_EQ(msg(ds, "OrdNumber", {"BYDAY"}).asInt(), 0);
    for (const auto& f : std::filesystem::directory_iterator(dir()))
        EXPECT_EQ(f.path().filename().string().find("TSTMP"), std::string::npos);
}

TEST_F(Orders, CdxTemporaryTagsAreKeptOffTheTablesDirectory) {
    Item ds = people();
    msg(ds, "AddTempTag", {"BYDAY", "DAY", "OK"});
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "BYDAY");
    EXPECT_EQ(ids(ds), "{1,5,3}");
    std::string bag = text(msg(ds, "OrdBagName", {"BYDAY"}));
    EXPECT_EQ(bag, "TSTMP" + std::string(3 - std::to_string(msg(ds, "Area").asInt()).size(), '0') +
                       std::to_string(msg(ds, "Area").asInt()) + ".CDX");
    // The driver keeps a temporary order in memory; nothing lands beside the
    // table, where another program's temporary bag of the same area would go.
    EXPECT_FALSE(std::filesystem::exists(path(bag)));
    msg(ds, "DelTempTag", {"BYDAY"});
    EXPECT_EQ(msg(ds, "OrdNumber", {"BYDAY"}).asInt(), 0);

    msg(ds, "DelTag", {"ID"});
    EXPECT_EQ(text(msg(ds, "GetTags", {false, false})), "{NAME}");
}

TEST_F(Orders, RelationsAreStoredQualified) {
    Item ds = people();
    Item child = open("people");
    msg(child, "OrdSetFocus", {"ID"});
    msg(ds, "OrdSetFocus", {0});
    msg(ds, "SetRelation", {"ID", child});
    msg(ds, "SetRelation", {"Upper(NAME)", child});
    std::string alias = text(msg(ds, "Alias"));
    Item relations = msg(ds, "aRelations");
    ASSERT_EQ(relations.arr().size(), 2u);
    EXPECT_EQ(text(relations.arr()[0].arr()[1]), alias + "->ID");
    EXPECT_EQ(text(relations.arr()[1].arr()[1]), alias + "->(Upper(NAME))");
    msg(ds, "SetRelation", {"ID", child, false});
    ASSERT_EQ(msg(ds, "aRelations").arr().size(), 1u);
    msg(ds, "Goto", {4});
    EXPECT_EQ(recno(child), 4);  // the child follows
    msg(ds, "ClearRelations");
    EXPECT_EQ(msg(ds, "aRelations").arr().size(), 0u);
}

// A closed dataset has no work area of its own: the calls report that, and
// never reach the table of another dataset that is current.
TEST_F(Orders, AClosedDatasetLeavesOtherTablesAlone) {
    Item ds = people();
    Item other = open("people");
    std::string order = text(msg(other, "OrdSetFocus"));
    msg(ds, "Close");
    msg(other, "Select");
    CollectErrors errors;
    EXPECT_FALSE(msg(ds, "Seek", {"JAMESON"}).asBool());
    msg(ds, "SetFilter", {"ID = 1"});
    msg(ds, "OrdSetFocus", {0});
    EXPECT_FALSE(msg(ds, "RecLock", {1}).asBool());
    EXPECT_EQ(errors.errors().size(), 4u);
    EXPECT_EQ(errorSubCode(errors.errors()[0]), 1002);
    EXPECT_EQ(text(msg(other, "Filter")), "");
    EXPECT_EQ(text(msg(other, "OrdSetFocus")), order);
    EXPECT_EQ(text(callFunction("DBRLOCKLIST", {})), "{}");
}

TEST_F(Orders, GoldenTagsAreListedCapitalised) {
    copy("tiny_edit");
    Item ds = open("tiny_edit");
    EXPECT_EQ(text(msg(ds, "GetTags")), "{Code,Name,Qtyd,Dayok,Nameu}");
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "CODE");
    EXPECT_TRUE(msg(ds, "Seek", {"C27872ZZ"}).asBool());
    EXPECT_EQ(recno(ds), 2);
}

TEST_F(Orders, AnIndexFileOpensOnceAndACorruptOneIsRefusedUnchanged) {
    copy("customers");
    Item ds = open("customers", "DBFNTX");
    msg(ds, "AddIdxFile", {"cust_id.ntx"});
    msg(ds, "AddIdxFile", {"cust_id.ntx"});
    EXPECT_EQ(msg(ds, "OrdCount").asInt(), 1);
    EXPECT_EQ(text(msg(ds, "OrdSetFocus")), "CUST_ID");

    // A page pointer of the root page sent far past the end of the file.
    std::string bad = path("cust_name.ntx");
    {
        std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(1024 + 2);
        const char junk[4] = {'\x7f', '\x7f', '\x7f', '\x7f'};
        f.write(junk, 4);
        f.seekp(4);
        f.write(junk, 4);
    }
    auto bytes = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    std::string before = bytes(bad), table = bytes(path("customers.dbf"));
    CollectErrors errors;
    msg(ds, "AddIdxFile", {"cust_name.ntx"});
    if (errors.errors().empty()) {
        // Opened: the first walk over the broken page must fail loudly.
        msg(ds, "OrdSetFocus", {"CUST_NAME"});
        msg(ds, "GoTop");
    }
    ASSERT_FALSE(errors.errors().empty());
    EXPECT_EQ(errorSubSystem(errors.errors()[0]), "DBFNTX");
    EXPECT_EQ(errorGenCode(errors.errors()[0]), EG_CORRUPTION) << errors.texts()[0];
    EXPECT_EQ(bytes(bad), before);
    EXPECT_EQ(bytes(path("customers.dbf")), table);
}

// --- typed texts ------------------------------------------------------------------------

// SET EPOCH for the life of a scope: two-digit years typed as 24 are 2024.
class EpochFrom {
public:
    explicit EpochFrom(int year) : saved_(settings().epoch) { settings().epoch = year; }
    ~EpochFrom() { settings().epoch = saved_; }

private:
    int saved_;
};

// A browse with one column per field, each with the typed text (and template).
class Browse {
public:
    Browse(const Item& ds, std::initializer_list<std::tuple<const char*, const char*, const char*>> columns) {
        browse_ = send(callFunction("TTESTBROWSE", {}), "New");
        Item cols = Array::make();
        for (auto [field, typed, templ] : columns) {
            Item col = send(callFunction("TTESTCOLUMN", {}), "New");
            send(col, "_cFilter", {typed});
            send(col, "_cTemplate", {templ ? Item(templ) : Item()});
            if (field) send(col, "_odata_field", {send(ds, "oFieldByName", {field})});
            cols.arr().push(col);
        }
        send(browse_, "_aCols", {cols});
    }
    const Item& item() const { return browse_; }

private:
    Item browse_;
};

Class* buildTestColumn() {
    ClassBuilder b("TTestColumn");
    b.data("cFilter", "");
    b.data("cTemplate");
    b.data("odata_field");
    b.method("New", [](const Item& self, Args) { return self; });
    b.method("FilterEval", [](const Item& self, Args) { return send(self, "cTemplate"); });
    return b.create();
}
Class* buildTestBrowse() {
    ClassBuilder b("TTestBrowse");
    b.data("cOrgFilter", "");
    b.data("aCols", Array::make());
    b.method("New", [](const Item& self, Args) { return self; });
    return b.create();
}
TS_CLASS_FUNCTION(TTESTCOLUMN, buildTestColumn);
TS_CLASS_FUNCTION(TTESTBROWSE, buildTestBrowse);

TEST_F(Orders, FilterExpressionsFromTypedTexts) {
    Item ds = people();
    msg(ds, "OrdSetFocus", {0});
    EpochFrom epoch(1950);
    struct Case {
        const char* field;
        const char* typed;
        const char* templ;
        const char* expression;  // nullptr: no condition
        const char* visible;
    };
    const Case cases[] = {
        {"NAME", "%son", nullptr, "Right( RTrim( Upper( NAME ) ), 3 )  == 'SON'", "{4,5,6}"},
        {"NAME", "rob%", nullptr, "Left( Upper( NAME ), 3 ) == 'ROB'", "{5}"},
        {"NAME", "%ers%", nullptr, "'ERS' $ Upper( NAME )", "{4}"},
        {"NAME", "o'b", nullptr, nullptr, "{1}"},
        {"NAME", "x' $ NAME) .OR. .T. .OR. ('", nullptr, nullptr, "{}"},
        {"NAME", "& sons", nullptr, "'& SONS' $ Upper( NAME )", "{2}"},
        {"NAME", "[bracket]", nullptr, "'[BRACKET]' $ Upper( NAME )", "{3}"},
        {"NAME", "ket]\" .OR. .T. .OR. [", "[%] $ NAME", nullptr, "{}"},
        {"NAME", "'", "\"%\" $ NAME", nullptr, "{1}"},
        {"AMOUNT", ">100", nullptr, "AMOUNT >100", "{1,3,5}"},
        {"AMOUNT", "<= 80", nullptr, "AMOUNT <= 80", "{2,6}"},
        {"AMOUNT", "99.99", nullptr, "AMOUNT = 99.99", "{4}"},
        {"AMOUNT", "1 .OR. .T.", nullptr, "", "{1,2,3,4,5,6}"},
        {"AMOUNT", "0) .OR. (.T.", nullptr, "", "{1,2,3,4,5,6}"},
        {"OK", "Y", nullptr, "OK == ( Left( Upper( 'Y' ), 1 ) != 'N' )", "{1,3,5}"},
        {"OK", "no", nullptr, nullptr, "{2,4,6}"},
        {"OK", "N') .OR. ('", nullptr, nullptr, "{2,4,6}"},
        {"DAY", ">=01/20/24", nullptr, "DAY >= CToD( '01/20/24' )", "{2,3,5}"},
        {"DAY", "x') .OR. .T. .OR. CToD('", nullptr, nullptr, "{}"},
        {"CITY", "ubl", "'%' $ CITY", "'ubl' $ CITY", "{1,6}"},
        {"CITY", "x' + CITY) .OR. (.T.", "'%' $ CITY", nullptr, "{}"},
        {"ID", "3", "ID = %", "ID = 3", "{3}"},
        {"ID", "3 .OR. .T.", "ID = %", "", "{1,2,3,4,5,6}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        Browse b(ds, {{c.field, c.typed, c.templ}});
        std::string exp = text(msg(ds, "GetFilterExp", {b.item()}));
        if (c.expression) {
            EXPECT_EQ(exp, c.expression);
        }
        msg(ds, "SetFilter", {exp});
        EXPECT_EQ(ids(ds), c.visible);
        msg(ds, "ClearFilter");
    }

    // Conditions are joined, the browse's own filter first.
    Browse b(ds, {{"NAME", "%son", nullptr}, {"AMOUNT", ">100", nullptr}, {"OK", "Y", nullptr}, {nullptr, "x", nullptr}});
    send(b.item(), "_cOrgFilter", {"CITY = 'Bergen'"});
    std::string exp = text(msg(ds, "GetFilterExp", {b.item()}));
    EXPECT_EQ(exp, "( CITY = 'Bergen') .AND. Right( RTrim( Upper( NAME ) ), 3 )  == 'SON' .AND. AMOUNT >100 .AND. "
                   "OK == ( Left( Upper( 'Y' ), 1 ) != 'N' )");
    msg(ds, "SetFilter", {exp});
    EXPECT_EQ(ids(ds), "{5}");
}

TEST_F(Orders, SeekExpressionsFromTypedTexts) {
    Item ds = people();
    EpochFrom epoch(1950);
    auto field = [&](const char* name) { return send(ds, "oFieldByName", {name}); };
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("NAME")})), "Upper(NAME)");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("AMOUNT")})), "StrZero(AMOUNT, 8, 2)");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("DAY")})), "Dtos(DAY)");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("OK")})), "iif(OK,'1', '0')");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("NAME"), "o'brien"})), "O'BRIEN");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("AMOUNT"), "1,234.5' .OR. x"})), "1234.5..");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("OK"), "y"})), "1");
    EXPECT_EQ(text(msg(ds, "GetSeekExp", {field("OK"), "n"})), "0");

    // The date form keeps a hostile text one literal.
    msg(ds, "OrdSetFocus", {0});
    for (const char* typed : {"01/05", "01') .OR. .T. .OR. ('"}) {
        std::string exp = text(msg(ds, "GetSeekExp", {field("DAY"), typed}));
        msg(ds, "SetFilter", {exp});
        EXPECT_EQ(ids(ds), std::string(typed) == "01/05" ? "{1}" : "{}") << exp;
        msg(ds, "ClearFilter");
    }
}

}  // namespace
}  // namespace ts::testing
