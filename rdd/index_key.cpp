#include "rdd/index_key.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/datetime.h"
#include "runtime/numeric.h"

namespace ts::rdd {

char ntxMirror(char c) noexcept { return c == '.' ? c : char(92 - c); }

namespace {

int integerWidth(const KeyFormat& f) noexcept { return f.dec > 0 ? std::max(1, f.size - f.dec - 1) : f.size; }

// An integer's key written straight: its digits zero-padded, the decimals
// zeros. False when the digits do not fit (Str() gives asterisks then).
bool integerKey(int64_t v, const KeyFormat& f, std::string& text) {
    text.assign(f.size, '0');
    if (f.dec > 0) {
        if (f.dec + 1u >= f.size) return false;
        text[f.size - f.dec - 1u] = '.';
    }
    uint64_t m = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    for (int at = integerWidth(f) - 1; m != 0; --at, m /= 10) {
        if (at < 0) return false;
        text[size_t(at)] = char('0' + m % 10);
    }
    if (v < 0)
        for (char& c : text) c = ntxMirror(c);
    return true;
}

std::string numericKey(const Item& value, const KeyFormat& f) {
    std::string text;
    if (value.type() == Type::Integer && integerKey(value.asInt(), f, text)) return text;
    text.assign(f.size + 1u, ' ');
    double d = value.asDouble();
    Item magnitude = Item::number(d < 0 ? -d : d, integerWidth(f), f.dec);
    num::strBuf(text.data(), magnitude, f.size, f.dec);
    text.resize(f.size);
    for (char& c : text)
        if (c == ' ') c = '0';
    // Str() rounds; a value that rounds to zero is not negative any more.
    bool negative = d < 0 && text.find_first_not_of("0.") != std::string::npos;
    if (negative)
        for (char& c : text) c = ntxMirror(c);
    return text;
}

}  // namespace

std::optional<KeyFormat> keyFormatOf(const Item& value) {
    switch (value.type()) {
        case Type::String: return KeyFormat{'C', uint16_t(value.strLen()), 0};
        case Type::Integer:
        case Type::Double: {
            // A number's width counts its integer digits only; the key
            // holds Str() of the whole number.
            int width = value.width() > 0 ? value.width() : 10;
            int dec = value.isDouble() ? value.decimals() : 0;
            return KeyFormat{'N', uint16_t(dec > 0 ? width + dec + 1 : width), uint16_t(dec)};
        }
        case Type::Date: return KeyFormat{'D', 8, 0};
        case Type::Logical: return KeyFormat{'L', 1, 0};
        default: return std::nullopt;
    }
}

std::optional<std::string> ntxKeyBytes(const Item& value, const KeyFormat& f) {
    switch (f.type) {
        case 'C': {
            if (!value.isString()) return std::nullopt;
            std::string k(value.str().substr(0, f.size));
            k.resize(f.size, ' ');
            return k;
        }
        case 'N':
            if (!value.isNumeric()) return std::nullopt;
            return numericKey(value, f);
        case 'D':
            if (!value.isDateTime()) return std::nullopt;
            return dt::dtos(value.julian());
        case 'L':
            if (!value.isLogical()) return std::nullopt;
            return std::string(1, value.asBool() ? 'T' : 'F');
        default: return std::nullopt;
    }
}

std::optional<std::string> ntxSeekBytes(const Item& value, const KeyFormat& f) {
    if (f.type == 'C' && value.isString()) return std::string(value.str().substr(0, f.size));
    return ntxKeyBytes(value, f);
}

Item ntxKeyValue(const std::string& bytes, const KeyFormat& f) {
    switch (f.type) {
        case 'N': {
            bool negative = !bytes.empty() && bytes[0] < '0';
            std::string text = bytes;
            if (negative)
                for (char& c : text) c = ntxMirror(c);
            double d = std::strtod(text.c_str(), nullptr);
            return Item::number(negative ? -d : d, integerWidth(f), f.dec);
        }
        case 'D': return Item::date(dt::stod(bytes));
        case 'L': return Item::logical(bytes == "T");
        default: return Item::string(bytes);
    }
}

namespace {

double cdxDouble(const std::string& bytes) {
    uint64_t bits = 0;
    for (size_t i = 0; i < 8 && i < bytes.size(); ++i) bits = bits << 8 | uint8_t(bytes[i]);
    // Non-negative numbers had their sign bit set, negative ones every bit
    // inverted.
    bits = (bits >> 63) ? bits & ~(uint64_t(1) << 63) : ~bits;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

std::string cdxNumberKey(double d) {
    if (d == 0) d = 0;  // -0 sorts with 0
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, bits >>= 8) out[size_t(i)] = char(bits & 0xFF);
    return out;
}

Item cdxKeyValue(const std::string& bytes, char type) {
    switch (type) {
        case 'N': return Item::number(cdxDouble(bytes));
        case 'D': return Item::date(int32_t(cdxDouble(bytes)));
        case 'T': {
            double v = cdxDouble(bytes);
            int32_t day = int32_t(std::floor(v));
            int32_t ms = int32_t(std::llround((v - day) * dt::kMillisPerDay));
            if (ms >= dt::kMillisPerDay) ++day, ms -= dt::kMillisPerDay;
            return Item::timestamp(day, ms);
        }
        default: return Item::string(bytes);
    }
}

}  // namespace ts::rdd
