#include "runtime/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include "runtime/array.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "runtime/object.h"

namespace ts::json {

namespace {

// --- encoding ---------------------------------------------------------------------

// The containers being written, innermost first: a container met again inside
// itself is written as null instead of recursing for ever.
struct Open {
    const GcObject* obj;
    const Open* outer;
    bool contains(const GcObject* o) const noexcept {
        for (const Open* f = this; f; f = f->outer)
            if (f->obj == o) return true;
        return false;
    }
};

// Bytes a JSON text cannot hold as they are: control characters, '"', '\\'.
constexpr auto kEscaped = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
}();

class Encoder {
public:
    Encoder(std::string& out, int indent, const cdp::CodePage* textCp) : out_(out), indent_(indent), textCp_(textCp) {}

    void value(const Item& v, int level, const Open* open) {
        switch (v.type()) {
            case Type::Nil: out_ += "null"; break;
            case Type::Logical: out_ += v.asBool() ? "true" : "false"; break;
            case Type::Integer: integer(v.asInt()); break;
            case Type::Double: number(v.asDouble(), v.decimals()); break;
            case Type::String: string(v.str()); break;
            case Type::Date: date(v.julian(), false); break;
            case Type::Timestamp: timestamp(v.julian(), v.millis()); break;
            case Type::Array: container(v, v.arr().items, level, open); break;
            case Type::Object: container(v, v.obj().slots, level, open); break;
            case Type::Hash: hash(v, level, open); break;
            case Type::Ref: value(v.deref(), level, open); break;
            default: out_ += "null"; break;  // code blocks, pointers, symbols
        }
    }

private:
    void integer(int64_t n) {
        char buf[24];
        out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
    }

    // Fixed notation with the item's decimals, rounded by the binary value as
    // printf rounds; infinities and NaN come out as "inf", "-inf", "nan".
    // The text stops at 63 characters, as the language's formatter stops.
    void number(double d, int dec) {
        char buf[400];
        if (dec > 64) dec = 64;
        size_t len;
        if (std::isfinite(d) && std::fabs(d) >= 0x1p64) {
            len = beyond64Bits(buf, d, dec);
        } else {
            auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, dec);
            len = size_t(r.ptr - buf);
        }
        out_.append(buf, std::min(len, kMaxNumberText));
    }

    // The language's formatter writes an integer part past 64 bits as the
    // 64-bit integer it has after dividing by ten (in extended precision)
    // until it fits, followed by as many zeros: 1e30 is
    // 1000000000000000019800000000000, not ...19884624838656.
    static size_t beyond64Bits(char* buf, double d, int dec) {
        long double x = std::fabs(static_cast<long double>(d));
        int zeros = 0;
        while (x >= 0x1p64L) {
            x /= 10;
            ++zeros;
        }
        char* p = buf;
        if (d < 0) *p++ = '-';
        p = std::to_chars(p, buf + 40, static_cast<uint64_t>(x)).ptr;
        // At most 308 zeros and 64 decimals: within the 400 bytes of buf.
        p = std::fill_n(p, zeros, '0');
        if (dec > 0) {
            *p++ = '.';
            p = std::fill_n(p, dec, '0');
        }
        return size_t(p - buf);
    }

    static constexpr size_t kMaxNumberText = 63;

    void string(std::string_view s) {
        if (textCp_ && !textCp_->utf8) {
            std::string utf8 = cdp::toUtf8(s, *textCp_);
            escaped(utf8);
        } else {
            escaped(s);
        }
    }

    void escaped(std::string_view s) {
        static const char kHex[] = "0123456789ABCDEF";
        out_ += '"';
        size_t run = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            unsigned char c = uint8_t(s[i]);
            if (!kEscaped[c]) continue;
            out_.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                default: {
                    char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    out_.append(u, 6);
                }
            }
        }
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }

    // "YYYYMMDD"; the empty date is 8 blanks inside a date, zeros inside a
    // timestamp.
    void date(int32_t julian, bool inTimestamp) {
        if (!inTimestamp) out_ += '"';
        if (julian == 0) {
            out_.append(8, inTimestamp ? '0' : ' ');
        } else {
            int y, m, d;
            dt::civil(julian, y, m, d);
            digits(y, 4);
            digits(m, 2);
            digits(d, 2);
        }
        if (!inTimestamp) out_ += '"';
    }

    void timestamp(int32_t julian, int32_t millis) {
        out_ += '"';
        date(julian, true);
        digits(millis / 3600000, 2);
        digits(millis / 60000 % 60, 2);
        digits(millis / 1000 % 60, 2);
        digits(millis % 1000, 3);
        out_ += '"';
    }

    void digits(int v, int width) {
        char buf[12];
        char* end = std::to_chars(buf, buf + sizeof buf, v < 0 ? -v : v).ptr;
        if (v < 0) out_ += '-';
        for (int pad = width - int(end - buf); pad > 0; --pad) out_ += '0';
        out_.append(buf, end);
    }

    void container(const Item& v, std::span<const Item> items, int level, const Open* open) {
        if (open && open->contains(v.gc())) {
            out_ += "null";
            return;
        }
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        Open self{v.gc(), open};
        out_ += '[';
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out_ += ',';
            newline(level + 1);
            value(items[i], level + 1, &self);
        }
        newline(level);
        out_ += ']';
    }

    void hash(const Item& v, int level, const Open* open) {
        if (open && open->contains(v.gc())) {
            out_ += "null";
            return;
        }
        Open self{v.gc(), open};
        bool first = true;
        out_ += '{';
        for (const Hash::Entry& e : v.hsh().entries()) {
            if (!e.key.isString()) continue;
            if (!first) out_ += ',';
            first = false;
            newline(level + 1);
            string(e.key.str());
            out_ += ':';
            if (indent_) {
                // A non-empty array or hash opens on a line of its own.
                if (opensBlock(e.value.deref())) newline(level + 1);
                else out_ += ' ';
            }
            value(e.value, level + 1, &self);
        }
        if (!first) newline(level);
        out_ += '}';
    }

    static bool opensBlock(const Item& v) noexcept {
        return (v.isArray() && v.arr().size()) || (v.isHash() && v.hsh().size()) || (v.isObject() && !v.obj().slots.empty());
    }

    void newline(int level) {
        if (!indent_) return;
        out_ += '\n';
        out_.append(size_t(level) * size_t(indent_), ' ');
    }

    std::string& out_;
    int indent_;
    const cdp::CodePage* textCp_;
};

// --- decoding ---------------------------------------------------------------------

// Nesting deeper than this is refused rather than risking the C++ stack.
constexpr int kMaxDepth = 1000;

class Decoder {
public:
    Decoder(std::string_view text, const cdp::CodePage* textCp)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), textCp_(textCp) {}

    Decoded run() {
        Decoded d{Item(), 0};
        skipBlanks();
        if (value(d.value, 0)) d.length = size_t(p_ - begin_);
        return d;
    }

private:
    char peek() const noexcept { return p_ < end_ ? *p_ : '\0'; }
    static bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

    void skipBlanks() noexcept {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool value(Item& out, int depth) {
        switch (peek()) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': return string(out);
            case 't':
            case 'f':
            case 'n': return literal(out);
            default:
                if (peek() == '-' || isDigit(peek())) return number(out);
                return false;
        }
    }

    bool literal(Item& out) {
        if (skipWord("true")) out = Item::logical(true);
        else if (skipWord("false")) out = Item::logical(false);
        else if (skipWord("null")) out.clear();
        else return false;
        return true;
    }

    bool skipWord(std::string_view word) noexcept {
        if (size_t(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
        p_ += word.size();
        return true;
    }

    bool array(Item& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = Array::make();
        Array& a = out.arr();
        ++p_;
        skipBlanks();
        if (peek() == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            Item elem;
            if (!value(elem, depth)) return false;
            a.push(std::move(elem));
            skipBlanks();
            if (peek() == ',') {
                ++p_;
                skipBlanks();
            } else if (peek() == ']') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool object(Item& out, int depth) {
        if (depth > kMaxDepth) return false;
        out = Hash::make();
        Hash& h = out.hsh();
        ++p_;
        skipBlanks();
        if (peek() == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            Item key, val;
            if (peek() != '"' || !string(key)) return false;
            skipBlanks();
            if (peek() != ':') return false;
            ++p_;
            skipBlanks();
            if (!value(val, depth)) return false;
            h.set(key, std::move(val));
            skipBlanks();
            if (peek() == ',') {
                ++p_;
                skipBlanks();
            } else if (peek() == '}') {
                ++p_;
                return true;
            } else {
                return false;
            }
        }
    }

    bool string(Item& out) {
        buf_.clear();
        const cdp::CodePage& target = textCp_ ? *textCp_ : cdp::current();
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && uint8_t(*p_) >= 0x20) ++p_;
            buf_.append(run, size_t(p_ - run));
            // A control character must come escaped.
            if (p_ == end_ || uint8_t(*p_) < 0x20) return false;
            if (*p_++ == '"') break;
            if (p_ == end_) return false;
            switch (*p_++) {
                case '"': buf_ += '"'; break;
                case '\\': buf_ += '\\'; break;
                case '/': buf_ += '/'; break;
                case 'b': buf_ += '\b'; break;
                case 'f': buf_ += '\f'; break;
                case 'n': buf_ += '\n'; break;
                case 'r': buf_ += '\r'; break;
                case 't': buf_ += '\t'; break;
                case 'u': {
                    char32_t u;
                    if (!hex4(u)) return false;
                    char32_t low;
                    if (u >= 0xD800 && u <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const char* save = p_;
                        p_ += 2;
                        if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        else p_ = save;
                    }
                    if (textCp_) cdp::appendUtf8(buf_, u >= 0xD800 && u <= 0xDFFF ? char32_t('?') : u);
                    else cdp::appendUnicode(buf_, u, target);
                    break;
                }
                default: return false;
            }
        }
        out = textCp_ ? Item::string(cdp::fromUtf8(buf_, *textCp_)) : Item::string(buf_);
        return true;
    }

    bool hex4(char32_t& u) noexcept {
        if (end_ - p_ < 4) return false;
        u = 0;
        for (int i = 0; i < 4; ++i) {
            char c = *p_++;
            int v = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (v < 0) return false;
            u = u << 4 | char32_t(v);
        }
        return true;
    }

    // An optional '-', digits, an optional fraction, an optional exponent
    // ('e' or 'E' and an optional '-'). Digits are optional everywhere ("-"
    // reads as 0, "1." as 1), integers wrap at 64 bits, and the decimals of a
    // double are the digits of its fraction plus those a negative exponent
    // adds.
    bool number(Item& out) {
        const char* start = p_;
        bool neg = peek() == '-';
        if (neg) ++p_;
        uint64_t n = 0;
        while (isDigit(peek())) n = n * 10 + uint64_t(*p_++ - '0');
        bool isDouble = false;
        int dec = 0;
        if (peek() == '.') {
            isDouble = true;
            ++p_;
            while (isDigit(peek())) ++p_, ++dec;
        }
        const char* numEnd = p_;
        bool negExp = false;
        if (peek() == 'e' || peek() == 'E') {
            isDouble = true;
            ++p_;
            negExp = peek() == '-';
            if (negExp) ++p_;
            const char* expDigits = p_;
            int exp = 0;
            // Kept modulo 65536, as the count of decimals a number holds is.
            while (isDigit(peek())) exp = (exp * 10 + (*p_++ - '0')) & 0xFFFF;
            if (p_ > expDigits) numEnd = p_;
            // A negative exponent moves the point: 1.5e-2 shows 0.015.
            if (negExp) dec = (dec + exp) & 0xFFFF;
        }
        if (!isDouble) {
            out = Item::integer(int64_t(neg ? 0 - n : n));
            return true;
        }
        double d = 0;
        auto r = std::from_chars(start, numEnd, d);
        if (r.ec == std::errc::result_out_of_range) d = negExp ? 0.0 : (neg ? -HUGE_VAL : HUGE_VAL);
        else if (r.ec != std::errc()) d = 0;
        out = Item::number(d, -1, dec);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    const cdp::CodePage* textCp_;
    std::string buf_;
};

}  // namespace

void encode(const Item& v, std::string& out, int indent, const cdp::CodePage* textCp) {
    Encoder(out, indent < 0 ? 0 : indent, textCp).value(v, 0, nullptr);
    if (indent > 0) out += '\n';
}

Decoded decode(std::string_view text, const cdp::CodePage* textCp) {
    // The text ends at a Chr(0), as it does for the reference runtime.
    return Decoder(text.substr(0, text.find('\0')), textCp).run();
}

}  // namespace ts::json
