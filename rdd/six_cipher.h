// The SIX-compatible record cipher of encrypted tables: a byte stream
// cipher whose key stream depends only on the 8-byte key and the position
// in the data, so every record is enciphered on its own. The table key is
// the password (cut or zero-padded to 8 bytes) enciphered with itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ts::rdd {

class SixKey {
public:
    // The table key a password stands for; none for the empty password.
    static std::optional<SixKey> fromPassword(std::string_view password) noexcept;

    void encipher(uint8_t* data, size_t n) const noexcept;
    void decipher(uint8_t* data, size_t n) const noexcept;
    // The key's 8 bytes, as dbInfo() hands them back.
    std::string_view bytes() const noexcept { return {reinterpret_cast<const char*>(key_.data()), key_.size()}; }

private:
    explicit SixKey(const std::array<uint8_t, 8>& key) noexcept : key_(key) {}

    std::array<uint8_t, 8> key_;
};

}  // namespace ts::rdd
