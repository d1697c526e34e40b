// The native interface: reference-counted blocks shared with string values
// without copies, the native call's parameters, and checked handles.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/native.h"

using namespace ts;

TEST(NativeMemory, BlocksAreCountedAndResizedKeepingTheirBytes) {
    auto* p = static_cast<char*>(native::memAlloc(5));
    EXPECT_EQ(native::memSize(p), 5u);
    EXPECT_EQ(p[5], '\0');  // the spare byte
    std::memcpy(p, "abcde", 5);
    native::memRefInc(p);
    EXPECT_EQ(native::memRefCount(p), 2u);
    // Resizing a shared block leaves the other holder's bytes in place.
    auto* q = static_cast<char*>(native::memRealloc(p, 100));
    EXPECT_NE(q, p);
    EXPECT_EQ(std::string_view(p, 5), "abcde");
    EXPECT_EQ(std::string_view(q, 5), "abcde");
    EXPECT_EQ(native::memRefCount(p), 1u);
    native::memFree(p);
    q = static_cast<char*>(native::memRealloc(q, 3));
    EXPECT_EQ(std::string_view(q, 3), "abc");
    EXPECT_EQ(q[3], '\0');
    native::memFree(q);
    native::memFree(nullptr);
}

TEST(NativeMemory, StringsAdoptAndLendBlocksWithoutCopies) {
    auto* p = static_cast<char*>(native::memAlloc(10));
    std::memcpy(p, "hello", 6);
    Item s = native::adoptString(p);
    EXPECT_EQ(s.str(), "hello");
    EXPECT_EQ(s.c_str(), p);  // the value is the block

    char* lent = native::lendString(s);
    EXPECT_EQ(lent, s.c_str());
    EXPECT_EQ(native::memRefCount(lent), 2u);
    Item copy = s;
    copy.mutableChars()[0] = 'J';  // a writer copies first: the lent bytes stay
    EXPECT_STREQ(lent, "hello");
    // Adopting a lent block must not retitle the string it belongs to.
    Item other = native::adoptString(lent, 2);
    EXPECT_EQ(other.str(), "he");
    EXPECT_EQ(s.str(), "hello");

    char* empty = native::lendString(Item::string(""));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], '\0');
    native::memFree(empty);
    EXPECT_EQ(native::lendString(Item::integer(1)), nullptr);
    Item none = native::adoptString(native::memAlloc(4), 0);
    EXPECT_TRUE(none.isString());
    EXPECT_EQ(none.strLen(), 0u);
}

TEST(NativeCall, ParametersByPositionWithTypeChecks) {
    EXPECT_EQ(native::paramCount(), 0u);
    EXPECT_EQ(native::param(1), nullptr);
    Item byRef = Item::ref(new RefCell());
    byRef.cell().value = Item::number(2.75, 10, 2);
    ArgList a{Item("text"), Item::integer(-7), byRef, Item::logical(true), Item()};
    Item self = Item("me");
    {
        native::NativeCall call(self, a);
        EXPECT_EQ(native::self().str(), "me");
        EXPECT_EQ(native::paramCount(), 5u);
        EXPECT_STREQ(native::parC(1), "text");
        EXPECT_EQ(native::parCLen(1), 4u);
        EXPECT_EQ(native::parC(2), nullptr);
        EXPECT_EQ(native::parNL(2), -7);
        EXPECT_DOUBLE_EQ(native::parND(3), 2.75);  // read through the reference
        EXPECT_EQ(native::parNL(3), 2);
        EXPECT_TRUE(native::parL(4));
        EXPECT_FALSE(native::parL(1));
        ASSERT_NE(native::param(5), nullptr);  // passed as NIL
        EXPECT_TRUE(native::param(5)->isNil());
        EXPECT_EQ(native::param(6), nullptr);
        EXPECT_EQ(native::param(0), nullptr);
        EXPECT_EQ(native::param(2, Type::Double), native::param(2));  // numbers match either form
        EXPECT_EQ(native::param(1, Type::Date), nullptr);
        {
            native::NativeCall inner(Args{});
            EXPECT_EQ(native::paramCount(), 0u);
        }
        EXPECT_EQ(native::paramCount(), 5u);
        native::returnItem() = Item::integer(42);
        EXPECT_EQ(native::parNL(-1), 42);
    }
    EXPECT_TRUE(native::self().isNil());
}

TEST(NativeHandles, AreCheckedByKindAndGeneration) {
    static const char kindA = 0, kindB = 0;
    int x = 1, y = 2;
    int64_t h = native::handleNew(&kindA, &x);
    EXPECT_NE(h, 0);
    EXPECT_EQ(native::handleGet(&kindA, h), &x);
    EXPECT_EQ(native::handleGet(&kindB, h), nullptr);
    EXPECT_EQ(native::handleGet(&kindA, 0), nullptr);
    EXPECT_EQ(native::handleRelease(&kindA, h), &x);
    EXPECT_EQ(native::handleGet(&kindA, h), nullptr);
    EXPECT_EQ(native::handleRelease(&kindA, h), nullptr);
    int64_t h2 = native::handleNew(&kindA, &y);  // reuses the slot, not the number
    EXPECT_NE(h2, h);
    EXPECT_EQ(native::handleGet(&kindA, h), nullptr);
    EXPECT_EQ(native::handleGet(&kindA, h2), &y);
    EXPECT_LT(h2, int64_t(1) << 53);  // exact when it travels as a double
    native::handleRelease(&kindA, h2);
}
