// Finding a clause keyword of a SELECT statement where it is not inside
// parentheses, so that the keywords of sub-queries and function calls are
// skipped. Bytes compare exactly; callers pass upper-cased text.
#include <string_view>

#include "runtime/functions.h"

namespace ts {

namespace {

// 1-based positions of search in text at parenthesis depth 0: the first one,
// or with last the last one; 0 when there is none.
int64_t clauseAt(std::string_view search, std::string_view text, bool last) noexcept {
    if (search.empty() || text.empty()) return 0;
    int64_t depth = 0;
    int64_t found = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && c == search[0] && text.substr(i, search.size()) == search) {
            found = int64_t(i) + 1;
            if (!last) break;
        }
    }
    return found;
}

}  // namespace

TS_FUNCTION(__TS_SQL_AT) { return Item::integer(clauseAt(args[0].str(), args[1].str(), false)); }

TS_FUNCTION(__TS_SQL_RAT) { return Item::integer(clauseAt(args[0].str(), args[1].str(), true)); }

}  // namespace ts
