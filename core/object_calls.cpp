#include "object_calls.h"

#include <cstring>

#include "runtime/args.h"
#include "runtime/hash.h"
#include "runtime/native.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

// Sends msg with args when the runtime knows the name; otherwise leaves NIL in
// the return item. Returns whether a message was sent.
bool sendByName(const Item& obj, const char* msg, Args args = Args()) {
    Symbol* sym = msg ? Symbol::find(msg) : nullptr;
    if (!sym) {
        native::returnItem().clear();
        return false;
    }
    native::sendMessage(obj, sym, args);
    return true;
}

void sendValues(const Item& obj, const char* msg, std::initializer_list<Item> values) {
    ArgList a(values);
    sendByName(obj, msg, a);
}

const Item& result() noexcept { return native::returnItem(); }

}  // namespace

// --- reading a message's result ---------------------------------------------------

long TS_ObjGetNL(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parNL(-1);
}

int64_t TS_ObjGetNLL(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parNLL(-1);
}

double TS_ObjGetND(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parND(-1);
}

int TS_ObjGetL(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parL(-1) ? 1 : 0;
}

void* TS_ObjGetPtr(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parPtr(-1);
}

const char* TS_ObjGetC(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parC(-1);
}

size_t TS_ObjGetLen(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::parCLen(-1);
}

const char* TS_ObjGetCLen(const Item& obj, const char* msg, int32_t* len) {
    sendByName(obj, msg);
    if (len) *len = int32_t(native::parCLen(-1));
    return native::parC(-1);
}

Item* TS_ObjGetItem(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    Item& r = native::returnItem();
    return r.isArray() || r.isObject() ? &r : nullptr;
}

Item* TS_ObjGetItemCopy(const Item& obj, const char* msg) {
    sendByName(obj, msg);
    return native::itemNew(&result());
}

char* TS_ObjGetCBuf(const Item& obj, const char* msg) {
    if (!sendByName(obj, msg)) return nullptr;
    return native::lendString(result());
}

// --- sending with arguments ---------------------------------------------------------

void TS_ObjSend(const Item& obj, const char* msg) { sendByName(obj, msg); }
void TS_ObjSendNil(const Item& obj, const char* msg) { sendValues(obj, msg, {Item()}); }

void TS_ObjSendNL(const Item& obj, const char* msg, long n) { sendValues(obj, msg, {Item::integer(n)}); }

void TS_ObjSendNL2(const Item& obj, const char* msg, long n1, long n2) {
    sendValues(obj, msg, {Item::integer(n1), Item::integer(n2)});
}

void TS_ObjSendNL3(const Item& obj, const char* msg, long n1, long n2, long n3) {
    sendValues(obj, msg, {Item::integer(n1), Item::integer(n2), Item::integer(n3)});
}

void TS_ObjSendNL4(const Item& obj, const char* msg, long n1, long n2, long n3, long n4) {
    sendValues(obj, msg, {Item::integer(n1), Item::integer(n2), Item::integer(n3), Item::integer(n4)});
}

void TS_ObjSendNL5(const Item& obj, const char* msg, long n1, long n2, long n3, long n4, long n5) {
    sendValues(obj, msg,
               {Item::integer(n1), Item::integer(n2), Item::integer(n3), Item::integer(n4), Item::integer(n5)});
}

void TS_ObjSendNLL(const Item& obj, const char* msg, int64_t n) { sendValues(obj, msg, {Item::integer(n)}); }
void TS_ObjSendND(const Item& obj, const char* msg, double d) { sendValues(obj, msg, {Item::number(d)}); }

void TS_ObjSendC(const Item& obj, const char* msg, const char* text) {
    sendValues(obj, msg, {Item::string(text ? text : "")});
}

void TS_ObjSendL(const Item& obj, const char* msg, int l) { sendValues(obj, msg, {Item::logical(l != 0)}); }
void TS_ObjSendPtr(const Item& obj, const char* msg, void* p) { sendValues(obj, msg, {Item::pointer(p)}); }
void TS_ObjSendItem(const Item& obj, const char* msg, const Item& item) { sendValues(obj, msg, {item}); }

void TS_ObjSendItem2(const Item& obj, const char* msg, const Item& item1, const Item& item2) {
    sendValues(obj, msg, {item1, item2});
}

// --- buffers ------------------------------------------------------------------------

char* TS_ParCBuf(int16_t iParam) {
    const Item* p = native::param(iParam, Type::String);
    return p ? native::lendString(*p) : nullptr;
}

void TS_FreeCBuf(char* buffer) { native::memFree(buffer); }

// --- hashes and blocks ------------------------------------------------------------------

void TS_HashSetValueAt(const Item& hash, size_t nPos, const Item& value) {
    if (!hash.isHash() || nPos < 1 || nPos > hash.hsh().size()) return;
    hash.hsh().at(nPos - 1).value = value;
}

// A block the collector must never free is simply a block it never sees.
void* TS_gcAllocate(size_t nSize) { return native::memAlloc(nSize); }
void TS_gcFree(void* block) { native::memFree(block); }

}  // namespace ts
