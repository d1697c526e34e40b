// Object-call helpers: how native code (the SQLite and MariaDB connections)
// reads members of runtime objects and sends them messages, one function per
// kind of result or argument, each naming the message as text (found without
// regard to case; an assignment is "_" + the member name).
//
// Every send leaves its result in the native layer's return item
// (runtime/native.h). Pointers and items read from there stay valid only until
// the next send. A message name the runtime has never seen sends nothing: the
// Get functions then answer 0, .F., nullptr or "", and the Send functions
// leave NIL in the return item. A message the object does not understand is
// the runtime's usual error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/item.h"

namespace ts {

// --- reading a message's result ---------------------------------------------------

long TS_ObjGetNL(const Item& obj, const char* msg);
int64_t TS_ObjGetNLL(const Item& obj, const char* msg);
double TS_ObjGetND(const Item& obj, const char* msg);
int TS_ObjGetL(const Item& obj, const char* msg);
void* TS_ObjGetPtr(const Item& obj, const char* msg);
// The runtime's own text of the result; nullptr when it is not a string.
const char* TS_ObjGetC(const Item& obj, const char* msg);
size_t TS_ObjGetLen(const Item& obj, const char* msg);
// As TS_ObjGetC, with the length stored in *len (when len is not nullptr).
const char* TS_ObjGetCLen(const Item& obj, const char* msg, int32_t* len);
// The return item itself when it holds an array or an object, else nullptr.
Item* TS_ObjGetItem(const Item& obj, const char* msg);
// A new item holding a copy of the result, released with native::itemRelease.
Item* TS_ObjGetItemCopy(const Item& obj, const char* msg);
// The result's text and its NUL in a block owned by the caller, who releases
// it with TS_FreeCBuf; no copy is made when the text has storage of its own.
// nullptr when the name is unknown or the result is not a string.
char* TS_ObjGetCBuf(const Item& obj, const char* msg);

// --- sending with arguments ---------------------------------------------------------

void TS_ObjSend(const Item& obj, const char* msg);
void TS_ObjSendNil(const Item& obj, const char* msg);
void TS_ObjSendNL(const Item& obj, const char* msg, long n);
void TS_ObjSendNL2(const Item& obj, const char* msg, long n1, long n2);
void TS_ObjSendNL3(const Item& obj, const char* msg, long n1, long n2, long n3);
void TS_ObjSendNL4(const Item& obj, const char* msg, long n1, long n2, long n3, long n4);
void TS_ObjSendNL5(const Item& obj, const char* msg, long n1, long n2, long n3, long n4, long n5);
void TS_ObjSendNLL(const Item& obj, const char* msg, int64_t n);
// A number with the decimals of SET DECIMALS.
void TS_ObjSendND(const Item& obj, const char* msg, double d);
// text is copied up to its NUL; nullptr sends "".
void TS_ObjSendC(const Item& obj, const char* msg, const char* text);
void TS_ObjSendL(const Item& obj, const char* msg, int l);
void TS_ObjSendPtr(const Item& obj, const char* msg, void* p);
void TS_ObjSendItem(const Item& obj, const char* msg, const Item& item);
void TS_ObjSendItem2(const Item& obj, const char* msg, const Item& item1, const Item& item2);

// --- buffers ------------------------------------------------------------------------

// Parameter iParam of the native call being run (native::NativeCall) as a
// block, as TS_ObjGetCBuf does; nullptr when it is not a string.
char* TS_ParCBuf(int16_t iParam);
// Drops the caller's reference to a block; nullptr does nothing.
void TS_FreeCBuf(char* buffer);

// --- hashes and blocks ------------------------------------------------------------------

// Sets the value of pair nPos (1-based, in the hash's own order) to a copy of
// value, key untouched; positions outside the pairs, or a hash that is not a
// hash, change nothing.
void TS_HashSetValueAt(const Item& hash, size_t nPos, const Item& value);

// A block of nSize bytes that nothing collects: it lives until TS_gcFree.
void* TS_gcAllocate(size_t nSize);
void TS_gcFree(void* block);

}  // namespace ts
