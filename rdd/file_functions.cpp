// File() and FErase(): whether a file exists, and removing one. The names
// are used as given: no directory or extension is added. Like every function
// that reaches files, expression text may call them only where the program
// allows it.
#include <glob.h>

#include "rdd/os_file.h"
#include "runtime/functions.h"
#include "runtime/numeric.h"

namespace ts::rdd {

TS_FILE_FUNCTION(FILE) {
    if (!args[0].isString()) return Item::logical(false);
    std::string name = args[0].toStdString();
    if (name.find_first_of("*?") == std::string::npos) return Item::logical(fileExists(name));
    glob_t g{};
    bool any = ::glob(name.c_str(), GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return Item::logical(any);
}

TS_FILE_FUNCTION(FERASE) {
    if (!args[0].isString() || !fileExists(args[0].toStdString())) return num::newInt(-1);
    return num::newInt(removeFile(args[0].toStdString()) == 0 ? 0 : -1);
}

}  // namespace ts::rdd
