// A compiled text and the codeblocks made from it.
//
// A Program owns every node of one compilation, and is itself the codeblock
// the text compiles to (one allocation per compilation). Blocks that the
// text's codeblock literals make each time they are evaluated hold a
// reference to it, so the nodes live as long as any block over them.
#pragma once

#include <cstdint>

#include "runtime/block.h"
#include "runtime/macro/arena.h"
#include "runtime/macro/nodes.h"

namespace ts::macro {

// A codeblock literal: how many parameters it takes and its expression list.
struct BlockDef {
    uint32_t params = 0;  // named ones; a block declared with "..." takes any number more
    uint32_t count = 0;
    const Node* const* body = nullptr;
};

// Runs a block's body with the arguments it was given.
Item runBlock(const BlockDef& def, Args args);

// Holds no items (constants live in the nodes, and hold no containers), so
// the collector does not track it.
class Program final : public Block {
public:
    Program() noexcept : Block(Untracked{}) {}
    // Texts are compiled, run and dropped again and again (filters, index
    // keys), so each thread keeps the memory of the last program it freed
    // for the next one instead of going through the heap.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    // Runs `block`; the program of an expression text runs `root` instead.
    Item eval(Args args) override;

    Arena arena;
    const Node* root = nullptr;       // an expression text
    const BlockDef* block = nullptr;  // a block text
};

inline Program& programOf(const Item& compiled) noexcept { return static_cast<Program&>(compiled.blk()); }

class MacroBlock final : public Block {
public:
    MacroBlock(Program* p, const BlockDef* d) noexcept : Block(Untracked{}), program_(p), def_(d) { incRef(p); }
    ~MacroBlock() override { decRef(program_); }
    Item eval(Args args) override { return runBlock(*def_, args); }

private:
    Program* program_;
    const BlockDef* def_;
};

// Runs an expression list in env and returns the last value.
Item runList(const Node* const* items, uint32_t count, Env& env);

// The environment of the innermost macro block running (PCount() reads it),
// nullptr outside any.
Env* currentEnv() noexcept;

}  // namespace ts::macro
