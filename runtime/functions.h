// The function table: every function the language can call by name, bound to
// the name's symbol. C++ callers, the macro compiler and TS_CALLFUNCTION use it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

class Symbol;

void registerFunction(std::string_view name, Function fn);
// Registers a function that reaches files (see Symbol::fileAccess).
void registerFileFunction(std::string_view name, Function fn);
Function findFunction(std::string_view name) noexcept;

// Calls a function by symbol or name with the call stack kept; an unknown name
// is the runtime error "Undefined function" (BASE/12/1001).
Item callFunction(Symbol* sym, Args args);
// The "Undefined function" error for sym called with args; its result is what
// the error block substitutes.
Item undefinedFunction(Symbol* sym, Args args);
Item callFunction(std::string_view name, Args args);
inline Item callFunction(std::string_view name, std::initializer_list<Item> args) {
    ArgList a(args);
    return callFunction(name, a);
}

// Functions that change a text byte for byte through a table of the current
// code page (Upper, Lower). Given a text, such a function neither raises nor
// looks at the call stack, so code that only compares the result may apply
// the table itself instead of making the new text. There is a table only
// while the current page is a single-byte one (nullptr under UTF-8, and then
// the function must be called).
using ByteTable = const uint8_t* (*)() noexcept;
void registerByteMap(Function fn, ByteTable table);
// The table of fn, nullptr when fn is not a byte map.
ByteTable byteMapOf(Function fn) noexcept;

// Registers a function at start-up: TS_FUNCTION(UPPER) { ... return ...; }
struct FunctionRegistrar {
    FunctionRegistrar(std::string_view name, Function fn, bool fileAccess = false) {
        fileAccess ? registerFileFunction(name, fn) : registerFunction(name, fn);
    }
};

}  // namespace ts

#define TS_FUNCTION(NAME)                                                             \
    static ::ts::Item tsfn_##NAME(::ts::Args args);                                   \
    static const ::ts::FunctionRegistrar tsreg_##NAME(#NAME, &tsfn_##NAME);            \
    static ::ts::Item tsfn_##NAME([[maybe_unused]] ::ts::Args args)

// A function that reaches files: TS_FILE_FUNCTION(FERASE) { ... }
#define TS_FILE_FUNCTION(NAME)                                                        \
    static ::ts::Item tsfn_##NAME(::ts::Args args);                                   \
    static const ::ts::FunctionRegistrar tsreg_##NAME(#NAME, &tsfn_##NAME, true);      \
    static ::ts::Item tsfn_##NAME([[maybe_unused]] ::ts::Args args)
