#include "runtime/startup.h"

#include "runtime/functions.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

struct StartState {
    std::vector<std::string> args;
    std::vector<Symbol*> initProcedures;
};

StartState& state() {
    static auto* s = new StartState();
    return *s;
}

}  // namespace

void startup(int argc, char** argv) {
    StartState& s = state();
    s.args.assign(argv, argv + argc);
    if (findFunction("__HBVMINIT"))
        callFunction("__HBVMINIT", {});
    else if (findFunction("ERRORSYS"))
        callFunction("ERRORSYS", {});
    for (Symbol* proc : s.initProcedures) callFunction(proc, Args());
}

const std::vector<std::string>& programArgs() noexcept { return state().args; }

void registerInitProcedure(std::string_view name, Function fn) {
    registerFunction(name, fn);
    state().initProcedures.push_back(Symbol::intern(name));
}

}  // namespace ts
