// tsdata eval: expressions in, canonical values out.
//
//   tsdata eval [--set NAME=VALUE]... [--file F]... EXPR...
//   tsdata eval --cases FILE
//
// Expressions run in order in one process, so an assignment to an undeclared
// name (a new public memvar) is seen by the expressions after it.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tsdata/command.h"
#include "runtime/macro/macro.h"
#include "runtime/macro/case_table.h"

namespace {

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

int usageError(const char* message) {
    std::fprintf(stderr, "tsdata eval: %s\n", message);
    std::fprintf(stderr, "usage: tsdata eval [--set NAME=VALUE]... [--file F]... EXPR...\n"
                         "       tsdata eval --cases FILE\n");
    return 2;
}

int runCases(const std::string& path) {
    std::string text;
    if (!readFile(path, text)) {
        std::fprintf(stderr, "tsdata eval: cannot read %s\n", path.c_str());
        return 2;
    }
    std::vector<std::string> bad;
    std::vector<ts::macro::Case> cases = ts::macro::readCaseTable(text, &bad);
    for (const std::string& b : bad) std::printf("malformed %s\n", b.c_str());
    size_t passed = 0, failed = bad.size();
    for (const ts::macro::Case& c : cases) {
        std::string got = ts::macro::runCase(c);
        if (got == c.expected) {
            ++passed;
            continue;
        }
        ++failed;
        std::printf("%s\t%s\n  expected: %s\n  got:      %s\n", c.id.c_str(), c.expression.c_str(), c.expected.c_str(),
                    got.c_str());
    }
    std::printf("%zu passed, %zu failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace

TS_COMMAND(eval, "evaluate expressions and print their canonical values (--cases FILE runs a case table)") {
    // The expressions are the user's own script: they may open and create tables.
    ts::macro::allowFileAccess(true);
    std::vector<std::string> exprs;
    std::vector<std::string> sets;
    std::string cases;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--set" || a == "--file" || a == "--cases") {
            if (!hasValue) return usageError(("missing value after " + a).c_str());
            const std::string& v = args[++i];
            if (a == "--set") {
                sets.push_back(v);
            } else if (a == "--cases") {
                cases = v;
            } else {
                std::string text;
                if (!readFile(v, text)) {
                    std::fprintf(stderr, "tsdata eval: cannot read %s\n", v.c_str());
                    return 2;
                }
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (line.find_first_not_of(" \t") != std::string::npos) exprs.push_back(line);
                }
            }
        } else {
            exprs.push_back(a);
        }
    }
    if (!cases.empty()) {
        if (!exprs.empty() || !sets.empty()) return usageError("--cases takes no expressions or settings");
        return runCases(cases);
    }
    if (exprs.empty()) return usageError("no expression given");
    ts::macro::resetSettings();
    for (const std::string& s : sets) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || !ts::macro::applySetting(std::string_view(s).substr(0, eq),
                                                                std::string_view(s).substr(eq + 1)))
            return usageError(("bad setting " + s).c_str());
    }
    bool failed = false;
    for (const std::string& e : exprs) {
        std::string out = ts::macro::evalRendered(e);
        if (out.rfind("E:", 0) == 0) failed = true;
        std::printf("%s\n", out.c_str());
    }
    return failed ? 1 : 0;
}
