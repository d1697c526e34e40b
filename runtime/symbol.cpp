#include "runtime/symbol.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace ts {

std::string symbolCase(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool namesEqual(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
    }
    return true;
}

class SymbolTable {
public:
    Symbol* intern(std::string_view name) {
        std::string key = symbolCase(name);
        auto it = map_.find(key);
        if (it != map_.end()) return it->second;
        auto* s = new Symbol(key, uint32_t(all_.size()) + 1);
        all_.emplace_back(s);
        map_.emplace(std::move(key), s);
        return s;
    }
    Symbol* find(std::string_view name) {
        auto it = map_.find(symbolCase(name));
        return it == map_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::string, Symbol*> map_;
    std::vector<std::unique_ptr<Symbol>> all_;
};

static SymbolTable& table() {
    static SymbolTable* t = new SymbolTable();  // symbols outlive every static
    return *t;
}

Symbol* Symbol::intern(std::string_view name) { return table().intern(name); }
Symbol* Symbol::find(std::string_view name) noexcept { return table().find(name); }

Symbol* Symbol::assignSymbol() {
    if (!assign_) assign_ = intern("_" + name_);
    return assign_;
}

Symbol* Symbol::dataSymbol() noexcept {
    if (!dataResolved_) {
        dataResolved_ = true;
        if (name_.size() > 1 && name_[0] == '_') data_ = intern(std::string_view(name_).substr(1));
    }
    return data_;
}

}  // namespace ts
