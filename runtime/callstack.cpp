#include "runtime/callstack.h"

#include "runtime/error.h"
#include "runtime/memvar.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts {

// Constant-initialised: frames may be pushed by static initialisers of any file.
constinit CallStack g_callStack;

void CallStack::overflow(const Symbol* sym, const char* text) {
    // Too deep: report it from the frame that tried, without pushing.
    ErrorInfo e;
    e.genCode = EG_COMPLEXITY;
    e.subCode = 1302;
    e.description = "Stack overflow";
    e.operation = sym ? sym->name() : (text ? text : "");
    throw RuntimeError(makeError(e));
}

std::string CallStack::procName(uint32_t n) const {
    const Frame* f = at(n);
    if (!f) return "";
    std::string name;
    if (f->cls) name = f->cls->name() + ":";
    if (f->sym) {
        name += f->sym->name();
    } else if (f->text) {
        name += f->text;
        // A codeblock shows the routine that made it running it: "(b)MAIN".
        if (name == "(b)") {
            for (uint32_t k = n + 1; k < depth_; ++k) {
                const Frame* g = at(k);
                if (g->sym) {
                    if (g->cls) name += g->cls->name() + ":";
                    name += g->sym->name();
                    break;
                }
            }
        }
    }
    return name;
}

int CallStack::procLine(uint32_t n) const noexcept {
    const Frame* f = at(n);
    return f ? f->line : 0;
}

const Class* CallStack::currentClass() const noexcept {
    for (uint32_t k = 0; k < depth_; ++k) {
        const Frame* f = at(k);
        if (f->cls) return f->cls;
        if (f->sym) return nullptr;
    }
    return nullptr;
}

}  // namespace ts
