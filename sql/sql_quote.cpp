#include "sql_quote.h"

#include <cstring>

#include "runtime/functions.h"
#include "runtime/native.h"

namespace ts {

char* sql_quote(const char* text, const char* chars) {
    if (!text || !*text || !chars) {
        auto* empty = static_cast<char*>(native::memAlloc(0));
        empty[0] = '\0';
        return empty;
    }
    size_t n = std::strlen(text);
    // Room for every byte doubled, so the walk never has to grow the buffer.
    auto* out = static_cast<char*>(native::memAlloc(2 * n + 1));
    char* o = out;
    for (const char* p = text; *p; ++p) {
        *o++ = *p;
        if (std::strchr(chars, *p)) *o++ = *p;
    }
    *o = '\0';
    return out;
}

namespace {

// The quoted body of the first argument as a string value; "" for anything
// that is not text.
Item quoted(Args args, const char* chars) {
    if (!args[0].isString()) return Item::string("");
    return native::adoptString(sql_quote(args[0].c_str(), chars));
}

}  // namespace

TS_FUNCTION(STRSQL) {
    const Item& set = args[1];
    return quoted(args, set.isString() && set.strLen() > 0 ? set.c_str() : "'\\");
}

TS_FUNCTION(STRMYSQL) { return quoted(args, "'\\"); }

TS_FUNCTION(STRSQLITE) { return quoted(args, "'"); }

}  // namespace ts
