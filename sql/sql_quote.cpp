#include "sql_quote.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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

// MariaDB reads \0 inside a literal as a NUL byte: a NUL keeps its place
// instead of ending the text there.
TS_FUNCTION(STRMYSQL) {
    if (!args[0].isString()) return Item::string("");
    std::string_view text = args[0].str();
    if (text.find('\0') == std::string_view::npos) return quoted(args, "'\\");
    std::string out;
    for (size_t from = 0;;) {
        size_t nul = std::min(text.find('\0', from), text.size());
        char* part = sql_quote(std::string(text.substr(from, nul - from)).c_str(), "'\\");
        out.append(part);
        native::memFree(part);
        if (nul == text.size()) break;
        out.append("\\0");
        from = nul + 1;
    }
    return Item::string(out);
}

// SQLite reads statement text only up to a NUL, so a NUL cannot stand inside
// a literal: the body closes the literal around it and joins the byte in as
// char(0), which keeps the whole text instead of cutting it at the NUL.
TS_FUNCTION(STRSQLITE) {
    if (!args[0].isString()) return Item::string("");
    std::string_view text = args[0].str();
    if (text.find('\0') == std::string_view::npos) return quoted(args, "'");
    std::string out;
    for (size_t from = 0;;) {
        size_t nul = std::min(text.find('\0', from), text.size());
        char* part = sql_quote(std::string(text.substr(from, nul - from)).c_str(), "'");
        out.append(part);
        native::memFree(part);
        if (nul == text.size()) break;
        out.append("' || char(0) || '");
        from = nul + 1;
    }
    return Item::string(out);
}

}  // namespace ts
