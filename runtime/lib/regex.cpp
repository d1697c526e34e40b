// Regular expressions: hb_regexComp() and the matching functions that take
// a compiled expression (a pointer item) or the pattern text itself.
//
// Compiled expressions live as long as the process: a pointer item does not
// own what it points at, so each distinct pattern is compiled once and kept.
#include <map>
#include <memory>
#include <string>
#include <utility>

// libstdc++'s regex automaton trips GCC's false maybe-uninitialized warning
// when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace ts {

namespace {

struct Compiled {
    std::regex re;
};

// Pattern text and flags to the compiled expression.
std::map<std::pair<std::string, int>, std::unique_ptr<Compiled>>& compiledPatterns() {
    static auto* m = new std::map<std::pair<std::string, int>, std::unique_ptr<Compiled>>();
    return *m;
}

const Compiled* compile(std::string_view pattern, bool caseSensitive, bool newLine) {
    int flags = (caseSensitive ? 1 : 0) | (newLine ? 2 : 0);
    auto key = std::make_pair(std::string(pattern), flags);
    auto& cache = compiledPatterns();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second.get();
    auto options = std::regex::ECMAScript;
    if (!caseSensitive) options |= std::regex::icase;
    if (newLine) options |= std::regex::multiline;
    try {
        auto c = std::make_unique<Compiled>(Compiled{std::regex(key.first, options)});
        return cache.emplace(std::move(key), std::move(c)).first->second.get();
    } catch (const std::regex_error&) {
        return nullptr;
    }
}

bool isCompiled(const void* p) {
    for (const auto& [key, c] : compiledPatterns())
        if (c.get() == p) return true;
    return false;
}

// The expression of argument 0: a pointer from hb_regexComp() or a pattern;
// nullptr after raising the argument error of name.
const Compiled* expressionArg(Args args, const char* name, size_t caseArg, size_t newLineArg) {
    const Item& r = args[0];
    const Compiled* c = nullptr;
    if (r.isPointer() && isCompiled(r.asPointer())) c = static_cast<const Compiled*>(r.asPointer());
    else if (r.isString()) c = compile(r.str(), args.logical(caseArg, true), args.logical(newLineArg, false));
    if (!c || !args[1].isString()) errorRaise(EG_ARG, 3012, name, args);
    return c && args[1].isString() ? c : nullptr;
}

}  // namespace

// hb_regexComp(cPattern, [lCaseSensitive], [lNewLine]).
TS_FUNCTION(HB_REGEXCOMP) {
    if (!args[0].isString()) return argError(3012, "HB_REGEXCOMP", args);
    const Compiled* c = compile(args[0].str(), args.logical(1, true), args.logical(2, false));
    if (!c) return argError(3012, "HB_REGEXCOMP", args);
    return Item::pointer(const_cast<Compiled*>(c));
}

// hb_regexHas(xRegex, cText, [lCaseSensitive], [lNewLine]): a match anywhere.
TS_FUNCTION(HB_REGEXHAS) {
    const Compiled* c = expressionArg(args, "HB_REGEXHAS", 2, 3);
    if (!c) return Item();
    std::string text(args[1].str());
    return Item::logical(std::regex_search(text, c->re));
}

// hb_regexLike(xRegex, cText, [lCaseSensitive], [lNewLine]): the whole text matches.
TS_FUNCTION(HB_REGEXLIKE) {
    const Compiled* c = expressionArg(args, "HB_REGEXLIKE", 2, 3);
    if (!c) return Item();
    std::string text(args[1].str());
    return Item::logical(std::regex_match(text, c->re));
}

// hb_regex(xRegex, cText, [lCaseSensitive], [lNewLine]): the first match and
// its groups, {} when nothing matches.
TS_FUNCTION(HB_REGEX) {
    const Compiled* c = expressionArg(args, "HB_REGEX", 2, 3);
    if (!c) return Item();
    std::string text(args[1].str());
    std::smatch m;
    Item r = Array::make();
    if (std::regex_search(text, m, c->re)) {
        for (size_t i = 0; i < m.size(); ++i) r.arr().push(Item::string(m[i].str()));
    }
    return r;
}

}  // namespace ts

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
