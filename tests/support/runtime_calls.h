// Calling library functions by name from tests, as Harbour code does.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::testing {

inline Item call(std::string_view name, std::initializer_list<Item> args = {}) {
    ArgList a(args);
    return callFunction(name, a);
}

// A variable passed by reference: pass var.ref, read var.value() afterwards.
struct RefVar {
    Item ref;
    explicit RefVar(Item v = Item()) : ref(Item::ref(new RefCell())) { ref.cell().value = std::move(v); }
    const Item& value() const { return ref.cell().value; }
};

inline Item bytes(std::string_view s) { return Item::string(s); }

// Calls a function by name with every error turned into a BREAK, as the golden
// tables' harness does: the result, or the error object that was raised.
inline Item callCaught(std::string_view name, std::vector<Item> args) {
    return sequence(
        [&] {
            ArgList a(std::move(args));
            return callFunction(name, a);
        },
        [](Item e) { return e; }, breakBlock());
}

// "SUBSYSTEM/GENCODE/SUBCODE:OPERATION" of the runtime error fn raises, or ""
// when it raises none.
template <class Fn>
std::string raised(Fn fn) {
    try {
        fn();
    } catch (const RuntimeError& e) {
        const Item& err = e.error();
        auto& s = err.obj().slots;
        return std::string(s[kErrSubSystem].str()) + "/" + std::to_string(errorGenCode(err)) + "/" +
               std::to_string(errorSubCode(err)) + ":" + std::string(s[kErrOperation].str());
    }
    return "";
}

}  // namespace ts::testing
