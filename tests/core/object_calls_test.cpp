// Object-call helpers over a small class: members read and assigned by name,
// arguments pushed as the helpers say, buffers lent and freed.
#include <gtest/gtest.h>

#include <cstring>

#include "object_calls.h"
#include "runtime/array.h"
#include "runtime/hash.h"
#include "runtime/native.h"
#include "runtime/object.h"
#include "tests/support/runtime_calls.h"

using namespace ts;

namespace {

// Arguments of the last Record message, as it received them.
Item g_received;

Item record(const Item&, Args args) {
    Item a = Array::make();
    for (size_t i = 0; i < args.size(); ++i) a.arr().push(args[i]);
    g_received = a;
    return Item::integer(int64_t(args.size()));
}

// A native method that hands its own first parameter out as a buffer.
Item firstParamLength(const Item&, Args) {
    char* b = TS_ParCBuf(1);
    if (!b) return Item::integer(-1);
    Item n = Item::integer(int64_t(std::strlen(b)));
    TS_FreeCBuf(b);
    return n;
}

// Sends messages to its own object, each overwriting the return item while
// this method's own send is still running.
Item nested(const Item& self, Args) {
    TS_ObjGetNL(self, "nTimeOut");
    return Item::integer(TS_ObjGetNL(self, "FCount"));
}

// Clears oPeer and returns the peer it held.
Item takePeer(const Item& self, Args) {
    Item peer = send(self, "oPeer");
    send(self, "_oPeer", {Item()});
    return peer;
}

Item makeObject() {
    Class* c = Class::find("TSOBJCALLTEST");
    if (!c) {
        c = Class::create("TSOBJCALLTEST");
        c->addData("nTimeOut", Item::integer(30));
        c->addData("FCount", Item::integer(0));
        c->addData("cName", Item("abc"));
        c->addData("aList", Array::make());
        c->addData("lFlag", Item::logical(true));
        c->addData("pPtr");
        c->addData("nBig", Item::integer(int64_t(1) << 40));
        c->addData("nRatio", Item::number(0.25, 10, 2));
        c->addData("oPeer");
        c->addMethod("Record", &record);
        c->addMethod("FirstParamLength", &native::nativeMethod<firstParamLength>);
        c->addMethod("Nested", &nested);
        c->addMethod("TakePeer", &takePeer);
    }
    return c->instantiate();
}

}  // namespace

TEST(ObjectCalls, GettersReadMembersWhateverTheCaseOfTheName) {
    Item o = makeObject();
    EXPECT_EQ(TS_ObjGetNL(o, "nTimeOut"), 30);
    EXPECT_EQ(TS_ObjGetNL(o, "NTIMEOUT"), 30);
    EXPECT_EQ(TS_ObjGetNLL(o, "nBig"), int64_t(1) << 40);
    EXPECT_DOUBLE_EQ(TS_ObjGetND(o, "nRatio"), 0.25);
    EXPECT_EQ(TS_ObjGetL(o, "lFlag"), 1);
    EXPECT_STREQ(TS_ObjGetC(o, "cName"), "abc");
    EXPECT_EQ(TS_ObjGetC(o, "nTimeOut"), nullptr);
    EXPECT_EQ(TS_ObjGetLen(o, "cName"), 3u);
    int32_t len = -1;
    EXPECT_STREQ(TS_ObjGetCLen(o, "cName", &len), "abc");
    EXPECT_EQ(len, 3);
    Item* list = TS_ObjGetItem(o, "aList");
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isArray());
    EXPECT_EQ(TS_ObjGetItem(o, "nTimeOut"), nullptr);  // a number is no array
    Item* copy = TS_ObjGetItemCopy(o, "nTimeOut");
    TS_ObjGetNL(o, "nBig");  // the copy does not follow the return item
    EXPECT_EQ(copy->asInt(), 30);
    native::itemRelease(copy);
}

TEST(ObjectCalls, UnknownMessageNamesSendNothingAndAnswerNeutrally) {
    Item o = makeObject();
    const char* never = "NoSuchMessageEverInterned_7f3a";
    EXPECT_EQ(TS_ObjGetNL(o, never), 0);
    EXPECT_EQ(TS_ObjGetL(o, never), 0);
    EXPECT_EQ(TS_ObjGetC(o, never), nullptr);
    EXPECT_EQ(TS_ObjGetCBuf(o, never), nullptr);
    EXPECT_EQ(TS_ObjGetItem(o, never), nullptr);
    Item* copy = TS_ObjGetItemCopy(o, never);
    EXPECT_TRUE(copy->isNil());
    native::itemRelease(copy);
    // A known name the object lacks is the runtime's error.
    Symbol::intern("TSOBJCALLTEST_MISSING");
    EXPECT_EQ(ts::testing::raised([&] { TS_ObjGetNL(o, "TSOBJCALLTEST_MISSING"); }),
              "BASE/13/1004:TSOBJCALLTEST_MISSING");
}

TEST(ObjectCalls, SendersPushTheirArgumentsInOrder) {
    Item o = makeObject();
    TS_ObjSendNL(o, "_FCount", 5);
    EXPECT_EQ(TS_ObjGetNL(o, "FCount"), 5);

    auto args = []() -> const ItemVec& { return g_received.arr().items; };
    TS_ObjSend(o, "Record");
    EXPECT_EQ(args().size(), 0u);
    EXPECT_EQ(native::returnItem().asInt(), 0);  // the result stays in the return item
    TS_ObjSendNil(o, "Record");
    ASSERT_EQ(args().size(), 1u);
    EXPECT_TRUE(args()[0].isNil());
    TS_ObjSendNL5(o, "Record", 1, 2, 3, 4, 5);
    ASSERT_EQ(args().size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(args()[size_t(i)].asInt(), i + 1);
    TS_ObjSendNL3(o, "Record", -1, 0, 1);
    EXPECT_EQ(args()[0].asInt(), -1);
    TS_ObjSendNLL(o, "Record", INT64_MIN);
    EXPECT_EQ(args()[0].asInt(), INT64_MIN);
    TS_ObjSendND(o, "Record", 1.5);
    EXPECT_TRUE(args()[0].isDouble());
    EXPECT_EQ(args()[0].decimals(), 2);  // SET DECIMALS
    TS_ObjSendC(o, "Record", "x'y");
    EXPECT_EQ(args()[0].str(), "x'y");
    TS_ObjSendL(o, "Record", 7);
    EXPECT_TRUE(args()[0].asBool());
    int target = 0;
    TS_ObjSendPtr(o, "Record", &target);
    EXPECT_EQ(args()[0].asPointer(), &target);
    Item arr = Array::of({1});
    TS_ObjSendItem2(o, "Record", arr, Item("b"));
    EXPECT_TRUE(args()[0].sameRef(arr));
    EXPECT_EQ(args()[1].str(), "b");
}

TEST(ObjectCalls, BuffersShareTheTextAndLeaveTheObjectIntact) {
    Item o = makeObject();
    TS_ObjSendC(o, "_cName", "xyz");
    char* b = TS_ObjGetCBuf(o, "cName");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(b, "xyz", 4), 0);  // the fourth byte is the terminator
    EXPECT_EQ(b, TS_ObjGetC(o, "cName"));    // lent, not copied
    TS_FreeCBuf(b);
    EXPECT_STREQ(TS_ObjGetC(o, "cName"), "xyz");
    TS_ObjSendC(o, "_cName", "");
    b = TS_ObjGetCBuf(o, "cName");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0], '\0');
    TS_FreeCBuf(b);
    EXPECT_EQ(TS_ObjGetCBuf(o, "nTimeOut"), nullptr);
    TS_FreeCBuf(nullptr);

    TS_ObjSendC(o, "FirstParamLength", "four");
    EXPECT_EQ(native::returnItem().asInt(), 4);
    TS_ObjSendNL(o, "FirstParamLength", 4);
    EXPECT_EQ(native::returnItem().asInt(), -1);
    EXPECT_EQ(TS_ParCBuf(1), nullptr);  // outside any native call
}

TEST(ObjectCalls, AReceiverHeldOnlyByTheReturnItemSurvivesItsOwnSend) {
    Item o = makeObject();
    Item p = makeObject();
    TS_ObjSendNL(p, "_FCount", 11);
    TS_ObjSendItem(o, "_oPeer", p);
    p.clear();
    TS_ObjSend(o, "TakePeer");  // now only the return item holds the peer
    Item* peer = &native::returnItem();
    ASSERT_TRUE(peer->isObject());
    TS_ObjSend(*peer, "Nested");
    EXPECT_EQ(native::returnItem().asInt(), 11);
}

TEST(ObjectCalls, HashValueByPositionAndUncollectedBlocks) {
    Item h = Hash::make();
    h.hsh().set("a", 1);
    h.hsh().set("b", 2);
    TS_HashSetValueAt(h, 2, Item("two"));
    EXPECT_EQ(h.hsh().at(1).value.str(), "two");
    EXPECT_EQ(h.hsh().at(1).key.str(), "b");
    TS_HashSetValueAt(h, 0, Item("x"));
    TS_HashSetValueAt(h, 3, Item("x"));
    TS_HashSetValueAt(Item::integer(1), 1, Item("x"));
    EXPECT_EQ(h.hsh().size(), 2u);
    EXPECT_EQ(h.hsh().at(0).value.asInt(), 1);

    void* block = TS_gcAllocate(64);
    std::memset(block, 0xAB, 64);
    TS_gcFree(block);
}
