// tsdata: the command-line face of the library.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "apps/tsdata/command.h"
#include "runtime/error.h"
#include "runtime/startup.h"

namespace tsdata {

namespace {

struct Command {
    const char* summary;
    CommandFn fn;
    const char* help;
};

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> c;
    return c;
}

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tsdata COMMAND [ARGS...]\n"
                 "       tsdata COMMAND --help\n\ncommands:\n");
    for (const auto& [name, cmd] : commands()) std::fprintf(out, "  %-10s %s\n", name.c_str(), cmd.summary);
    std::fprintf(out, "\n%s", kExitStatusHelp);
}

bool isHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// The executable as the system found it, so that a tool started through PATH
// still knows its own directory; argv[0] when the system cannot tell.
std::string ownPath(const char* argv0) {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 && size_t(n) < sizeof buf ? std::string(buf, size_t(n)) : std::string(argv0);
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* summary, CommandFn fn, const char* help) {
    commands()[name] = Command{summary, fn, help};
}

int printHelp(const char* text) {
    std::fputs(text, stdout);
    std::fprintf(stdout, "\n%s", kExitStatusHelp);
    return kExitOk;
}

}  // namespace tsdata

int main(int argc, char** argv) {
    using namespace tsdata;
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (isHelp(name) || name == "help") {
        if (name != "help" || args.empty()) {
            printUsage(stdout);
            return kExitOk;
        }
        name = args[0];
        args.assign(1, "--help");
    }
    auto it = commands().find(name);
    if (it == commands().end()) {
        std::fprintf(stderr, "tsdata: unknown %s '%s'\nTry 'tsdata --help'.\n",
                     name[0] == '-' ? "option" : "command", name.c_str());
        return kExitUsage;
    }
    const Command& cmd = it->second;
    if (cmd.help && !args.empty() && isHelp(args[0])) {
        return printHelp(cmd.help);
    }
    std::string self = ownPath(argv[0]);
    std::vector<char*> startArgs(argv, argv + argc);
    startArgs[0] = self.data();
    try {
        // Like any program of the library: the error block is in place and
        // Application and app_data exist before the command runs.
        ts::startup(argc, startArgs.data());
        return cmd.fn(args);
    } catch (const ts::RuntimeError& e) {
        return reportError(name, e);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsdata %s: %s\n", name.c_str(), e.what());
        return kExitDataFault;
    }
}
