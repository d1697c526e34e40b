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

namespace ts::macro {

class Arena {
public:
    Arena() noexcept : cur_(first_), end_(first_ + sizeof(first_)) {}
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        for (Cleanup* c = cleanups_; c; c = c->next) c->destroy(c->object);
        while (chunks_) {
            Chunk* next = chunks_->next;
            std::free(chunks_);
            chunks_ = next;
        }
    }

    void* allocate(size_t size, size_t align) {
        size_t pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
        if (pad + size > size_t(end_ - cur_)) {
            grow(size + align);
            pad = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
        }
        char* p = cur_ + pad;
        cur_ = p + size;
        return p;
    }

    // Objects that own something (items) are destroyed with the arena.
    template <class T, class... A>
    T* make(A&&... args) {
        T* obj = makeBare<T>(std::forward<A>(args)...);
        if constexpr (!std::is_trivially_destructible_v<T>) destroyLater(obj);
        return obj;
    }

    // For objects that own something only sometimes (an item that may be a
    // string): the caller calls destroyLater when there is something to free.
    template <class T, class... A>
    T* makeBare(A&&... args) {
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<A>(args)...);
    }
    template <class T>
    void destroyLater(T* obj) {
        auto* c = new (allocate(sizeof(Cleanup), alignof(Cleanup))) Cleanup;
        c->destroy = [](void* p) { static_cast<T*>(p)->~T(); };
        c->object = obj;
        c->next = cleanups_;
        cleanups_ = c;
    }

    template <class T>
    T* array(size_t n) {
        static_assert(std::is_trivially_destructible_v<T>);
        T* p = static_cast<T*>(allocate(sizeof(T) * (n ? n : 1), alignof(T)));
        for (size_t i = 0; i < n; ++i) new (p + i) T();
        return p;
    }

private:
    struct Chunk {
        Chunk* next;
    };
    struct Cleanup {
        void (*destroy)(void*);
        void* object;
        Cleanup* next;
    };

    void grow(size_t need) {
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
    Cleanup* cleanups_ = nullptr;
};

}  // namespace ts::macro
