// Subcommands of the tsdata tool. Each lives in its own file and registers
// itself: TS_COMMAND(eval, "evaluate expressions") { ... return exitStatus; }
// A third argument, the text `tsdata NAME --help` prints, lets the tool answer
// --help before the command runs; without it the command sees --help itself.
#pragma once

#include <string>
#include <vector>

namespace ts {
class RuntimeError;
}

namespace tsdata {

using CommandFn = int (*)(const std::vector<std::string>& args);

// One rule for every subcommand, so that a script can tell a damaged file
// from a mistyped command line.
enum ExitStatus : int {
    kExitOk = 0,
    kExitDataFault = 1,  // a table or an order not intact, an expression or statement that failed
    kExitUsage = 2,      // a usage error, or a file that cannot be opened
};

// The exit-status rule as --help states it.
extern const char* const kExitStatusHelp;

struct CommandRegistrar {
    CommandRegistrar(const char* name, const char* summary, CommandFn fn, const char* help = nullptr);
};

// Prints a help text and the exit-status rule on stdout; gives kExitOk.
int printHelp(const char* text);

// Prints "tsdata WHO: MESSAGE" and the hint to --help; gives kExitUsage.
int usageError(const std::string& who, const std::string& message);

// Tells a runtime error as a shell user reads it, naming the file and the
// system's reason when the error has them, and gives the exit status its kind
// calls for: kExitUsage when a file cannot be opened, kExitDataFault otherwise.
int reportError(const std::string& who, const ts::RuntimeError& e);

}  // namespace tsdata

#define TS_COMMAND(NAME, SUMMARY, ...)                                                                   \
    static int tscmd_##NAME(const std::vector<std::string>& args);                                       \
    static const ::tsdata::CommandRegistrar tscmdreg_##NAME(#NAME, SUMMARY, &tscmd_##NAME __VA_OPT__(, ) \
                                                                __VA_ARGS__);                            \
    static int tscmd_##NAME([[maybe_unused]] const std::vector<std::string>& args)
