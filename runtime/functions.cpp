#include "runtime/functions.h"

#include <utility>
#include <vector>

#include "runtime/array.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/symbol.h"

namespace ts {

void registerFunction(std::string_view name, Function fn) { Symbol::intern(name)->function = fn; }

void registerFileFunction(std::string_view name, Function fn) {
    Symbol* s = Symbol::intern(name);
    s->function = fn;
    s->fileAccess = true;
}

Function findFunction(std::string_view name) noexcept {
    Symbol* s = Symbol::find(name);
    return s ? s->function : nullptr;
}

namespace {

// Constant-initialized, so that registrations from static initializers of
// any order find it ready, and a lookup needs no guard.
constinit std::vector<std::pair<Function, ByteTable>> g_byteMaps;

}  // namespace

void registerByteMap(Function fn, ByteTable table) { g_byteMaps.emplace_back(fn, table); }

ByteTable byteMapOf(Function fn) noexcept {
    if (!fn) return nullptr;
    for (const auto& [f, table] : g_byteMaps)
        if (f == fn) return table;
    return nullptr;
}

Item undefinedFunction(Symbol* sym, Args args) {
    ErrorInfo e;
    e.genCode = EG_NOFUNC;
    e.subCode = 1001;
    e.operation = sym->name();
    e.canSubstitute = true;
    Item a = Array::make();
    for (size_t i = 0; i < args.size(); ++i) a.arr().push(args[i]);
    e.args = a;
    return launchError(makeError(e));
}

Item callFunction(Symbol* sym, Args args) {
    if (!sym->function) return undefinedFunction(sym, args);
    CallFrame frame(sym, nullptr);
    return sym->function(args);
}

Item callFunction(std::string_view name, Args args) { return callFunction(Symbol::intern(name), args); }

}  // namespace ts
