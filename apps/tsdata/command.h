// Subcommands of the tsdata tool. Each lives in its own file and registers
// itself: TS_COMMAND(eval, "evaluate expressions") { ... return exitStatus; }
#pragma once

#include <string>
#include <vector>

namespace tsdata {

using CommandFn = int (*)(const std::vector<std::string>& args);

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* summary, CommandFn fn);
};

}  // namespace tsdata

#define TS_COMMAND(NAME, SUMMARY)                                                   \
    static int tscmd_##NAME(const std::vector<std::string>& args);                  \
    static const ::tsdata::CommandRegistrar tscmdreg_##NAME(#NAME, SUMMARY, &tscmd_##NAME); \
    static int tscmd_##NAME([[maybe_unused]] const std::vector<std::string>& args)
