// How the tool tells a failure: one line on stderr naming the file and the
// system's reason, and the exit status of the one rule in command.h.
#include <cstdio>
#include <cstring>

#include "apps/tsdata/command.h"
#include "runtime/error.h"
#include "runtime/object.h"

namespace tsdata {

const char* const kExitStatusHelp =
    "exit status: 0 success; 1 the data is at fault (a table or an order not intact,\n"
    "an expression or statement that failed); 2 a usage error, or a file that cannot be opened\n";

namespace {

// The reason an operating-system error code gives; 32 is the sharing
// violation the drivers report for a file another process holds.
std::string osReason(int code) {
    if (code == 32) return "in use by another process";
    return std::strerror(code);
}

}  // namespace

int usageError(const std::string& who, const std::string& message) {
    std::fprintf(stderr, "tsdata %s: %s\nTry 'tsdata %s --help'.\n", who.c_str(), message.c_str(), who.c_str());
    return kExitUsage;
}

int reportError(const std::string& who, const ts::RuntimeError& e) {
    const ts::Item& err = e.error();
    ts::Item fileItem = ts::send(err, "FILENAME");
    std::string file = fileItem.isString() ? fileItem.toStdString() : std::string();
    int gen = ts::errorGenCode(err);
    int os = ts::errorOsCode(err);
    const char* w = who.c_str();
    if (!file.empty() && (gen == ts::EG_OPEN || gen == ts::EG_CREATE)) {
        std::string reason = os ? osReason(os) : ts::errorDescription(err);
        std::fprintf(stderr, "tsdata %s: cannot %s %s: %s\n", w, gen == ts::EG_OPEN ? "open" : "create", file.c_str(),
                     reason.c_str());
        return kExitUsage;
    }
    if (file.empty())
        std::fprintf(stderr, "tsdata %s: %s\n", w, e.what());
    else if (gen == ts::EG_CORRUPTION)
        std::fprintf(stderr, "tsdata %s: %s is damaged: %s\n", w, file.c_str(), e.what());
    else if (os)
        std::fprintf(stderr, "tsdata %s: %s: %s (%s)\n", w, file.c_str(), e.what(), osReason(os).c_str());
    else
        std::fprintf(stderr, "tsdata %s: %s: %s\n", w, file.c_str(), e.what());
    return kExitDataFault;
}

}  // namespace tsdata
