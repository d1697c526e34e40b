#include "rdd/direct_key.h"

#include <cctype>
#include <cstring>

#include "rdd/index_key.h"

namespace ts::rdd {

namespace {

// The widest integer field whose digits a double and an int64 both hold
// exactly.
constexpr uint32_t kMaxIntegerWidth = 15;

bool nameChar(char c) noexcept { return std::isalnum(uint8_t(c)) || c == '_'; }

void skipBlanks(std::string_view s, size_t& at) noexcept {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
}

std::string_view name(std::string_view s, size_t& at) noexcept {
    skipBlanks(s, at);
    size_t from = at;
    if (at < s.size() && !std::isdigit(uint8_t(s[at])))
        while (at < s.size() && nameChar(s[at])) ++at;
    return s.substr(from, at - from);
}

bool punct(std::string_view s, size_t& at, char c) noexcept {
    skipBlanks(s, at);
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

bool sameWord(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(uint8_t(a[i])) != std::toupper(uint8_t(b[i]))) return false;
    return true;
}

}  // namespace

DirectKey DirectKey::recognise(std::string_view keyText, const TableLayout& layout, Form form, char type,
                               uint16_t size, uint16_t dec) {
    // FIELD, or FN(FIELD) with FN one of the case functions.
    size_t at = 0;
    std::string_view fieldName = name(keyText, at), function;
    if (!fieldName.empty() && punct(keyText, at, '(')) {
        function = fieldName;
        fieldName = name(keyText, at);
        if (!punct(keyText, at, ')')) return {};
    }
    skipBlanks(keyText, at);
    if (fieldName.empty() || at != keyText.size()) return {};
    int index = layout.find(fieldName);
    if (index < 0) return {};
    const FieldDesc& f = layout.fields[size_t(index)];

    DirectKey k;
    k.form_ = form;
    k.offset_ = f.offset;
    k.len_ = f.len;
    if (f.type == 'C' && type == 'C' && f.len == size) {
        if (!function.empty()) {
            if (!sameWord(function, "UPPER") && !sameWord(function, "LOWER")) return {};
            // The name may have been bound to another function since.
            k.caseMap_ = byteMapOf(findFunction(function));
            if (!k.caseMap_) return {};
        }
        k.kind_ = Kind::Text;
        return k;
    }
    const uint16_t numberSize = form == Form::Ntx ? uint16_t(f.len) : uint16_t(8);
    if (function.empty() && f.type == 'N' && f.dec == 0 && f.len <= kMaxIntegerWidth && type == 'N' &&
        size == numberSize && dec == 0) {
        k.kind_ = Kind::Integer;
        return k;
    }
    return {};
}

bool DirectKey::read(const uint8_t* rec, char* out) const noexcept {
    const uint8_t* p = rec + offset_;
    switch (kind_) {
        case Kind::Text:
            if (!caseMap_) {
                std::memcpy(out, p, len_);
                return true;
            }
            if (const uint8_t* map = caseMap_()) {
                for (uint32_t i = 0; i < len_; ++i) out[i] = char(map[p[i]]);
                return true;
            }
            return false;  // a multi-byte page: the function itself must run
        case Kind::Integer: return readInteger(p, out);
        case Kind::None: break;
    }
    return false;
}

// An integer field as Str() writes it: blanks, a minus sign before a
// negative number, then its digits. Anything else (blanks after the digits,
// a plus sign, an empty or a negative zero field) is left to evaluation.
bool DirectKey::readInteger(const uint8_t* p, char* out) const noexcept {
    uint32_t i = 0;
    while (i < len_ && p[i] == ' ') ++i;
    const bool negative = i < len_ && p[i] == '-';
    if (negative) ++i;
    if (i == len_) return false;
    int64_t magnitude = 0;
    for (uint32_t j = i; j < len_; ++j) {
        if (p[j] < '0' || p[j] > '9') return false;
        magnitude = magnitude * 10 + (p[j] - '0');
    }
    if (negative && magnitude == 0) return false;
    if (form_ == Form::Cdx) {
        std::string key = cdxNumberKey(double(negative ? -magnitude : magnitude));
        std::memcpy(out, key.data(), key.size());
        return true;
    }
    // Str() with its leading blanks (and the sign's place) written as zeros,
    // a negative number's digits mirrored.
    for (uint32_t j = 0; j < len_; ++j) {
        char c = j < i ? '0' : char(p[j]);
        out[j] = negative ? ntxMirror(c) : c;
    }
    return true;
}

}  // namespace ts::rdd
