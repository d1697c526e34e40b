// Program start: what the runtime does before the program's main routine.
//
// startup(argc, argv) remembers the arguments (HB_ARGV), runs __HBVMInit (or,
// without it, ERRORSYS) so that the default error block is in place, and then
// the INIT procedures in the order they were registered. Modules register
// theirs where they are defined:
//
//     TS_INIT_PROCEDURE(INITAPPLICATION) { ...; return {}; }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

void startup(int argc, char** argv);
// The program's arguments, the program's own name first; empty before startup.
const std::vector<std::string>& programArgs() noexcept;

// Registers an INIT procedure (also in the function table, under its name).
void registerInitProcedure(std::string_view name, Function fn);

struct InitProcedureRegistrar {
    InitProcedureRegistrar(std::string_view name, Function fn) { registerInitProcedure(name, fn); }
};

}  // namespace ts

#define TS_INIT_PROCEDURE(NAME)                                                      \
    static ::ts::Item tsinit_##NAME(::ts::Args args);                                 \
    static const ::ts::InitProcedureRegistrar tsinitreg_##NAME(#NAME, &tsinit_##NAME); \
    static ::ts::Item tsinit_##NAME([[maybe_unused]] ::ts::Args args)
