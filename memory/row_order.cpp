#include "memory/row_order.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

#include "memory/memory_records.h"
#include "runtime/array.h"
#include "runtime/cdp.h"
#include "runtime/datetime.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts::memrecords {

namespace {

// --- order keys ------------------------------------------------------------------------

// "00" to "99", and each pair in nines' complement ("99" to "00").
constexpr auto digitPairs(bool nines) {
    std::array<char, 200> t{};
    for (int v = 0; v < 100; ++v) {
        t[size_t(2 * v)] = char(nines ? '9' - v / 10 : '0' + v / 10);
        t[size_t(2 * v + 1)] = char(nines ? '9' - v % 10 : '0' + v % 10);
    }
    return t;
}
constexpr auto kDigitPairs = digitPairs(false);
constexpr auto kNinesPairs = digitPairs(true);

// Ranks that are the bytes themselves, as pages of plain byte order have them.
constexpr auto kByteRanks = [] {
    std::array<uint16_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint16_t(i);
    return t;
}();

// The key of a number whose text to 6 decimals follows exactly from its
// value: integers, and doubles within a thousandth of a millionth of a
// multiple of 0.000001, below 10^9 in magnitude (Str() shows all their
// digits then, and rounds them as the value rounds). Sorts make one key per
// row, and formatting every number through Str() would be most of their work.
bool appendSimpleNumberKey(std::string& out, const Item& x) {
    uint64_t micro;
    bool negative;
    if (x.isInteger()) {
        int64_t v = x.asInt();
        if (v <= -1000000000 || v >= 1000000000) return false;
        negative = v < 0;
        micro = uint64_t(negative ? -v : v) * 1000000u;
    } else {
        double d = x.asDouble();
        if (!(std::fabs(d) < 1e9)) return false;
        // Rounded by truncating m +- 0.5 (one instruction; halves fail the
        // test below either way).
        double m = d * 1e6, r = double(int64_t(m < 0 ? m - 0.5 : m + 0.5));
        if (std::fabs(m - r) > 1e-3) return false;
        negative = d < 0;
        micro = uint64_t(std::fabs(r));
    }
    // The sign's place, 12 integer digits (the first three always 0), the
    // point, 6 decimals; for a negative number the nines' complement. Written
    // in place, two digits at a time: a key put together aside and copied in
    // is read back before its bytes have all landed, and waits for them.
    size_t at = out.size();
    out.resize(at + 20);
    char* key = out.data() + at;
    const char* pairs = negative ? kNinesPairs.data() : kDigitPairs.data();
    auto put2 = [&](int i, uint32_t v) { std::memcpy(key + i, pairs + 2 * v, 2); };
    uint32_t integer = uint32_t(micro / 1000000u), fraction = uint32_t(micro % 1000000u);
    key[0] = negative ? '-' : '0';
    put2(1, 0);
    put2(3, integer / 100000000);
    put2(5, integer / 1000000 % 100);
    put2(7, integer / 10000 % 100);
    put2(9, integer / 100 % 100);
    put2(11, integer % 100);
    key[13] = negative ? ';' : '.';
    put2(14, fraction / 10000);
    put2(16, fraction / 100 % 100);
    put2(18, fraction % 100);
    return true;
}

// Str(x, 20, 6) made into 20 characters whose text order is the numeric order
// (magnitudes below 10^12): "0" and the digits for x >= 0; for x < 0 "-" and
// the nines' complement of the digits, "." written as ";".
void appendNumberKey(std::string& out, const Item& x) {
    if (appendSimpleNumberKey(out, x)) return;
    char s[21];
    num::strBuf(s, x, 20, 6);
    if (x.asDouble() >= 0) {
        out += '0';
        for (int i = 1; i < 20; ++i) out += s[i] == ' ' ? '0' : s[i];
        return;
    }
    out += '-';
    for (int i = 1; i < 20; ++i) {
        char c = s[i] == ' ' || s[i] == '-' ? '0' : s[i];
        out += c >= '0' && c <= '9' ? char('9' - (c - '0')) : c == '.' ? ';' : c;
    }
}

void appendValueKey(std::string& out, const Item& v) {
    switch (v.type()) {
        case Type::Logical:
            out += v.asBool() ? '1' : '0';
            break;
        case Type::Date:
            out += dt::dtos(v.julian());
            break;
        case Type::String: {
            std::string_view s = v.str();
            out.append(s.substr(0, s.find('\0')));
            break;
        }
        case Type::Integer:
        case Type::Double:
            appendNumberKey(out, v);
            break;
        default:
            break;
    }
}

Item descend(const Item& v) {
    static const Function fn = findFunction("DESCEND");
    ArgList a{v};
    return fn ? fn(a) : Item();
}

// --- the order map ---------------------------------------------------------------------------

// {the sorted rows, the rank of each row of aData among them (four bytes
// each), the sort list it was made for}.
enum MapItem : size_t { kSorted, kRanks, kList, kMapItems };

std::string_view listBytes(const std::vector<int>& list) {
    return {reinterpret_cast<const char*>(list.data()), list.size() * sizeof(int)};
}

// The map's ranks when it was made for this sort list, else nothing.
std::string_view mapRanks(const Item& map, const std::vector<int>& list) {
    if (!map.isArray() || map.arr().size() != kMapItems) return {};
    const Array& m = map.arr();
    if (!m[kRanks].isString() || !m[kList].isString() || m[kList].str() != listBytes(list)) return {};
    return m[kRanks].str();
}

uint32_t rankAt(std::string_view ranks, size_t i) {
    uint32_t r;
    std::memcpy(&r, ranks.data() + i * sizeof r, sizeof r);
    return r;
}

// A row's key during a sort: where it lies, and its bytes at the level of the
// sort at hand.
struct SortEntry {
    uint64_t head;  // eight bytes of the key from the level on, as one number, zeros past its end
    size_t start;
    uint32_t length;
    uint32_t row;  // the row's place in the pick
};

}  // namespace

void appendOrderKey(std::string& out, const Item& row, const std::vector<int>& list) {
    for (int n : list) {
        if (n > 0)
            appendValueKey(out, rowItem(row, n));
        else if (n < 0)
            appendValueKey(out, descend(rowItem(row, -int64_t(n))));
    }
}

void RowPick::takeAll(const Item& data) {
    clear();
    data_ = data;
    if (list_.empty()) return;
    const ItemVec& rows = data.arr().items;
    ends_.reserve(rows.size());
    // Room for all keys at once, as long as the first ones tell, so that the
    // buffer is not copied as it grows.
    constexpr size_t kSample = 1024;
    for (size_t i = 0; i < rows.size(); ++i) {
        prefetchRowsAhead(rows, i);
        appendOrderKey(keys_, rows[i], list_);
        ends_.push_back(keys_.size());
        if (i + 1 == kSample) keys_.reserve(keys_.size() / kSample * rows.size() * 9 / 8);
    }
}

void RowPick::clear() {
    data_ = Item();
    rows_.clear();
    at_.clear();
    keys_.clear();
    ends_.clear();
}

Item RowPick::finish(Item& map) {
    if (list_.empty()) {
        map = Item();
        if (all()) {
            Item out = Array::make();
            out.arr().items = data_.arr().items;
            return out;
        }
        return Array::from(std::move(rows_));
    }
    // Under SET EXACT OFF the text less-than of a single-byte page is the byte
    // order of the keys written in the page's sort ranks.
    exact_ = settings().exact;
    const cdp::CodePage& cp = cdp::current();
    byBytes_ = !exact_ && !cp.utf8;
    if (byBytes_ && !std::equal(std::begin(cp.weight), std::end(cp.weight), kByteRanks.begin()))
        for (char& c : keys_) c = char(uint8_t(cp.weight[uint8_t(c)]));

    std::vector<uint32_t> order;
    bool mapped = orderByMap(map, order);
    if (!mapped) order = orderBySort();
    std::string().swap(keys_);
    std::vector<size_t>().swap(ends_);
    if (all()) return sortedAll(map, order, mapped);
    if (!mapped) map = Item();  // made for another order, or out of date: it only holds rows
    return sortedPick(order);
}

// Every row in order, and the order map of that order.
Item RowPick::sortedAll(Item& map, const std::vector<uint32_t>& order, bool mapped) {
    const ItemVec& data = data_.arr().items;
    if (mapped) {
        // The rows of the last sort, still in order, serve again when no one
        // but the map holds them: no one can tell the array is not new.
        const Item& sorted = map.arr()[kSorted];
        bool same = sorted.isArray() && sorted.gc()->refs == 1 && sorted.arr().size() == order.size();
        for (size_t p = 0; same && p < order.size(); ++p) same = sorted.arr()[p].sameRef(data[order[p]]);
        if (same) return sorted;
    }
    StrBuf* ranks = StrBuf::make(nullptr, order.size() * sizeof(uint32_t));
    for (size_t p = 0; p < order.size(); ++p) {
        uint32_t r = uint32_t(p);
        std::memcpy(ranks->data + size_t(order[p]) * sizeof r, &r, sizeof r);
    }
    Item ranksItem = Item::stringAdopt(ranks);
    // Each row is put at its rank taken in aData order, so that the rows
    // themselves are reached one after the other (each gains a reference).
    Item out = Array::make(data.size());
    ItemVec& items = out.arr().items;
    for (size_t i = 0; i < data.size(); ++i) {
        if (i + 64 < data.size() && data[i + 64].isArray()) __builtin_prefetch(data[i + 64].gc(), 1);
        items[rankAt(ranksItem.str(), i)] = data[i];
    }
    map = Array::of({out, ranksItem, Item::string(listBytes(list_))});
    return out;
}

// The rows taken, in order, in an array of just their number.
Item RowPick::sortedPick(const std::vector<uint32_t>& order) {
    Item out = Array::make(order.size());
    ItemVec& items = out.arr().items;
    for (size_t p = 0; p < order.size(); ++p) items[p] = std::move(rows_[order[p]]);
    return out;
}

// The rows in the order of their ranks in the map, when the map covers them
// all and their keys come in that order (equal keys in aData order).
bool RowPick::orderByMap(const Item& map, std::vector<uint32_t>& order) const {
    std::string_view ranks = mapRanks(map, list_);
    size_t n = ranks.size() / sizeof(uint32_t), count = this->count();
    if (n == 0) return false;
    std::vector<uint64_t> taken((n + 63) / 64);
    std::vector<uint32_t> rank(count);
    for (size_t j = 0; j < count; ++j) {
        if (at(j) >= n) return false;  // a row added to aData by hand since the sort
        uint32_t r = rankAt(ranks, at(j));
        taken[r / 64] |= uint64_t(1) << (r % 64);
        rank[j] = r;
    }
    // The place of a rank among those taken is the number of ranks taken below it.
    std::vector<uint32_t> below(taken.size());
    for (size_t w = 0, sum = 0; w < taken.size(); sum += size_t(std::popcount(taken[w])), ++w) below[w] = uint32_t(sum);
    order.assign(count, 0);
    for (size_t j = 0; j < count; ++j) {
        uint32_t r = rank[j];
        uint64_t lower = taken[r / 64] & ((uint64_t(1) << (r % 64)) - 1);
        order[below[r / 64] + uint32_t(std::popcount(lower))] = uint32_t(j);
    }
    for (size_t p = 1; p < count; ++p) {
        int c = compare(order[p - 1], order[p]);
        if (c > 0 || (c == 0 && at(order[p - 1]) > at(order[p]))) return false;
    }
    return true;
}

// The rows sorted by their keys; equal keys keep the order of the pick.
std::vector<uint32_t> RowPick::orderBySort() {
    if (!byBytes_) {
        std::vector<uint32_t> order(count());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
        return order;
    }
    // Keys as plain bytes (a key that starts another comes first), eight
    // bytes at a time: a level orders its entries by the eight bytes at its
    // offset as one number, then each group that ties and goes on is sorted
    // on the next eight. Common prefixes, such as a city repeated over
    // thousands of rows, are thus never compared again. The groups wait on a
    // list of their own, not on the machine stack: keys may be long.
    std::vector<SortEntry> entries(count());
    for (size_t j = 0; j < entries.size(); ++j) {
        Slice k = key(uint32_t(j));
        entries[j] = SortEntry{0, size_t(k.p - keys_.data()), uint32_t(k.n), uint32_t(j)};
    }
    std::vector<size_t>().swap(ends_);  // the entries know where their keys lie
    struct Group {
        size_t first, last, offset;
    };
    std::vector<Group> groups{{0, entries.size(), 0}};
    while (!groups.empty()) {
        Group g = groups.back();
        groups.pop_back();
        // The bytes of a key from this level on, 9 for more than eight (the
        // groups hold keys that go on past the level).
        auto rest = [offset = g.offset](const SortEntry& s) { return std::min<size_t>(s.length - offset, 9); };
        bool same = true;
        for (size_t e = g.first; e < g.last; ++e) {
            SortEntry& s = entries[e];
            const char* p = keys_.data() + s.start + g.offset;
            size_t n = rest(s);
            uint64_t h = 0;
            if (n > 8) {
                std::memcpy(&h, p, 8);
                if constexpr (std::endian::native == std::endian::little) h = __builtin_bswap64(h);
            } else {
                for (size_t i = 0; i < n; ++i) h |= uint64_t(uint8_t(p[i])) << (56 - 8 * i);
            }
            s.head = h;
            same = same && h == entries[g.first].head && n == rest(entries[g.first]);
        }
        // Among equal heads a key that ends within them is a start of the
        // keys that go on, and the shorter of two such keys comes first.
        auto before = [&](const SortEntry& a, const SortEntry& b) {
            return a.head != b.head ? a.head < b.head : rest(a) < rest(b);
        };
        if (!same) std::stable_sort(entries.begin() + long(g.first), entries.begin() + long(g.last), before);
        for (size_t e = g.first; e < g.last;) {
            size_t end = e + 1;
            while (end < g.last && !before(entries[e], entries[end])) ++end;
            if (rest(entries[e]) > 8 && end - e > 1) groups.push_back({e, end, g.offset + 8});
            e = end;
        }
    }
    std::vector<uint32_t> order(entries.size());
    for (size_t p = 0; p < entries.size(); ++p) order[p] = entries[p].row;
    return order;
}

int RowPick::compare(uint32_t a, uint32_t b) const {
    Slice x = key(a), y = key(b);
    if (!byBytes_) return ops::compareStrings({x.p, x.n}, {y.p, y.n}, exact_);
    int c = std::memcmp(x.p, y.p, std::min(x.n, y.n));
    return c ? c : x.n < y.n ? -1 : x.n > y.n ? 1 : 0;
}

std::vector<int> sortList(const Item& sortExp) {
    std::vector<int> list;
    if (sortExp.isString() && sortExp.strLen()) {
        std::string_view s = sortExp.str();
        size_t start = 0;
        for (;;) {
            size_t comma = s.find(',', start);
            std::string_view piece = s.substr(start, comma == std::string_view::npos ? s.npos : comma - start);
            list.push_back(int(num::val(piece).asInt()));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    } else if (sortExp.isArray()) {
        for (const Item& n : sortExp.arr().items) list.push_back(n.isNumeric() ? int(n.asInt()) : 0);
    }
    return list;
}

std::string orderKey(const Item& row, const std::vector<int>& list) {
    std::string key;
    appendOrderKey(key, row, list);
    return key;
}

}  // namespace ts::memrecords
