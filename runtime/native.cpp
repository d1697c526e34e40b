#include "runtime/native.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/object.h"

namespace ts::native {

namespace {

StrBuf* header(const void* block) noexcept {
    return reinterpret_cast<StrBuf*>(static_cast<char*>(const_cast<void*>(block)) - offsetof(StrBuf, data));
}

NativeCall* g_current = nullptr;

struct HandleSlot {
    void* resource;
    const void* kind;
    uint32_t generation;
};

// A slot's generation changes whenever its handle ends, so a stale handle
// never finds the slot's next resource. 20 bits of it keep every handle exact
// as a double, in case Harbour code computes with one.
constexpr uint32_t kGenerationMask = 0xFFFFF;

std::vector<HandleSlot>& handleSlots() {
    static auto* t = new std::vector<HandleSlot>();
    return *t;
}

std::vector<uint32_t>& freeHandleSlots() {
    static auto* f = new std::vector<uint32_t>();
    return *f;
}

HandleSlot* findHandle(const void* kind, int64_t handle) noexcept {
    auto& slots = handleSlots();
    uint64_t h = uint64_t(handle);
    uint64_t index = (h & 0xFFFFFFFF) - 1;
    if (index >= slots.size()) return nullptr;
    HandleSlot& s = slots[index];
    return s.resource && s.kind == kind && s.generation == (h >> 32) ? &s : nullptr;
}

}  // namespace

// --- memory -------------------------------------------------------------------

// A block's size is kept in the buffer's length: its capacity may be larger.
void* memAlloc(size_t n) {
    StrBuf* b = StrBuf::make(nullptr, 0, n);
    b->len = n;
    b->data[n] = '\0';
    return b->data;
}

void* memRealloc(void* block, size_t n) {
    if (!block) return memAlloc(n);
    StrBuf* b = header(block);
    if (b->refs > 1) {
        // Another holder still reads these bytes: resize a copy instead.
        void* copy = memAlloc(n);
        std::memcpy(copy, block, b->len < n ? b->len : n);
        memFree(block);
        return copy;
    }
    auto* r = static_cast<StrBuf*>(std::realloc(b, offsetof(StrBuf, data) + n + 1));
    if (!r) throw std::bad_alloc();
    r->cap = n;
    r->len = n;
    r->data[n] = '\0';
    return r->data;
}

void memFree(void* block) noexcept {
    if (block) StrBuf::release(header(block));
}

void memRefInc(void* block) noexcept { ++header(block)->refs; }

uint32_t memRefCount(const void* block) noexcept { return header(block)->refs; }

size_t memSize(const void* block) noexcept { return header(block)->len; }

Item adoptString(void* block, size_t len) {
    StrBuf* b = header(block);
    if (len == 0 || b->refs > 1) {
        // An empty value has no storage, and a lent block still belongs to
        // its string: both get a value of their own.
        Item v = Item::string(static_cast<const char*>(block), len);
        memFree(block);
        return v;
    }
    b->len = len;
    b->data[len] = '\0';
    return Item::stringAdopt(b);
}

Item adoptString(char* block) { return adoptString(block, std::strlen(block)); }

char* lendString(const Item& v) {
    if (!v.isString()) return nullptr;
    if (v.strLen() == 0) return static_cast<char*>(memAlloc(0));
    StrBuf* b = header(v.c_str());
    ++b->refs;
    return b->data;
}

// --- items --------------------------------------------------------------------

Item* itemNew(const Item* from) { return from ? new Item(*from) : new Item(); }

void itemRelease(Item* item) noexcept { delete item; }

// --- handles ------------------------------------------------------------------

int64_t handleNew(const void* kind, void* resource) {
    auto& slots = handleSlots();
    auto& free = freeHandleSlots();
    uint32_t index;
    if (!free.empty()) {
        index = free.back();
        free.pop_back();
    } else {
        index = uint32_t(slots.size());
        slots.push_back({nullptr, nullptr, 0});
    }
    HandleSlot& s = slots[index];
    s.resource = resource;
    s.kind = kind;
    return int64_t(uint64_t(s.generation) << 32 | (uint64_t(index) + 1));
}

void* handleGet(const void* kind, int64_t handle) noexcept {
    HandleSlot* s = findHandle(kind, handle);
    return s ? s->resource : nullptr;
}

void* handleRelease(const void* kind, int64_t handle) noexcept {
    HandleSlot* s = findHandle(kind, handle);
    if (!s) return nullptr;
    void* r = s->resource;
    s->resource = nullptr;
    s->kind = nullptr;
    s->generation = (s->generation + 1) & kGenerationMask;
    freeHandleSlots().push_back(uint32_t(s - handleSlots().data()));
    return r;
}

// --- the native call being run --------------------------------------------------

NativeCall::NativeCall(const Item& self, Args args) noexcept : self_(self), args_(args), outer_(g_current) {
    g_current = this;
}

NativeCall::~NativeCall() { g_current = outer_; }

const Item& self() noexcept { return g_current ? g_current->self_ : kNil; }

Args args() noexcept { return g_current ? g_current->args_ : Args(); }

size_t paramCount() noexcept { return args().size(); }

const Item* param(int n) noexcept {
    if (n == -1) return &returnItem();
    Args a = args();
    if (n < 1 || size_t(n) > a.size()) return nullptr;
    return &a[size_t(n) - 1];
}

const Item* param(int n, Type type) noexcept {
    const Item* p = param(n);
    if (!p) return nullptr;
    bool numeric = type == Type::Integer || type == Type::Double;
    return (numeric ? p->isNumeric() : p->type() == type) ? p : nullptr;
}

const char* parC(int n) noexcept {
    const Item* p = param(n, Type::String);
    return p ? p->c_str() : nullptr;
}

size_t parCLen(int n) noexcept {
    const Item* p = param(n, Type::String);
    return p ? p->strLen() : 0;
}

long parNL(int n) noexcept { return long(parNLL(n)); }

int64_t parNLL(int n) noexcept {
    const Item* p = param(n, Type::Integer);
    return p ? p->asInt() : 0;
}

double parND(int n) noexcept {
    const Item* p = param(n, Type::Double);
    return p ? p->asDouble() : 0.0;
}

bool parL(int n) noexcept {
    const Item* p = param(n, Type::Logical);
    return p && p->asBool();
}

void* parPtr(int n) noexcept {
    const Item* p = param(n, Type::Pointer);
    return p ? p->asPointer() : nullptr;
}

// --- the return item and message sends -------------------------------------------

Item& returnItem() noexcept {
    static Item* r = new Item();  // outlives every static that might send at exit
    return *r;
}

const Item& sendMessage(const Item& obj, Symbol* msg, Args args) {
    // obj may be the return item itself, which sends made while this one runs
    // overwrite: the receiver must not change under its own method.
    Item target = obj;
    Item result = send(target, msg, args);
    returnItem() = std::move(result);
    return returnItem();
}

}  // namespace ts::native
