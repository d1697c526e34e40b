// HBObject and TComponent, the builder as the language sees it (TSClass), the
// object functions, and object graphs with cycles.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/component.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/gc.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

Item raisedBy(const std::function<void()>& body) {
    Item err;
    sequence([&] { body(); return Item(); }, [&](Item e) { err = e; return Item(); }, breakBlock());
    return err;
}

int64_t subCode(const Item& err) { return err.isObject() ? send(err, "SubCode").asInt() : 0; }

Item component(const Item& parent = Item()) { return send(callFunction("TCOMPONENT", {}), "Create", {parent}); }

// A component that records the argument its Destroy got.
Item recordDestroy(const Item& self, Args args) {
    send(self, "_xDestroyedWith", {args[0]});
    return callSuper(self, "Destroy", args);
}

Class* buildPart() {
    ClassBuilder b("TPart", {"TComponent"});
    b.property("cName", "part").editor("PE_WideString");
    b.property("nKind", 1).enumeration(Array::of({Array::of({"one", 1}), Array::of({"two", 2})}));
    b.data("xDestroyedWith", "never");
    b.method("Destroy", &recordDestroy);
    b.event("OnClose");
    return b.create();
}
TS_CLASS_FUNCTION(TPART, buildPart);

}  // namespace

TEST(Component, CreateAndNew) {
    Item parent = component();
    EXPECT_TRUE(send(parent, "lCreated").asBool());
    EXPECT_TRUE(send(parent, "oParent").isNil());

    Item child = component(parent);
    EXPECT_TRUE(send(child, "oParent").sameRef(parent));

    Item fresh = send(callFunction("TCOMPONENT", {}), "New", {parent});
    EXPECT_TRUE(send(fresh, "oParent").sameRef(parent));
    EXPECT_FALSE(send(fresh, "lCreated").asBool());
}

TEST(Component, InsertAndRemoveComponents) {
    Item parent = component();
    Item a = component(parent);
    Item b = component(parent);
    send(parent, "InsertComponent", {a});
    send(parent, "InsertComponent", {b});
    send(parent, "InsertComponent", {a});  // once only
    Item list = send(parent, "aComponents");
    ASSERT_EQ(list.arr().size(), 2u);
    send(parent, "RemoveComponent", {a});
    ASSERT_EQ(list.arr().size(), 1u);
    EXPECT_TRUE(list.arr()[0].sameRef(b));
    send(parent, "RemoveComponent", {a});  // not there: nothing happens
    EXPECT_EQ(list.arr().size(), 1u);
}

TEST(Component, DestroyReleasesAndFreeAndEndDestroyWithRelease) {
    Item p = send(callFunction("TPART", {}), "Create", {component()});
    send(p, "_OnClose", {makeBlock([](NativeBlock&, Args) { return Item(); })});
    send(p, "InsertComponent", {component()});
    send(p, "End");
    EXPECT_TRUE(send(p, "xDestroyedWith").asBool());  // End -> Free -> Destroy(.T.)
    EXPECT_FALSE(send(p, "lCreated").asBool());
    EXPECT_TRUE(send(p, "oParent").isNil());
    EXPECT_EQ(send(p, "aComponents").arr().size(), 0u);
    EXPECT_FALSE(send(p, "EventAssigned", {"OnClose"}).asBool());

    Item q = send(callFunction("TPART", {}), "Create");
    send(q, "Destroy", {false});
    EXPECT_TRUE(send(q, "xDestroyedWith").isLogical());
    EXPECT_FALSE(send(q, "xDestroyedWith").asBool());
}

TEST(Component, PropertyRowsFollowTheDeclarationArguments) {
    Item p = callFunction("TPART", {});
    Item rows = send(p, "aProperties");
    ASSERT_EQ(rows.arr().size(), 2u);
    const Array& name = rows.arr()[0].arr();
    ASSERT_EQ(name.size(), 11u);
    EXPECT_EQ(name[0].str(), "cName");
    EXPECT_EQ(name[1].str(), "part");
    EXPECT_EQ(name[3].asInt(), kScopePublished);
    EXPECT_FALSE(name[4].asBool());
    EXPECT_EQ(name[8].str(), "PE_WideString");
    EXPECT_FALSE(name[10].asBool());
    EXPECT_EQ(rows.arr()[1].arr()[9].arr().size(), 2u);  // the enumeration pairs

    // Each object has its own list: rows added to one stay there.
    rows.arr().push(Array::make(11));
    EXPECT_EQ(send(p, "aProperties").arr().size(), 3u);
    EXPECT_EQ(send(callFunction("TPART", {}), "aProperties").arr().size(), 2u);
}

TEST(HBObject, ClassNameHandleAndKind) {
    Item p = callFunction("TPART", {});
    EXPECT_EQ(send(p, "ClassName").str(), "TPART");
    Item h = send(p, "ClassH");
    EXPECT_GT(h.asInt(), 0);
    EXPECT_EQ(callFunction("__OBJGETCLSNAME", {h}).str(), "TPART");
    EXPECT_EQ(callFunction("__OBJGETCLSNAME", {p}).str(), "TPART");
    EXPECT_TRUE(send(p, "IsKindOf", {"HBObject"}).asBool());
    EXPECT_TRUE(send(p, "IsDerivedFrom", {"tcomponent"}).asBool());
    EXPECT_FALSE(send(p, "IsKindOf", {42}).asBool());
    // Every value answers ClassName, also objects of classes not built here.
    EXPECT_EQ(send(errorNew(), "ClassName").str(), "ERROR");
    EXPECT_EQ(send(Item(1), "ClassName").str(), "NUMERIC");
}

TEST(ObjectFunctions, AskAddAndSend) {
    Item p = callFunction("TPART", {});
    EXPECT_TRUE(callFunction("__OBJHASMSG", {p, "destroy"}).asBool());
    EXPECT_FALSE(callFunction("__OBJHASMSG", {p, "nCount"}).asBool());
    EXPECT_TRUE(callFunction("__OBJHASDATA", {p, "xDestroyedWith"}).asBool());
    EXPECT_FALSE(callFunction("__OBJHASDATA", {p, "Destroy"}).asBool());

    EXPECT_TRUE(callFunction("__OBJADDDATA", {p, "nCount"}).sameRef(p));
    EXPECT_TRUE(callFunction("__OBJHASDATA", {p, "nCount"}).asBool());
    EXPECT_EQ(callFunction("__OBJSENDMSG", {p, "_nCount", 4}).asInt(), 4);
    EXPECT_EQ(callFunction("__OBJSENDMSG", {p, "nCount"}).asInt(), 4);
    EXPECT_EQ(callFunction("__OBJSENDMSG", {p, "cName"}).str(), "part");
}

TEST(ObjectFunctions, BadArgumentsAreArgumentErrors) {
    struct Case {
        const char* fn;
        std::vector<Item> args;
    };
    Item p = callFunction("TPART", {});
    const Case cases[] = {
        {"__OBJHASMSG", {Item(), "x"}},
        {"__OBJHASMSG", {p, 5}},
        {"__OBJHASDATA", {"text", "x"}},
        {"__OBJADDDATA", {p, Item()}},
        {"__OBJSENDMSG", {p, 1}},
    };
    for (const Case& c : cases) {
        std::vector<Item> args = c.args;
        Item err = raisedBy([&] { callFunction(c.fn, Args(args)); });
        ASSERT_TRUE(err.isObject()) << c.fn;
        EXPECT_EQ(send(err, "GenCode").asInt(), EG_ARG) << c.fn;
        EXPECT_EQ(subCode(err), 3101) << c.fn;
    }
}

TEST(ObjectFunctions, ClassDefinitionLock) {
    RefCell* holder = new RefCell();
    Item ref = Item::ref(holder);
    ArgList lockArgs{ref};
    EXPECT_TRUE(callFunction("__CLSLOCKDEF", lockArgs).asBool());
    ArgList unlockArgs{ref, Item(7)};
    callFunction("__CLSUNLOCKDEF", unlockArgs);
    EXPECT_EQ(holder->value.asInt(), 7);
    EXPECT_FALSE(callFunction("__CLSLOCKDEF", lockArgs).asBool());
}

// The language's face of the builder: TSClass():New(...), declarations, Create, Instance.
TEST(TSClass, BuildsAClassFromTheLanguage) {
    Item b = send(callFunction("TSCLASS", {}), "New",
                  {"TScripted", Array::of({Item::symbol(Symbol::intern("TCOMPONENT"))})});
    send(b, "AddMultiData", {"L", Item(), 1, Array::of({"lFlag", "lOther"})});
    send(b, "AddMultiData", {"N", Item(), 1, Array::of({"nRaw"}), true});  // no-init flag
    send(b, "AddMultiData", {"A", Array::make(), 1, Array::of({"aItems"})});
    send(b, "AddMultiClsData", {"C", "shared", 1, Array::of({"cShared"})});
    Item twice = makeBlock([](NativeBlock&, Args a) { return Item::integer(a[1].asInt() * 2); });
    send(b, "AddProperty", {"nSize", 3, "N", kScopePublished, false, Item(),
                            makeBlock([](NativeBlock&, Args a) { return send(a[0], "_FnSize", {a[1].asInt() + 1}); })});
    send(b, "AddMethod", {"Twice", twice});
    send(b, "AddInline", {"Hello", makeBlock([](NativeBlock&, Args a) {
                              return Item::string("hello " + send(a[0], "ClassName").toStdString());
                          })});
    send(b, "AddVirtual", {"Later"});
    send(b, "AddEvent", {"OnPing", kScopePublished, "oSender"});
    send(b, "SetOnError", {makeBlock([](NativeBlock&, Args) { return callFunction("__GETMESSAGE", {}); })});
    Item handle = send(b, "Create");
    EXPECT_GT(handle.asInt(), 0);

    Item o = send(b, "Instance");
    EXPECT_EQ(send(o, "ClassName").str(), "TSCRIPTED");
    EXPECT_EQ(send(o, "ClassH").asInt(), handle.asInt());
    EXPECT_TRUE(send(o, "IsKindOf", {"TComponent"}).asBool());
    EXPECT_TRUE(send(o, "lFlag").isLogical());  // typed members start empty of their kind
    EXPECT_TRUE(send(o, "nRaw").isNil());
    EXPECT_EQ(send(o, "cShared").str(), "shared");
    EXPECT_EQ(send(o, "nSize").asInt(), 3);
    send(o, "_nSize", {10});
    EXPECT_EQ(send(o, "nSize").asInt(), 11);
    EXPECT_EQ(send(o, "Twice", {21}).asInt(), 42);
    EXPECT_EQ(send(o, "Hello").str(), "hello TSCRIPTED");
    EXPECT_TRUE(send(o, "Later").isNil());
    EXPECT_EQ(send(o, "Unknown").str(), "UNKNOWN");
    EXPECT_EQ(send(o, "aProperties").arr()[0].arr()[0].str(), "nSize");

    Item other = send(b, "Instance");
    send(o, "aItems").arr().push(1);
    EXPECT_EQ(send(other, "aItems").arr().size(), 0u);
}

TEST(TSClass, MethodFunctionsGetSelfFirst) {
    registerFunction("TSTEST_WHOAMI", [](Args a) -> Item {
        return Item::string(send(a[0], "ClassName").toStdString() + "/" + std::to_string(a.size()));
    });
    Item b = send(callFunction("TSCLASS", {}), "New", {"TWhoAmI"});
    send(b, "AddMethod", {"Who", Item::symbol(Symbol::intern("TSTEST_WHOAMI"))});
    send(b, "AddMethod", {"WhoByName", "TSTEST_WHOAMI"});
    send(b, "AddProperty", {"cWho", "", Item(), Item(), Item(), "Who"});
    send(b, "Create");
    Item o = send(b, "Instance");
    EXPECT_EQ(send(o, "Who", {1}).str(), "TWHOAMI/2");
    EXPECT_EQ(send(o, "WhoByName").str(), "TWHOAMI/1");
    EXPECT_EQ(send(o, "cWho").str(), "TWHOAMI/1");  // getter given as a message name
}

TEST(TSClass, BadDeclarationsAreArgumentErrors) {
    Item b = send(callFunction("TSCLASS", {}), "New", {"TBadDecl"});
    EXPECT_EQ(subCode(raisedBy([&] { send(b, "AddMethod", {"X", 42}); })), 3101);
    EXPECT_EQ(subCode(raisedBy([&] { send(b, "AddInline", {"X", "not a block"}); })), 3101);
    EXPECT_EQ(subCode(raisedBy([&] { send(b, "AddMultiData", {"C", Item(), 1, "notAnArray"}); })), 3101);
    EXPECT_EQ(subCode(raisedBy([&] { send(b, "AddProperty", {Item()}); })), 3101);
    EXPECT_EQ(subCode(raisedBy([&] { send(callFunction("TSCLASS", {}), "New", {42}); })), 3101);
    // Declaring into a builder that was never started.
    EXPECT_EQ(subCode(raisedBy([&] { send(callFunction("TSCLASS", {}), "AddVirtual", {"X"}); })), 3101);
    EXPECT_EQ(subCode(raisedBy([&] { send(callFunction("TSCLASS", {}), "New", {"T", Array::of({true})}); })),
              3101);
}

TEST(Collector, CyclesBetweenComponentsAreReclaimed) {
    callFunction("TPART", {});  // the classes and their initial values stay
    gc::collect();
    size_t before = gc::liveCount();
    {
        Item parent = component();
        for (int i = 0; i < 10; ++i) {
            Item child = component(parent);
            send(parent, "InsertComponent", {child});
        }
        // A handler that holds its own object closes one more cycle.
        Item p = send(callFunction("TPART", {}), "Create", {parent});
        send(p, "_OnClose", {makeBlock([](NativeBlock&, Args) { return Item(); }, {p})});
    }
    EXPECT_GT(gc::liveCount(), before);
    gc::collect();
    EXPECT_EQ(gc::liveCount(), before);
}
