#include "runtime/macro/macro.h"

#include "runtime/array.h"
#include "runtime/functions.h"
#include "runtime/macro/compile.h"
#include "runtime/macro/program.h"

namespace ts::macro {

namespace {
bool g_fileAccess = false;
}

void allowFileAccess(bool on) noexcept { g_fileAccess = on; }
bool fileAccessAllowed() noexcept { return g_fileAccess; }

Item evaluate(std::string_view text) {
    Item compiled;
    try {
        compiled = compileExpression(text);
    } catch (const SyntaxFault& f) {
        return syntaxError(text, f);
    }
    Env env;
    return programOf(compiled).root->eval(env);
}

Item compileBlock(std::string_view text) {
    try {
        return compileBody(text);
    } catch (const SyntaxFault& f) {
        return syntaxError(text, f);
    }
}

Item compileBlockLiteral(std::string_view text) {
    try {
        return compileLiteral(text);
    } catch (const SyntaxFault& f) {
        return syntaxError(text, f);
    }
}

std::optional<SyntaxIssue> checkSyntax(std::string_view text) {
    try {
        compileExpression(text);
    } catch (const SyntaxFault& f) {
        return SyntaxIssue{f.pos + 1, f.message};
    }
    return std::nullopt;
}

}  // namespace ts::macro

// PCount() and hb_PValue(n) answer for the macro block running: how many
// arguments it was given, and the value of parameter n.
TS_FUNCTION(PCOUNT) {
    const ts::macro::Env* env = ts::macro::currentEnv();
    return ts::Item::integer(env ? env->passed : 0);
}

// Arguments passed beyond a block's parameters count too.
TS_FUNCTION(HB_PVALUE) {
    const ts::macro::Env* env = ts::macro::currentEnv();
    int64_t n = args.integer(0);
    if (!env || n < 1 || uint64_t(n) > env->passed) return ts::Item();
    return env->arg(uint32_t(n - 1));
}

// The arguments the running block was given, as they are now.
TS_FUNCTION(HB_APARAMS) {
    const ts::macro::Env* env = ts::macro::currentEnv();
    ts::Item r = ts::Array::make(env ? env->passed : 0);
    for (uint32_t i = 0; env && i < env->passed; ++i) r.arr()[i] = env->arg(i);
    return r;
}
