// Arguments of a call as a function or method sees them: a window on the
// caller's items. Reads past the end give NIL; by-reference arguments are read
// through, and written back with setRef.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "runtime/item.h"

namespace ts {

class Args {
public:
    Args() noexcept : p_(nullptr), n_(0) {}
    Args(Item* p, size_t n) noexcept : p_(p), n_(n) {}
    Args(std::vector<Item>& v) noexcept : p_(v.data()), n_(v.size()) {}

    size_t size() const noexcept { return n_; }
    bool empty() const noexcept { return n_ == 0; }
    const Item& operator[](size_t i) const noexcept { return i < n_ ? p_[i].deref() : kNil; }
    bool passed(size_t i) const noexcept { return i < n_ && !p_[i].deref().isNil(); }
    bool isRef(size_t i) const noexcept { return i < n_ && p_[i].isRef(); }
    // Writes through a by-reference argument; does nothing for one passed by value.
    void setRef(size_t i, Item v) const;
    Item* data() const noexcept { return p_; }
    Item* raw(size_t i) const noexcept { return i < n_ ? &p_[i] : nullptr; }
    Args from(size_t i) const noexcept { return i < n_ ? Args(p_ + i, n_ - i) : Args(); }

    // Typed reads with defaults, for the common optional-argument pattern.
    bool logical(size_t i, bool def) const noexcept {
        const Item& v = (*this)[i];
        return v.isLogical() ? v.asBool() : def;
    }
    int64_t integer(size_t i, int64_t def = 0) const noexcept {
        const Item& v = (*this)[i];
        return v.isNumeric() ? v.asInt() : def;
    }
    std::string_view text(size_t i) const noexcept { return (*this)[i].str(); }

private:
    Item* p_;
    size_t n_;
};

// Builds an argument list in place: ArgList a{x, y}; fn(a).
class ArgList {
public:
    ArgList() = default;
    ArgList(std::initializer_list<Item> v) : v_(v) {}
    explicit ArgList(std::vector<Item> v) : v_(std::move(v)) {}
    operator Args() noexcept { return Args(v_.data(), v_.size()); }
    std::vector<Item>& items() noexcept { return v_; }

private:
    std::vector<Item> v_;
};

using Function = Item (*)(Args args);
using Method = Item (*)(const Item& self, Args args);

}  // namespace ts
