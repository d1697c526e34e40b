// The macro compiler: expression text in the language to values and codeblocks
// at run time.
//
// A text that does not compile raises "Syntax error" (BASE/7/1449, operation
// "&") through the error block, with the column and the reason in the error's
// Cargo; whatever the block substitutes is returned instead. Every call
// compiles afresh: nothing is cached.
//
//   ts::macro::evaluate("1 + 2")                       // &("1 + 2"): 3
//   Item b = ts::macro::compileBlock("x * 2")          // {|| x * 2 }
//   Item f = ts::macro::compileBlockLiteral("{|v| v[4] > 500}")
//   ts::evalBlock(f, {row})
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/item.h"

namespace ts::macro {

// &text: compiles the text as an expression (a comma list gives the value of
// its last expression) and evaluates it once.
Item evaluate(std::string_view text);

// &("{||" + text + "}"): a block without parameters whose body is the text.
Item compileBlock(std::string_view text);

// A text that is itself one codeblock literal, "{|a, b| ...}": its block.
Item compileBlockLiteral(std::string_view text);

// Whether expression text may call functions that reach files (FERASE,
// DBUSEAREA, ...). Off by default: conditions, keys and filters may come from
// a program's users, and then must not open, create or erase files. A trusted
// script runner (tsdata eval) turns it on.
void allowFileAccess(bool on) noexcept;
bool fileAccessAllowed() noexcept;

// Where and why a text does not compile as an expression, without raising
// anything; empty when it compiles.
struct SyntaxIssue {
    size_t column;  // 1-based byte column
    std::string message;
};
std::optional<SyntaxIssue> checkSyntax(std::string_view text);

}  // namespace ts::macro
