// Makes the nodes the parser asks for: folds constant sub-expressions the way
// the language's compiler does, picks the fast node shapes, checks assignment
// targets, and bounds the depth of the tree.
#pragma once

#include <cstdint>

#include "runtime/macro/lexer.h"
#include "runtime/macro/nodes.h"
#include "runtime/macro/program.h"

namespace ts::macro {

class Builder {
public:
    explicit Builder(Program& p) : p_(p), a_(p.arena) {}

    // Of the values a constant can hold only strings own memory.
    const Node* constant(Item&& v) {
        auto* n = a_.make<ConstNode>(std::move(v));
        if (n->value.isString()) a_.keep(&n->value);
        return n;
    }
    // An integer literal owns nothing.
    const Node* integer(int64_t v) { return a_.make<ConstNode>(integerLiteral(v)); }
    const Node* nil();
    const Node* param(uint32_t index) { return a_.make<ParamNode>(index); }
    const Node* var(Symbol* s) { return a_.make<VarNode>(s); }
    const Node* memvar(Symbol* s) { return a_.make<MemvarNode>(s); }
    const Node* field(Symbol* alias, Symbol* f) { return a_.make<FieldNode>(alias, f); }
    const Node* refParam(uint32_t index) { return a_.make<RefParamNode>(index); }
    const Node* refVar(Symbol* s) { return a_.make<RefVarNode>(s); }
    // "...": the arguments after the block's first `from`, inside a call or an array literal.
    const Node* spread(uint32_t from) { return a_.make<SpreadNode>(from); }

    // Operators by their token; constant operands are folded.
    const Node* binary(Tok op, const Node* l, const Node* r, size_t pos);
    const Node* negate(const Node* a, size_t pos);
    const Node* logicalNot(const Node* a, size_t pos);
    const Node* logicalAnd(const Node* l, const Node* r, size_t pos);
    const Node* logicalOr(const Node* l, const Node* r, size_t pos);
    const Node* iif(const Node* c, const Node* a, const Node* b, size_t pos);
    // Assignments (:= and the compound forms by their token) and ++/--.
    const Node* assign(Tok op, const Node* target, const Node* rhs, size_t pos);
    const Node* increment(Update op, const Node* target, size_t pos);

    // Node arrays passed in belong to the program's arena already (nodes()).
    const Node* list(const Node* const* items, uint32_t n, size_t pos);
    const Node* array(const Node* const* items, uint32_t n, size_t pos);
    const Node* hash(const Node* const* keys, const Node* const* values, uint32_t n, size_t pos);
    const Node* index(const Node* base, const Node* key, size_t pos);
    // param[key] with a numeric key; the key owns nothing, and the node is a leaf.
    const Node* paramIndex(uint32_t param, Item&& key) { return a_.make<ParamIndexNode>(param, std::move(key)); }
    const Node* call(Symbol* fn, const Node* const* args, uint32_t n, size_t pos);
    const Node* send(const Node* obj, Symbol* msg, const Node* const* args, uint32_t n, bool called, size_t pos);
    const Node* aliasExpr(Symbol* alias, const Node* e, size_t pos);
    const Node* macro(const Node* source, std::string_view suffix, size_t pos);
    const Node* macroCall(const Node* source, std::string_view suffix, const Node* const* args, uint32_t n, size_t pos);
    const Node* block(const BlockDef* def, size_t pos);

    // Copies of parser scratch into the program.
    const Node* const* nodes(const Node* const* items, uint32_t n) {
        auto** copy = static_cast<const Node**>(a_.allocate(sizeof(const Node*) * (n ? n : 1)));
        // Mostly one: copied without the set-up of a loop for many.
        if (n == 1) copy[0] = items[0];
        else for (uint32_t i = 0; i < n; ++i) copy[i] = items[i];
        return copy;
    }
    std::string_view text(std::string_view s);

private:
    template <class T>
    const Node* sized(T* node, size_t pos, std::initializer_list<const Node*> children);
    const Node* sizedList(Node* node, size_t pos, const Node* const* items, uint32_t n);
    const Node* foldArithmetic(Tok op, const Item& a, const Item& b);
    template <Cmp C, Item (*F)(const Item&, const Item&)>
    const Node* compareConst(const Node* l, const Node* r, size_t pos);

    Program& p_;
    Arena& a_;  // the program's
    const Node* nil_ = nullptr;
};

// Nodes deeper than this make the text "too complex": evaluation recurses
// once per level, and the C++ stack is finite.
constexpr uint32_t kMaxHeight = 800;

}  // namespace ts::macro
