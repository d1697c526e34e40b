// Evaluation of the nodes that call out: functions, messages, macro
// substitution, codeblock literals, and the codeblocks themselves.
#include <pthread.h>

#include <utility>

#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/compile.h"
#include "runtime/macro/macro.h"
#include "runtime/macro/nodes.h"
#include "runtime/macro/program.h"
#include "runtime/object.h"
#include "runtime/symbol.h"

namespace ts::macro {

namespace {

Env* g_env = nullptr;

class EnvScope {
public:
    explicit EnvScope(Env* e) noexcept : saved_(g_env) { g_env = e; }
    ~EnvScope() { g_env = saved_; }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    Env* saved_;
};

// The lowest stack address evaluation may reach, with room left for raising
// the error: recursion through blocks and macros ends in a runtime error, not
// in a crash. Found once per thread; 1 (no floor) when the thread's stack
// cannot be asked for.
uintptr_t findStackFloor() noexcept {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 1;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    size_t reserve = size / 4 < (1u << 20) ? size / 4 : (1u << 20);
    return reinterpret_cast<uintptr_t>(low) + reserve;
}

thread_local uintptr_t t_stackFloor = 0;

// "&" applied to something that is not text: BASE/1/1065, substitutable.
Item macroArgError(const Item& v) {
    ArgList a{v};
    return errorSubst(EG_ARG, 1065, "&", a);
}

}  // namespace

// Thrown past the error block, as the call stack's own overflow is: there is
// no room left to run a handler.
void stackExhausted() {
    ErrorInfo e;
    e.genCode = EG_COMPLEXITY;
    e.subCode = 1302;
    e.description = "Stack overflow";
    e.operation = "&";
    throw RuntimeError(makeError(e));
}

void guardStack() {
    if (!t_stackFloor) t_stackFloor = findStackFloor();
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < t_stackFloor) stackExhausted();
}

Env* currentEnv() noexcept { return g_env; }

namespace {

// guardStack's test inlined, for the block calls a filter makes per row.
inline void checkStack() {
    uintptr_t floor = t_stackFloor;
    if (!floor || reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor) [[unlikely]]
        guardStack();
}

}  // namespace

Item runList(const Node* const* items, uint32_t count, Env& env) {
    for (uint32_t i = 0; i + 1 < count; ++i) items[i]->eval(env);
    return items[count - 1]->eval(env);
}

namespace {

// The frame of a block with more than one parameter, or given fewer
// arguments than it has parameters.
[[gnu::noinline]] Item runFrame(const BlockDef& def, Args args) {
    uint32_t n = def.params;
    ArgBuffer frame(n);
    for (uint32_t i = 0; i < n; ++i) frame.add(i < args.size() ? *args.raw(i) : kNil);
    Env env{frame.data(), n, uint32_t(args.size()), args.size() > n ? args.raw(n) : nullptr};
    EnvScope scope(&env);
    return runList(def.body, def.count, env);
}

}  // namespace

// Arguments are taken as passed: a by-reference argument stays a reference,
// so assigning the parameter writes through to the caller's variable. The
// frame holds copies, so a block that changes the array its arguments came
// from cannot pull them away from under itself. The usual blocks, a row
// condition {|v| ...} or a key {|| ...}, keep their one slot right here.
Item runBlock(const BlockDef& def, Args args) {
    checkStack();
    uint32_t n = def.params;
    if (n > 1 || n > args.size()) [[unlikely]]
        return runFrame(def, args);
    Item param = n ? *args.raw(0) : Item();
    Env env{&param, n, uint32_t(args.size()), args.data() + n};
    EnvScope scope(&env);
    return def.count == 1 ? def.body[0]->eval(env) : runList(def.body, def.count, env);
}

namespace {

// The spare is freed when its thread ends. Programs freed after that (by
// static destructors on the main thread) go back to the heap: the closed flag,
// plain data like the pointer, stays valid all the while.
thread_local void* t_spare = nullptr;
thread_local bool t_spareClosed = false;

struct SpareOwner {
    ~SpareOwner() {
        ::operator delete(std::exchange(t_spare, nullptr));
        t_spareClosed = true;
    }
};
thread_local SpareOwner t_spareOwner;

}  // namespace

void* Program::operator new(size_t size) {
    if (size == sizeof(Program) && t_spare) return std::exchange(t_spare, nullptr);
    return ::operator new(size);
}

void Program::operator delete(void* p, size_t size) noexcept {
    if (size == sizeof(Program) && !t_spare && !t_spareClosed) {
        [[maybe_unused]] SpareOwner& owner = t_spareOwner;  // registers the cleanup at thread end
        t_spare = p;
        return;
    }
    ::operator delete(p);
}

Item Program::eval(Args args) {
    if (block) return runBlock(*block, args);
    Env env;
    return root->eval(env);
}

Item BlockNode::eval(Env&) const { return Item::block(new MacroBlock(program, def)); }

Item CallNode::eval(Env& env) const {
    ArgBuffer a(count);
    a.evaluate(args, count, env);
    return call(a.args());
}

size_t SpreadNode::size(const Node* const* nodes, uint32_t count, const Env& env) noexcept {
    size_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (nodes[i]->kind != Kind::Spread) ++n;
        else if (uint32_t from = static_cast<const SpreadNode*>(nodes[i])->from; from < env.passed) n += env.passed - from;
    }
    return n;
}

void SpreadNode::evaluate(const Node* const* nodes, uint32_t count, Env& env, ArgBuffer& out) {
    for (uint32_t i = 0; i < count; ++i) {
        if (nodes[i]->kind != Kind::Spread) {
            out.add(nodes[i]->eval(env));
            continue;
        }
        for (uint32_t k = static_cast<const SpreadNode*>(nodes[i])->from; k < env.passed; ++k) out.add(env.arg(k));
    }
}

Item SpreadCallNode::eval(Env& env) const {
    ArgBuffer a(SpreadNode::size(call->args, call->count, env));
    SpreadNode::evaluate(call->args, call->count, env, a);
    return call->call(a.args());
}

Item CallNode::call(Args a) const {
    if (sym->fileAccess && !fileAccessAllowed()) [[unlikely]]
        return undefinedFunction(sym, a);  // to expression text it does not exist
    return callFunction(sym, a);
}

Item SendNode::eval(Env& env) const {
    Item obj = object->eval(env);
    ArgBuffer a(spread ? SpreadNode::size(args, count, env) : count);
    SpreadNode::arguments(args, count, spread, env, a);
    return send(obj, msg, a.args());
}

// obj:prop := v sends _PROP with v and gives what that returns.
Item SendNode::update(Env& env, Update op, const Node* rhs) const {
    Item obj = object->eval(env);
    ArgBuffer a(1);
    if (op == Update::Assign) {
        a.add(rhs->eval(env));
        return send(obj, assignMsg, a.args());
    }
    Item old = send(obj, msg, Args());
    Item operand = hasOperand(op) ? rhs->eval(env) : Item();
    a.add(updated(op, old, operand));
    Item r = send(obj, assignMsg, a.args());
    return isPostfix(op) ? old : r;
}

Item MacroNode::text(Env& env) const {
    Item t = source->eval(env);
    if (t.isString() && !suffix.empty()) t.append(suffix);
    return t;
}

Item MacroNode::eval(Env& env) const {
    guardStack();
    Item t = text(env);
    if (!t.isString()) return macroArgError(t);
    return evaluate(t.str());
}

// &name := value assigns what the text names; the value is evaluated here,
// in the caller's environment, before the text's own compiled target runs.
Item MacroNode::update(Env& env, Update op, const Node* rhs) const {
    guardStack();
    Item t = text(env);
    if (!t.isString()) return macroArgError(t);
    Item compiled;
    try {
        compiled = compileExpression(t.str());
    } catch (const SyntaxFault& f) {
        return syntaxError(t.str(), f);
    }
    const Node* root = programOf(compiled).root;
    if (!isTarget(root)) return syntaxError(t.str(), SyntaxFault{0, "this cannot be assigned to"});
    ConstNode operand(hasOperand(op) ? rhs->eval(env) : Item());
    Env inner;
    return static_cast<const Target*>(root)->update(inner, op, hasOperand(op) ? &operand : nullptr);
}

Item MacroCallNode::eval(Env& env) const {
    Item t = source->eval(env);
    if (!t.isString()) return macroArgError(t);
    if (!suffix.empty()) t.append(suffix);
    ArgBuffer a(spread ? SpreadNode::size(args, count, env) : count);
    SpreadNode::arguments(args, count, spread, env, a);
    Symbol* sym = Symbol::intern(t.str());
    if (sym->fileAccess && !fileAccessAllowed()) return undefinedFunction(sym, a.args());  // to expression text it does not exist
    return callFunction(sym, a.args());
}

}  // namespace ts::macro
