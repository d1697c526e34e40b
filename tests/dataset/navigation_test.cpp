// Moving through the records with the change codes each move announces, and
// searching, filtering and ordering through the engine.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/array.h"

using namespace ts;
using namespace ts::testing;

namespace {

struct Watched {
    Item ds;
    Item control;
    std::vector<std::string> events;
};

// An open dataset with a linked control and its change events recorded.
std::unique_ptr<Watched> watched() {
    auto w = std::make_unique<Watched>();
    w->ds = openDataset();
    w->control = newControl();
    msg(w->ds, "AddLinkedControl", {w->control});
    recordEvents(w->ds, {"OnPreChange", "OnPostChange"}, w->events);
    return w;
}

}  // namespace

TEST(DataSetNavigation, EachMoveAnnouncesItsChangeCode) {
    struct Case {
        const char* message;
        std::vector<Item> args;
        int64_t from, to;
        std::vector<std::string> events;
        std::string refresh;
    };
    const std::vector<Case> cases = {
        {"GoBottom", {}, 1, 6, {"OnPreChange(1,NIL)", "OnPostChange(1,NIL,NIL)"}, "REFRESH(NIL,1,NIL,NIL)"},
        {"GoTop", {}, 4, 1, {"OnPreChange(0,NIL)", "OnPostChange(0,NIL,NIL)"}, "REFRESH(NIL,0,NIL,NIL)"},
        {"GoTo", {4}, 1, 4, {"OnPreChange(2,NIL)", "OnPostChange(2,4,NIL)"}, "REFRESH(NIL,2,4,NIL)"},
        {"KeyGoto", {3}, 1, 3, {"OnPreChange(3,NIL)", "OnPostChange(3,3,NIL)"}, "REFRESH(NIL,3,3,NIL)"},
        {"Skip", {}, 1, 2, {"OnPreChange(4,1)", "OnPostChange(4,1,1)"}, "REFRESH(NIL,4,1,1)"},
        {"Skip", {-1}, 2, 1, {"OnPreChange(4,-1)", "OnPostChange(4,-1,-1)"}, "REFRESH(NIL,4,-1,-1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto w = watched();
        msg(w->ds, "GoTo", {c.from, false});
        ArgList a(std::vector<Item>(c.args));
        send(w->ds, c.message, a);
        EXPECT_EQ(msg(w->ds, "Recno").asInt(), c.to);
        EXPECT_EQ(w->events, c.events);
        EXPECT_EQ(controlLog(w->control), std::vector<std::string>{c.refresh});
    }
}

TEST(DataSetNavigation, NSkipAnnouncesTheCountTheEngineSkipped) {
    auto w = watched();
    msg(w->ds, "GoTo", {4, false});
    EXPECT_EQ(msg(w->ds, "nSkip", {5}).asInt(), 2);
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 6);
    EXPECT_EQ(w->events, (std::vector<std::string>{"OnPreChange(4,5)", "OnPostChange(4,5,2)"}));
}

TEST(DataSetNavigation, SilentMoves) {
    auto w = watched();
    msg(w->ds, "GoTo", {5, false});
    msg(w->ds, "Skip", {1, false});
    msg(w->ds, "GoTop", {false});
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 1);
    msg(w->ds, "_lUpdLinked", {false});
    msg(w->ds, "GoBottom");
    msg(w->ds, "GoTo", {2, true});  // asked to notify, but notifications are off
    EXPECT_TRUE(w->events.empty());
    EXPECT_TRUE(controlLog(w->control).empty());
}

TEST(DataSetNavigation, EndsOfTheRecords) {
    Item ds = openDataset();
    EXPECT_FALSE(msg(ds, "Eof").asBool());
    msg(ds, "Skip", {-3});
    EXPECT_TRUE(msg(ds, "Bof").asBool());
    msg(ds, "Skip", {10});
    EXPECT_TRUE(msg(ds, "Eof").asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 7);
    EXPECT_EQ(msg(ds, "RecCount").asInt(), 6);
    EXPECT_EQ(msg(ds, "RecordCount").asInt(), 6);
}

TEST(DataSetNavigation, FilterQueriesReplacesAndAnnounces) {
    auto w = watched();
    msg(w->ds, "GoTo", {3, false});
    EXPECT_EQ(msg(w->ds, "Filter").str(), "");  // a query changes nothing
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 3);
    EXPECT_TRUE(w->events.empty());

    EXPECT_EQ(msg(w->ds, "Filter", {"v[3] > 30"}).str(), "");
    EXPECT_EQ(msg(w->ds, "RecCount").asInt(), 4);
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 1);
    EXPECT_EQ(w->events, (std::vector<std::string>{"OnPreChange(0,NIL)", "OnPostChange(0,NIL,NIL)",
                                                    "OnPostChange(11,NIL,NIL)"}));
    EXPECT_EQ(msg(w->ds, "SetFilter", {"v[1] < 3"}).str(), "v[3] > 30");
    EXPECT_EQ(msg(w->ds, "RecCount").asInt(), 2);
    EXPECT_EQ(msg(w->ds, "ClearFilter").str(), "v[1] < 3");
    EXPECT_EQ(msg(w->ds, "RecCount").asInt(), 6);
}

TEST(DataSetNavigation, SilentFilterKeepsPositionBrowseAndErrorDisplay) {
    auto w = watched();
    Item browse = newControl();
    msg(w->ds, "_oDBBrowse", {browse});
    Item engine = msg(w->ds, "oRecords");
    msg(w->ds, "GoTo", {5, false});
    msg(w->ds, "Filter", {"v[1] > 2", false, false, true});
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 3);  // still on the fifth row, now third of four
    EXPECT_EQ(msg(w->ds, "ID").asInt(), 5);
    EXPECT_TRUE(w->events.empty());
    EXPECT_TRUE(controlLog(browse).empty());  // its cOrgFilter is left alone
    // The data source showed no error while the engine filtered, and shows them again after.
    EXPECT_EQ(msg(engine, "aCalls").arr().items.back().str(), "Filter with errors hidden");
    EXPECT_TRUE(msg(msg(w->ds, "odata_source"), "lDisplayErrors").asBool());

    msg(w->ds, "Filter", {"v[1] > 4"});
    EXPECT_EQ(msg(engine, "aCalls").arr().items.back().str(), "Filter with errors shown");
    EXPECT_EQ(controlLog(browse).front(), "_CORGFILTER(v[1] > 4)");
}

TEST(DataSetNavigation, SortKeepsTheRecordOrGoesToTheTop) {
    Item rows = Array::of({Array::of({3, "Cid", 1, ""}), Array::of({1, "Ann", 1, ""}), Array::of({2, "Bob", 1, ""}),
                           Array::of({1, "Ann", 1, ""})});
    Item ds = openDataset(newSource(rows));
    std::vector<std::string> log;
    recordEvents(ds, {"OnPostChange"}, log);
    msg(ds, "GoTo", {3, false});  // Bob
    EXPECT_TRUE(msg(ds, "Sort", {1, false}).asBool());
    EXPECT_EQ(msg(ds, "NAME").str(), "Bob");
    EXPECT_EQ(msg(ds, "Recno").asInt(), 3);
    EXPECT_EQ(log, (std::vector<std::string>{"OnPostChange(11,NIL,NIL)"}));

    // Over an engine that knows a record by its values, the first of two identical rows is taken.
    msg(ds, "GoTo", {2, false});
    msg(ds, "Sort", {3, false, false});
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);

    log.clear();
    msg(ds, "GoTo", {3, false});
    EXPECT_TRUE(msg(ds, "Sort", {2}).asBool());
    EXPECT_EQ(msg(ds, "Recno").asInt(), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"OnPostChange(0,NIL,NIL)", "OnPostChange(11,NIL,NIL)"}));

    log.clear();
    EXPECT_FALSE(msg(ds, "Sort", {"NOSUCH"}).asBool());
    EXPECT_TRUE(log.empty());
}

TEST(DataSetNavigation, LocateAnnouncesTheConditionAndResult) {
    auto w = watched();
    EXPECT_TRUE(msg(w->ds, "Locate", {"v[2] = 'Dan'"}).asBool());
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 4);
    EXPECT_FALSE(msg(w->ds, "Locate", {"v[2] = 'Dan'", true}).asBool());
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 4);
    EXPECT_EQ(w->events, (std::vector<std::string>{"OnPreChange(6,v[2] = 'Dan')", "OnPostChange(6,v[2] = 'Dan',.T.)",
                                                    "OnPreChange(6,v[2] = 'Dan')",
                                                    "OnPostChange(6,v[2] = 'Dan',.F.)"}));
    w->events.clear();
    EXPECT_TRUE(msg(w->ds, "Locate", {"v[1] = 2", false, false}).asBool());
    EXPECT_TRUE(w->events.empty());
}

TEST(DataSetNavigation, RecordIdRefreshAndForwardedMessages) {
    auto w = watched();
    msg(w->ds, "GoTo", {4, false});
    Item id = msg(w->ds, "RecordID");
    EXPECT_EQ(text(id), "{4,Dan,42.00,}");
    msg(w->ds, "GoTop", {false});
    EXPECT_TRUE(msg(w->ds, "RecordID", {id}).sameRef(id));
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 4);
    EXPECT_EQ(w->events, (std::vector<std::string>{"OnPostChange(11,NIL,NIL)"}));

    // A refresh keeps position and filter, silently, then announces 12; a full one 13.
    w->events.clear();
    msg(w->ds, "Filter", {"v[1] > 1", false, false});
    msg(w->ds, "GoTo", {2, false});
    msg(w->ds, "Refresh");
    EXPECT_EQ(msg(w->ds, "Recno").asInt(), 2);
    EXPECT_EQ(msg(w->ds, "Filter").str(), "v[1] > 1");
    EXPECT_TRUE(msg(w->ds, "lUpdLinked").asBool());
    msg(w->ds, "Refresh", {true});
    msg(w->ds, "RefreshCurrent");
    EXPECT_EQ(w->events, (std::vector<std::string>{"OnPostChange(12,NIL,NIL)", "OnPostChange(13,NIL,NIL)",
                                                    "OnPostChange(14,NIL,NIL)"}));

    // The engine's answers, as the bare engine base gives them where the test engine has none.
    EXPECT_FALSE(msg(w->ds, "Deleted").asBool());
    EXPECT_TRUE(msg(w->ds, "RecLock").asBool());
    EXPECT_TRUE(msg(w->ds, "RecUnLock").asBool());
    EXPECT_EQ(msg(w->ds, "GetFilterExp", {Item()}).str(), "");
    EXPECT_TRUE(msg(w->ds, "CanBrowse").asBool());
}

TEST(DataSetNavigation, RefreshOnAForwardOnlyDatasetKeepsNotificationsOn) {
    Item ds = openDataset();
    msg(ds, "_nCursorType", {0});
    msg(ds, "Refresh");
    EXPECT_TRUE(msg(ds, "lUpdLinked").asBool());
}
