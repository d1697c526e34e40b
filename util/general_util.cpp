// General utilities: text filtering, date texts for SQL, blank values by
// type, line reading, array helpers, a byte-array source generator, and the
// repair of dates that went through JSON text.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "text_util.h"

namespace ts {

namespace {

bool allDigits(std::string_view s) noexcept {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return !s.empty();
}

// A date or timestamp for a text of digits of the lengths JSON gives them, or
// NIL when the text is not one.
Item dateFromDigits(const Item& v) {
    std::string_view s = v.str();
    if (!(s.size() == 8 || s.size() == 17) || !allDigits(s)) return Item();
    if (s.size() == 8) {
        int32_t jd = dt::stod(s);
        return jd ? Item::date(jd) : Item();
    }
    int32_t jd = 0, ms = 0;
    dt::stot(s, jd, ms);
    return jd || ms ? Item::timestamp(jd, ms) : Item();
}

// Element [row][column] of a table, with the language's errors for a row that
// is not an array or is too short; the error's substitute is the element.
Item tableCell(const Item& row, size_t column) {
    if (!row.isArray()) return errorSubst(EG_ARG, 1068, "array access", ArgList{row, Item::integer(int64_t(column))});
    if (column > row.arr().size())
        return errorSubst(EG_BOUND, 1132, "array access", ArgList{row, Item::integer(int64_t(column))});
    return row.arr()[column - 1];
}

const char kCrLf[] = "\r\n";

}  // namespace

TS_FUNCTION(STRPATTERN) {
    bool inSet[256] = {};
    for (char c : args[1].str()) inSet[cdp::upper(static_cast<unsigned char>(c))] = true;
    bool keep = args.logical(2, false);
    std::string out;
    for (char c : args[0].str())
        if (inSet[cdp::upper(static_cast<unsigned char>(c))] == keep) out += c;
    return Item::string(out);
}

TS_FUNCTION(DTOSQL) {
    Item d = callFunction("DTOS", {args[0]});
    std::string_view s = d.str();
    if (s.size() != 8) return d;
    std::string r;
    r.append(s.substr(0, 4)).append("-").append(s.substr(4, 2)).append("-").append(s.substr(6, 2));
    return Item::string(r);
}

TS_FUNCTION(DTTOSQL) {
    Item t = callFunction("HB_TTOS", {args[0]});
    std::string_view s = t.str();
    if (s.size() != 17) return t;
    std::string r;
    r.append(s.substr(0, 4)).append("-").append(s.substr(4, 2)).append("-").append(s.substr(6, 2));
    r.append(" ").append(s.substr(8, 2)).append(":").append(s.substr(10, 2)).append(":").append(s.substr(12, 2));
    if (args.logical(1, false)) r.append(".").append(s.substr(14, 3));
    return Item::string(r);
}

TS_FUNCTION(TS_GETDEFVALUE) {
    std::string_view t = args[0].str();
    if (t == "C" || t == "M") return Item::string("");
    if (t == "N") return Item::integer(0);
    if (t == "L") return Item::logical(false);
    if (t == "D") return Item::date(0);
    if (t == "T") return Item::timestamp(0, 0);
    if (t == "A") return Array::make();
    if (t == "B") return makeBlock([](NativeBlock&, Args) { return Item(); });
    return Item();
}

TS_FUNCTION(READLINE) {
    std::string_view text = args[0].str();
    std::string_view eol = args[2].isString() ? args[2].str() : std::string_view(kCrLf);
    int64_t pos = args.integer(1, 1);
    if (pos < 1) pos = 1;
    if (uint64_t(pos) > text.size()) {
        args.setRef(1, Item::integer(0));
        return Item::string("");
    }
    size_t from = size_t(pos - 1);
    size_t k = eol.empty() ? std::string_view::npos : text.find(eol, from);
    if (k == std::string_view::npos) {
        args.setRef(1, Item::integer(int64_t(text.size()) + 1));
        return Item::string(text.substr(from));
    }
    args.setRef(1, Item::integer(int64_t(k + eol.size()) + 1));
    return Item::string(text.substr(from, k - from));
}

TS_FUNCTION(AJOIN) {
    if (!args[0].isArray()) return Item::string("");
    std::string_view sep = args[1].isString() ? args[1].str() : std::string_view(kCrLf);
    const Item& block = args[2];
    Item items = args[0];  // the block may change the caller's hold on the array
    std::string r;
    for (size_t i = 0; i < items.arr().size(); ++i) {
        Item v = items.arr()[i];
        if (block.isBlock()) v = evalBlock(block, {v});
        if (!v.isString()) return errorSubst(EG_ARG, 1081, "+", ArgList{Item::string(r), v});
        if (i > 0) r += sep;
        r += v.str();
    }
    return Item::string(r);
}

TS_FUNCTION(ATRANSPOSE) {
    const Item& rows = args[0];
    if (!rows.isArray() || rows.arr().size() == 0 || !rows.arr()[0].isArray()) return Array::make();
    size_t r = rows.arr().size();
    size_t c = rows.arr()[0].arr().size();
    Item out = Array::make(c);
    for (size_t i = 1; i <= c; ++i) {
        Item row = Array::make(r);
        for (size_t j = 1; j <= r; ++j) row.arr()[j - 1] = tableCell(rows.arr()[j - 1], i);
        out.arr()[i - 1] = row;
    }
    return out;
}

TS_FUNCTION(AEVALCOUNT) {
    if (!args[0].isArray() || !args[1].isBlock()) return Item::integer(0);
    Item items = args[0];
    int64_t n = 0;
    for (size_t i = 0; i < items.arr().size(); ++i) {
        Item v = evalBlock(args[1], {items.arr()[i], Item::integer(int64_t(i) + 1)});
        if (v.isLogical() && v.asBool()) ++n;
    }
    return Item::integer(n);
}

TS_FUNCTION(BMPSTREAMTOBYTEARRAYDEFINITION) {
    std::string_view s = args[0].str();
    std::string r = "{\r\n\t";
    for (size_t i = 15; i <= s.size(); ++i) {
        r += "0x";
        r += X2Hex(static_cast<unsigned char>(s[i - 1]), 1);
        if (i < s.size()) r += ',';
        r += (i - 14) % 16 == 0 ? "\r\n\t" : " ";
    }
    r += "};\r\n";
    return Item::string(r);
}

TS_FUNCTION(TS_HASHFIXDATETIME) {
    const Item& top = args[0];
    // Containers are visited once each, so shared and cyclic structures end,
    // and the walk keeps its own stack, so deep nesting cannot exhaust it.
    std::vector<Item> pending{top};
    std::unordered_set<GcObject*> seen;
    while (!pending.empty()) {
        Item c = std::move(pending.back());
        pending.pop_back();
        if (!(c.isArray() || c.isHash()) || !seen.insert(c.gc()).second) continue;
        size_t n = c.isArray() ? c.arr().size() : c.hsh().size();
        for (size_t i = 0; i < n; ++i) {
            Item& v = c.isArray() ? c.arr()[i] : c.hsh().at(i).value;
            if (v.isArray() || v.isHash()) {
                pending.push_back(v);
            } else if (Item d = dateFromDigits(v); !d.isNil()) {
                v = std::move(d);
            }
        }
    }
    return top;
}

}  // namespace ts
