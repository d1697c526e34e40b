// Functions about any value: ValType(), Empty(), Eval(), hb_ValToStr(),
// hb_ValToExp(), hb_CRC32() and the hb_Is*() type tests.
#include <cstdio>
#include <unordered_set>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

// Space, tab, CR and LF are the only blank bytes for Empty(); other control bytes such as NUL are
// not, so a string holding a NUL is never empty.
bool blankByte(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text hb_ValToStr() gives: numbers as Str() shows them (with SET FIXED,
// with SET DECIMALS decimals), dates and timestamps under the SET formats.
std::string valueText(const Item& v) {
    const Settings& s = settings();
    switch (v.type()) {
        case Type::Nil: return "NIL";
        case Type::Logical: return v.asBool() ? ".T." : ".F.";
        case Type::Integer:
        case Type::Double:
            // Under SET FIXED the width grows by the decimals plus one for the point: width 10
            // with SET DECIMALS 2 gives num::str(v, 13, 2), while SET DECIMALS 0 leaves the width
            // at 10.
            if (s.fixed) {
                int dec = s.decimals;
                return num::str(v, v.width() + (dec > 0 ? dec + 1 : 0), dec);
            }
            return num::str(v);
        case Type::String: return std::string(v.str());
        case Type::Date: return dt::dtoc(v.julian());
        case Type::Timestamp: return dt::formatTimestamp(v.julian(), v.millis(), s.dateFormat, s.timeFormat);
        case Type::Pointer: {
            char buf[32];
            // snprintf cuts the text at 31 characters, so the buffer cannot overflow.
            std::snprintf(buf, sizeof buf, "%p", v.asPointer());
            return buf;
        }
        // Every type not listed above, arrays, hashes, blocks and symbols among them, gives an
        // empty string.
        default: return "";
    }
}

// A string literal that reads back as s: between the first delimiter it does
// not contain, or as an e"..." string with escapes when it holds line breaks
// or NUL bytes or every delimiter (or when escapes are asked for).
std::string stringExp(std::string_view s, bool escaped) {
    // One pass records which delimiters appear and whether any byte needs an escape.
    bool dq = false, sq = false, br = false, special = false;
    for (char c : s) {
        if (c == '"') dq = true;
        else if (c == '\'') sq = true;
        else if (c == ']') br = true;
        else if (c == '\r' || c == '\n' || c == '\0') special = true;
    }
    // Delimiters are tried in the order double quote, single quote, brackets: the text it's "x"
    // holds both quotes but no bracket, so it is written as [it's "x"].
    if (!escaped && !special && !(dq && sq && br)) {
        if (!dq) return "\"" + std::string(s) + "\"";
        if (!sq) return "'" + std::string(s) + "'";
        return "[" + std::string(s) + "]";
    }
    std::string out = "e\"";
    // Only backslash, double quote, CR, LF and NUL are escaped; every other byte, tab included, is
    // copied as it is.
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\0': out += "\\000"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// The expression hb_ValToExp() writes. Values no expression can give back
// (objects, pointers, a container inside itself) are written as NIL.
void valueExp(const Item& value, std::string& out, std::unordered_set<const GcObject*>& open) {
    // A reference is written as the value it refers to.
    const Item& v = value.deref();
    switch (v.type()) {
        case Type::Nil: out += "NIL"; return;
        case Type::Logical: out += v.asBool() ? ".T." : ".F."; return;
        case Type::Integer:
        case Type::Double: out += num::ntos(v); return;
        case Type::String: out += stringExp(v.str(), false); return;
        // The zero date goes out as eight zeros instead of through dt::dtos().
        case Type::Date: out += v.julian() == 0 ? "0d00000000" : "0d" + dt::dtos(v.julian()); return;
        case Type::Timestamp: out += "t\"" + dt::tsToStr(v.julian(), v.millis(), true) + "\""; return;
        case Type::Symbol: out += "@" + v.asSymbol()->name() + "()"; return;
        // The block's code is not written, only a fixed placeholder.
        case Type::Block: out += "{||...}"; return;
        case Type::Array:
        case Type::Hash: break;
        default: out += "NIL"; return;
    }
    // The set holds the containers on the current path, so an array holding itself writes {NIL};
    // the erase at the end lets one container that appears twice side by side be written in full
    // both times.
    if (!open.insert(v.gc()).second) {
        out += "NIL";
        return;
    }
    out += '{';
    if (v.isArray()) {
        for (size_t i = 0; i < v.arr().size(); ++i) {
            if (i) out += ", ";
            valueExp(v.arr()[i], out, open);
        }
    } else if (v.hsh().size() == 0) {
        out += "=>";
    } else {
        for (size_t i = 0; i < v.hsh().size(); ++i) {
            if (i) out += ", ";
            valueExp(v.hsh().at(i).key, out, open);
            out += "=>";
            valueExp(v.hsh().at(i).value, out, open);
        }
    }
    out += '}';
    open.erase(v.gc());
}

uint32_t crc32(uint32_t crc, std::string_view s) noexcept {
    // The table is built once, on first use, each entry being the byte index run through eight
    // shift-and-xor rounds; static initialization is thread-safe in C++11.
    static const auto table = [] {
        struct T {
            uint32_t v[256];
        } t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    // Inverting on entry and on exit lets a previous result passed as crc continue the sum: start
    // 0 gives the plain sum, and an empty s returns crc unchanged.
    crc = ~crc;
    for (unsigned char b : s) crc = table.v[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

}  // namespace

bool isEmpty(const Item& v) noexcept {
    switch (v.type()) {
        case Type::Nil: return true;
        case Type::Logical: return !v.asBool();
        case Type::Integer: return v.asInt() == 0;
        case Type::Double: return v.asDouble() == 0.0;
        case Type::String:
            // Only blank bytes make a string empty, so both "" and " \t" are empty.
            for (char c : v.str())
                if (!blankByte(c)) return false;
            return true;
        case Type::Date: return v.julian() == 0;
        // A timestamp is empty only when both its day and its milliseconds are zero.
        case Type::Timestamp: return v.julian() == 0 && v.millis() == 0;
        case Type::Array: return v.arr().size() == 0;
        case Type::Hash: return v.hsh().size() == 0;
        case Type::Pointer: return v.asPointer() == nullptr;
        // Types not listed, blocks, symbols and objects among them, are never empty.
        default: return false;
    }
}

TS_FUNCTION(VALTYPE) { return Item::string(std::string(1, args[0].typeLetter())); }

TS_FUNCTION(EMPTY) { return Item::logical(isEmpty(args[0])); }

// Eval(bBlock | @fn(), ...).
TS_FUNCTION(EVAL) {
    const Item& what = args[0];
    // All arguments after the first are passed on to the block or function.
    if (what.isBlock()) return evalBlock(what, args.from(1));
    if (what.isSymbol()) return callFunction(what.asSymbol(), args.from(1));
    // Anything that is neither a block nor a symbol raises the error, and its substitute value
    // becomes the result.
    return errorSubst(EG_NOMETHOD, 1004, "EVAL", args);
}

TS_FUNCTION(HB_VALTOSTR) { return Item::string(valueText(args[0])); }

TS_FUNCTION(HB_VALTOEXP) {
    std::string out;
    // A fresh set per call, so nothing marked open carries over between calls.
    std::unordered_set<const GcObject*> open;
    valueExp(args[0], out, open);
    return Item::string(out);
}

TS_FUNCTION(HB_STRTOEXP) {
    if (!args[0].isString()) return argError(3012, "HB_STRTOEXP", args);
    // A true second argument forces the e"..." form even when a plain delimiter would do; it
    // defaults to false.
    return Item::string(stringExp(args[0].str(), args.logical(1, false)));
}

// hb_CRC32(cText, [nStart]): the CRC-32 of zlib; nStart continues a sum.
TS_FUNCTION(HB_CRC32) {
    if (!args[0].isString()) return argError(3012, "HB_CRC32", args);
    // nStart defaults to 0 and is cut to 32 bits before use.
    uint32_t start = uint32_t(args.integer(1, 0));
    // Made as a 64-bit integer: 10 wide up to 9999999999, not 20 from 1000000000.
    return num::intResult(crc32(start, args[0].str()));
}

TS_FUNCTION(HB_ISNIL) { return Item::logical(args[0].isNil()); }
TS_FUNCTION(HB_ISSTRING) { return Item::logical(args[0].isString()); }
TS_FUNCTION(HB_ISCHAR) { return Item::logical(args[0].isString()); }
TS_FUNCTION(HB_ISNUMERIC) { return Item::logical(args[0].isNumeric()); }
TS_FUNCTION(HB_ISLOGICAL) { return Item::logical(args[0].isLogical()); }
TS_FUNCTION(HB_ISDATE) { return Item::logical(args[0].isDate()); }
TS_FUNCTION(HB_ISTIMESTAMP) { return Item::logical(args[0].isTimestamp()); }
TS_FUNCTION(HB_ISDATETIME) { return Item::logical(args[0].isDateTime()); }
TS_FUNCTION(HB_ISARRAY) { return Item::logical(args[0].isArray()); }
TS_FUNCTION(HB_ISHASH) { return Item::logical(args[0].isHash()); }
TS_FUNCTION(HB_ISHASHKEY) { return Item::logical(Hash::validKey(args[0])); }
TS_FUNCTION(HB_ISBLOCK) { return Item::logical(args[0].isBlock()); }
TS_FUNCTION(HB_ISOBJECT) { return Item::logical(args[0].isObject()); }
TS_FUNCTION(HB_ISPOINTER) { return Item::logical(args[0].isPointer()); }
TS_FUNCTION(HB_ISSYMBOL) { return Item::logical(args[0].isSymbol()); }
// True for exactly the two kinds of value Eval() accepts.
TS_FUNCTION(HB_ISEVALITEM) { return Item::logical(args[0].isBlock() || args[0].isSymbol()); }

}  // namespace ts
