// The keyed XOR transformation of ENCRYPT and DECRYPT. It hides text from
// casual reading and nothing more: it is NOT encryption. Anyone holding the
// output and knowing the scheme recovers the text without the key, so never
// use it to protect passwords, personal data or anything else secret.
//
// The key hash mixes a 32-bit constant into every key byte. The constant is a
// setting: programs that need their output to differ from other installations
// set their own value at start-up (setXorCipherConstant, or TS_XORCONSTANT
// from Harbour code); the same value must be in force wherever the text is
// transformed back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ts {

constexpr uint32_t kXorCipherDefaultConstant = 0x9E3779B9;

uint32_t xorCipherConstant() noexcept;
void setXorCipherConstant(uint32_t k) noexcept;

// data transformed with key (read up to its first NUL); applying it twice with
// the same key and constant gives data back.
std::string xorTransform(std::string_view data, std::string_view key);

}  // namespace ts
