// NTX numeric keys: an integer's key, written straight from its digits,
// is byte for byte the key Str() gives for the same number.
#include <gtest/gtest.h>

#include "rdd/index_key.h"

using namespace ts;
using namespace ts::rdd;

namespace {

TEST(IndexKey, IntegerKeysEqualTheKeysOfStr) {
    struct Case {
        int64_t value;
        uint16_t size, dec;
        const char* key;  // null: whatever Str() makes of a number too wide
    };
    const Case cases[] = {
        {0, 6, 0, "000000"},        {5, 6, 0, "000005"},          {-5, 6, 0, ",,,,,'"},
        {107294, 6, 0, "107294"},   {-99999, 6, 0, ",#####"},     {42, 8, 2, "00042.00"},
        {-42, 8, 2, ",,,(*.,,"},    {1234567, 6, 0, nullptr},     {7, 3, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        KeyFormat f{'N', c.size, c.dec};
        std::optional<std::string> fromInt = ntxKeyBytes(Item::integer(c.value), f);
        std::optional<std::string> fromDouble = ntxKeyBytes(Item::number(double(c.value), c.size, c.dec), f);
        ASSERT_TRUE(fromInt && fromDouble);
        EXPECT_EQ(*fromInt, *fromDouble);
        if (c.key) {
            EXPECT_EQ(*fromInt, c.key);
        }
    }
}

}  // namespace
