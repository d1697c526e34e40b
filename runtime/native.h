// The native interface: what C-style code of the library (the SQL connections,
// the object-call helpers, the text routines) is written against.
//
// - Memory: blocks from the runtime's allocator, reference counted, so that a
//   string's storage can be lent to native code without a copy and a block
//   filled by native code can become a string value without a copy. A block is
//   laid out as the runtime's string buffer (StrBuf), which is what makes both
//   directions free.
// - The native call being run: its Self and parameters by position, read with
//   type checks. Position -1 is the return item, as native code expects.
// - The return item: the result of the last message sent through this layer,
//   which stays valid until the next send.
// - Items created and released one by one, for native code that keeps them.
// - Handles: native resources that Harbour code holds as numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

class Symbol;

namespace native {

// --- memory -------------------------------------------------------------------

// A new block of n usable bytes (plus one spare byte that always holds a NUL),
// with one reference. Allocation failure throws std::bad_alloc.
void* memAlloc(size_t n);
// Resizes a block held by one owner; nullptr allocates. The first
// min(old, n) bytes are kept.
void* memRealloc(void* block, size_t n);
// Drops one reference; the block is released with the last one. nullptr does nothing.
void memFree(void* block) noexcept;
// Adds a reference: one more memFree is then needed to release the block.
void memRefInc(void* block) noexcept;
uint32_t memRefCount(const void* block) noexcept;
// Usable bytes of the block.
size_t memSize(const void* block) noexcept;

// A string value over the first len bytes of block, without copying; the item
// takes over the caller's reference. len must not exceed memSize(block).
Item adoptString(void* block, size_t len);
// The same with the length up to the first NUL.
Item adoptString(char* block);
// The bytes of a string value and their NUL as a block for native code: the
// value's own storage with one more reference when it has storage, else a new
// one-byte block. The caller frees it with memFree and must not write to it.
// nullptr when v is not a string.
char* lendString(const Item& v);

// --- items --------------------------------------------------------------------

// A new item, a copy of from (NIL when nullptr), that native code keeps until
// itemRelease.
Item* itemNew(const Item* from = nullptr);
void itemRelease(Item* item) noexcept;

// --- handles ------------------------------------------------------------------

// A number standing for a native resource of a kind (the address of any
// object unique to that kind). Handles are checked on every use: a released
// one, one of another kind or a number that never was a handle finds nothing,
// so a wrong handle from Harbour code can never reach memory. Never 0.
int64_t handleNew(const void* kind, void* resource);
// The resource of a handle, or nullptr.
void* handleGet(const void* kind, int64_t handle) noexcept;
// Ends a handle and returns its resource (nullptr when it finds none); the
// caller frees the resource.
void* handleRelease(const void* kind, int64_t handle) noexcept;

// --- the native call being run --------------------------------------------------

// Makes self and args the current native call for the life of a C++ scope, so
// that parameter readers and helpers called from it reach them by position.
class NativeCall {
public:
    NativeCall(const Item& self, Args args) noexcept;
    explicit NativeCall(Args args) noexcept : NativeCall(kNil, args) {}
    ~NativeCall();
    NativeCall(const NativeCall&) = delete;
    NativeCall& operator=(const NativeCall&) = delete;

private:
    const Item& self_;
    Args args_;
    NativeCall* outer_;
    friend const Item& self() noexcept;
    friend Args args() noexcept;
};

// A method that runs as a native call: cls->addMethod("Connect", &nativeMethod<connect>).
template <Item (*F)(const Item& self, Args args)>
Item nativeMethod(const Item& self, Args args) {
    NativeCall call(self, args);
    return F(self, args);
}

// Self of the current native call (NIL outside one).
const Item& self() noexcept;
// Arguments of the current native call (none outside one).
Args args() noexcept;
size_t paramCount() noexcept;

// Parameter n (1-based; -1 the return item); nullptr when it was not passed.
// By-reference parameters are read through.
const Item* param(int n) noexcept;
// The same when the parameter is of the given type (Integer and Double both
// match either), else nullptr.
const Item* param(int n, Type type) noexcept;
// The parameter's text, or nullptr when it is not a string; valid while the
// value is held.
const char* parC(int n) noexcept;
size_t parCLen(int n) noexcept;     // 0 when not a string
long parNL(int n) noexcept;         // numbers truncated; 0 when not numeric
int64_t parNLL(int n) noexcept;
double parND(int n) noexcept;
bool parL(int n) noexcept;          // .F. when not logical
void* parPtr(int n) noexcept;       // nullptr when not a pointer

// --- the return item and message sends -------------------------------------------

Item& returnItem() noexcept;
// Sends msg to obj with args and leaves the result in the return item, which
// it returns. Errors the send raises propagate as the runtime raises them.
const Item& sendMessage(const Item& obj, Symbol* msg, Args args);

}  // namespace native
}  // namespace ts
