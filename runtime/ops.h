// The language's operators at run time, with its type rules, numeric widths and
// decimals, SET EXACT string comparison, and runtime errors (BASE/1/1081 for
// "+", ...) whose substitute value, when the error block returns one, is the
// result. The macro compiler calls these; constant folding is its own affair.
//
// Objects whose class answers the operator messages of the reference runtime
// (__OpPlus, __OpEqual, ...) get the operator sent to them before an error is
// raised.
#pragma once

#include <string_view>

#include "runtime/item.h"

namespace ts::ops {

Item add(const Item& a, const Item& b);       // +
Item sub(const Item& a, const Item& b);       // -
Item mul(const Item& a, const Item& b);       // *
Item div(const Item& a, const Item& b);       // /
Item mod(const Item& a, const Item& b);       // %
Item power(const Item& a, const Item& b);     // ** and ^
Item negate(const Item& a);                   // unary -
Item inc(const Item& a);                      // ++ (numbers, dates, timestamps)
Item dec(const Item& a);                      // --

Item equal(const Item& a, const Item& b);       // =  (SET EXACT rules for strings)
Item exactEqual(const Item& a, const Item& b);  // ==
Item notEqual(const Item& a, const Item& b);    // != <> #
Item less(const Item& a, const Item& b);        // <
Item lessEqual(const Item& a, const Item& b);   // <=
Item greater(const Item& a, const Item& b);     // >
Item greaterEqual(const Item& a, const Item& b);// >=
Item contains(const Item& a, const Item& b);    // $  (a is a substring of b; key of a hash...)
Item logicalNot(const Item& a);                 // .NOT. and !

// Three-way comparison of two strings as "<" and ">" do (SET EXACT off/on):
// <0, 0 or >0. Used by sorting and AScan too.
//
// EXACT off: a longer left side equal over the right side's length compares
// equal ("abc" = "ab"), a shorter one is less. EXACT on: trailing blanks are
// ignored, then the lengths count. Bytes are ordered by the code page's sort
// weights (plain byte order for EN).
int compareStrings(std::string_view a, std::string_view b, bool exact) noexcept;
// a = b on texts, with SET EXACT as given: the same answer as a zero from
// compareStrings, mostly without weighing a byte.
bool textsEqual(std::string_view a, std::string_view b, bool exact) noexcept;

// The same value in the sense of the reference runtime's hb_itemEqual: equal
// numbers, the same bytes, equal dates and times, the same container.
bool identical(const Item& a, const Item& b) noexcept;

}  // namespace ts::ops
