// Base-32 text of byte strings, with an alphabet that leaves out the easily
// confused letters B, N, O and Q ("0123456789ACDEFGHIJKLMPRSTUVWXYZ"). Five
// bytes give eight symbols; there are no padding symbols. Decoding reads the
// left-out letters as their neighbours (B as A, N as L, O as M, Q as P).
//
// Buffers come from the runtime's allocator (runtime/native.h).
#pragma once

namespace ts {

// The symbols of length bytes of data (0: up to the first NUL), NUL-terminated;
// nullptr when there are no bytes.
char* Strbase32(const char* data, int length);
// The bytes of the symbols of text up to its first NUL, followed by a NUL;
// their number goes to *pLength when it is not nullptr. nullptr (and 0) for
// nullptr or an empty text.
char* StrDecode32(const char* text, int* pLength);

}  // namespace ts
