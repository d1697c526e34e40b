// Integers as the file formats store them: little-endian in DBF, NTX and
// most of CDX, big-endian in FPT headers and CDX branch entries.
#pragma once

#include <cstdint>

namespace ts::rdd {

inline uint16_t le16(const void* at) noexcept {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const void* at) noexcept {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t be32(const void* at) noexcept {
    const auto* p = static_cast<const uint8_t*>(at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void put16(void* at, uint16_t v) noexcept {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(void* at, uint32_t v) noexcept {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void putBe32(void* at, uint32_t v) noexcept {
    auto* p = static_cast<uint8_t*>(at);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace ts::rdd
