#include <gtest/gtest.h>

#include "runtime/array.h"
#include "runtime/gc.h"
#include "runtime/hash.h"
#include "runtime/item.h"

using namespace ts;

TEST(Strings, CopyOnWrite) {
    Item a = Item::string("hello");
    Item b = a;
    b.mutableChars()[0] = 'J';
    EXPECT_EQ(a.str(), "hello");
    EXPECT_EQ(b.str(), "Jello");
}
