#include "runtime/macro/compile.h"

#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/macro/parser.h"
#include "runtime/object.h"

namespace ts::macro {

Item compileExpression(std::string_view text) {
    Item compiled = Item::block(new Program());
    Parser parser(text, programOf(compiled));
    programOf(compiled).root = parser.expressionText();
    return compiled;
}

Item compileBody(std::string_view text) {
    Item compiled = Item::block(new Program());
    Parser parser(text, programOf(compiled));
    programOf(compiled).block = parser.bodyText();
    return compiled;
}

Item compileLiteral(std::string_view text) {
    Item compiled = Item::block(new Program());
    Parser parser(text, programOf(compiled));
    programOf(compiled).block = parser.literalBlockText();
    return compiled;
}

std::string faultText(const SyntaxFault& fault) {
    return "column " + std::to_string(fault.pos + 1) + ": " + fault.message;
}

Item syntaxError(std::string_view text, const SyntaxFault& fault) {
    ErrorInfo e;
    e.genCode = EG_SYNTAX;
    e.subCode = 1449;
    e.operation = "&";
    e.canSubstitute = true;
    e.args = Array::of({Item::string(text)});
    Item err = makeError(e);
    err.obj().slots[kErrCargo] = Item::string(faultText(fault));
    return launchError(err);
}

}  // namespace ts::macro
