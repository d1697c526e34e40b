// Text to program: the three ways a text is compiled, and the language's
// syntax error for a text that does not compile.
#pragma once

#include <string>
#include <string_view>

#include "runtime/item.h"
#include "runtime/macro/lexer.h"
#include "runtime/macro/program.h"

namespace ts::macro {

// Each returns the new program (a block item), or throws SyntaxFault.
Item compileExpression(std::string_view text);  // root: the expression list
Item compileBody(std::string_view text);        // block: {|| text }
Item compileLiteral(std::string_view text);     // block: text is "{|...| ...}"

// "Syntax error" (BASE/7/1449, operation "&", the text as argument, where and
// why in Cargo), handed to the error block; returns the block's substitute.
Item syntaxError(std::string_view text, const SyntaxFault& fault);
// "column N: why", the Cargo text of a syntax error.
std::string faultText(const SyntaxFault& fault);

}  // namespace ts::macro
