// The call stack: one frame per function, method and codeblock call, so that
// PROCNAME(n)/PROCLINE(n) answer as the language does and error objects can
// record where they arose.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/memvar.h"

namespace ts {

class Symbol;
class Class;

struct Frame {
    const Symbol* sym;      // function or message
    const Class* cls;       // class of a method, nullptr for functions
    const char* text;       // a fixed name when there is no symbol ("(b)...")
    int line;
    uint32_t privateBase;   // memvar private stack height at entry
};

class CallStack {
public:
    static constexpr uint32_t kMaxDepth = 4096;

    void push(const Symbol* sym, const Class* cls, const char* text = nullptr) {
        if (depth_ >= kMaxDepth) overflow(sym, text);
        Frame& f = frames_[depth_++];
        f.sym = sym;
        f.cls = cls;
        f.text = text;
        f.line = 0;
        f.privateBase = memvar::privateHeight();
    }
    void pop() noexcept {
        Frame& f = frames_[--depth_];
        if (memvar::privateHeight() > f.privateBase) memvar::releasePrivates(f.privateBase);
    }
    uint32_t depth() const noexcept { return depth_; }
    Frame& top() noexcept { return frames_[depth_ - 1]; }
    // Frame n levels below the top (0 is the top); nullptr past the bottom.
    const Frame* at(uint32_t n) const noexcept { return n < depth_ ? &frames_[depth_ - 1 - n] : nullptr; }

    // PROCNAME(n): "FUNC", "CLASS:METHOD", "(b)FUNC"; "" past the bottom.
    std::string procName(uint32_t n) const;
    int procLine(uint32_t n) const noexcept;
    // The class of the innermost method running, for scope checks.
    const Class* currentClass() const noexcept;

private:
    [[noreturn]] static void overflow(const Symbol* sym, const char* text);

    Frame frames_[kMaxDepth] = {};
    uint32_t depth_ = 0;
};

extern CallStack g_callStack;
inline CallStack& callStack() noexcept { return g_callStack; }

// Pushes a frame for the life of a C++ scope.
class CallFrame {
public:
    CallFrame(const Symbol* sym, const Class* cls, const char* text = nullptr) { callStack().push(sym, cls, text); }
    ~CallFrame() { callStack().pop(); }
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;
};

}  // namespace ts
