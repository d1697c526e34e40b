// The keyed XOR transformation; see xor_cipher.h for what it is not.
#include "xor_cipher.h"

#include "runtime/functions.h"

namespace ts {

namespace {

uint32_t g_constant = kXorCipherDefaultConstant;

}  // namespace

uint32_t xorCipherConstant() noexcept { return g_constant; }

void setXorCipherConstant(uint32_t k) noexcept { g_constant = k; }

std::string xorTransform(std::string_view data, std::string_view key) {
    uint32_t h = 0;
    for (char ch : key.substr(0, key.find('\0'))) {
        int32_t c = static_cast<signed char>(ch);
        h = ((h + uint32_t(c)) << (c & 7)) ^ g_constant;
    }
    std::string out(data);
    for (char& d : out) {
        d = char(static_cast<unsigned char>(d) ^ (h & 0xFF));
        h = (h << 1) | (h >> 31);
    }
    return out;
}

TS_FUNCTION(ENCRYPT) {
    if (!args[0].isString() || !args[1].isString() || args[0].strLen() == 0) return Item::string("");
    return Item::string(xorTransform(args[0].str(), args[1].str()));
}

TS_FUNCTION(DECRYPT) {
    if (!args[0].isString() || !args[1].isString() || args[0].strLen() == 0) return Item::string("");
    return Item::string(xorTransform(args[0].str(), args[1].str()));
}

// TS_XORCONSTANT([nNew]): the constant in force, replaced by nNew when given.
TS_FUNCTION(TS_XORCONSTANT) {
    Item old = Item::integer(int64_t(g_constant));
    if (args[0].isNumeric()) g_constant = uint32_t(args[0].asInt());
    return old;
}

}  // namespace ts
