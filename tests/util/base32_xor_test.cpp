// Base-32 text and the XOR transformation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base32.h"
#include "runtime/native.h"
#include "tests/support/runtime_calls.h"
#include "xor_cipher.h"

using namespace ts;
using ts::testing::bytes;
using ts::testing::call;

TEST(Base32, Cases) {
    struct Case {
        const char* fn;
        Item in;
        std::string expected;
    } cases[] = {
        {"STRENCODE32", "\xFF", "ZW"},
        {"STRENCODE32", bytes(std::string(5, '\0')), "00000000"},
        {"STRENCODE32", "", ""},
        {"STRENCODE32", 7, ""},
        {"STRENCODE32", "\xFF\xFF\xFF\xFF\xFF", "ZZZZZZZZ"},
        {"STRDECODE32", "ZW", "\xFF"},
        {"STRDECODE32", "Z", ""},     // five bits make no byte
        {"STRDECODE32", "BNOQ", "\x55\x2B"},  // read as A, L, M, P
        {"STRDECODE32", "ALMP", "\x55\x2B"},
        {"STRDECODE32", "", ""},
        {"STRDECODE32", Item(), ""},
        {"STRDECODE32", bytes(std::string_view("ZW\0ZW", 5)), "\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, {c.in}).str(), c.expected) << c.fn << " " << c.in.str();
    // Lower-case letters are not symbols.
    EXPECT_NE(call("STRDECODE32", {"zw"}).str(), "\xFF");
}

TEST(Base32, LengthsAndNativeBuffers) {
    const size_t symbols[] = {0, 2, 4, 5, 7, 8, 10};
    for (size_t n = 0; n <= 6; ++n) {
        std::string data(n, '\xA5');
        Item enc = call("STRENCODE32", {bytes(data)});
        EXPECT_EQ(enc.strLen(), symbols[n]) << n;
        EXPECT_EQ(call("STRDECODE32", {enc}).str(), data) << n;  // no extra byte
    }
    EXPECT_EQ(Strbase32("", 0), nullptr);
    EXPECT_EQ(Strbase32(nullptr, 5), nullptr);
    char* e = Strbase32("hello", 0);
    EXPECT_STREQ(e, "E1JPSV3G");
    EXPECT_GE(native::memSize(e), 5u * 8 / 5 + 9);
    int len = -1;
    char* d = StrDecode32(e, &len);
    EXPECT_EQ(len, 5);
    EXPECT_STREQ(d, "hello");
    native::memFree(d);
    native::memFree(e);
    len = -1;
    EXPECT_EQ(StrDecode32("", &len), nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(StrDecode32(nullptr, nullptr), nullptr);
}

TEST(XorCipher, Cases) {
    EXPECT_EQ(call("ENCRYPT", {"secret", ""}).str(), "secret");  // an empty key changes nothing
    EXPECT_EQ(call("ENCRYPT", {"", "k"}).str(), "");
    EXPECT_EQ(call("ENCRYPT", {5, "k"}).str(), "");
    EXPECT_EQ(call("ENCRYPT", {"x", Item()}).str(), "");
    Item once = call("ENCRYPT", {"secret text", "key"});
    EXPECT_EQ(once.strLen(), 11u);
    EXPECT_NE(once.str(), "secret text");
    EXPECT_EQ(call("DECRYPT", {once, "key"}).str(), "secret text");
    EXPECT_NE(call("DECRYPT", {once, "kez"}).str(), "secret text");
    // The key is read up to its first NUL.
    EXPECT_EQ(call("ENCRYPT", {"abc", bytes(std::string_view("key\0zz", 6))}).str(),
              call("ENCRYPT", {"abc", "key"}).str());

    // The key hash by hand for the one-byte key "A" (65, shift 1): h = (65 << 1) ^ K.
    uint32_t h = (65u << 1) ^ kXorCipherDefaultConstant;
    std::string expected;
    for (char d : std::string("ab")) {
        expected += char(static_cast<unsigned char>(d) ^ (h & 0xFF));
        h = (h << 1) | (h >> 31);
    }
    EXPECT_EQ(call("ENCRYPT", {"ab", "A"}).str(), expected);
    // A negative key byte is sign-extended before it is added.
    uint32_t hn = (0xFFFFFFFFu << 7) ^ kXorCipherDefaultConstant;  // c = -1, shift 7
    EXPECT_EQ(call("ENCRYPT", {bytes(std::string(1, '\0')), "\xFF"}).str(), std::string(1, char(hn & 0xFF)));
}

TEST(XorCipher, TheConstantIsASetting) {
    Item before = call("ENCRYPT", {"abc", "k"});
    EXPECT_EQ(call("TS_XORCONSTANT", {12345}).asInt(), int64_t(kXorCipherDefaultConstant));
    EXPECT_EQ(xorCipherConstant(), 12345u);
    Item after = call("ENCRYPT", {"abc", "k"});
    EXPECT_NE(after.str(), before.str());
    EXPECT_EQ(call("DECRYPT", {after, "k"}).str(), "abc");
    setXorCipherConstant(kXorCipherDefaultConstant);
    EXPECT_EQ(call("ENCRYPT", {"abc", "k"}).str(), before.str());
}

TEST(Base32AndXor, RoundTripsOverGeneratedBytes) {
    std::mt19937 rng(77);
    for (int i = 0; i < 3000; ++i) {
        std::string s(rng() % 64, '\0');
        for (char& c : s) c = char(rng());
        std::string key(rng() % 12, '\0');
        for (char& c : key) c = char(rng());
        Item enc = call("STRENCODE32", {bytes(s)});
        EXPECT_EQ(enc.strLen(), (s.size() * 8 + 4) / 5);
        EXPECT_EQ(call("STRDECODE32", {enc}).str(), s);
        if (s.empty()) continue;
        Item x = call("ENCRYPT", {bytes(s), bytes(key)});
        EXPECT_EQ(x.strLen(), s.size());
        EXPECT_EQ(call("ENCRYPT", {x, bytes(key)}).str(), s);
    }
}
