// The debug log, TOSTRING and the runtime-error trap TS_BREAK.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/object.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

std::string stderrOf(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(LogDebug, WritesTheValuesBlankSeparatedWithATrailingBlank) {
    EXPECT_EQ(stderrOf([] { callFunction("LOGDEBUG", {"x", 5, true}); }), "x 5 .T. ");
    EXPECT_EQ(stderrOf([] { callFunction("LOGDEBUG", {"x", Array::of({2, "y"})}); }), "x  2 y ");
    EXPECT_EQ(stderrOf([] { callFunction("LOGDEBUG", {Array::of({1, Array::of({2})})}); }), " 1  2 ");
    EXPECT_EQ(stderrOf([] { callFunction("LOGDEBUG", {Item(), 1.5}); }), "NIL 1.50 ");
    EXPECT_EQ(stderrOf([] { callFunction("OUTPUTDEBUGSTRING", {"plain"}); }), "plain ");
    EXPECT_EQ(stderrOf([] { callFunction("OUTPUTDEBUGSTRING", {42}); }), " ");
    EXPECT_EQ(stderrOf([] { TS_OutputDebugString("native"); }), "native ");
    EXPECT_EQ(stderrOf([] { callFunction("OUTDEBUG", {"silent"}); }), "");
    EXPECT_EQ(stderrOf([] { logDebug({"from", "c++"}); }), "from c++ ");
}

TEST(LogDebug, LogFileAppendsLinesToLogTxt) {
    char dir[] = "/tmp/tslogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    callFunction("LOGFILE", {"first"});
    callFunction("LOGFILE", {42});  // not character: nothing
    callFunction("LOGFILE", {"second"});
    std::ifstream in("Log.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(text, "first\r\nsecond\r\n");
}

TEST(LogDebug, AnArrayInsideItselfEndsTheWalk) {
    Item a = Array::of({1});
    a.arr().push(a);
    EXPECT_EQ(stderrOf([&] { callFunction("LOGDEBUG", {a}); }), " 1  ");
    a.arr().items.clear();  // break the cycle
}

TEST(ToString, ValuesAsTheDebugLogShowsThem) {
    SettingsGuard keep;
    settings().dateFormat = "dd/mm/yyyy";
    struct Case {
        Item value;
        const char* text;
    };
    const Case cases[] = {
        {Item(true), ".T."},
        {Item(false), ".F."},
        {Item(42), "42"},
        {Item::number(-3.25, 10, 2), "-3.25"},
        {Item("text"), "text"},
        {Item(), "NIL"},
        {Item::date(dt::julian(2024, 3, 9)), "09/03/2024"},
        {Item::timestamp(dt::julian(2024, 3, 9), 3723004), "09/03/2024 01:02:03.004"},
        {makeBlock([](NativeBlock&, Args) { return Item(); }), "{|| ... }"},
        {Array::of({1}), ""},
        {Hash::make(), ""},
        {callFunction("TCOMPONENT", {}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(callFunction("TOSTRING", {c.value}).str(), c.text) << c.text;
    EXPECT_EQ(toString(Item(7)), "7");
}

TEST(ToString, NilTextOnlyForNil) {
    EXPECT_EQ(callFunction("TOSTRING", {Item(), "(none)"}).str(), "(none)");
    EXPECT_EQ(callFunction("TOSTRING", {Item(), 5}).str(), "");
    EXPECT_EQ(callFunction("TOSTRING", {Item(), Item()}).str(), "");
    EXPECT_EQ(callFunction("TOSTRING", {3, "(none)"}).str(), "3");
    EXPECT_EQ(callFunction("TOSTRING", {}).str(), "NIL");
}

// --- TS_BREAK -------------------------------------------------------------------

namespace {

Item failingMethod(const Item& self, Args) {
    // Division by zero: the trap substitutes 0 and the method goes on.
    Item q = errorSubst(EG_ZERODIV, 1340, "/", Args());
    send(self, "_nQuotient", {q});
    return callFunction("NOSUCHFUNCTION_TRAP", {});
}

Class* buildTrapped() {
    ClassBuilder b("TTrapped");
    b.data("nQuotient", -1);
    b.method("Run", &failingMethod);
    return b.create();
}
TS_CLASS_FUNCTION(TTRAPPED, buildTrapped);

Item runTrapped(Args args) { return send(args[0], "Run"); }

}  // namespace

TEST(TsBreak, ZeroDivisionGoesOnOtherErrorsRecoverWithTheStackTrace) {
    registerFunction("TSTEST_RUNTRAPPED", &runTrapped);
    Item obj = callFunction("TTRAPPED", {});
    Item recovered;
    Item r = guarded([&] { return callFunction("TSTEST_RUNTRAPPED", {obj}); },
                     [&](Item e) {
                         recovered = e;
                         return Item::logical(false);
                     });
    EXPECT_FALSE(r.asBool());
    EXPECT_EQ(send(obj, "nQuotient").asInt(), 0);
    ASSERT_TRUE(recovered.isObject());
    EXPECT_EQ(send(recovered, "GenCode").asInt(), EG_NOFUNC);
    Item cargo = send(recovered, "Cargo");
    ASSERT_TRUE(cargo.isArray());
    ASSERT_EQ(cargo.arr().size(), 3u);
    EXPECT_EQ(cargo.arr()[0].str(), "Tesmar: Error stack trace.");
    EXPECT_EQ(cargo.arr()[1].arr()[0].str(), "TTRAPPED:RUN");
    EXPECT_TRUE(cargo.arr()[1].arr()[1].isNumeric());
    EXPECT_EQ(cargo.arr()[2].arr()[0].str(), "TSTEST_RUNTRAPPED");
}

TEST(TsBreak, ACargoAlreadySetIsKept) {
    Item err = errorNew();
    send(err, "_Cargo", {"mine"});
    send(err, "_GenCode", {EG_ARG});
    Item recovered = sequence([&] { return callFunction("TS_BREAK", {err}); }, [](Item e) { return e; });
    EXPECT_TRUE(recovered.sameRef(err));
    EXPECT_EQ(send(err, "Cargo").str(), "mine");
}

TEST(TsBreak, CalledDirectlyWithZeroDivisionReturnsZero) {
    Item err = errorNew();
    send(err, "_GenCode", {EG_ZERODIV});
    Item r = callFunction("TS_BREAK", {err});
    EXPECT_TRUE(r.isNumeric());
    EXPECT_EQ(r.asInt(), 0);
    EXPECT_TRUE(send(err, "Cargo").isNil());
}
