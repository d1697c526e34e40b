#include "rdd/six_cipher.h"

#include <algorithm>

#include "rdd/byte_order.h"

namespace ts::rdd {

namespace {

constexpr uint32_t rot16(uint32_t s) noexcept { return s << 16 | s >> 16; }
constexpr uint32_t lo16(uint32_t v) noexcept { return v & 0xFFFF; }
constexpr uint32_t hi16(uint32_t v) noexcept { return v >> 16; }

// The key stream: one key word per byte, from a seed the key sets up.
class KeyStream {
public:
    explicit KeyStream(const uint8_t* key) noexcept : key_(key) {
        uint32_t s = 0;
        for (int i = 0; i < 7; ++i) s = rot16(s) * 17 + le16(key + i);
        s |= 1;
        word_ = lo16(s);
        seed_ = rot16(s);
    }

    uint32_t word() const noexcept { return word_; }

    // Steps past the byte at position p.
    void advance(size_t p) noexcept {
        uint32_t a = 0xDE6D * lo16(seed_);
        uint32_t b = 0x278D * lo16(seed_) + (a >> 16);
        uint32_t h = lo16(0xDE6D * hi16(seed_) + b);
        seed_ = h << 16 | lo16(a);
        word_ = lo16((h | 1) + le16(key_ + p % 7));
    }

private:
    const uint8_t* key_;
    uint32_t seed_ = 0;
    uint32_t word_ = 0;
};

constexpr uint8_t rotr8(uint8_t c, unsigned n) noexcept { return uint8_t(c >> n | c << ((8 - n) & 7)); }
constexpr uint8_t rotl8(uint8_t c, unsigned n) noexcept { return uint8_t(c << n | c >> ((8 - n) & 7)); }

}  // namespace

std::optional<SixKey> SixKey::fromPassword(std::string_view password) noexcept {
    if (password.empty()) return std::nullopt;
    std::array<uint8_t, 8> padded{};
    std::copy_n(password.begin(), std::min<size_t>(password.size(), 8), padded.begin());
    SixKey key(padded);
    key.encipher(key.key_.data(), key.key_.size());
    return key;
}

void SixKey::encipher(uint8_t* data, size_t n) const noexcept {
    // The key is read as the stream goes, so enciphering the key itself
    // (the table key of a password) needs a copy of it.
    const std::array<uint8_t, 8> key = key_;
    KeyStream ks(key.data());
    for (size_t p = 0; p < n; ++p) {
        uint32_t k = ks.word();
        data[p] = uint8_t(rotr8(data[p], k & 7) + (k & 0xFF));
        ks.advance(p);
    }
}

void SixKey::decipher(uint8_t* data, size_t n) const noexcept {
    KeyStream ks(key_.data());
    for (size_t p = 0; p < n; ++p) {
        uint32_t k = ks.word();
        data[p] = rotl8(uint8_t(data[p] - (k & 0xFF)), k & 7);
        ks.advance(p);
    }
}

}  // namespace ts::rdd
