// The sorted string list: an index over the texts of an array, built once and
// searched by binary search, by exact text, by prefix or by sorted position.
// Harbour code holds it by a numeric handle (TS_SLCREATE, TS_SLSEARCH,
// TS_SLFREE).
//
// The list does not copy the texts: each entry shares the string value it
// was built from. Sharing also keeps the text alive and unchanged when the
// program later changes or drops the array, so no entry can point at freed
// memory.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/native.h"

namespace ts {

namespace {

// The first eight bytes of a text, folded, as one big-endian number (zeros
// after its end), so that most comparisons of a search are settled without
// reaching the text itself.
uint64_t headOf(const char* s) noexcept {
    uint64_t h = 0;
    int k = 0;
    for (; k < 8 && s[k]; ++k) {
        unsigned c = static_cast<unsigned char>(s[k]);
        if (c >= 'a' && c <= 'z') c -= 32;
        h = (h << 8) | c;
    }
    return k == 0 ? 0 : h << (8 * (8 - k));
}

struct SortedList {
    struct Entry {
        uint64_t head;    // headOf(text)
        Item text;        // a string value; "" for elements that are not text
        uint64_t source;  // position among the elements taken, from 1
    };
    std::vector<Entry> entries;  // in sorted order
};

const char kSortedListKind = 0;  // its address tags sorted-list handles

// Case-insensitive comparison of at most n bytes of two NUL-terminated texts,
// ASCII letters folded, bytes compared unsigned.
int compareNoCase(const char* a, const char* b, size_t n) noexcept {
    for (size_t k = 0; k < n; ++k) {
        int ca = static_cast<unsigned char>(a[k]);
        int cb = static_cast<unsigned char>(b[k]);
        if (ca >= 'a' && ca <= 'z') ca -= 32;
        if (cb >= 'a' && cb <= 'z') cb -= 32;
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

// compareNoCase of a key (with its head) and an entry, the heads first.
int compareEntry(const char* key, uint64_t keyHead, const SortedList::Entry& e, size_t n) noexcept {
    if (n < 8) {
        int drop = int(8 * (8 - n));
        uint64_t a = n ? keyHead >> drop : 0, b = n ? e.head >> drop : 0;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (keyHead != e.head) return keyHead < e.head ? -1 : 1;
    if ((keyHead & 0xFF) == 0) return 0;  // both texts ended within their heads
    return compareNoCase(key + 8, e.text.c_str() + 8, n - 8);
}

constexpr size_t kWholeText = 65535;

SortedList* listArg(const Item& v) noexcept {
    return v.isNumeric() ? static_cast<SortedList*>(native::handleGet(&kSortedListKind, v.asInt())) : nullptr;
}

}  // namespace

TS_FUNCTION(TS_SLCREATE) {
    auto* list = new SortedList();
    if (args[0].isArray()) {
        const Array& a = args[0].arr();
        int64_t start = args.integer(1, 1);
        if (start < 1) start = 1;
        int64_t n = int64_t(a.size()) - start + 1;
        if (args[2].isNumeric() && args[2].asInt() <= n) n = args[2].asInt();
        int64_t column = args.integer(3, 0);
        if (n > 0) list->entries.reserve(size_t(n));
        for (int64_t j = 1; j <= n; ++j) {
            const Item& e = a[size_t(start + j - 2)];
            const Item* t = &e;
            if (column != 0) {
                bool inside = e.isArray() && column >= 1 && uint64_t(column) <= e.arr().size();
                t = inside ? &e.arr()[size_t(column - 1)] : &kNil;
            }
            list->entries.push_back({headOf(t->c_str()), t->isString() ? *t : Item::string(""), uint64_t(j)});
        }
        // Equal texts keep their source order, so the order is total and the
        // list is the same whichever sort builds it.
        std::sort(list->entries.begin(), list->entries.end(), [](const auto& x, const auto& y) {
            int c = compareEntry(x.text.c_str(), x.head, y, SIZE_MAX);
            return c != 0 ? c < 0 : x.source < y.source;
        });
    }
    return Item::integer(native::handleNew(&kSortedListKind, list));
}

TS_FUNCTION(TS_SLSEARCH) {
    SortedList* list = listArg(args[0]);
    if (!list) return Item::integer(0);
    const auto& entries = list->entries;
    const Item& key = args[1];
    if (key.isString() && key.strLen() > 0) {
        size_t m = args.logical(2, false) ? key.strLen() : kWholeText;
        const char* k = key.c_str();
        uint64_t head = headOf(k);
        size_t lo = 1, hi = entries.size();
        while (lo <= hi) {
            size_t mid = (lo + hi) / 2;
            int c = compareEntry(k, head, entries[mid - 1], m);
            if (c < 0) {
                hi = mid - 1;
            } else if (c > 0) {
                lo = mid + 1;
            } else {
                while (mid > 1 && compareEntry(k, head, entries[mid - 2], m) == 0) --mid;
                args.setRef(3, Item::integer(int64_t(mid)));
                return Item::integer(int64_t(entries[mid - 1].source));
            }
        }
        return Item::integer(0);
    }
    if (key.isNumeric()) {
        int64_t i = key.asInt();
        if (i < 1 || uint64_t(i) > entries.size()) return Item::string("");
        args.setRef(3, Item::integer(int64_t(entries[size_t(i - 1)].source)));
        return entries[size_t(i - 1)].text;
    }
    return Item::integer(0);
}

TS_FUNCTION(TS_SLFREE) {
    if (args[0].isNumeric()) delete static_cast<SortedList*>(native::handleRelease(&kSortedListKind, args[0].asInt()));
    return Item();
}

}  // namespace ts
