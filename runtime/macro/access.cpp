// Evaluation of the nodes that read and write: parameters, memvars, fields,
// elements of arrays and hashes, and the literals that build containers.
#include "runtime/array.h"
#include "runtime/error.h"
#include "runtime/fields.h"
#include "runtime/hash.h"
#include "runtime/macro/nodes.h"
#include "runtime/memvar.h"
#include "runtime/symbol.h"

namespace ts::macro {

namespace {

// An unknown alias is "Alias does not exist"; a missing field "Variable does
// not exist". Both may be substituted by the error block.
Item fieldMissing(Symbol* alias, Symbol* field, bool aliasKnown) {
    // An alias error is reported only when an alias was given and is unknown; with no alias, or a
    // known alias lacking the field, the error is about the field.
    if (alias && !aliasKnown) return errorSubst(EG_NOALIAS, 1002, alias->name(), Args());
    return errorSubst(EG_NOVAR, 1003, field->name(), Args());
}

bool findField(Symbol* alias, Symbol* field, AreaField& ref, bool& aliasKnown) {
    const FieldHooks& h = fieldHooks();
    // With no lookup hook installed aliasKnown stays false, so an aliased name reports the alias
    // as missing.
    aliasKnown = false;
    if (!h.find) return false;
    // Set to true before the hook runs, so the hook only has to clear it when the alias is
    // unknown.
    aliasKnown = true;
    return h.find(alias, field, &ref, &aliasKnown);
}

Item readMemvar(Symbol* sym) {
    // A symbol that already has a memvar cell is read directly; otherwise memvar::get() does the
    // lookup and reports a missing variable.
    if (RefCell* c = sym->memvar) return c->value;
    return memvar::get(sym);
}

Item accessError(int genCode, int subCode, const Item& base, const Item& key) {
    ArgList a{base, key};
    // Bound errors go through errorRaise and cannot give a substitute; if it returns, the access
    // yields NIL.
    if (genCode == EG_BOUND) {
        errorRaise(genCode, subCode, genCodeText(EG_ARRACCESS), a);
        return Item();
    }
    return errorSubst(genCode, subCode, genCodeText(EG_ARRACCESS), a);
}

void assignError(int genCode, int subCode, const Item& base, const Item& key, const Item& value) {
    ArgList a{base, key, value};
    if (genCode == EG_BOUND) errorRaise(genCode, subCode, genCodeText(EG_ARRASSIGN), a);
    else errorSubst(genCode, subCode, genCodeText(EG_ARRASSIGN), a);
}

}  // namespace

// --- variables ---------------------------------------------------------------------

Item ParamNode::update(Env& env, Update op, const Node* rhs) const {
    // Both the read and the write go through the dereferenced slot, so a parameter passed by
    // reference updates the caller's cell.
    return applyUpdate(
        env, op, rhs, [&] { return env.params[index].deref(); },
        [&](const Item& v) { env.params[index].derefMut() = v; });
}

Item VarNode::eval(Env&) const {
    const FieldHooks& h = fieldHooks();
    if (h.find) {
        AreaField ref;
        bool known = true;
        // A field of the current area takes precedence over a memvar of the same name.
        if (h.find(nullptr, sym, &ref, &known)) return h.get(ref);
    }
    return readMemvar(sym);
}

// Assigning a name that is neither a field nor a memvar creates a public memvar.
Item VarNode::update(Env& env, Update op, const Node* rhs) const {
    AreaField ref;
    bool known = false;
    if (findField(nullptr, sym, ref, known)) {
        const FieldHooks& h = fieldHooks();
        return applyUpdate(
            env, op, rhs, [&] { return h.get(ref); }, [&](const Item& v) { h.put(ref, v); });
    }
    return applyUpdate(
        env, op, rhs, [&] { return readMemvar(sym); }, [&](const Item& v) { memvar::set(sym, v); });
}

Item MemvarNode::eval(Env&) const { return readMemvar(sym); }

Item MemvarNode::update(Env& env, Update op, const Node* rhs) const {
    return applyUpdate(
        env, op, rhs, [&] { return readMemvar(sym); }, [&](const Item& v) { memvar::set(sym, v); });
}

Item FieldNode::eval(Env&) const {
    AreaField ref;
    bool known = false;
    if (findField(alias, field, ref, known)) return fieldHooks().get(ref);
    return fieldMissing(alias, field, known);
}

Item FieldNode::update(Env& env, Update op, const Node* rhs) const {
    AreaField ref;
    bool known = false;
    if (!findField(alias, field, ref, known)) return fieldMissing(alias, field, known);
    const FieldHooks& h = fieldHooks();
    return applyUpdate(
        env, op, rhs, [&] { return h.get(ref); }, [&](const Item& v) { h.put(ref, v); });
}

// A parameter taken by reference moves into a cell for the rest of the
// evaluation; reads and writes of the parameter go through it from then on.
Item RefParamNode::eval(Env& env) const {
    // On later evaluations the slot is already a reference, so every caller gets the same cell.
    Item& slot = env.params[index];
    if (!slot.isRef()) {
        auto* cell = new RefCell();
        cell->value = std::move(slot);
        slot = Item::ref(cell);
    }
    return slot;
}

Item RefVarNode::eval(Env&) const {
    if (!sym->memvar) memvar::get(sym);  // "Variable does not exist"
    // If memvar::get() did not create a cell (its error was substituted), the result is NIL.
    return sym->memvar ? Item::ref(sym->memvar) : Item();
}

Item AliasExprNode::eval(Env& env) const {
    const FieldHooks& h = fieldHooks();
    // A negative return, or no select hook at all, means the alias is unknown.
    int previous = h.select ? h.select(alias) : -1;
    if (previous < 0) return errorSubst(EG_NOALIAS, 1002, alias->name(), Args());
    // The destructor puts the previous area back even when expr->eval() leaves by an exception.
    struct Restore {
        const FieldHooks& h;
        int area;
        ~Restore() {
            if (h.restore) h.restore(area);
        }
    } restore{h, previous};
    return expr->eval(env);
}

// --- elements ----------------------------------------------------------------------

Item indexGet(const Item& baseIn, const Item& key) {
    const Item& base = baseIn.deref();
    if (base.isArray()) {
        if (!key.isNumeric()) return accessError(EG_ARG, 1068, base, key);
        int64_t i = key.asInt();
        Array& a = base.arr();
        // Indexes are 1-based; 0, negatives and values past the size are bound errors, and the
        // sign check comes before the unsigned cast so negatives cannot wrap into range.
        if (i >= 1 && uint64_t(i) <= a.size()) return a[size_t(i - 1)];
        return accessError(EG_BOUND, 1132, base, key);
    }
    if (base.isHash()) {
        Hash& h = base.hsh();
        if (const Item* v = h.get(key)) return *v;
        // With auto-add on access a missing valid key is inserted as a deep copy of the default,
        // so two missing keys never share one container default.
        if (Hash::validKey(key) && (h.autoAdd & Hash::kAutoAddAccess)) {
            Item v = cloneDeep(h.defaultValue);
            h.set(key, v);
            return v;
        }
        return accessError(EG_BOUND, 1132, base, key);
    }
    return accessError(EG_ARG, 1068, base, key);
}

void indexSet(const Item& baseIn, const Item& key, const Item& value) {
    const Item& base = baseIn.deref();
    if (base.isArray()) {
        if (!key.isNumeric()) return assignError(EG_ARG, 1069, base, key, value);
        int64_t i = key.asInt();
        Array& a = base.arr();
        if (i >= 1 && uint64_t(i) <= a.size()) {
            a[size_t(i - 1)] = value;
            return;
        }
        return assignError(EG_BOUND, 1133, base, key, value);
    }
    if (base.isHash()) {
        Hash& h = base.hsh();
        // An invalid hash key on assignment is a bound error, not an argument error as for arrays.
        if (!Hash::validKey(key)) return assignError(EG_BOUND, 1133, base, key, value);
        long pos = h.find(key);
        if (pos >= 0) {
            h.at(size_t(pos)).value = value;
            return;
        }
        // A new key is added only when the hash allows auto-add on assignment.
        if (!(h.autoAdd & Hash::kAutoAddAssign)) return assignError(EG_BOUND, 1133, base, key, value);
        h.set(key, value);
        return;
    }
    assignError(EG_ARG, 1069, base, key, value);
}

Item IndexNode::eval(Env& env) const {
    // The base is evaluated before the key.
    Item b = base->eval(env);
    Item k = key->eval(env);
    return indexGet(b, k);
}

Item IndexNode::update(Env& env, Update op, const Node* rhs) const {
    // Base and key are evaluated once, and the get and set closures reuse them, so a compound
    // update such as += does not repeat their side effects.
    Item b = base->eval(env);
    Item k = key->eval(env);
    return applyUpdate(
        env, op, rhs, [&] { return indexGet(b, k); }, [&](const Item& v) { indexSet(b, k, v); });
}

Item ParamIndexNode::eval(Env& env) const {
    const Item& b = env.params[param].deref();
    // The fast path takes a constant position in range; any other case, such as a hash base or an
    // out-of-range position, goes through indexGet for its error or hash lookup.
    if (b.isArray() && pos >= 1 && uint64_t(pos) <= b.arr().size()) return b.arr()[size_t(pos - 1)];
    return indexGet(b, key);
}

Item ParamIndexNode::update(Env& env, Update op, const Node* rhs) const {
    // The parameter is dereferenced, so one passed by reference indexes the container it refers
    // to.
    Item b = env.params[param].deref();
    return applyUpdate(
        env, op, rhs, [&] { return indexGet(b, key); }, [&](const Item& v) { indexSet(b, key, v); });
}

// --- container literals --------------------------------------------------------------

Item ArrayNode::eval(Env& env) const {
    if (spread) {
        // The spread total is counted first so the buffer is sized once, then filled and moved
        // into the new array.
        ArgBuffer a(SpreadNode::size(items, count, env));
        SpreadNode::evaluate(items, count, env, a);
        Args made = a.args();
        Item r = Array::make(made.size());
        for (size_t i = 0; i < made.size(); ++i) r.arr()[i] = std::move(*made.raw(i));
        return r;
    }
    Item r = Array::make(count);
    for (uint32_t i = 0; i < count; ++i) r.arr()[i] = items[i]->eval(env);
    return r;
}

// Keys that cannot index a hash (NIL, logicals, arrays...) are the language's
// "array assign" bound error.
Item HashNode::eval(Env& env) const {
    Item r = Hash::make();
    for (uint32_t i = 0; i < count; ++i) {
        // Each key is evaluated before its value, in source order.
        Item k = keys[i]->eval(env);
        Item v = values[i]->eval(env);
        if (Hash::validKey(k)) r.hsh().set(k, std::move(v));
        else assignError(EG_BOUND, 1133, r, k, v);
    }
    return r;
}

}  // namespace ts::macro
