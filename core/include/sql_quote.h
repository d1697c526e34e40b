// Quoting of text spliced into SQL statements as a string literal. Every byte
// of the set is doubled; the caller writes the surrounding apostrophes. With
// the apostrophe in the set, text can never close its literal early: for
// SQLite the apostrophe alone, for MariaDB the apostrophe and the backslash.
//
// The MariaDB form relies on the connection's character set being a single-
// byte one or UTF-8: in character sets where a backslash can be the second
// byte of a character (Big5, GBK, SJIS) doubling cannot protect a literal.
#pragma once

namespace ts {

// text with every byte found in chars written twice, up to the first NUL of
// text, in a new buffer from the runtime's allocator (runtime/native.h). A
// nullptr or empty text, or a nullptr chars, gives the empty string.
char* sql_quote(const char* text, const char* chars);

}  // namespace ts
