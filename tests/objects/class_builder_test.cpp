// The class builder from C++: properties and their F members, accessors,
// inheritance and Super, re-declared properties, events, the handler of
// missing messages, per-instance initial values, InitClass, scopes.
#include <gtest/gtest.h>

#include <functional>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/component.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

using namespace ts;

namespace {

// The error a body raises, caught as a BREAK; NIL when it raises none.
Item raisedBy(const std::function<void()>& body) {
    Item err;
    sequence([&] { body(); return Item(); }, [&](Item e) { err = e; return Item(); }, breakBlock());
    return err;
}

std::string member(const Item& err, std::string_view name) { return send(err, name).toStdString(); }
int64_t code(const Item& err, std::string_view name) { return send(err, name).asInt(); }

// --- a small hierarchy: TGauge (level with a setter that clamps, a computed
// getter) and TTank derived from it.

Item gaugeSetLevel(const Item& self, Args args) {
    int64_t v = args[0].asInt();
    if (v > 100) v = 100;
    send(self, "_FnLevel", {Item::integer(v)});
    return args[0];
}

Item gaugeDescribe(const Item& self, Args args) {
    return Item::string("gauge " + std::to_string(send(self, "nLevel").asInt()) + std::string(args[0].str()));
}

Item gaugeSecret(const Item& self, Args) { return send(self, "nHidden"); }
Item gaugeTouchProtected(const Item& self, Args) { return send(self, "nGuarded"); }
Item gaugeStore(const Item& self, Args args) { return send(self, "_cOwner", {args[0]}); }

Class* buildGauge() {
    ClassBuilder b("TGauge", {"TComponent"});
    b.property("nLevel", 0).setter(&gaugeSetLevel).valueClass("N");
    b.property("cUnit", "l").getter(makeBlock([](NativeBlock&, Args a) {
        return Item::string("[" + send(a[0], "FcUnit").toStdString() + "]");
    }));
    b.property("cLabel", "").getter("Describe");
    b.property("cOwner", "nobody").readOnly();
    b.data("aHistory", Array::of({Item(1)}));
    b.data("nHidden", 7, kScopeHidden);
    b.data("nGuarded", 8, kScopeProtected);
    b.method("Describe", &gaugeDescribe);
    b.method("Secret", &gaugeSecret);
    b.method("TouchProtected", &gaugeTouchProtected);
    b.method("Store", &gaugeStore);
    b.virtualMethod("Refill");
    b.event("OnChange");
    return b.create();
}
TS_CLASS_FUNCTION(TGAUGE, buildGauge);

Item tankDescribe(const Item& self, Args args) {
    return Item::string("tank/" + callSuper(self, "Describe", args).toStdString());
}
Item tankRefill(const Item& self, Args) {
    send(self, "_nLevel", {Item::integer(100)});
    return Item::logical(true);
}
Item tankReadHidden(const Item& self, Args) { return send(self, "nHidden"); }
Item tankReadProtected(const Item& self, Args) { return send(self, "nGuarded"); }

Class* buildTank() {
    ClassBuilder b("TTank", {"TGauge"});
    // Re-declared with a new initial value only: the clamping setter stays.
    b.property("nLevel", 50);
    b.method("Describe", &tankDescribe);
    b.method("Refill", &tankRefill);
    b.method("ReadHidden", &tankReadHidden);
    b.method("ReadProtected", &tankReadProtected);
    return b.create();
}
TS_CLASS_FUNCTION(TTANK, buildTank);

Item gauge() { return callFunction("TGAUGE", {}); }
Item tank() { return callFunction("TTANK", {}); }

}  // namespace

TEST(ClassBuilder, PropertyKeepsItsValueInTheFMember) {
    Item g = gauge();
    EXPECT_EQ(send(g, "nLevel").asInt(), 0);
    send(g, "_nLevel", {Item::integer(250)});  // through the setter, which clamps
    EXPECT_EQ(send(g, "nLevel").asInt(), 100);
    EXPECT_EQ(send(g, "FnLevel").asInt(), 100);
    send(g, "_FnLevel", {Item::integer(250)});  // the F member bypasses the setter
    EXPECT_EQ(send(g, "nLevel").asInt(), 250);
}

TEST(ClassBuilder, GetterAsCodeblockAndAsMessageName) {
    Item g = gauge();
    EXPECT_EQ(send(g, "cUnit").str(), "[l]");
    send(g, "_cUnit", {"kg"});  // no setter: stored in FcUnit
    EXPECT_EQ(send(g, "FcUnit").str(), "kg");
    EXPECT_EQ(send(g, "cUnit").str(), "[kg]");
    send(g, "_nLevel", {Item::integer(3)});
    EXPECT_EQ(send(g, "cLabel").str(), "gauge 3");  // forwarded to Describe()
}

TEST(ClassBuilder, MessagesAreCaseInsensitive) {
    Item g = gauge();
    send(g, "_NLEVEL", {Item::integer(9)});
    EXPECT_EQ(send(g, "nlevel").asInt(), 9);
    EXPECT_EQ(send(g, "ClassName").str(), "TGAUGE");
}

TEST(ClassBuilder, SubclassInheritsAndCallsSuper) {
    Item t = tank();
    EXPECT_EQ(send(t, "Describe", {"!"}).str(), "tank/gauge 50!");
    EXPECT_TRUE(send(t, "IsKindOf", {"TGauge"}).asBool());
    EXPECT_TRUE(send(t, "IsKindOf", {gauge()}).asBool());
    EXPECT_FALSE(send(gauge(), "IsKindOf", {"TTank"}).asBool());
    EXPECT_TRUE(send(t, "IsKindOf", {"TComponent"}).asBool());
}

TEST(ClassBuilder, RedeclaredPropertyKeepsInheritedAccessors) {
    Item t = tank();
    EXPECT_EQ(send(t, "nLevel").asInt(), 50);
    send(t, "_nLevel", {Item::integer(1000)});
    EXPECT_EQ(send(t, "nLevel").asInt(), 100);
    // The property row of the subclass shows the new initial value and the old setter.
    const Item& rows = classProperties(Class::find("TTank"));
    bool found = false;
    for (const Item& row : rows.arr().items) {
        if (symbolCase(row.arr()[0].str()) != "NLEVEL") continue;
        found = true;
        EXPECT_EQ(row.arr()[1].asInt(), 50);
        EXPECT_TRUE(row.arr()[6].isPointer());
    }
    EXPECT_TRUE(found);
}

TEST(ClassBuilder, RedeclaringWithAGetterKeepsTheInheritedSetter) {
    ClassBuilder b("TTankView", {"TTank"});
    b.property("nLevel", 10).getter(makeBlock([](NativeBlock&, Args a) {
        return Item::integer(send(a[0], "FnLevel").asInt() * 2);
    }));
    Item v = newInstance(b.create());
    send(v, "_nLevel", {Item::integer(500)});
    EXPECT_EQ(send(v, "FnLevel").asInt(), 100);
    EXPECT_EQ(send(v, "nLevel").asInt(), 200);
}

TEST(ClassBuilder, VirtualAnswersNilUntilDefined) {
    EXPECT_TRUE(send(gauge(), "Refill").isNil());
    Item t = tank();
    EXPECT_TRUE(send(t, "Refill").asBool());
    EXPECT_EQ(send(t, "nLevel").asInt(), 100);
}

TEST(ClassBuilder, ArrayInitialValuesAreCopiedPerInstance) {
    Item a = gauge();
    Item b = gauge();
    send(a, "aHistory").arr().push(Item(2));
    EXPECT_EQ(send(a, "aHistory").arr().size(), 2u);
    EXPECT_EQ(send(b, "aHistory").arr().size(), 1u);

    ClassBuilder cb("TWithHash");
    Item h = Hash::make();
    cb.property("hMap", h);
    Item x = newInstance(cb.create());
    Item y = newInstance(Class::find("TWithHash"));
    send(x, "hMap").hsh().set("k", 1);
    EXPECT_EQ(send(x, "hMap").hsh().size(), 1u);
    EXPECT_EQ(send(y, "hMap").hsh().size(), 0u);
    EXPECT_EQ(h.hsh().size(), 0u);
}

TEST(ClassBuilder, EventsRunTheirHandlerWithTheSenderFirst) {
    Item g = gauge();
    EXPECT_FALSE(eventAssigned(g, "OnChange"));
    EXPECT_FALSE(send(g, "EventAssigned", {"OnChange"}).asBool());
    EXPECT_TRUE(send(g, "OnChange", {1, 2}).isNil());  // no handler: NIL

    Item seen = Array::make();
    send(g, "_OnChange", {makeBlock([](NativeBlock& b, Args a) {
             for (size_t i = 0; i < a.size(); ++i) b.captured[0].arr().push(a[i]);
             return Item::logical(false);
         }, {seen})});
    EXPECT_TRUE(send(g, "EventAssigned", {"OnChange"}).asBool());
    Item r = send(g, "OnChange", {1, "two"});
    EXPECT_TRUE(r.isLogical());
    EXPECT_FALSE(r.asBool());  // the handler's result comes back: a veto
    ASSERT_EQ(seen.arr().size(), 3u);
    EXPECT_TRUE(seen.arr()[0].sameRef(g));
    EXPECT_EQ(seen.arr()[1].asInt(), 1);
    EXPECT_EQ(seen.arr()[2].str(), "two");

    send(g, "_OnChange", {Item()});  // NIL clears it
    EXPECT_FALSE(send(g, "EventAssigned", {"OnChange"}).asBool());
    EXPECT_FALSE(send(g, "EventAssigned", {"Describe"}).asBool());  // not an event
}

namespace {

Item recordMissing(const Item&, Args args) {
    Item r = Array::of({callFunction("__GETMESSAGE", {})});
    for (size_t i = 0; i < args.size(); ++i) r.arr().push(args[i]);
    return r;
}

}  // namespace

TEST(ClassBuilder, OnErrorHandlerGetsTheMissingMessage) {
    ClassBuilder b("TCatchAll");
    b.data("nReal", 1);
    b.onError(&recordMissing);
    Item o = newInstance(b.create());
    Item r = send(o, "Whatever", {1, "x"});
    ASSERT_EQ(r.arr().size(), 3u);
    EXPECT_EQ(r.arr()[0].str(), "WHATEVER");
    EXPECT_EQ(r.arr()[2].str(), "x");
    r = send(o, "_cAnything", {5});
    EXPECT_EQ(r.arr()[0].str(), "_CANYTHING");
    EXPECT_EQ(r.arr()[1].asInt(), 5);
    EXPECT_EQ(send(o, "nReal").asInt(), 1);  // declared messages never reach it
    EXPECT_FALSE(hasMessage(o, "Whatever"));

    // Subclasses inherit the handler; a codeblock handler works the same way.
    ClassBuilder sub("TCatchAllChild", {"TCatchAll"});
    EXPECT_EQ(send(newInstance(sub.create()), "Foo").arr()[0].str(), "FOO");
    ClassBuilder blk("TCatchBlock");
    blk.onError(makeBlock([](NativeBlock&, Args a) { return Item::integer(int64_t(a.size())); }));
    EXPECT_EQ(send(newInstance(blk.create()), "Foo", {1, 2}).asInt(), 3);  // Self and two arguments
}

TEST(ClassBuilder, MissingMessagesAreRuntimeErrors) {
    Item g = gauge();
    Item err = raisedBy([&] { send(g, "NoSuchThing"); });
    EXPECT_EQ(code(err, "GenCode"), EG_NOMETHOD);
    EXPECT_EQ(code(err, "SubCode"), 1004);
    EXPECT_EQ(member(err, "Operation"), "NOSUCHTHING");
    err = raisedBy([&] { send(g, "_nNoSuch", {1}); });
    EXPECT_EQ(code(err, "GenCode"), EG_NOVARMETHOD);
    EXPECT_EQ(code(err, "SubCode"), 1005);
    err = raisedBy([&] { send(Item(), "Open"); });
    EXPECT_EQ(code(err, "SubCode"), 1004);
    EXPECT_EQ(member(err, "SubSystem"), "BASE");
}

namespace {

int initClassCalls = 0;

Item countInitClass(const Item&, Args) {
    ++initClassCalls;
    return Item();
}

Class* buildCounted() {
    ClassBuilder b("TCounted");
    b.method("InitClass", &countInitClass, kScopeProtected);
    return b.create();
}

}  // namespace

TEST(ClassBuilder, ClassFunctionBuildsOnceAndSendsInitClassToTheFirstInstance) {
    defineClassFunction<&buildCounted>("TCOUNTED");
    Item a = callFunction("TCOUNTED", {});
    Item b = callFunction("TCOUNTED", {});
    Item c = newObject("TCounted");
    EXPECT_EQ(initClassCalls, 1);
    EXPECT_EQ(a.obj().cls, b.obj().cls);
    EXPECT_EQ(a.obj().cls, c.obj().cls);
    EXPECT_FALSE(a.sameRef(b));
}

TEST(ClassBuilder, ParentsAreBuiltOnDemandByName) {
    // TTANK names TGAUGE; neither has to be built before.
    ClassBuilder b("TBigTank", {"TTank"});
    Item o = newInstance(b.create());
    EXPECT_EQ(send(o, "nLevel").asInt(), 50);
    Item err = raisedBy([] { ClassBuilder bad("TOrphan", {"TNoSuchParentClass"}); });
    EXPECT_EQ(code(err, "GenCode"), EG_NOFUNC);
}

TEST(ClassBuilder, ClassDataIsSharedByTheHierarchy) {
    ClassBuilder base("TProcBase");
    base.classData("cProcess", "General");
    base.create();
    ClassBuilder sub("TProcSub", {"TProcBase"});
    Item a = newInstance(base.cls());
    Item b = newInstance(sub.create());
    send(b, "_cProcess", {"BATCH"});
    EXPECT_EQ(send(a, "cProcess").str(), "BATCH");
}

TEST(Scopes, HiddenAndProtectedFromOutsideAreErrors) {
    Item t = tank();
    Item err = raisedBy([&] { send(t, "nHidden"); });
    EXPECT_EQ(code(err, "GenCode"), EG_NOMETHOD);
    EXPECT_EQ(code(err, "SubCode"), 41);
    EXPECT_EQ(member(err, "Description"), "Scope violation (hidden)");
    EXPECT_EQ(member(err, "Operation"), "TTANK:NHIDDEN");
    err = raisedBy([&] { send(t, "nGuarded"); });
    EXPECT_EQ(code(err, "SubCode"), 42);
    EXPECT_EQ(member(err, "Description"), "Scope violation (protected)");
}

TEST(Scopes, MethodsReachWhatTheirClassMayReach) {
    Item t = tank();
    EXPECT_EQ(send(t, "Secret").asInt(), 7);           // the declaring class, on a subclass object
    EXPECT_EQ(send(t, "TouchProtected").asInt(), 8);
    EXPECT_EQ(send(t, "ReadProtected").asInt(), 8);    // a subclass reaches protected members
    Item err = raisedBy([&] { send(t, "ReadHidden"); });  // but not hidden ones
    EXPECT_EQ(code(err, "SubCode"), 41);
}

TEST(Scopes, ReadOnlyMembersAreAssignedOnlyByTheirClass) {
    Item g = gauge();
    EXPECT_EQ(send(g, "cOwner").str(), "nobody");  // reading is free
    Item err = raisedBy([&] { send(g, "_cOwner", {"me"}); });
    EXPECT_EQ(code(err, "SubCode"), 42);
    EXPECT_EQ(member(err, "Description"), "Scope violation (readonly)");
    EXPECT_EQ(send(g, "cOwner").str(), "nobody");
    send(g, "Store", {"class"});
    EXPECT_EQ(send(g, "cOwner").str(), "class");

    // A codeblock run by a method has the method's rights; one run from outside has none.
    Item setter = makeBlock([](NativeBlock&, Args a) { return send(a[0], "_cOwner", {a[1]}); });
    EXPECT_TRUE(raisedBy([&] { evalBlock(setter, {g, "outside"}); }).isObject());
}

TEST(Scopes, ReadOnlyPlainMembersStayReadable) {
    ClassBuilder b("TFrozen");
    b.data("nValue", 3, kScopeExported | kScopeReadOnly);
    Item o = newInstance(b.create());
    EXPECT_EQ(send(o, "nValue").asInt(), 3);
    EXPECT_EQ(code(raisedBy([&] { send(o, "_nValue", {4}); }), "SubCode"), 42);
}

TEST(Scopes, SubstituteValueOfAViolationIsTheResult) {
    Item g = gauge();
    Item r = sequence([&] { return send(g, "nHidden"); }, nullptr,
                      makeBlock([](NativeBlock&, Args) { return Item::integer(-1); }));
    EXPECT_EQ(r.asInt(), -1);
}
