// Codeblocks: callables with captured items. Native blocks wrap a C++ callable;
// the macro compiler builds its own subclass over a tree of compiled nodes.
#pragma once

#include <functional>
#include <vector>

#include "runtime/args.h"
#include "runtime/callstack.h"
#include "runtime/item.h"

namespace ts {

class Block : public GcObject {
public:
    Block() = default;

    // Items the block keeps alive; the collector sees them through traverse.
    std::vector<Item> captured;

    virtual Item eval(Args args) = 0;
    // Name shown on the call stack while the block runs.
    virtual const char* procName() const noexcept { return "(b)"; }

    void traverse(Visit visit, void* ctx) override;
    void clear() override;

protected:
    // A block that never holds items cannot be part of a cycle: the collector
    // need not track it, nor count it towards its next run.
    struct Untracked {};
    explicit Block(Untracked) noexcept : GcObject(SentinelTag{}) {}
};

class NativeBlock final : public Block {
public:
    using Fn = std::function<Item(NativeBlock& self, Args args)>;
    explicit NativeBlock(Fn fn) : fn_(std::move(fn)) {}
    Item eval(Args args) override;
    void clear() override;

private:
    Fn fn_;
};

// A block around a C++ callable; capture items through `captured`, not the
// lambda, when they may point back at the block's owner.
Item makeBlock(NativeBlock::Fn fn, std::vector<Item> captured = {});

// Evaluates a codeblock with the given arguments, with the call stack kept.
Item evalBlock(const Item& block, Args args);
Item evalBlock(const Item& block, std::initializer_list<Item> args);

inline Block& Item::blk() const noexcept { return *static_cast<Block*>(gcUnchecked()); }

// Evaluates one codeblock many times, as a scan over rows does: the block is
// held and its call-stack frame pushed once for the whole scan instead of at
// every call. The item must hold a codeblock.
class BlockScan {
public:
    explicit BlockScan(const Item& block) : block_(block.deref()), frame_(nullptr, nullptr, block_.blk().procName()) {}
    Item operator()(Args args) { return block_.blk().eval(args); }

private:
    Item block_;  // the block may drop its last other holder while it runs
    CallFrame frame_;
};

}  // namespace ts
