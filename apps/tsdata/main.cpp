// tsdata: the command-line face of the library.
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "apps/tsdata/command.h"
#include "runtime/error.h"

namespace tsdata {

namespace {

struct Command {
    const char* summary;
    CommandFn fn;
};

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> c;
    return c;
}

int usage() {
    std::fprintf(stderr, "usage: tsdata COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& [name, cmd] : commands()) std::fprintf(stderr, "  %-10s %s\n", name.c_str(), cmd.summary);
    return 2;
}

}  // namespace

CommandRegistrar::CommandRegistrar(const char* name, const char* summary, CommandFn fn) {
    commands()[name] = Command{summary, fn};
}

}  // namespace tsdata

int main(int argc, char** argv) {
    using namespace tsdata;
    if (argc < 2) return usage();
    auto it = commands().find(argv[1]);
    if (it == commands().end()) {
        std::fprintf(stderr, "tsdata: unknown command '%s'\n", argv[1]);
        return usage();
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        return it->second.fn(args);
    } catch (const ts::RuntimeError& e) {
        std::fprintf(stderr, "tsdata: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tsdata: %s\n", e.what());
        return 1;
    }
}
