// The language's functions over errors, the call stack, memvars and the
// program's arguments, as methods and functions see them.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

Item raisedBy(const std::function<void()>& body) {
    Item err;
    sequence([&] { body(); return Item(); }, [&](Item e) { err = e; return Item(); }, breakBlock());
    return err;
}

// Where am I: PROCNAME(0) and PROCNAME(1) from a method, and from a codeblock it runs.
Item whereMethod(const Item&, Args) {
    Item inBlock = evalBlock(makeBlock([](NativeBlock&, Args) { return callFunction("PROCNAME", {0}); }), {});
    return Array::of({callFunction("PROCNAME", {}), callFunction("PROCNAME", {1}), inBlock});
}

Item outerFunction(Args) {
    Item o = newInstance(ClassBuilder("TWhere").method("Where", &whereMethod).create());
    return send(o, "Where");
}

}  // namespace

TEST(CallStack, ProcNameNamesMethodsFunctionsAndBlocks) {
    registerFunction("TSTEST_OUTER", &outerFunction);
    Item r = callFunction("TSTEST_OUTER", {});
    EXPECT_EQ(r.arr()[0].str(), "TWHERE:WHERE");
    EXPECT_EQ(r.arr()[1].str(), "TSTEST_OUTER");
    EXPECT_EQ(r.arr()[2].str(), "(b)TWHERE:WHERE");
    EXPECT_EQ(callFunction("PROCNAME", {50}).str(), "");
    EXPECT_EQ(callFunction("PROCLINE", {0}).asInt(), 0);
}

TEST(Errors, ErrorNewErrorBlockAndBreak) {
    Item e = callFunction("ERRORNEW", {});
    EXPECT_EQ(send(e, "ClassName").str(), "ERROR");
    EXPECT_EQ(send(e, "SubSystem").str(), "");
    EXPECT_FALSE(send(e, "CanSubstitute").asBool());

    Item mine = makeBlock([](NativeBlock&, Args) { return Item::string("substitute"); });
    Item old = callFunction("ERRORBLOCK", {mine});
    EXPECT_TRUE(callFunction("ERRORBLOCK", {}).sameRef(mine));
    EXPECT_EQ(callFunction("NOSUCHFUNCTION_XYZ", {}).str(), "substitute");
    callFunction("ERRORBLOCK", {old});

    Item caught = sequence([] { return callFunction("BREAK", {"gone"}); }, [](Item v) { return v; });
    EXPECT_EQ(caught.str(), "gone");
}

TEST(Errors, ErrorSysInstallsTheDefaultBlock) {
    callFunction("ERRORBLOCK", {breakBlock()});
    callFunction("ERRORSYS", {});
    EXPECT_THROW(callFunction("NOSUCHFUNCTION_XYZ", {}), RuntimeError);
    // Division by zero yields 0 under the default block.
    EXPECT_EQ(errorSubst(EG_ZERODIV, 1340, "/", Args()).asInt(), 0);
}

TEST(Memvars, PublicPrivateGetPutExist) {
    memvar::clearAll();
    callFunction("__MVPUBLIC", {"gPub", Array::of({"gPub2"})});
    EXPECT_TRUE(callFunction("__MVEXIST", {"GPUB"}).asBool());
    Item v = callFunction("__MVGET", {"gPub2"});
    EXPECT_TRUE(v.isLogical());  // publics start as .F.
    EXPECT_FALSE(v.asBool());
    EXPECT_EQ(callFunction("__MVPUT", {"gPub", 5}).asInt(), 5);
    EXPECT_EQ(callFunction("__MVGET", {"gPub"}).asInt(), 5);

    // A private belongs to the routine that declared it, not to __mvPrivate.
    registerFunction("TSTEST_WITHPRIVATE", [](Args) -> Item {
        callFunction("__MVPRIVATE", {"gPub"});
        callFunction("__MVPUT", {"gPub", "inner"});
        return callFunction("__MVGET", {"gPub"});
    });
    EXPECT_EQ(callFunction("TSTEST_WITHPRIVATE", {}).str(), "inner");
    EXPECT_EQ(callFunction("__MVGET", {"gPub"}).asInt(), 5);  // the public shows again
    memvar::clearAll();
}

TEST(Memvars, ErrorsOfTheMemvarFunctions) {
    memvar::clearAll();
    Item err = raisedBy([] { callFunction("__MVGET", {"gNeverDeclared"}); });
    EXPECT_EQ(send(err, "GenCode").asInt(), EG_NOVAR);
    EXPECT_EQ(send(err, "SubCode").asInt(), 1003);
    EXPECT_EQ(send(err, "Operation").str(), "GNEVERDECLARED");
    EXPECT_EQ(send(raisedBy([] { callFunction("__MVGET", {42}); }), "GenCode").asInt(), EG_ARG);
    EXPECT_EQ(send(raisedBy([] { callFunction("__MVPUBLIC", {42}); }), "GenCode").asInt(), EG_ARG);
    EXPECT_FALSE(callFunction("__MVEXIST", {42}).asBool());
}

TEST(Startup, ArgumentsAndInitProcedures) {
    static int inits = 0;
    registerInitProcedure("TSTEST_INIT", [](Args) -> Item {
        ++inits;
        return Item();
    });
    char prog[] = "/srv/cgi/prog.cgi";
    char arg1[] = "first";
    char* argv[] = {prog, arg1, nullptr};
    startup(2, argv);
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(callFunction("HB_ARGV", {}).str(), "/srv/cgi/prog.cgi");
    EXPECT_EQ(callFunction("HB_ARGV", {1}).str(), "first");
    EXPECT_EQ(callFunction("HB_ARGV", {2}).str(), "");
    EXPECT_EQ(callFunction("HB_ARGV", {-1}).str(), "");
}
