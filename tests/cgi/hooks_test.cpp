// Desktop placeholders, bit functions and the runtime hooks.
#include <gtest/gtest.h>

#include "cgi/cgi_shell.h"
#include "cgi/kernel.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/object.h"

using namespace ts;

TEST(Placeholders, ReturnEmptyValues) {
    EXPECT_EQ(callFunction("LT", {32905}).str(), "");
    EXPECT_TRUE(callFunction("LT2", {1}).isString());
    EXPECT_TRUE(callFunction("MSGALERT", {"text", "title"}).isNil());
    EXPECT_TRUE(callFunction("MSGINFO", {"text"}).isNil());
    EXPECT_TRUE(callFunction("PROCESSMESSAGES", {}).isNil());
    EXPECT_EQ(callFunction("SETLANGUAGE", {3}).asInt(), 0);
    EXPECT_EQ(callFunction("GETWINDOWSLANGUAGE", {}).asInt(), 0);
    Item langs = callFunction("GETLANGUAGES", {1});
    ASSERT_TRUE(langs.isArray());
    EXPECT_EQ(langs.arr().size(), 0u);
    EXPECT_FALSE(langs.sameRef(callFunction("GETLANGUAGES", {1})));
    EXPECT_EQ(callFunction("FINDRESOURCE", {}).asInt(), 0);
    EXPECT_EQ(callFunction("LOADRESOURCE", {}).str(), "");
    EXPECT_FALSE(callFunction("ISDEBUGGERPRESENT", {}).asBool());
    EXPECT_TRUE(callFunction("HB_GTSYS", {}).isNil());
    EXPECT_EQ(GetControlFromHandle(), nullptr);
    EXPECT_EQ(GetInstance(), 0);
}

TEST(Placeholders, DesktopFormCodeRunsToItsEnd) {
    // What a data source's error list does on the desktop.
    Item form = send(callFunction("TFORM", {}), "New", {Item()});
    send(form, "SetBounds", {0, 0, 600, 440});
    send(form, "_cText", {"Errors"});
    send(form, "Create");
    Item browse = send(send(callFunction("TARRAYBROWSE", {}), "New", {form}), "Create");
    send(browse, "SetArray", {Array::make(), Array::of({"a"}), true});
    EXPECT_TRUE(send(form, "ShowModal").isObject());
    EXPECT_TRUE(send(form, "IsKindOf", {"ZForm"}).asBool());
}

TEST(Placeholders, ClassesDeriveFromHBObjectAndDeclareNothing) {
    for (const char* name : {"ZWINCONTROL", "ZSCROLLINGWINCONTROL", "ZFORM"}) {
        Item o = callFunction(name, {});
        EXPECT_EQ(send(o, "ClassName").str(), name);
        EXPECT_TRUE(send(o, "IsKindOf", {"HBObject"}).asBool());
        EXPECT_FALSE(hasMessage(o, "Create"));
    }
}

TEST(Placeholders, ResourceSearchOrder) {
    EXPECT_EQ(TS_ResourceSearchOrder(0), 1);
    EXPECT_EQ(TS_ResourceSearchOrder(7), 1);
    EXPECT_EQ(TS_ResourceSearchOrder(0), 2);
    EXPECT_EQ(TS_ResourceSearchOrder(1), 2);
    EXPECT_EQ(TS_ResourceSearchOrder(-5), 1);
}

TEST(BitFunctions, AndOrXorNot) {
    struct Case {
        const char* fn;
        std::vector<Item> args;
        Item expected;
    };
    const Case cases[] = {
        {"LAND", {6, 3}, Item(true)},
        {"LAND", {4, 3}, Item(false)},
        {"LAND", {5}, Item(true)},
        {"LAND", {}, Item(false)},
        {"NAND", {6, 3}, Item(2)},
        {"NAND", {7, 6, 3}, Item(2)},
        {"NAND", {9}, Item(9)},
        {"NOR", {4, 1}, Item(5)},
        {"NOR", {4, "x", 2}, Item(6)},
        {"NXOR", {6, 3}, Item(5)},
        {"NXOR", {6}, Item(6)},
        {"NNOT", {0}, Item(-1)},
        {"NNOT", {}, Item(-1)},
        {"NAND", {-1, 0x7FFFFFFFFFFFLL}, Item(0x7FFFFFFFFFFFLL)},
        {"NOR", {2.9, 1}, Item(3)},
    };
    for (const Case& c : cases) {
        std::vector<Item> args = c.args;
        Item r = callFunction(c.fn, Args(args));
        if (c.expected.isLogical()) {
            ASSERT_TRUE(r.isLogical()) << c.fn;
            EXPECT_EQ(r.asBool(), c.expected.asBool()) << c.fn;
        } else {
            ASSERT_TRUE(r.isInteger()) << c.fn;
            EXPECT_EQ(r.asInt(), c.expected.asInt()) << c.fn;
        }
    }
}

TEST(Kernel, AppRunningFlag) {
    EXPECT_FALSE(callFunction("APPRUNNING", {}).asBool());
    EXPECT_FALSE(callFunction("APPRUNNING", {"yes"}).asBool());  // not logical: ignored
    EXPECT_TRUE(callFunction("APPRUNNING", {true}).asBool());
    EXPECT_TRUE(callFunction("APPRUNNING", {}).asBool());
    EXPECT_TRUE(callFunction("APPRUNNING", {1}).asBool());
    EXPECT_FALSE(callFunction("APPRUNNING", {false}).asBool());
}

TEST(Kernel, DebugFlagAndBreakIn) {
    EXPECT_FALSE(callFunction("ISDEBUG", {}).asBool());
    EXPECT_TRUE(callFunction("ALTD", {}).isNil());
    lIsDebug = 1;
    EXPECT_TRUE(callFunction("ISDEBUG", {}).asBool());
    // No debugger in this runtime: the first break-in finds none, later ones do nothing.
    EXPECT_TRUE(callFunction("ALTD", {}).isNil());
    EXPECT_TRUE(callFunction("ALTD", {}).isNil());
    lIsDebug = 0;
    Terminate();
}

namespace {

Item handle1234(const Item&, Args) { return Item::integer(1234); }
Item handleText(const Item&, Args) { return Item::string("no"); }

}  // namespace

TEST(Kernel, GetHandleOf) {
    EXPECT_EQ(GetHandleOf(nullptr), 0);
    Item window = newInstance(ClassBuilder("TWindowLike").method("Handle", &handle1234).create());
    EXPECT_EQ(GetHandleOf(&window), 1234);
    Item odd = newInstance(ClassBuilder("TOddHandle").method("Handle", &handleText).create());
    EXPECT_EQ(GetHandleOf(&odd), 0);
}

TEST(Kernel, HbVmInitInstallsTheDefaultErrorBlock) {
    callFunction("__HBVMINIT", {});
    EXPECT_THROW(callFunction("NOSUCHFUNCTION_VM", {}), std::exception);
}
