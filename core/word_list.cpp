// The word list is a trie of chains. A chain is one array of cells: one cell
// per byte of a word after the point where it left the words stored before
// it, a terminating cell (byte 0), and a value cell. Words that share a
// prefix share its cells; where a word differs, the rest of it hangs as a new
// chain on the link of the cell it differs from (or on the last link of the
// alternatives already hanging there).
#include "word_list.h"

#include <cstring>
#include <new>
#include <vector>

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/native.h"
#include "runtime/symbol.h"

namespace ts {

struct WordList::Cell {
    union {
        Cell* link;     // first cell of an alternative chain, or nullptr
        int32_t value;  // in the cell after the terminating one
    };
    uint8_t ch;
};

namespace {

const char kWordListKind = 0;  // its address tags word-list handles

struct Fold {
    uint8_t t[256];
    constexpr Fold() : t() {
        for (int c = 0; c < 256; ++c) t[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
};
constexpr Fold kFold;

// Position of the first byte of the name proper, or npos when it is empty or
// starts with a byte that cannot start a name.
size_t nameStart(std::string_view name) noexcept {
    size_t i = 0;
    while (i < name.size() && (name[i] == ' ' || name[i] == '\t')) ++i;
    if (i == name.size() || static_cast<unsigned char>(name[i]) < 33) return std::string_view::npos;
    return i;
}

// Byte i of the name, folded; the end of the name (or a NUL) reads as 0.
inline uint8_t at(std::string_view name, size_t i) noexcept {
    return i < name.size() ? kFold.t[static_cast<unsigned char>(name[i])] : 0;
}

// A chain of the bytes of name from position i to its end (or first NUL),
// folded, then the terminating and value cells.
WordList::Cell* makeChain(std::string_view name, size_t i, int32_t value) {
    std::string_view rest = name.substr(i);
    rest = rest.substr(0, rest.find('\0'));
    size_t n = rest.size() + 2;
    auto* chain = static_cast<WordList::Cell*>(native::memAlloc(n * sizeof(WordList::Cell)));
    for (size_t k = 0; k < rest.size(); ++k) {
        chain[k].link = nullptr;
        chain[k].ch = kFold.t[static_cast<unsigned char>(rest[k])];
    }
    chain[n - 2].link = nullptr;
    chain[n - 2].ch = 0;
    chain[n - 1].value = value;
    chain[n - 1].ch = 0;
    return chain;
}

}  // namespace

// --- handles ----------------------------------------------------------------------

int64_t WordList::create() {
    auto* list = new (native::memAlloc(sizeof(WordList))) WordList();
    return native::handleNew(&kWordListKind, list);
}

WordList* WordList::fromHandle(int64_t handle) noexcept {
    return static_cast<WordList*>(native::handleGet(&kWordListKind, handle));
}

void WordList::release(int64_t handle) noexcept {
    auto* list = static_cast<WordList*>(native::handleRelease(&kWordListKind, handle));
    if (!list) return;
    list->~WordList();
    native::memFree(list);
}

// --- lookup -------------------------------------------------------------------------

int32_t* WordList::find(std::string_view name) noexcept {
    size_t i = nameStart(name);
    if (i == std::string_view::npos) return nullptr;
    Cell* cell = slots_[kFold.t[static_cast<unsigned char>(name[i])] - 32];
    for (++i; cell; ++i, ++cell) {
        uint8_t ch = at(name, i);
        if (ch != 0 && ch < 32) return nullptr;
        while (cell->ch != ch) {
            cell = cell->link;
            if (!cell) return nullptr;
        }
        if (ch == 0) return &cell[1].value;
    }
    return nullptr;
}

int32_t WordList::search(std::string_view name) const noexcept {
    const int32_t* v = const_cast<WordList*>(this)->find(name);
    return v ? *v : 0;
}

int32_t WordList::search(const Symbol* name) noexcept {
    Memo& m = memos_[name->id() & (kMemos - 1)];
    if (m.name != name) m = Memo{name, find(name->name())};
    return m.value ? *m.value : 0;
}

bool WordList::add(std::string_view name, int32_t value) {
    size_t i = nameStart(name);
    if (i == std::string_view::npos) return false;
    // A name not stored so far may be the one added.
    for (Memo& m : memos_)
        if (!m.value) m.name = nullptr;
    Cell** slot = &slots_[kFold.t[static_cast<unsigned char>(name[i])] - 32];
    ++i;
    if (!*slot) {
        *slot = makeChain(name, i, value);
        return true;
    }
    for (Cell* cell = *slot;; ++i, ++cell) {
        uint8_t ch = at(name, i);
        if (ch != 0 && ch < 32) return false;
        while (cell->ch != ch) {
            if (!cell->link) {
                cell->link = makeChain(name, i, value);
                return true;
            }
            cell = cell->link;
        }
        if (ch == 0) return false;  // stored already: the first value stays
    }
}

WordList::~WordList() {
    // Chains can nest as deep as there are words, so the walk keeps its own stack.
    std::vector<Cell*> pending;
    for (Cell* chain : slots_)
        if (chain) pending.push_back(chain);
    while (!pending.empty()) {
        Cell* chain = pending.back();
        pending.pop_back();
        for (Cell* c = chain;; ++c) {
            if (c->link) pending.push_back(c->link);
            if (c->ch == 0) break;
        }
        native::memFree(chain);
    }
}

// --- functions by name ----------------------------------------------------------------

namespace {

WordList* listArg(const Item& v) noexcept { return v.isNumeric() ? WordList::fromHandle(v.asInt()) : nullptr; }

}  // namespace

TS_FUNCTION(TS_WLCREATE) {
    int64_t handle = WordList::create();
    const Item& names = args[0];
    if (!names.isArray()) return Item::integer(handle);
    WordList* list = WordList::fromHandle(handle);
    const Array& a = names.arr();
    int64_t start = args.integer(1, 1);
    if (start < 1) start = 1;
    int64_t available = int64_t(a.size()) - start + 1;
    int64_t count = available;
    if (args[2].isNumeric() && args[2].asInt() <= available) count = args[2].asInt();
    int64_t sub = args.integer(3, 0);
    for (int64_t i = 1; i <= count; ++i) {
        const Item& e = a[size_t(start + i - 2)];
        const Item* name = &e;
        if (sub != 0) {
            bool inside = e.isArray() && sub >= 1 && uint64_t(sub) <= e.arr().size();
            name = inside ? &e.arr()[size_t(sub - 1)] : &kNil;
        }
        list->add(name->str(), int32_t(i));
    }
    return Item::integer(handle);
}

TS_FUNCTION(TS_WLADD) {
    WordList* list = listArg(args[0]);
    if (!list || !args[1].isString()) return Item::logical(false);
    return Item::logical(list->add(args[1].str(), int32_t(uint32_t(args[2].asInt()))));
}

TS_FUNCTION(TS_WLSEARCH) {
    WordList* list = listArg(args[0]);
    if (!list || !args[1].isString()) return Item::integer(0);
    int32_t* v = list->find(args[1].str());
    if (!v) return Item::integer(0);
    int32_t old = *v;
    if (args[2].isNumeric()) *v = int32_t(uint32_t(args[2].asInt()));
    return Item::integer(old);
}

TS_FUNCTION(TS_WLFREE) {
    if (args[0].isNumeric()) WordList::release(args[0].asInt());
    return Item();
}

}  // namespace ts
