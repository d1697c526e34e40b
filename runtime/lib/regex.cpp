// Regular expressions: hb_regexComp() and the matching functions that take
// a compiled expression (a pointer item) or the pattern text itself.
//
// Patterns are Perl-compatible and run on PCRE2, whose matcher keeps its
// backtracking on the heap and stops at a limit: a long text cannot exhaust
// the stack, and a pattern that would backtrack for ever on a text raises an
// argument error instead of hanging.
//
// Compiled expressions live as long as the process: a pointer item does not
// own what it points at, so each distinct pattern is compiled once and kept.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/functions.h"

namespace ts {

namespace {

// Steps and memory one match may take before it gives up.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kHeapLimitKib = 256 * 1024;

struct Compiled {
    pcre2_code* code = nullptr;
    ~Compiled() { pcre2_code_free(code); }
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
    uint32_t options = (caseSensitive ? 0 : PCRE2_CASELESS) | (newLine ? PCRE2_MULTILINE : 0);
    int error = 0;
    PCRE2_SIZE at = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(key.first.data()), key.first.size(), options, &error,
                                     &at, nullptr);
    if (!code) return nullptr;
    auto c = std::make_unique<Compiled>();
    c->code = code;
    return cache.emplace(std::move(key), std::move(c)).first->second.get();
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

struct MatchData {
    explicit MatchData(const Compiled& c) : data(pcre2_match_data_create_from_pattern(c.code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* data;
};

pcre2_match_context* limits() {
    static pcre2_match_context* m = [] {
        pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(ctx, kMatchLimit);
        pcre2_set_heap_limit(ctx, kHeapLimitKib);
        return ctx;
    }();
    return m;
}

// Matches text (whole: from its first byte to its last); true when it
// matched, false when not, and nothing after raising the argument error of
// name when the match ran out of its limits.
std::optional<bool> match(const Compiled& c, std::string_view text, bool whole, MatchData& m, Args args,
                          const char* name) {
    uint32_t options = whole ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : 0;
    int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, options, m.data, limits());
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    errorRaise(EG_ARG, 3012, name, args);
    return std::nullopt;
}

Item matchResult(std::optional<bool> r) { return r ? Item::logical(*r) : Item(); }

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
    MatchData m(*c);
    return matchResult(match(*c, args[1].str(), false, m, args, "HB_REGEXHAS"));
}

// hb_regexLike(xRegex, cText, [lCaseSensitive], [lNewLine]): the whole text matches.
TS_FUNCTION(HB_REGEXLIKE) {
    const Compiled* c = expressionArg(args, "HB_REGEXLIKE", 2, 3);
    if (!c) return Item();
    MatchData m(*c);
    return matchResult(match(*c, args[1].str(), true, m, args, "HB_REGEXLIKE"));
}

// hb_regex(xRegex, cText, [lCaseSensitive], [lNewLine]): the first match and
// its groups ("" for a group that took no part), {} when nothing matches.
TS_FUNCTION(HB_REGEX) {
    const Compiled* c = expressionArg(args, "HB_REGEX", 2, 3);
    if (!c) return Item();
    std::string_view text = args[1].str();
    MatchData m(*c);
    std::optional<bool> found = match(*c, text, false, m, args, "HB_REGEX");
    if (!found) return Item();
    Item r = Array::make();
    if (*found) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(m.data);
        uint32_t groups = 0;
        pcre2_pattern_info(c->code, PCRE2_INFO_CAPTURECOUNT, &groups);
        for (uint32_t i = 0; i <= groups; ++i) {
            PCRE2_SIZE from = ov[2 * i], to = ov[2 * i + 1];
            r.arr().push(from == PCRE2_UNSET ? Item::string("") : Item::string(text.substr(from, to - from)));
        }
    }
    return r;
}

}  // namespace ts
