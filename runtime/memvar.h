// Memory variables: PUBLIC ones live for the process, PRIVATE ones until the
// routine that declared them returns (they hide an outer variable of the same
// name meanwhile).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/item.h"

namespace ts {

class Symbol;

namespace memvar {

// Declares a public variable (NIL, or .F. as the language initialises them is
// not done here: the caller passes the value). An existing one is kept.
void declarePublic(Symbol* sym, Item value = Item());
// Declares a private variable for the current routine.
void declarePrivate(Symbol* sym, Item value = Item());
// The value cell, or nullptr when no such variable exists.
RefCell* find(Symbol* sym) noexcept;
// Reads a variable; an undeclared one is "Variable does not exist" (BASE/14/1003).
Item get(Symbol* sym);
// Assigns; an undeclared name becomes a public variable, as the macro compiler does.
void set(Symbol* sym, Item value);
// Releases the privates declared since the given stack height.
void releasePrivates(uint32_t base) noexcept;
// Number of privates declared and not yet released (the call stack compares
// it on every return, so it is a plain variable).
extern uint32_t g_privateHeight;
inline uint32_t privateHeight() noexcept { return g_privateHeight; }
// Removes every variable (tests start from a clean slate).
void clearAll() noexcept;

}  // namespace memvar

}  // namespace ts
