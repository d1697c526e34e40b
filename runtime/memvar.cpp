#include "runtime/memvar.h"

#include <vector>

#include "runtime/error.h"
#include "runtime/symbol.h"

namespace ts::memvar {

namespace {

struct Saved {
    Symbol* sym;
    RefCell* previous;  // what the private hid (owned reference), or nullptr
};

struct State {
    std::vector<Saved> privates;
    std::vector<Symbol*> publics;
};

State& state() {
    static State* s = new State();
    return *s;
}

RefCell* newCell(Item value) {
    auto* c = new RefCell();
    incRef(c);
    c->value = std::move(value);
    return c;
}

}  // namespace

uint32_t g_privateHeight = 0;

void declarePublic(Symbol* sym, Item value) {
    if (sym->memvar) return;
    sym->memvar = newCell(std::move(value));
    state().publics.push_back(sym);
}

void declarePrivate(Symbol* sym, Item value) {
    state().privates.push_back({sym, sym->memvar});
    g_privateHeight = uint32_t(state().privates.size());
    sym->memvar = newCell(std::move(value));
}

RefCell* find(Symbol* sym) noexcept { return sym->memvar; }

Item get(Symbol* sym) {
    if (sym->memvar) return sym->memvar->value;
    ErrorInfo e;
    e.genCode = EG_NOVAR;
    e.subCode = 1003;
    e.operation = sym->name();
    e.canRetry = true;
    e.canDefault = true;
    launchError(makeError(e));
    return sym->memvar ? sym->memvar->value : Item();
}

void set(Symbol* sym, Item value) {
    if (!sym->memvar) {
        declarePublic(sym, std::move(value));
        return;
    }
    sym->memvar->value = std::move(value);
}

void releasePrivates(uint32_t base) noexcept {
    auto& p = state().privates;
    while (p.size() > base) {
        Saved s = p.back();
        p.pop_back();
        RefCell* cur = s.sym->memvar;
        s.sym->memvar = s.previous;
        if (cur) decRef(cur);
    }
    g_privateHeight = uint32_t(p.size());
}

void clearAll() noexcept {
    releasePrivates(0);
    for (Symbol* s : state().publics) {
        if (s->memvar) decRef(s->memvar);
        s->memvar = nullptr;
    }
    state().publics.clear();
}

}  // namespace ts::memvar
