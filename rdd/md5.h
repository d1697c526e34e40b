// MD5 (RFC 1321), for the digests of a table's description: the reference
// descriptions fingerprint data areas and memo values with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ts::rdd {

class Md5 {
public:
    Md5() noexcept;
    void update(const void* data, size_t n) noexcept;
    void update(std::string_view s) noexcept { update(s.data(), s.size()); }
    // The digest as 32 lowercase hex digits; the object is spent afterwards.
    std::string hex();

private:
    void block(const uint8_t* p) noexcept;

    uint32_t h_[4];
    uint64_t bytes_ = 0;
    uint8_t buf_[64];
    size_t used_ = 0;
};

}  // namespace ts::rdd
