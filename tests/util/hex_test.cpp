// Hexadecimal conversions, by name and native.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "runtime/native.h"
#include "tests/support/runtime_calls.h"
#include "text_util.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;

TEST(Hex, FunctionsByName) {
    struct Case {
        const char* fn;
        Item a;
        Item b;
        Item expected;
    } cases[] = {
        {"HEX", 255, Item(), "255"},
        {"HEX", -5, Item(), "-5"},
        {"HEX", 2147483648LL, Item(), "-2147483648"},  // the 32-bit value
        {"HEX", 123456789012LL, Item(), "-1097262572"},
        {"B2HEX", 255, Item(), "FF"},
        {"B2HEX", 0x1234, Item(), "34"},
        {"B2HEX", "x", Item(), "00"},
        {"W2HEX", 10, Item(), "000A"},
        {"L2HEX", -1, Item(), "FFFFFFFF"},
        {"LL2HEX", 1, Item(), "0000000000000001"},
        {"LL2HEX", -2, Item(), "FFFFFFFFFFFFFFFE"},
        {"STRINGTOHEX", bytes(std::string_view("\0\xAB", 2)), Item(), "00AB"},
        {"STRINGTOHEX", "abc", 2, "6162"},
        {"STRINGTOHEX", "abc", 99, "616263"},  // never past the text
        {"STRINGTOHEX", "", Item(), ""},
        {"STRINGTOHEX", 12, Item(), ""},
        {"HEXTOSTRING", "00ab", Item(), bytes(std::string_view("\0\xAB", 2))},
        {"HEXTOSTRING", "41f", Item(), "A"},  // an odd last digit is ignored
        {"HEXTOSTRING", bytes(std::string_view("41\0" "42", 5)), Item(), "A"},
        {"HEXTOSTRING", "", Item(), ""},
        {"HEXTOSTRING", Item(), Item(), ""},
        {"HEXTODEC", "ff", Item(), 255},
        {"HEXTODEC", "1G2", Item(), 2},  // the G restarts the value
        {"HEXTODEC", "FFFFFFFFFFFFFFFF", Item(), -1},
        {"HEXTODEC", 5, Item(), 0},
    };
    for (const Case& c : cases) {
        Item r = call(c.fn, {c.a, c.b});
        if (c.expected.isString()) EXPECT_EQ(r.str(), c.expected.str()) << c.fn << " " << c.a.str();
        else EXPECT_EQ(r.asInt(), c.expected.asInt()) << c.fn << " " << c.a.str();
    }
}

TEST(Hex, MemoryDumpFollowsWordBoundaries) {
    // String values start on an 8-byte boundary, so their dump groups from the start.
    Item r = call("MEMTOHEX", {"ABCDEFGH"});
    EXPECT_EQ(r.str(), "41424344\xB7" "45464748\xB7");
    EXPECT_EQ(call("MEMTOHEX", {"ABCDEFGH", 3}).str(), "414243");
    EXPECT_EQ(call("MEMTOHEX", {""}).str(), "");
    EXPECT_EQ(call("MEMTOHEX", {Item()}).str(), "");

    alignas(8) char mem[16] = "0123456789";
    char* d = MemToHex(mem + 2, 6);  // bytes at offsets 2..7: words end after 3 and 7
    EXPECT_STREQ(d, "3233\xB7" "34353637\xB7");
    native::memFree(d);
    // The buffer covers the worst grouping for every start and length.
    for (int off = 0; off < 4; ++off)
        for (int len = 1; len < 12; ++len) {
            char* p = MemToHex(mem + off, len);
            EXPECT_LE(std::strlen(p), native::memSize(p)) << off << " " << len;
            native::memFree(p);
        }
}

TEST(Hex, NativeReadersAndSharedBuffers) {
    EXPECT_STREQ(X2Hex(0xABCDEF, 3), "ABCDEF");
    EXPECT_STREQ(X2Hex(0x1FF, 1), "FF");
    EXPECT_STREQ(X2Hex(1, 99), "0000000000000001");  // clamped to 8 bytes
    EXPECT_EQ(Hex2X("ff", 2), 255u);
    EXPECT_EQ(Hex2X("ff", 0), 0u);
    EXPECT_EQ(Hex2X(nullptr, 4), 0u);
    EXPECT_EQ(Hex2X("f", 8), 15u);  // stops at the NUL
    EXPECT_EQ(Hex2B("7fzz"), 0x7F);
    EXPECT_EQ(Hex2W("BEEF00"), 0xBEEF);
    EXPECT_EQ(Hex2L("deadbeef"), 0xDEADBEEFu);
    EXPECT_EQ(Hex2LL("0123456789abcdef0"), 0x0123456789ABCDEFull);
    const char* a = Dec(1);
    const char* b = Dec(-22);
    const char* c = Dec(333);
    const char* d = Dec(4444);
    EXPECT_STREQ(a, "1");  // four results stay valid at once
    EXPECT_STREQ(b, "-22");
    EXPECT_STREQ(c, "333");
    EXPECT_STREQ(d, "4444");
    EXPECT_STREQ(Hex(-2147483647 - 1), "-2147483648");
    char* e = HexToString(nullptr);
    EXPECT_STREQ(e, "");
    native::memFree(e);
    char* f = StringToHex("\x01\xFF", 0);
    EXPECT_STREQ(f, "01FF");
    native::memFree(f);
}

TEST(Hex, RoundTripsOverGeneratedBytes) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        std::string s(rng() % 40, '\0');
        for (char& c : s) c = char(rng());
        Item hex = call("STRINGTOHEX", {bytes(s)});
        ASSERT_EQ(hex.strLen(), 2 * s.size());
        EXPECT_EQ(call("HEXTOSTRING", {hex}).str(), s);
        // Lower-case digits read the same.
        std::string lower(hex.str());
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(call("HEXTOSTRING", {bytes(lower)}).str(), s);
        uint64_t v = (uint64_t(rng()) << 32) | rng();
        EXPECT_EQ(uint64_t(call("HEXTODEC", {call("LL2HEX", {Item::integer(int64_t(v))})}).asInt()), v);
    }
}
