#include "rdd/dbf_fields.h"

#include <cmath>
#include <cstring>
#include <string>

#include "rdd/byte_order.h"
#include "runtime/datetime.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

constexpr uint8_t kVariantTag = 0xFA;
enum VariantType : uint8_t { kVarDate = 1, kVarInt = 2, kVarLogical = 3, kVarDouble = 4 };

// memcpy that accepts the null data of an empty text.
void copyBytes(void* to, const void* from, size_t n) noexcept {
    if (n) std::memcpy(to, from, n);
}


// Display width of the integers a binary field of len bytes holds.
int intDigits(uint32_t len) noexcept {
    switch (len) {
        case 1: return 4;
        case 2: return 6;
        case 3: return 8;
        case 4: return 11;
        default: return 20;
    }
}

bool nullBitSet(const TableLayout& layout, const FieldDesc& f, const uint8_t* rec) noexcept {
    if (f.nullBit < 0 || !layout.nullFlags) return false;
    return (rec[layout.nullFlags->offset + uint32_t(f.nullBit) / 8] >> (f.nullBit % 8)) & 1;
}

void setNullBit(const TableLayout& layout, const FieldDesc& f, uint8_t* rec, bool on) noexcept {
    if (f.nullBit < 0 || !layout.nullFlags) return;
    uint8_t& b = rec[layout.nullFlags->offset + uint32_t(f.nullBit) / 8];
    uint8_t mask = uint8_t(1u << (f.nullBit % 8));
    b = on ? uint8_t(b | mask) : uint8_t(b & ~mask);
}

// The form drivers write a number in, [blanks][-]digits[.digits] to the end
// of the field, with few enough digits to be exact in a double: read here
// without the general conversion, which takes any text. False for any other.
struct PlainNumber {
    int64_t mantissa = 0;
    int decimals = 0;
    bool negative = false;
    bool point = false;
};

// Works on locals: the field's bytes may alias anything, so a store to `out`
// in the loop would make the compiler read them again.
bool readPlainNumber(const uint8_t* p, size_t len, PlainNumber& out) noexcept {
    constexpr int kExactDigits = 15;
    size_t i = 0;
    while (i < len && p[i] == ' ') ++i;
    bool negative = i < len && p[i] == '-';
    if (negative) ++i;
    uint64_t mantissa = 0;
    int digits = 0;
    size_t point = len;
    for (; i < len; ++i) {
        unsigned d = unsigned(p[i]) - '0';
        if (d < 10) {
            mantissa = mantissa * 10 + d;
            ++digits;
        } else if (p[i] == '.' && point == len) {
            point = i;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > kExactDigits) return false;
    out.mantissa = int64_t(mantissa);
    out.negative = negative;
    out.point = point < len;
    out.decimals = out.point ? int(len - point - 1) : 0;
    return true;
}

Item numberFromText(const FieldDesc& f, const uint8_t* p) {
    PlainNumber plain;
    if (readPlainNumber(p, f.len, plain) && (f.dec > 0 || !plain.point)) {
        if (f.dec == 0) return num::intLen(plain.negative ? -plain.mantissa : plain.mantissa, int(f.len));
        // One correctly rounded division: the double the general conversion gives.
        double d = plain.point ? double(plain.mantissa) / num::pow10(plain.decimals) : double(plain.mantissa);
        if (plain.negative && plain.mantissa != 0) d = -d;
        int width = int(f.len) - int(f.dec) - 1;
        return num::dblLen(d, width > 0 ? width : 1, int(f.dec));
    }
    num::ParsedNumber n = num::parse(std::string_view(reinterpret_cast<const char*>(p), f.len), false);
    if (f.dec == 0) {
        if (!n.isDouble) return num::intLen(n.i, int(f.len));
        return num::numLen(n.d, int(f.len), 0);
    }
    double d = n.isDouble ? n.d : double(n.i);
    int width = int(f.len) - int(f.dec) - 1;
    return num::dblLen(d, width > 0 ? width : 1, int(f.dec));
}

Item scaledInteger(int64_t v, uint32_t len, uint32_t dec) {
    if (dec == 0) return num::intLen(v, intDigits(len));
    double d = double(v) * (1.0 / num::pow10(int(dec)));
    int width = intDigits(len) - int(dec) - 1;
    return num::dblLen(d, width > 0 ? width : 1, int(dec));
}

// A number as a binary integer scaled by 10^dec; false when out of range.
bool toScaled(const Item& v, uint32_t len, uint32_t dec, int64_t& out) noexcept {
    double limit = std::ldexp(1.0, int(len * 8 - 1));
    if (v.isInteger() && dec == 0) {
        int64_t i = v.asInt();
        if (len < 8 && (double(i) >= limit || double(i) < -limit)) return false;
        out = i;
        return true;
    }
    double d = num::round(v.asDouble() * num::pow10(int(dec)), 0);
    if (!std::isfinite(d) || d >= limit || d < -limit) return false;
    out = int64_t(d);
    return true;
}

Item memoValue(const FieldDesc& f, const uint8_t* rec, MemoFile* memo) {
    uint32_t block = memoRef(f, rec);
    if (block == 0 || !memo) return Item::string("");
    return Item::string(memo->read(block));
}

Item decodeVariant(const FieldDesc& f, const uint8_t* p, MemoFile* memo) {
    uint32_t n = f.len;
    if (n >= 2 && p[n - 1] == kVariantTag) {
        switch (p[n - 2]) {
            case kVarDate: {
                uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                return Item::date(dt::julian(int(v >> 9), int((v >> 5) & 15), int(v & 31)));
            }
            case kVarInt:
                if (n >= 6) return num::newInt(int32_t(le32(p)));
                break;
            case kVarLogical:
                return Item::logical(p[0] != 0);
            case kVarDouble: {
                if (n < 6 || !memo) break;
                std::string raw = memo->readRaw(le32(p + n - 6), 11);
                if (raw.size() < 11) break;
                const uint8_t* r = reinterpret_cast<const uint8_t*>(raw.data());
                double d;
                std::memcpy(&d, r + 3, 8);
                int dec = r[2];
                int width = int(r[1]) - (dec ? dec + 1 : 0);
                return num::dblLen(d, width, dec);
            }
            default:
                break;
        }
    }
    if (n < 6) return Item::string("");
    uint32_t len = uint32_t(p[n - 2]) | uint32_t(p[n - 1]) << 8;
    uint32_t prefix = n - 6;
    if (len <= prefix) return Item::string(reinterpret_cast<const char*>(p), len);
    std::string s(reinterpret_cast<const char*>(p), prefix);
    uint32_t block = le32(p + n - 6);
    if (block && memo) s += memo->readRaw(block, len - prefix);
    return Item::string(s);
}

PutResult encodeVariant(const FieldDesc& f, uint8_t* p, const Item& v, MemoFile* memo) {
    uint32_t n = f.len;
    std::string buf(n, '\0');
    uint8_t* b = reinterpret_cast<uint8_t*>(buf.data());
    auto tag = [&](uint8_t t) {
        b[n - 2] = t;
        b[n - 1] = kVariantTag;
    };
    if (v.isNil()) {
    } else if (v.isLogical()) {
        b[0] = v.asBool() ? 1 : 0;
        tag(kVarLogical);
    } else if (v.isDateTime()) {
        int y = 0, m = 0, d = 0;
        if (v.julian()) dt::civil(v.julian(), y, m, d);
        uint32_t packed = uint32_t(y) << 9 | uint32_t(m) << 5 | uint32_t(d);
        b[0] = uint8_t(packed >> 16);
        b[1] = uint8_t(packed >> 8);
        b[2] = uint8_t(packed);
        tag(kVarDate);
    } else if (v.isNumeric()) {
        if (n < 6) return PutResult::DataWidth;
        int64_t i = v.asInt();
        if ((v.isInteger() || (v.decimals() == 0 && double(i) == v.asDouble())) && i >= INT32_MIN && i <= INT32_MAX) {
            put32(b, uint32_t(int32_t(i)));
            tag(kVarInt);
        } else {
            uint8_t raw[11];
            double d = v.asDouble();
            int dec = v.isInteger() ? 0 : v.decimals();
            int width = v.width() ? v.width() : num::dblWidth(d);
            raw[0] = 3;
            raw[1] = uint8_t(width + (dec ? dec + 1 : 0));
            raw[2] = uint8_t(dec);
            std::memcpy(raw + 3, &d, 8);
            if (!memo) return PutResult::DataType;
            put32(b + n - 6, memo->writeRaw(std::string_view(reinterpret_cast<char*>(raw), sizeof raw)));
            tag(kVarDouble);
        }
    } else if (v.isString()) {
        std::string_view s = v.str();
        if (n < 6 || s.size() >= 0xFA00) return PutResult::DataWidth;
        uint32_t prefix = n - 6;
        if (s.size() <= prefix) {
            copyBytes(b, s.data(), s.size());
        } else {
            if (!memo) return PutResult::DataType;
            copyBytes(b, s.data(), prefix);
            put32(b + n - 6, memo->writeRaw(s.substr(prefix)));
        }
        b[n - 2] = uint8_t(s.size());
        b[n - 1] = uint8_t(s.size() >> 8);
    } else {
        return PutResult::DataType;
    }
    std::memcpy(p, b, n);
    return PutResult::Ok;
}

}  // namespace

uint32_t memoRef(const FieldDesc& f, const uint8_t* rec) noexcept {
    const uint8_t* p = rec + f.offset;
    if (f.binaryRef()) return le32(p);
    uint64_t v = 0;
    for (uint32_t i = 0; i < f.len; ++i) {
        uint8_t c = p[i];
        if (c >= '0' && c <= '9')
            v = v * 10 + uint32_t(c - '0');
        else if (c != ' ' && c != 0)
            return 0;
    }
    return v > UINT32_MAX ? 0 : uint32_t(v);
}

void putMemoRef(const FieldDesc& f, uint8_t* rec, uint32_t block) noexcept {
    uint8_t* p = rec + f.offset;
    if (f.binaryRef()) {
        put32(p, block);
        return;
    }
    std::memset(p, ' ', f.len);
    if (block == 0) return;
    std::string digits = std::to_string(block);
    if (digits.size() > f.len) digits.erase(0, digits.size() - f.len);
    std::memcpy(p + f.len - digits.size(), digits.data(), digits.size());
}

void putInteger(uint8_t* p, uint32_t len, int64_t v) noexcept {
    auto u = uint64_t(v);
    for (uint32_t i = 0; i < len; ++i) p[i] = uint8_t(u >> (8 * i));
}

int64_t getInteger(const uint8_t* p, uint32_t len) noexcept {
    uint64_t u = 0;
    for (uint32_t i = 0; i < len && i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
    if (len < 8 && (p[len - 1] & 0x80)) u |= ~uint64_t(0) << (8 * len);
    return int64_t(u);
}

void putTimestamp(uint8_t* p, int32_t julian, int32_t millis) noexcept {
    put32(p, uint32_t(julian));
    put32(p + 4, uint32_t(millis));
}

VariantValue variantLayout(const FieldDesc& f, const uint8_t* rec) noexcept {
    const uint8_t* p = rec + f.offset;
    uint32_t n = f.len;
    VariantValue v;
    if (n >= 2 && p[n - 1] == kVariantTag) {
        switch (p[n - 2]) {
            case kVarDate: v.valtype = 'D'; return v;
            case kVarInt: v.valtype = 'N'; return v;
            case kVarLogical: v.valtype = 'L'; return v;
            case kVarDouble:
                v.valtype = 'N';
                if (n >= 6) {
                    v.memoBlock = le32(p + n - 6);
                    v.memoLen = 11;
                }
                return v;
            default: break;
        }
    }
    if (n >= 6) {
        uint32_t len = uint32_t(p[n - 2]) | uint32_t(p[n - 1]) << 8;
        if (len > n - 6) {
            v.memoBlock = le32(p + n - 6);
            v.memoLen = len - (n - 6);
        }
    }
    return v;
}

Item decodeField(const TableLayout& layout, const FieldDesc& f, const uint8_t* rec, MemoFile* memo) {
    const uint8_t* p = rec + f.offset;
    switch (f.type) {
        case 'C':
            return Item::string(reinterpret_cast<const char*>(p), f.len);
        case 'N': case 'F':
            return numberFromText(f, p);
        case 'D':
            return Item::date(dt::stod(std::string_view(reinterpret_cast<const char*>(p), 8)));
        case 'L':
            return Item::logical(p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
        case 'M': case 'W': case 'P': case 'G':
            return memoValue(f, rec, memo);
        case 'I': case '+':
            return scaledInteger(getInteger(p, f.len), f.len, f.dec);
        case 'Y':
            return scaledInteger(getInteger(p, 8), 8, 4);
        case '^':
            return num::intLen(getInteger(p, 8), 20);
        case 'B': {
            double d;
            std::memcpy(&d, p, 8);
            return num::dblLen(d, 0, int(f.dec));
        }
        case '@': case '=':
            return Item::timestamp(int32_t(le32(p)), int32_t(le32(p + 4)));
        case 'T':
            return Item::timestamp(0, int32_t(le32(p)));
        case 'Q': {
            uint32_t len = f.len;
            if (nullBitSet(layout, f, rec)) len = p[f.len - 1] < f.len ? p[f.len - 1] : f.len - 1;
            return Item::string(reinterpret_cast<const char*>(p), len);
        }
        case 'V':
            return decodeVariant(f, p, memo);
        default:
            return Item();
    }
}

PutResult encodeField(const TableLayout& layout, const FieldDesc& f, uint8_t* rec, const Item& value, MemoFile* memo) {
    const Item& v = value.deref();
    uint8_t* p = rec + f.offset;
    switch (f.type) {
        case 'C': {
            if (!v.isString()) return PutResult::DataType;
            std::string_view s = v.str();
            size_t n = s.size() < f.len ? s.size() : f.len;
            copyBytes(p, s.data(), n);
            std::memset(p + n, ' ', f.len - n);
            return PutResult::Ok;
        }
        case 'N': case 'F': {
            if (!v.isNumeric()) return PutResult::DataType;
            std::string buf(f.len + 1, '\0');
            if (!num::strBuf(buf.data(), v, int(f.len), int(f.dec))) return PutResult::DataWidth;
            std::memcpy(p, buf.data(), f.len);
            return PutResult::Ok;
        }
        case 'D': {
            if (!v.isDateTime()) return PutResult::DataType;
            std::string s = dt::dtos(v.julian());
            std::memcpy(p, s.data(), 8);
            return PutResult::Ok;
        }
        case 'L':
            if (!v.isLogical()) return PutResult::DataType;
            p[0] = v.asBool() ? 'T' : 'F';
            return PutResult::Ok;
        case 'M': case 'W': case 'P': case 'G': {
            if (!v.isString()) return PutResult::DataType;
            if (!memo) return PutResult::DataType;
            uint32_t block = memo->write(memoRef(f, rec), v.str());
            putMemoRef(f, rec, block);
            return PutResult::Ok;
        }
        case 'I': case '+': case 'Y': {
            if (!v.isNumeric()) return PutResult::DataType;
            int64_t i;
            uint32_t dec = f.type == 'Y' ? 4 : f.dec;
            if (!toScaled(v, f.len, dec, i)) return PutResult::DataWidth;
            putInteger(p, f.len, i);
            return PutResult::Ok;
        }
        case '^': {
            if (!v.isNumeric()) return PutResult::DataType;
            putInteger(p, 8, v.asInt());
            return PutResult::Ok;
        }
        case 'B': {
            if (!v.isNumeric()) return PutResult::DataType;
            double d = v.asDouble();
            std::memcpy(p, &d, 8);
            return PutResult::Ok;
        }
        case '@': case '=':
            if (!v.isDateTime()) return PutResult::DataType;
            putTimestamp(p, v.julian(), v.millis());
            return PutResult::Ok;
        case 'T':
            if (!v.isTimestamp()) return PutResult::DataType;
            put32(p, uint32_t(v.millis()));
            return PutResult::Ok;
        case 'Q': {
            if (!v.isString()) return PutResult::DataType;
            std::string_view s = v.str();
            size_t n = s.size() < f.len ? s.size() : f.len;
            std::memset(p, 0, f.len);
            copyBytes(p, s.data(), n);
            bool shortValue = n < f.len && f.nullBit >= 0 && layout.nullFlags;
            if (shortValue) p[f.len - 1] = uint8_t(n);
            setNullBit(layout, f, rec, shortValue);
            return PutResult::Ok;
        }
        case 'V':
            return encodeVariant(f, p, v, memo);
        default:
            return PutResult::DataType;
    }
}

void blankRecord(const TableLayout& layout, uint8_t* rec) {
    std::memset(rec, ' ', layout.recordLen);
    for (const auto& f : layout.fields) {
        switch (f.type) {
            case 'I': case '+': case 'Y': case '^': case 'B': case '@': case '=': case 'T': case 'Q': case 'V':
                std::memset(rec + f.offset, 0, f.len);
                break;
            default:
                if (f.binaryRef()) std::memset(rec + f.offset, 0, f.len);
                break;
        }
    }
    if (layout.nullFlags) {
        std::memset(rec + layout.nullFlags->offset, 0, layout.nullFlags->len);
        for (const auto& f : layout.fields)
            if (f.type == 'Q') setNullBit(layout, f, rec, true);
    }
}

}  // namespace ts::rdd
