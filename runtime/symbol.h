// Interned, case-insensitive names. Every function name, message name and
// memvar name is one Symbol for the life of the process; comparing names is
// comparing pointers, and a symbol carries what is bound to its name: the
// function of the function table and the memvar cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/args.h"

namespace ts {

class RefCell;

class Symbol {
public:
    // The symbol of a name, created on first use. Names are folded to upper case.
    static Symbol* intern(std::string_view name);
    // The symbol of a name if it exists, else nullptr.
    static Symbol* find(std::string_view name) noexcept;

    const std::string& name() const noexcept { return name_; }
    const char* c_str() const noexcept { return name_.c_str(); }
    uint32_t id() const noexcept { return id_; }

    // The function registered under this name (function table), or nullptr.
    Function function = nullptr;
    // The function reaches files (opens, creates, erases, tests for them);
    // expression text may call it only where the program allows it.
    bool fileAccess = false;
    // The memvar of this name, or nullptr when none is declared.
    RefCell* memvar = nullptr;

    // The assignment form of a message: "_" + name.
    Symbol* assignSymbol();
    // For "_NAME", the symbol NAME; nullptr for other symbols.
    Symbol* dataSymbol() noexcept;

private:
    Symbol(std::string name, uint32_t id) : name_(std::move(name)), id_(id) {}
    friend class SymbolTable;

    std::string name_;
    uint32_t id_;
    Symbol* assign_ = nullptr;
    Symbol* data_ = nullptr;
    bool dataResolved_ = false;
};

// Folds ASCII letters to upper case; symbol names are ASCII.
std::string symbolCase(std::string_view name);
// Whether two names are equal but for the case of ASCII letters (aliases,
// field and driver names).
bool namesEqual(std::string_view a, std::string_view b) noexcept;

}  // namespace ts
