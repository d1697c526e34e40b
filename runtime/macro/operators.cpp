// Evaluation of the operator nodes the runtime's operators do not cover:
// short-circuit logic, iif, expression lists and compound updates; and the
// operands of comparisons with a text constant.
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/macro/nodes.h"
#include "runtime/symbol.h"

namespace ts::macro {

Item updated(Update op, const Item& old, const Item& operand) {
    switch (op) {
        case Update::Add: return ops::add(old, operand);
        case Update::Sub: return ops::sub(old, operand);
        case Update::Mul: return ops::mul(old, operand);
        case Update::Div: return ops::div(old, operand);
        case Update::Mod: return ops::mod(old, operand);
        case Update::Power: return ops::power(old, operand);
        case Update::PreInc:
        case Update::PostInc: return ops::inc(old);
        case Update::PreDec:
        case Update::PostDec: return ops::dec(old);
        case Update::Assign: break;
    }
    return operand;
}

// A substituted value decides when it is logical; anything else counts as false.
bool conditionError(const Item& v) {
    ErrorInfo e;
    e.genCode = EG_ARG;
    e.subCode = 1066;
    e.operation = genCodeText(EG_CONDITION);
    e.canSubstitute = true;
    e.args = Array::of({v});
    Item r = launchError(makeError(e));
    return r.isLogical() && r.asBool();
}

// What view() leaves: an element that is no text, a byte map that cannot be
// applied here, or an operand that must be evaluated. Reading elements has
// no effects, so doing it again here changes nothing.
bool TextOperand::read(Env& env, size_t prefix, char* buf, std::string_view* text, Item* other) const {
    if (mapped) {
        // The argument is evaluated once, whichever way the call goes.
        Item arg = mapped->args[0]->eval(env);
        if (map(arg, prefix, buf, text)) return true;
        *other = mapped->call(Args(&arg, 1));
        return false;
    }
    *other = node->eval(env);
    if (!other->isString()) return false;
    *text = other->str();
    return true;
}

Item AndNode::eval(Env& env) const {
    if (!left->test(env)) return Item::logical(false);
    return right->eval(env);
}

Item OrNode::eval(Env& env) const {
    if (left->test(env)) return Item::logical(true);
    return right->eval(env);
}

Item IifNode::eval(Env& env) const {
    return cond->test(env) ? then->eval(env) : otherwise->eval(env);
}

Item ListNode::eval(Env& env) const {
    for (uint32_t i = 0; i + 1 < count; ++i) items[i]->eval(env);
    return items[count - 1]->eval(env);
}

}  // namespace ts::macro
