// Start-up of a CGI program, the application object and the application
// data object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

Item publicVar(const char* name) {
    RefCell* c = memvar::find(Symbol::intern(name));
    return c ? c->value : Item();
}

// Starts the program as the web server would, with SCRIPT_FILENAME set or not.
void startAs(const char* program, const char* scriptFileName) {
    if (scriptFileName)
        setenv("SCRIPT_FILENAME", scriptFileName, 1);
    else
        unsetenv("SCRIPT_FILENAME");
    memvar::clearAll();
    std::string prog = program;
    char* argv[] = {prog.data(), nullptr};
    startup(1, argv);
}

Item application() { return publicVar("APPLICATION"); }

}  // namespace

TEST(Application, StartupMakesApplicationAndAppData) {
    startAs("/usr/lib/cgi-bin/prog", "/var/www/cgi-bin/app.cgi");
    Item app = application();
    ASSERT_TRUE(app.isObject());
    EXPECT_EQ(send(app, "ClassName").str(), "TAPPLICATION");
    EXPECT_TRUE(send(app, "IsKindOf", {"ZApplication"}).asBool());
    EXPECT_EQ(send(app, "cFileName").str(), "/var/www/cgi-bin/app.cgi");
    EXPECT_EQ(send(app, "cDirectory").str(), "/var/www/cgi-bin/");
    EXPECT_FALSE(send(app, "lBusy").asBool());
    send(app, "_lBusy", {true});
    EXPECT_TRUE(send(app, "lBusy").asBool());
    EXPECT_TRUE(send(app, "lErrorLog").asBool());
    EXPECT_FALSE(send(app, "lForceDebug").asBool());
    EXPECT_TRUE(send(app, "cTitle").isNil());
    EXPECT_TRUE(send(app, "Run").isNil());

    Item data = publicVar("APP_DATA");
    ASSERT_TRUE(data.isObject());
    EXPECT_TRUE(send(data, "IsKindOf", {"ZAppData"}).asBool());

    // The native Application() reaches the same object.
    ASSERT_NE(Application(), nullptr);
    EXPECT_TRUE(Application()->sameRef(app));
}

TEST(Application, FileNameFromTheProgramWhenTheVariableIsMissingOrEmpty) {
    startAs("/usr/lib/cgi-bin/prog", nullptr);
    EXPECT_EQ(send(application(), "cFileName").str(), "/usr/lib/cgi-bin/prog");
    EXPECT_EQ(send(application(), "cDirectory").str(), "/usr/lib/cgi-bin/");
    startAs("/opt/x/prog", "");
    EXPECT_EQ(send(application(), "cFileName").str(), "/opt/x/prog");
    startAs("prog", nullptr);
    EXPECT_EQ(send(application(), "cFileName").str(), "prog");
    EXPECT_EQ(send(application(), "cDirectory").str(), "");
    unsetenv("SCRIPT_FILENAME");
}

TEST(Application, FileNameAndDirectoryAreReadOnlyOutsideTheClass) {
    startAs("/a/prog", nullptr);
    Item err;
    sequence([] { return send(application(), "_cDirectory", {"/tmp/"}); }, [&](Item e) {
        err = e;
        return Item();
    }, breakBlock());
    ASSERT_TRUE(err.isObject());
    EXPECT_EQ(send(err, "SubCode").asInt(), 42);
    EXPECT_EQ(send(application(), "cDirectory").str(), "/a/");
}

TEST(Application, CurrentDirIsDriveColonBackslashDirBackslash) {
    std::string dir = send(callFunction("ZAPPLICATION", {}), "CurrentDir").toStdString();
    ASSERT_GE(dir.size(), 3u);
    EXPECT_EQ(dir.substr(0, 2), ":\\");
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_NE(dir[2], '/');
}

TEST(Application, NoApplicationVariableGivesNull) {
    memvar::clearAll();
    EXPECT_EQ(Application(), nullptr);
}

// --- the application data object -----------------------------------------------

namespace {

struct AppDataTest : ::testing::Test {
    void SetUp() override {
        startAs("/a/prog", nullptr);
        data = publicVar("APP_DATA");
    }
    void TearDown() override { callFunction("ERRORSYS", {}); }

    // Runs body with an error block that records the error and returns NIL.
    Item errorOf(const std::function<void()>& body) {
        Item seen = Array::make();
        Item old = setErrorBlock(makeBlock([](NativeBlock& b, Args a) {
            b.captured[0].arr().push(a[0]);
            return Item();
        }, {seen}));
        body();
        setErrorBlock(old);
        return seen.arr().size() ? seen.arr()[0] : Item();
    }

    Item data;
};

}  // namespace

TEST_F(AppDataTest, CreateAndInitializeAlwaysYieldTheOneObject) {
    Item a = send(callFunction("TAPP_DATA", {}), "Create");
    Item b = send(callFunction("TAPP_DATA", {}), "Initialize");
    EXPECT_TRUE(a.sameRef(data));
    EXPECT_TRUE(b.sameRef(data));
}

TEST_F(AppDataTest, AddSetAndIsData) {
    EXPECT_TRUE(send(data, "AddData", {"nCount", 5}).isNil());
    EXPECT_EQ(send(data, "nCount").asInt(), 5);
    send(data, "SetData", {"nCount", 6});
    EXPECT_EQ(send(data, "nCount").asInt(), 6);
    EXPECT_TRUE(send(data, "IsData", {"nCount"}).asBool());
    EXPECT_FALSE(send(data, "IsData", {"nOther"}).asBool());
    send(data, "_nCount", {7});  // an ordinary member from then on
    EXPECT_EQ(send(data, "nCount").asInt(), 7);

    Item rows = send(data, "aProperties");
    const Array& row = rows.arr()[rows.arr().size() - 1].arr();
    ASSERT_EQ(row.size(), 11u);
    EXPECT_EQ(row[0].str(), "nCount");
    EXPECT_EQ(row[1].asInt(), 5);
    EXPECT_EQ(row[3].asInt(), 33025);
    EXPECT_FALSE(row[4].asBool());
    EXPECT_TRUE(row[2].isNil());
    EXPECT_FALSE(row[10].asBool());
}

TEST_F(AppDataTest, AddingAnExistingNameIsAnError) {
    send(data, "AddData", {"nTotal", 5});
    send(data, "SetData", {"nTotal", 6});
    Item err = errorOf([&] { EXPECT_TRUE(send(data, "AddData", {"nTotal", 1}).isNil()); });
    ASSERT_TRUE(err.isObject());
    EXPECT_EQ(send(err, "SubSystem").str(), "TESMAR");
    EXPECT_EQ(send(err, "SubCode").asInt(), 0);
    EXPECT_EQ(send(err, "Severity").asInt(), 2);
    EXPECT_EQ(send(err, "Description").str(), "Class member already exists. Data can not be created");
    EXPECT_EQ(send(err, "Operation").str(), "Tapp_data:AddData( 'nTotal', ... )");
    EXPECT_EQ(send(data, "nTotal").asInt(), 6);

    err = errorOf([&] { send(data, "AddData", {"Create", 1}); });  // a message of the class
    ASSERT_TRUE(err.isObject());
    EXPECT_EQ(send(err, "Operation").str(), "Tapp_data:AddData( 'Create', ... )");
}

TEST_F(AppDataTest, SettingAnUnknownNameIsAnError) {
    Item err = errorOf([&] { send(data, "SetData", {"nNeverAdded", 1}); });
    ASSERT_TRUE(err.isObject());
    EXPECT_EQ(send(err, "Description").str(), "Invalid Data name");
    EXPECT_EQ(send(err, "Operation").str(), "Tapp_data:SetData( 'nNeverAdded', ... )");
    EXPECT_FALSE(send(data, "IsData", {"nNeverAdded"}).asBool());
}

TEST_F(AppDataTest, DestroyRaisesOnCloseAndKeepsTheObject) {
    Item calls = Array::make();
    send(data, "_OnClose", {makeBlock([](NativeBlock& b, Args a) {
             b.captured[0].arr().push(a[0]);
             return Item();
         }, {calls})});
    send(data, "Destroy");
    ASSERT_EQ(calls.arr().size(), 1u);
    EXPECT_TRUE(calls.arr()[0].sameRef(data));
    EXPECT_TRUE(publicVar("APP_DATA").sameRef(data));
    send(data, "_OnClose", {Item()});  // the handler holds the list, not the object
}
