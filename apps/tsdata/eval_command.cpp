// tsdata eval: expressions in, values out.
//
// Expressions run in order in one process, so an assignment to an undeclared
// name (a new public memvar) is seen by the expressions after it. Values are
// printed in the canonical form of the runtime's golden tables unless --plain
// asks for the text a user reads.
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "apps/tsdata/command.h"
#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/hash.h"
#include "runtime/macro/case_table.h"
#include "runtime/macro/macro.h"
#include "runtime/object.h"
#include "runtime/render.h"

namespace {

const char kHelp[] =
    "usage: tsdata eval [--plain] [--set NAME=VALUE]... [--file F]... [--] EXPR...\n"
    "       tsdata eval --cases FILE\n"
    "\n"
    "Evaluates each expression in the xBase language, in order in one process, and\n"
    "prints its value: in the canonical form of the runtime's golden tables\n"
    "(N\"         1.5\", C\"text\", E:BASE/5/1340:Zero divisor:/ for an error), or\n"
    "with --plain as a user reads it (1.5, text; errors go to stderr). The expressions\n"
    "are the user's own script: they may open and create tables.\n"
    "\n"
    "options:\n"
    "  --plain           values without padding or type markers\n"
    "  --set NAME=VALUE  a setting, the name in any case: EXACT, FIXED (ON or OFF),\n"
    "                    DECIMALS, EPOCH (numbers), DATEFORMAT (a picture), CDP (a code page)\n"
    "  --file F          the expressions of a file, one a line\n"
    "  --cases FILE      run a case table (id, settings, expression, expected) and print\n"
    "                    each mismatch and \"N passed, M failed\"\n"
    "  --                the arguments after it are expressions, even when they start with --\n";

bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

int cannotRead(const std::string& path) {
    std::fprintf(stderr, "tsdata eval: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return tsdata::kExitUsage;
}

int runCases(const std::string& path) {
    std::string text;
    if (!readFile(path, text)) return cannotRead(path);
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
    return failed == 0 ? tsdata::kExitOk : tsdata::kExitDataFault;
}

// A setting by its name in any case.
bool applySetting(const std::string& assignment) {
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) return false;
    std::string name = assignment.substr(0, eq);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return ts::macro::applySetting(name, std::string_view(assignment).substr(eq + 1));
}

// The text a user reads: scalars as the debug log shows them, texts inside
// arrays and hashes quoted so that their items stay apart.
std::string plainText(const ts::Item& vIn, bool nested = false) {
    const ts::Item& v = vIn.deref();
    if (v.isString()) return nested ? "\"" + v.toStdString() + "\"" : v.toStdString();
    if (v.isArray()) {
        std::string s = "{";
        const auto& items = v.arr().items;
        for (size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + plainText(items[i], true);
        return s + "}";
    }
    if (v.isHash()) {
        const auto& entries = v.hsh().entries();
        if (entries.empty()) return "{=>}";
        std::string s = "{";
        for (size_t i = 0; i < entries.size(); ++i)
            s += (i ? ", " : "") + plainText(entries[i].key, true) + " => " + plainText(entries[i].value, true);
        return s + "}";
    }
    if (v.isObject()) return ts::className(v) + " object";
    return ts::toString(v);
}

// "column N: why" in the Cargo of a macro syntax error, shown under the text
// that was compiled (which may be a macro inside the expression).
void explainSyntaxError(const ts::Item& err) {
    std::string where = ts::send(err, "CARGO").toStdString();
    ts::Item args = ts::send(err, "ARGS");
    std::string text = args.isArray() && !args.arr().items.empty() ? args.arr().items[0].toStdString() : "";
    size_t column = 0;
    const char* digits = where.c_str() + std::string_view("column ").size();
    if (where.rfind("column ", 0) != 0 ||
        std::from_chars(digits, where.c_str() + where.size(), column).ec != std::errc()) {
        std::fprintf(stderr, "tsdata eval: syntax error in %s\n", text.c_str());
        return;
    }
    std::fprintf(stderr, "tsdata eval: syntax error at %s\n  %s\n  %*s\n", where.c_str(), text.c_str(), int(column),
                 "^");
}

}  // namespace

TS_COMMAND(eval, "evaluate expressions and print their values (--cases FILE runs a case table)", kHelp) {
    // The expressions are the user's own script: they may open and create tables.
    ts::macro::allowFileAccess(true);
    std::vector<std::string> exprs;
    std::vector<std::string> sets;
    std::string cases;
    bool plain = false;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool isOption = options && a.size() > 2 && a[0] == '-' && a[1] == '-' && std::isalpha(static_cast<unsigned char>(a[2]));
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            return tsdata::printHelp(kHelp);
        } else if (!isOption) {
            exprs.push_back(a);
        } else if (a == "--plain") {
            plain = true;
        } else if (a == "--set" || a == "--file" || a == "--cases") {
            if (i + 1 >= args.size()) return tsdata::usageError("eval", "missing value after " + a);
            const std::string& v = args[++i];
            if (a == "--set") {
                sets.push_back(v);
            } else if (a == "--cases") {
                cases = v;
            } else {
                std::string text;
                if (!readFile(v, text)) return cannotRead(v);
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (line.find_first_not_of(" \t") != std::string::npos) exprs.push_back(line);
                }
            }
        } else {
            return tsdata::usageError("eval", "unknown option " + a + " (an expression starting with -- goes after --)");
        }
    }
    if (!cases.empty()) {
        if (!exprs.empty() || !sets.empty() || plain)
            return tsdata::usageError("eval", "--cases takes no expressions, settings or --plain");
        return runCases(cases);
    }
    if (exprs.empty()) return tsdata::usageError("eval", "missing EXPR");
    ts::macro::resetSettings();
    for (const std::string& s : sets)
        if (!applySetting(s))
            return tsdata::usageError("eval", "bad setting " + s +
                                                  " (EXACT=ON|OFF, FIXED=ON|OFF, DECIMALS=N, EPOCH=N, DATEFORMAT=..., CDP=...)");
    bool failed = false;
    for (const std::string& e : exprs) {
        bool raised = false;
        ts::Item v = ts::macro::evalCaught(e, &raised);
        failed = failed || raised;
        if (!raised)
            std::printf("%s\n", (plain ? plainText(v) : ts::render(v)).c_str());
        else if (!plain)
            std::printf("%s\n", ts::renderError(v).c_str());
        if (raised && ts::errorGenCode(v) == ts::EG_SYNTAX)
            explainSyntaxError(v);
        else if (raised && plain)
            std::fprintf(stderr, "tsdata eval: %s\n", ts::errorText(v).c_str());
    }
    return failed ? tsdata::kExitDataFault : tsdata::kExitOk;
}
