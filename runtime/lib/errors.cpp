// The language's functions over errors, the call stack, memvars and the
// program's arguments.
#include "runtime/array.h"
#include "runtime/callstack.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/memvar.h"
#include "runtime/startup.h"
#include "runtime/symbol.h"

namespace ts {

namespace {

// Whether the top frame is the running function's own (it was called through
// the function table), so that levels count from its caller.
bool ownFrame(const char* name) {
    const Frame* f = callStack().at(0);
    return f && !f->cls && f->sym && f->sym->name() == name;
}

uint32_t callerLevel(const char* self, Args args) {
    int64_t n = args.integer(0, 0);
    if (n < 0) n = 0;
    return uint32_t(n) + (ownFrame(self) ? 1 : 0);
}

// Applies fn to each name among the arguments (text, or arrays of texts).
template <typename Fn>
bool eachName(Args args, Fn fn) {
    for (size_t i = 0; i < args.size(); ++i) {
        const Item& a = args[i];
        if (a.isString()) {
            fn(Symbol::intern(a.str()));
        } else if (a.isArray()) {
            for (const Item& n : a.arr().items) {
                if (!n.isString()) return false;
                fn(Symbol::intern(n.str()));
            }
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

TS_FUNCTION(ERRORNEW) { return errorNew(); }

// ErrorBlock([bNew]): the current block; a codeblock argument replaces it.
TS_FUNCTION(ERRORBLOCK) { return args[0].isBlock() ? setErrorBlock(args[0]) : errorBlock(); }

TS_FUNCTION(BREAK) { breakWith(args[0]); }

// ErrorSys(): installs the default error block.
TS_FUNCTION(ERRORSYS) {
    setErrorBlock(defaultErrorBlock());
    return Item();
}

TS_FUNCTION(PROCNAME) { return Item::string(callStack().procName(callerLevel("PROCNAME", args))); }

TS_FUNCTION(PROCLINE) { return Item::integer(callStack().procLine(callerLevel("PROCLINE", args))); }

// __mvPublic(cName | aNames, ...): new public variables start as .F.
TS_FUNCTION(__MVPUBLIC) {
    if (!eachName(args, [](Symbol* s) { memvar::declarePublic(s, Item::logical(false)); }))
        return argError(3008, "__MVPUBLIC", args);
    return Item();
}

// __mvPrivate(cName | aNames, ...): private to the caller, NIL at first.
TS_FUNCTION(__MVPRIVATE) {
    bool ok = eachName(args, [](Symbol* s) { memvar::declarePrivate(s); });
    // Hand the variables to the caller: they must outlive this call's frame.
    if (ownFrame("__MVPRIVATE")) callStack().top().privateBase = memvar::privateHeight();
    if (!ok) return argError(3008, "__MVPRIVATE", args);
    return Item();
}

TS_FUNCTION(__MVGET) {
    if (!args[0].isString()) return argError(3009, "__MVGET", args);
    return memvar::get(Symbol::intern(args[0].str()));
}

TS_FUNCTION(__MVPUT) {
    if (!args[0].isString()) return argError(3010, "__MVPUT", args);
    memvar::set(Symbol::intern(args[0].str()), args[1]);
    return args[1];
}

TS_FUNCTION(__MVEXIST) {
    Symbol* s = args[0].isString() ? Symbol::find(args[0].str()) : nullptr;
    return Item::logical(s && memvar::find(s));
}

// HB_ARGV([n]): argument n, the program's name for 0; "" past the end.
TS_FUNCTION(HB_ARGV) {
    int64_t n = args.integer(0, 0);
    const auto& a = programArgs();
    return Item::string(n >= 0 && size_t(n) < a.size() ? a[size_t(n)] : std::string());
}

}  // namespace ts
