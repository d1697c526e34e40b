#include "base32.h"

#include <cstdint>
#include <cstring>

#include "runtime/functions.h"
#include "runtime/native.h"

namespace ts {

namespace {

constexpr char kAlphabet[] = "0123456789ACDEFGHIJKLMPRSTUVWXYZ";

// Symbol values. Bytes outside the alphabet get their low five bits: a
// meaningless value, but a defined one.
struct Values {
    uint8_t v[256];
    constexpr Values() : v() {
        for (int c = 0; c < 256; ++c) v[c] = uint8_t(c & 31);
        for (int i = 0; i < 32; ++i) v[uint8_t(kAlphabet[i])] = uint8_t(i);
        v[uint8_t('B')] = 10;
        v[uint8_t('N')] = 20;
        v[uint8_t('O')] = 21;
        v[uint8_t('Q')] = 22;
    }
};
constexpr Values kValues;

size_t encodeInto(const unsigned char* data, size_t n, char* out) noexcept {
    size_t o = 0;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 5) {
            count -= 5;
            out[o++] = kAlphabet[(bits >> count) & 31];
        }
    }
    if (count > 0) out[o++] = kAlphabet[(bits << (5 - count)) & 31];
    out[o] = '\0';
    return o;
}

size_t decodeInto(const char* text, size_t k, char* out) noexcept {
    size_t o = 0;
    uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < k; ++i) {
        bits = (bits << 5) | kValues.v[static_cast<unsigned char>(text[i])];
        count += 5;
        if (count >= 8) {
            count -= 8;
            out[o++] = char((bits >> count) & 0xFF);
        }
    }
    out[o] = '\0';
    return o;
}

}  // namespace

char* Strbase32(const char* data, int length) {
    size_t n = data ? (length > 0 ? size_t(length) : std::strlen(data)) : 0;
    if (n == 0) return nullptr;
    auto* out = static_cast<char*>(native::memAlloc(n * 8 / 5 + 9));
    encodeInto(reinterpret_cast<const unsigned char*>(data), n, out);
    return out;
}

char* StrDecode32(const char* text, int* pLength) {
    size_t k = text ? std::strlen(text) : 0;
    if (pLength) *pLength = 0;
    if (k == 0) return nullptr;
    auto* out = static_cast<char*>(native::memAlloc(k * 5 / 8));
    size_t n = decodeInto(text, k, out);
    if (pLength) *pLength = int(n);
    return out;
}

TS_FUNCTION(STRENCODE32) {
    std::string_view s = args[0].str();
    if (s.empty()) return Item::string("");
    auto* out = static_cast<char*>(native::memAlloc(s.size() * 8 / 5 + 9));
    size_t n = encodeInto(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
    return native::adoptString(out, n);
}

TS_FUNCTION(STRDECODE32) {
    const char* text = args[0].c_str();
    size_t k = std::strlen(text);
    auto* out = static_cast<char*>(native::memAlloc(k * 5 / 8));
    size_t n = decodeInto(text, k, out);
    return native::adoptString(out, n);
}

}  // namespace ts
