// Array functions of the language: Array(), AAdd(), AScan(), ASort(), ...
// and Len(), which also measures strings and hashes.
#include <algorithm>
#include <vector>

#include "runtime/lib/arrays.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/cdp.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts {

namespace {

// Larger arrays are refused as a bad size instead of exhausting memory.
constexpr int64_t kMaxArrayLen = int64_t(1) << 26;

Item newDimensions(Args dims, size_t level) {
    Item a = Array::make(size_t(dims[level].asInt()));
    if (level + 1 < dims.size()) {
        for (Item& v : a.arr().items) v = newDimensions(dims, level + 1);
    }
    return a;
}

// A 0-based [from, from + count) window of an array of len items from the
// optional 1-based start and count arguments, as the scanning and evaluating
// functions read them: a start of 0 means 1, a negative start selects nothing,
// a negative count means "to the end".
struct Window {
    size_t from = 0;
    size_t count = 0;
};

Window window(Args args, size_t startArg, size_t countArg, size_t len) {
    Window w;
    int64_t start = args[startArg].isNumeric() ? args[startArg].asInt() : 0;
    if (start < 0) return w;
    w.from = start > 0 ? size_t(start - 1) : 0;
    if (w.from >= len) return w;
    w.count = len - w.from;
    if (args[countArg].isNumeric()) {
        int64_t n = args[countArg].asInt();
        if (n >= 0 && uint64_t(n) < w.count) w.count = size_t(n);
    }
    return w;
}

}  // namespace

bool scanMatch(const Item& element, const Item& value, bool exact) {
    const Item& e = element.deref();
    if (value.isString()) return e.isString() && ops::compareStrings(e.str(), value.str(), exact || settings().exact) == 0;
    if (value.isNumeric()) return e.isNumeric() && ops::equal(e, value).asBool();
    if (value.isDateTime()) return e.isDateTime() && ops::equal(e, value).asBool();
    if (value.isLogical()) return e.isLogical() && e.asBool() == value.asBool();
    if (value.isNil()) return e.isNil();
    if (value.isSymbol()) return e.isSymbol() && e.asSymbol() == value.asSymbol();
    if (value.isPointer()) return e.isPointer() && e.asPointer() == value.asPointer();
    return e.sameRef(value);
}

namespace {

// AScan(a, x | bBlock, [nStart], [nCount]) and hb_AScan(..., [lExact]).
Item arrayScan(Args args, bool exact) {
    if (!args[0].isArray()) return num::newInt(0);
    Item a = args[0];  // a block may drop the caller's hold on the array
    const Item& value = args[1];
    Window w = window(args, 2, 3, a.arr().size());
    for (size_t i = w.from; i < w.from + w.count && i < a.arr().size(); ++i) {
        if (value.isBlock()) {
            Item element = a.arr()[i];
            if (evalBlock(value, {element, num::newInt(int64_t(i) + 1)}).asBool()) return num::newInt(int64_t(i) + 1);
        } else if (scanMatch(a.arr()[i], value, exact)) {
            return num::newInt(int64_t(i) + 1);
        }
    }
    return num::newInt(0);
}

// The order ASort() gives without a block. Values of one kind compare by
// value (strings under SET EXACT, dates by their day only); differing kinds
// order arrays and objects, blocks, strings, logicals, dates, numbers, and
// everything else last.
int kindWeight(const Item& v) noexcept {
    switch (v.type()) {
        case Type::Array:
        case Type::Object: return 1;
        case Type::Block: return 2;
        case Type::String: return 3;
        case Type::Logical: return 4;
        case Type::Date:
        case Type::Timestamp: return 5;
        case Type::Integer:
        case Type::Double: return 6;
        default: return 7;
    }
}

bool sortLess(const Item& a, const Item& b) {
    if (a.isString() && b.isString()) return ops::compareStrings(a.str(), b.str(), settings().exact) < 0;
    if (a.isInteger() && b.isInteger()) return a.asInt() < b.asInt();
    if (a.isNumeric() && b.isNumeric()) return a.asDouble() < b.asDouble();
    if (a.isTimestamp() && b.isTimestamp())
        return a.julian() < b.julian() || (a.julian() == b.julian() && a.millis() < b.millis());
    if (a.isDateTime() && b.isDateTime()) return a.julian() < b.julian();
    if (a.isLogical() && b.isLogical()) return !a.asBool() && b.asBool();
    return kindWeight(a) < kindWeight(b);
}

// A stable merge sort that stays in bounds whatever the comparison answers:
// a user block need not be a consistent order.
template <class Less>
void mergeSort(std::vector<Item>& v, Less less) {
    std::vector<Item> tmp(v.size());
    for (size_t width = 1; width < v.size(); width *= 2) {
        for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
            while (i < mid) tmp[k++] = v[i++];
            while (j < hi) tmp[k++] = v[j++];
        }
        v.swap(tmp);
    }
}

}  // namespace

TS_FUNCTION(ARRAY) {
    if (args.empty()) return Item();
    int64_t total = 1;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].isNumeric()) return Item();
        int64_t n = args[i].asInt();
        if (n > 0 && total <= kMaxArrayLen) total *= n;
        if (n < 0 || n > kMaxArrayLen || total > kMaxArrayLen) {
            errorRaise(EG_BOUND, 1131, genCodeText(EG_ARRDIMENSION));
            return Item();
        }
    }
    return newDimensions(args, 0);
}

TS_FUNCTION(AADD) {
    const Item& a = args[0];
    if (!a.isArray()) return argError(1123, "AADD", args);
    Item v = args[1];
    a.arr().push(v);
    return v;
}

TS_FUNCTION(ASIZE) {
    const Item& a = args[0];
    if (!a.isArray() || !args[1].isNumeric()) return argError(2023, "ASIZE", args);
    int64_t n = args[1].asInt();
    if (n > kMaxArrayLen) return argError(2023, "ASIZE", args);
    a.arr().items.resize(n < 0 ? 0 : size_t(n));
    return a;
}

TS_FUNCTION(ATAIL) {
    const Item& a = args[0];
    if (!a.isArray() || a.arr().size() == 0) return Item();
    return a.arr().items.back();
}

// AIns(a, n): shifts items n.. right, dropping the last; NIL at n.
TS_FUNCTION(AINS) {
    const Item& a = args[0];
    if (!a.isArray()) return Item();
    auto& items = a.arr().items;
    int64_t pos = args.integer(1, 0);
    if (pos >= 1 && uint64_t(pos) <= items.size()) {
        items.insert(items.begin() + (pos - 1), Item());
        items.pop_back();
    }
    return a;
}

// hb_AIns(a, [n], [x], [lGrow]): inserts x at n; with lGrow the array grows
// by one instead of losing its last item (n past the end appends).
TS_FUNCTION(HB_AINS) {
    const Item& a = args[0];
    if (!a.isArray()) return Item();
    auto& items = a.arr().items;
    int64_t pos = args.integer(1, 0);
    Item value = args[2];
    if (args.logical(3, false)) {
        int64_t len = int64_t(items.size()) + 1;
        if (pos <= 0 || pos > len) pos = len;
        items.insert(items.begin() + (pos - 1), value);
        return a;
    }
    if (pos == 0) pos = 1;
    if (pos >= 1 && uint64_t(pos) <= items.size()) {
        items.insert(items.begin() + (pos - 1), value);
        items.pop_back();
    }
    return a;
}

// ADel(a, n): shifts items after n left; NIL at the end.
TS_FUNCTION(ADEL) {
    const Item& a = args[0];
    if (!a.isArray()) return Item();
    auto& items = a.arr().items;
    int64_t pos = args.integer(1, 0);
    if (pos >= 1 && uint64_t(pos) <= items.size()) {
        items.erase(items.begin() + (pos - 1));
        items.emplace_back();
    }
    return a;
}

// hb_ADel(a, [n], [lShrink]): as ADel(), or removing the item outright.
TS_FUNCTION(HB_ADEL) {
    const Item& a = args[0];
    if (!a.isArray()) return Item();
    auto& items = a.arr().items;
    int64_t pos = args.integer(1, 0);
    if (pos == 0) pos = 1;
    if (pos >= 1 && uint64_t(pos) <= items.size()) {
        items.erase(items.begin() + (pos - 1));
        if (!args.logical(2, false)) items.emplace_back();
    }
    return a;
}

// AFill(a, x, [nStart], [nCount]) with the old corrections: a start of 0
// is 1, a negative start or an explicit count of 0 fills nothing, and a
// negative count fills to the end only from the first item.
TS_FUNCTION(AFILL) {
    const Item& a = args[0];
    if (!a.isArray()) {
        errorRaise(EG_ARG, 6004, "AFILL", args);
        return Item();
    }
    if (args.size() < 2) return a;
    const Item value = args[1];
    int64_t start = args.integer(2, 0);
    bool hasCount = args[3].isNumeric();
    int64_t count = args.integer(3, 0);
    if ((hasCount && count == 0) || start < 0) return a;
    if (start == 0) start = 1;
    if (count < 0) {
        if (start != 1) return a;
        hasCount = false;
    }
    auto& items = a.arr().items;
    size_t from = size_t(start - 1);
    size_t end = items.size();
    if (hasCount && from < end && uint64_t(count) < end - from) end = from + size_t(count);
    for (size_t i = from; i < end; ++i) items[i] = value;
    return a;
}

TS_FUNCTION(AEVAL) {
    const Item& a = args[0];
    const Item& block = args[1];
    if (!a.isArray() || !block.isBlock()) {
        errorRaise(EG_ARG, 2017, "AEVAL", args);
        return Item();
    }
    Item keep = a;
    Window w = window(args, 2, 3, keep.arr().size());
    for (size_t i = w.from; i < w.from + w.count && i < keep.arr().size(); ++i) {
        Item element = keep.arr()[i];
        evalBlock(block, {element, num::newInt(int64_t(i) + 1)});
    }
    return keep;
}

TS_FUNCTION(ASCAN) { return arrayScan(args, false); }
TS_FUNCTION(HB_ASCAN) { return arrayScan(args, args.logical(4, false)); }

// ASort(a, [nStart], [nCount], [bOrder]): a start past the end sorts nothing,
// a count of 0 or past the end sorts to the end.
TS_FUNCTION(ASORT) {
    const Item& a = args[0];
    if (!a.isArray()) return Item();
    Item keep = a;
    auto& items = keep.arr().items;
    int64_t start = args.integer(1, 0);
    if (start == 0) start = 1;
    if (start < 0 || uint64_t(start) > items.size()) return keep;
    size_t from = size_t(start - 1), count = items.size() - from;
    int64_t n = args.integer(2, 0);
    if (n > 0 && uint64_t(n) < count) count = size_t(n);
    std::vector<Item> part(items.begin() + long(from), items.begin() + long(from + count));
    const Item& block = args[3];
    if (block.isBlock())
        mergeSort(part, [&block](const Item& x, const Item& y) { return evalBlock(block, {x, y}).asBool(); });
    else
        mergeSort(part, sortLess);
    // The block may have resized the array while it ran.
    auto& now = keep.arr().items;
    for (size_t i = 0; i < part.size() && from + i < now.size(); ++i) now[from + i] = std::move(part[i]);
    return keep;
}

TS_FUNCTION(ACLONE) {
    const Item& a = args[0];
    return a.isArray() ? cloneDeep(a) : Item();
}

// ACopy(src, dst, [nStart], [nCount], [nTarget]): copies what fits.
TS_FUNCTION(ACOPY) {
    const Item& src = args[0];
    const Item& dst = args[1];
    if (!src.isArray() || !dst.isArray()) return Item();
    size_t srcLen = src.arr().size(), dstLen = dst.arr().size();
    int64_t start = args.integer(2, 1), target = args.integer(4, 1);
    if (start < 1) start = 1;
    if (target < 1) target = 1;
    if (uint64_t(start) > srcLen || uint64_t(target) > dstLen) return dst;
    size_t count = srcLen - size_t(start) + 1;
    int64_t n = args.integer(3, -1);
    if (args[3].isNumeric() && n >= 0 && uint64_t(n) < count) count = size_t(n);
    if (count > dstLen - size_t(target) + 1) count = dstLen - size_t(target) + 1;
    std::vector<Item> copy(src.arr().items.begin() + (start - 1), src.arr().items.begin() + (start - 1 + long(count)));
    for (size_t i = 0; i < count; ++i) dst.arr()[size_t(target) - 1 + i] = std::move(copy[i]);
    return dst;
}

// A text's length counts characters under a UTF-8 page (hb_BLen() bytes).
TS_FUNCTION(LEN) {
    const Item& v = args[0];
    switch (v.type()) {
        case Type::String:
            return num::newInt(int64_t(cdp::current().utf8 ? cdp::charCount(v.str()) : v.strLen()));
        case Type::Array: return num::newInt(int64_t(v.arr().size()));
        case Type::Hash: return num::newInt(int64_t(v.hsh().size()));
        case Type::Object: return num::newInt(int64_t(v.obj().slots.size()));
        default: return argError(1111, "LEN", args);
    }
}

TS_FUNCTION(HB_BLEN) {
    if (!args[0].isString()) return argError(1111, "HB_BLEN", args);
    return num::newInt(int64_t(args[0].strLen()));
}

}  // namespace ts
