#include "runtime/item.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/hash.h"
#include "runtime/object.h"
#include "runtime/set.h"

namespace ts {

const Item kNil;

// --- StrBuf ------------------------------------------------------------------

namespace {

// Short strings come and go by the million in filters, keys and field reads.
// Buffers of a few sizes are kept on free lists, so that taking one is a
// pointer swap instead of a trip through malloc. Sanitizer builds go straight
// to malloc, so that a use after free stays visible to them.
#if defined(__SANITIZE_ADDRESS__)
#define TS_STRING_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TS_STRING_POOL 0
#endif
#endif
#ifndef TS_STRING_POOL
#define TS_STRING_POOL 1
#endif

constexpr size_t kHeader = offsetof(StrBuf, data);
constexpr size_t kClassSizes[] = {32, 48, 64, 96, 128};
constexpr size_t kClasses = sizeof kClassSizes / sizeof kClassSizes[0];
constexpr size_t kMaxPooled = 4096;  // per class: what a burst leaves behind is given back

struct FreeList {
    void* head = nullptr;
    size_t count = 0;
};

thread_local FreeList t_pool[kClasses];
size_t g_made = 0;

// The size class of a buffer of `total` bytes, or kClasses when it has none.
size_t classOf(size_t total) noexcept {
    for (size_t c = 0; c < kClasses; ++c)
        if (total <= kClassSizes[c]) return c;
    return kClasses;
}

void* allocate(size_t& total) {
    size_t c = classOf(total);
    if (c < kClasses) {
        total = kClassSizes[c];
        if (TS_STRING_POOL && t_pool[c].head) {
            void* p = t_pool[c].head;
            t_pool[c].head = *static_cast<void**>(p);
            --t_pool[c].count;
            return p;
        }
    }
    void* p = std::malloc(total);
    if (!p) throw std::bad_alloc();
    return p;
}

void deallocate(StrBuf* b) noexcept {
    size_t total = kHeader + b->cap + 1;
    size_t c = classOf(total);
    // Only buffers of exactly a class size (all that allocate() hands out
    // below the largest class) go back on a list.
    if (TS_STRING_POOL && c < kClasses && kClassSizes[c] == total && t_pool[c].count < kMaxPooled) {
        *reinterpret_cast<void**>(b) = t_pool[c].head;
        t_pool[c].head = b;
        ++t_pool[c].count;
        return;
    }
    std::free(b);
}

// Most texts made are a few bytes long (field values, literals, keys): those
// are copied without a call, in at most two overlapping moves.
inline void copyShort(char* to, const char* from, size_t n) noexcept {
    if (n >= 8 && n <= 16) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n) {
        std::memcpy(to, from, n);
    }
}

}  // namespace

size_t StrBuf::made() noexcept { return g_made; }

StrBuf* StrBuf::make(const char* s, size_t n, size_t cap) {
    ++g_made;
    if (cap < n) cap = n;
    size_t total = kHeader + cap + 1;
    auto* b = static_cast<StrBuf*>(allocate(total));
    b->refs = 1;
    b->pad_ = 0;
    b->len = n;
    b->cap = total - kHeader - 1;
    if (s) copyShort(b->data, s, n);
    b->data[n] = '\0';
    return b;
}

// Pooled sizes are small: those are copied. Larger buffers are reallocated,
// which moves a large block by remapping its pages instead of copying them.
StrBuf* StrBuf::grow(StrBuf* b, size_t cap) {
    size_t total = kHeader + b->cap + 1;
    if (classOf(total) < kClasses) {
        StrBuf* fresh = make(b->data, b->len, cap);
        release(b);
        return fresh;
    }
    void* p = std::realloc(static_cast<void*>(b), kHeader + cap + 1);
    if (!p) throw std::bad_alloc();
    b = static_cast<StrBuf*>(p);
    b->cap = cap;
    return b;
}

void StrBuf::release(StrBuf* b) {
    if (--b->refs == 0) deallocate(b);
}

// --- construction --------------------------------------------------------------

Item Item::number(double v, int width, int dec) noexcept {
    Item r;
    r.type_ = Type::Double;
    r.u_.d = v;
    r.width_ = uint16_t(width >= 0 ? width : (v >= 10000000000.0 || v <= -1000000000.0) ? 20 : 10);
    r.dec_ = uint16_t(dec >= 0 ? dec : settings().decimals);
    return r;
}

Item Item::string(std::string_view s) {
    Item r;
    r.type_ = Type::String;
    r.u_.s = s.empty() ? nullptr : StrBuf::make(s.data(), s.size());
    return r;
}

Item Item::stringAdopt(StrBuf* b) noexcept {
    Item r;
    r.type_ = Type::String;
    r.u_.s = b;
    return r;
}

Item Item::date(int32_t julian) noexcept {
    Item r;
    r.type_ = Type::Date;
    r.u_.ts.jd = julian;
    r.u_.ts.ms = 0;
    return r;
}

Item Item::timestamp(int32_t julian, int32_t millis) noexcept {
    Item r;
    r.type_ = Type::Timestamp;
    r.u_.ts.jd = julian;
    r.u_.ts.ms = millis;
    return r;
}

Item Item::pointer(void* p) noexcept {
    Item r;
    r.type_ = Type::Pointer;
    r.u_.p = p;
    return r;
}

Item Item::symbol(Symbol* s) noexcept {
    Item r;
    r.type_ = Type::Symbol;
    r.u_.sym = s;
    return r;
}

#define TS_CONTAINER_CTOR(NAME, CLS, TYPE)  \
    Item Item::NAME(CLS* p) noexcept {      \
        Item r;                             \
        r.type_ = Type::TYPE;               \
        r.u_.gc = p;                        \
        incRef(p);                          \
        return r;                           \
    }
TS_CONTAINER_CTOR(array, Array, Array)
TS_CONTAINER_CTOR(hash, Hash, Hash)
TS_CONTAINER_CTOR(block, Block, Block)
TS_CONTAINER_CTOR(object, Object, Object)
TS_CONTAINER_CTOR(ref, RefCell, Ref)
#undef TS_CONTAINER_CTOR

// --- inspection ----------------------------------------------------------------

char Item::typeLetter() const noexcept {
    switch (type_) {
        case Type::Nil: return 'U';
        case Type::Logical: return 'L';
        case Type::Integer:
        case Type::Double: return 'N';
        case Type::Date: return 'D';
        case Type::Timestamp: return 'T';
        case Type::String: return 'C';
        case Type::Array: return 'A';
        case Type::Hash: return 'H';
        case Type::Block: return 'B';
        case Type::Object: return 'O';
        case Type::Pointer: return 'P';
        case Type::Symbol: return 'S';
        case Type::Ref: return deref().typeLetter();
    }
    return 'U';
}

int64_t Item::asIntSlow() const noexcept {
    if (type_ == Type::Double) {
        double d = u_.d;
        if (d != d) return 0;
        if (d >= 9.2233720368547758e18) return INT64_MAX;
        if (d <= -9.2233720368547758e18) return INT64_MIN;
        return int64_t(d);
    }
    if (type_ == Type::Ref) return deref().asInt();
    return 0;
}

double Item::asDouble() const noexcept {
    if (type_ == Type::Double) return u_.d;
    if (type_ == Type::Integer) return double(u_.i);
    if (type_ == Type::Ref) return deref().asDouble();
    return 0.0;
}

// --- strings -------------------------------------------------------------------

char* Item::mutableChars() {
    if (type_ != Type::String || !u_.s) return nullptr;
    if (u_.s->refs > 1) {
        StrBuf* copy = StrBuf::make(u_.s->data, u_.s->len);
        StrBuf::release(u_.s);
        u_.s = copy;
    }
    return u_.s->data;
}

void Item::append(std::string_view s) {
    if (type_ != Type::String) {
        *this = string(s);
        return;
    }
    if (s.empty()) return;
    if (!u_.s) {
        u_.s = StrBuf::make(s.data(), s.size());
        return;
    }
    size_t need = u_.s->len + s.size();
    if (u_.s->refs > 1) {
        StrBuf* b = StrBuf::make(u_.s->data, u_.s->len, need);
        StrBuf::release(u_.s);
        u_.s = b;
    } else if (need > u_.s->cap) {
        u_.s = StrBuf::grow(u_.s, need + need / 2 + 16);
    }
    std::memcpy(u_.s->data + u_.s->len, s.data(), s.size());
    u_.s->len = need;
    u_.s->data[need] = '\0';
}

void Item::resizeString(size_t n) {
    if (type_ != Type::String) *this = string("");
    size_t old = strLen();
    if (n == old) return;
    if (n == 0) {
        release();
        u_.s = nullptr;
        return;
    }
    StrBuf* b = StrBuf::make(u_.s ? u_.s->data : nullptr, n < old ? n : old, n);
    if (n > old) std::memset(b->data + old, ' ', n - old);
    b->len = n;
    b->data[n] = '\0';
    release();
    u_.s = b;
}

// --- RefCell -------------------------------------------------------------------

void RefCell::traverse(Visit visit, void* ctx) {
    if (GcObject* g = value.gc()) visit(g, ctx);
}

}  // namespace ts

#include "runtime/args.h"

namespace ts {

void Args::setRef(size_t i, Item v) const {
    if (i < n_ && p_[i].isRef()) p_[i].derefMut() = std::move(v);
}

}  // namespace ts
