// Bump allocation for the nodes of one compiled text. A compilation makes a
// few dozen small nodes that all die together with the program, so they are
// carved out of one block (growing by chunks) instead of one allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/item.h"

namespace ts::macro {

class Arena {
public:
    Arena() noexcept : cur_(first_), end_(first_ + sizeof(first_)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Owned* o = owned_; o; o = o->next) o->item->~Item();
        while (chunks_) {
            Chunk* next = chunks_->next;
            std::free(chunks_);
            chunks_ = next;
        }
    }

    // Every piece starts on an 8-byte boundary, which suits every node (no
    // node asks for more), so no padding is worked out per piece.
    static constexpr size_t kAlign = 8;

    void* allocate(size_t size) {
        size = (size + kAlign - 1) & ~(kAlign - 1);
        if (size > size_t(end_ - cur_)) [[unlikely]]
            grow(size);
        char* p = cur_;
        cur_ = p + size;
        return p;
    }

    // Objects are never destroyed one by one: what they own lies in items,
    // and an item that owns something (a string) is handed to keep().
    template <class T, class... A>
    T* make(A&&... args) {
        static_assert(alignof(T) <= kAlign);
        return new (allocate(sizeof(T))) T(std::forward<A>(args)...);
    }
    // The item, inside an object of the arena, is destroyed with the arena.
    void keep(Item* item) {
        auto* o = static_cast<Owned*>(allocate(sizeof(Owned)));
        o->item = item;
        o->next = owned_;
        owned_ = o;
    }
    // A kept item moved from `from` to `to`. Mostly it is the last one kept,
    // whose record then follows it.
    void moved(const Item* from, Item* to) {
        if (owned_ && owned_->item == from) owned_->item = to;
        else keep(to);
    }

    template <class T>
    T* array(size_t n) {
        static_assert(std::is_trivially_destructible_v<T> && alignof(T) <= kAlign);
        T* p = static_cast<T*>(allocate(sizeof(T) * (n ? n : 1)));
        for (size_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    }

private:
    struct Chunk {
        Chunk* next;
    };
    struct Owned {
        Item* item;
        Owned* next;
    };

    [[gnu::noinline]] void grow(size_t need) {
        static_assert(sizeof(Chunk) % kAlign == 0);
        size_t size = need + sizeof(Chunk) > 4096 ? need + sizeof(Chunk) : 4096;
        auto* c = static_cast<Chunk*>(std::malloc(size));
        if (!c) throw std::bad_alloc();
        c->next = chunks_;
        chunks_ = c;
        cur_ = reinterpret_cast<char*>(c + 1);
        end_ = reinterpret_cast<char*>(c) + size;
    }

    alignas(16) char first_[768];
    char* cur_;
    char* end_;
    Chunk* chunks_ = nullptr;
    Owned* owned_ = nullptr;
};

}  // namespace ts::macro
