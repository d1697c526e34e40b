#include "runtime/block.h"

#include "runtime/array.h"
#include "runtime/callstack.h"
#include "runtime/gc.h"

namespace ts {

void Block::traverse(Visit visit, void* ctx) {
    for (Item& v : captured)
        if (GcObject* g = v.gc()) visit(g, ctx);
}

void Block::clear() {
    std::vector<Item> drop;
    drop.swap(captured);
}

Item NativeBlock::eval(Args args) { return fn_(*this, args); }

void NativeBlock::clear() {
    Block::clear();
    fn_ = nullptr;
}

Item makeBlock(NativeBlock::Fn fn, std::vector<Item> captured) {
    auto* b = new NativeBlock(std::move(fn));
    b->captured = std::move(captured);
    Item r = Item::block(b);
    gc::maybeCollect();
    return r;
}

Item evalBlock(const Item& block, Args args) {
    const Item& b = block.deref();
    if (!b.isBlock()) return Item();
    // The block may drop its last other holder while it runs.
    struct Hold {
        Block& blk;
        explicit Hold(Block& k) noexcept : blk(k) { incRef(&blk); }
        ~Hold() { decRef(&blk); }
    } hold(b.blk());
    CallFrame frame(nullptr, nullptr, hold.blk.procName());
    return hold.blk.eval(args);
}

Item evalBlock(const Item& block, std::initializer_list<Item> args) {
    ArgList a(args);
    return evalBlock(block, Args(a));
}

}  // namespace ts
