#include "runtime/cdp.h"

#include <cstring>

namespace ts::cdp {

namespace {

CodePage makeEN() {
    CodePage cp{};
    cp.id = "EN";
    cp.utf8 = false;
    for (int c = 0; c < 256; ++c) {
        cp.upper[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
        cp.lower[c] = uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
        uint8_t f = 0;
        if (c >= 'A' && c <= 'Z') f = kAlpha | kUpper;
        if (c >= 'a' && c <= 'z') f = kAlpha | kLower;
        if (c >= '0' && c <= '9') f = kDigit;
        cp.flags[c] = f;
        cp.weight[c] = uint16_t(c);
        cp.unicode[c] = char16_t(c);
    }
    return cp;
}

const CodePage& en() {
    static const CodePage cp = makeEN();
    return cp;
}

const CodePage* g_current = nullptr;

}  // namespace

const CodePage& current() noexcept { return g_current ? *g_current : en(); }

const CodePage* find(std::string_view id) noexcept {
    if (id == "EN") return &en();
    return nullptr;
}

std::string select(std::string_view id) {
    std::string prev = current().id;
    if (const CodePage* cp = find(id)) g_current = cp;
    return prev;
}

std::string upper(std::string_view s) {
    const CodePage& cp = current();
    std::string r(s);
    for (char& c : r) c = char(cp.upper[uint8_t(c)]);
    return r;
}

std::string lower(std::string_view s) {
    const CodePage& cp = current();
    std::string r(s);
    for (char& c : r) c = char(cp.lower[uint8_t(c)]);
    return r;
}

int compare(std::string_view a, std::string_view b) noexcept {
    const CodePage& cp = current();
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        int d = int(cp.weight[uint8_t(a[i])]) - int(cp.weight[uint8_t(b[i])]);
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string toUtf8(std::string_view s, const CodePage& cp) {
    std::string r;
    r.reserve(s.size());
    for (unsigned char c : s) {
        char32_t u = cp.unicode[c];
        if (u < 0x80) {
            r += char(u);
        } else if (u < 0x800) {
            r += char(0xC0 | (u >> 6));
            r += char(0x80 | (u & 0x3F));
        } else {
            r += char(0xE0 | (u >> 12));
            r += char(0x80 | ((u >> 6) & 0x3F));
            r += char(0x80 | (u & 0x3F));
        }
    }
    return r;
}

std::string fromUtf8(std::string_view s, const CodePage& cp) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        char32_t u;
        size_t n;
        if (c < 0x80) { u = c; n = 1; }
        else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) { u = char32_t(c & 0x1F) << 6 | (uint8_t(s[i + 1]) & 0x3F); n = 2; }
        else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) { u = char32_t(c & 0x0F) << 12 | char32_t(uint8_t(s[i + 1]) & 0x3F) << 6 | (uint8_t(s[i + 2]) & 0x3F); n = 3; }
        else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) { u = 0x10000; n = 4; }
        else { u = '?'; n = 1; }
        i += n;
        char out = '?';
        for (int b = 0; b < 256; ++b)
            if (cp.unicode[b] == u) { out = char(b); break; }
        r += out;
    }
    return r;
}

}  // namespace ts::cdp
