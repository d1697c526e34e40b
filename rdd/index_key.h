// Key values as an index stores them: the bytes an NTX order keeps for a
// character, numeric, date or logical key, the value ordKeyVal() gives back
// for them, and the bytes a seek or scope value compares as.
//
// NTX keys compare as plain unsigned bytes, so every type is turned into text
// that sorts like its values: numbers as Str() with the leading blanks written
// as zeros and negatives mirrored below the positives, dates as DToS().
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/item.h"

namespace ts::rdd {

struct KeyFormat {
    char type = 'C';     // C N D L
    uint16_t size = 0;
    uint16_t dec = 0;
};

// A digit d of a negative key is written as 92 - d: "0" becomes ",", "9"
// becomes "#", so negatives sort below every positive and below each other
// in reverse; the decimal point stays.
char ntxMirror(char c) noexcept;

// The format of a key expression's value; nullopt for a type no index keeps.
std::optional<KeyFormat> keyFormatOf(const Item& value);

// The stored bytes of value (exactly format.size of them); nullopt when the
// value's type does not match the format.
std::optional<std::string> ntxKeyBytes(const Item& value, const KeyFormat& format);

// The bytes a seek or scope value is compared with: a character value shorter
// than the key stays short (it matches as a prefix), a longer one is cut;
// other types give their full key (so numbers round to the key's decimals).
std::optional<std::string> ntxSeekBytes(const Item& value, const KeyFormat& format);

// ordKeyVal(): the value stored key bytes stand for.
Item ntxKeyValue(const std::string& bytes, const KeyFormat& format);

// CDX keys: numbers, dates (their Julian day) and timestamps (Julian day
// and fraction of the day) as 8-byte big-endian doubles whose bits are
// turned so that they compare as unsigned bytes; character keys as they are.
// The 8 key bytes of a number.
std::string cdxNumberKey(double d);
// ordKeyVal() of stored bytes for key type C, N, D or T.
Item cdxKeyValue(const std::string& bytes, char type);

}  // namespace ts::rdd
