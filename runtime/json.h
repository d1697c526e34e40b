// JSON text from and to runtime values, as hb_jsonEncode and hb_jsonDecode
// have them.
//
// Encoding: numbers as the language writes them (a double with its decimals,
// rounded by its binary value: 1/8 with 2 decimals is 0.12), dates as
// "YYYYMMDD", timestamps as "YYYYMMDDHHMMSSfff", hashes with their string keys
// only (other entries are left out), objects as the array of their members,
// code blocks, pointers and symbols as null, and a container met again inside
// itself as null. Bytes of strings are written as they are, except '"', '\'
// and control characters.
//
// Decoding is lenient: the text ends at a Chr(0); decoding stops at the first
// error and keeps what it has built so far ("[1 2]" gives {1}, '{a:1}' an
// empty hash); integers that overflow 64 bits wrap; \u escapes become
// characters of the code page ('?' where it has none).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/cdp.h"
#include "runtime/item.h"

namespace ts::json {

// Appends the JSON text of v to out. indent 0 is the compact form; a positive
// indent is the human-readable form with that many blanks per level, ending
// with a line break. With textCp, strings are converted from that code page
// to UTF-8.
void encode(const Item& v, std::string& out, int indent = 0, const cdp::CodePage* textCp = nullptr);
inline std::string encode(const Item& v, int indent = 0, const cdp::CodePage* textCp = nullptr) {
    std::string out;
    encode(v, out, indent, textCp);
    return out;
}

struct Decoded {
    Item value;     // the value, or what was built before an error
    size_t length;  // bytes read (leading blanks included), 0 on error
};

// Decodes text. \u escapes become characters of the current code page and
// other bytes of strings are kept; with textCp, strings are read as UTF-8 and
// converted to that code page.
Decoded decode(std::string_view text, const cdp::CodePage* textCp = nullptr);

}  // namespace ts::json
