// Native entry points of the text utilities: hexadecimal conversions, code-page
// conversion to and from UTF-8, and the debug output every module writes to.
//
// Buffers returned as `char*` come from the runtime's allocator
// (runtime/native.h): the caller frees them with native::memFree or hands
// them to the runtime as a function result with native::adoptString.
#pragma once

#include <cstdint>

namespace ts {

// --- debug output -------------------------------------------------------------

// Joins the texts, each followed by one blank, and writes them to the standard
// error stream with no line end; the joined text is cut at 65,535 bytes. The
// list ends with nullptr (not NULL, which may be a plain int in varargs); a
// first text of nullptr writes nothing.
void OutDebug(const char* text, ...);
// Appends the texts, then CR LF, to "Log.txt" in the current directory; does
// nothing when that file can be neither opened nor created. Ends with nullptr.
void LogFile(const char* text, ...);

// --- hexadecimal --------------------------------------------------------------

// Two upper-case hex digits per byte of text; length 0 reads up to the first NUL.
char* StringToHex(const char* text, int length);
// One byte per pair of hex digits up to the first NUL (an odd last digit is
// ignored); "" for nullptr.
char* HexToString(const char* hex);
// Hex digits with the byte 0xB7 after every byte that ends a 32-bit word of
// memory; length 0 reads up to the first NUL.
char* MemToHex(const char* memory, int length);

// The low `bytes` bytes of value (1 to 8; others are clamped) as hex digits, in
// a buffer shared with B2HEX and friends: copy it before the next call.
const char* X2Hex(uint64_t value, int bytes);
// The first `digits` hex digits of text (fewer when a NUL comes first).
uint32_t Hex2X(const char* text, unsigned digits);
uint8_t Hex2B(const char* text);
uint16_t Hex2W(const char* text);
uint32_t Hex2L(const char* text);
uint64_t Hex2LL(const char* text);

// Decimal text of n in the next of four rotating buffers: four results stay
// valid at once.
const char* Dec(int n);
// Decimal text of n in one shared buffer (what HEX returns).
const char* Hex(int n);

// --- code pages ---------------------------------------------------------------

// text (up to its first NUL) converted from the current code page to UTF-8, and back.
char* AnsiToUTF8(const char* text);
char* UTF8ToAnsi(const char* text);

}  // namespace ts
