// The field-name word list: names mapped to 32-bit values, ASCII letters
// compared without case. Datasets find a field from its name through it on
// every dynamic field message, so a lookup walks the name's bytes as they are:
// no copy, no allocation, no hashing. Harbour code reaches it through
// TS_WLCREATE, TS_WLADD, TS_WLSEARCH and TS_WLFREE and a numeric handle.
//
// Name rules: leading blanks and tabs are skipped; the first remaining byte
// must be above the blank; a control byte (1 to 31) met on the walk refuses the
// name; a NUL byte ends it; every other byte, trailing blanks included, is part
// of the name; "a" to "z" fold to "A" to "Z" and nothing else folds. The first
// value stored for a name stays.
#pragma once

#include <cstdint>
#include <string_view>

namespace ts {

class Symbol;

class WordList {
public:
    // A new empty list and its handle (never 0). Handles are checked: a freed
    // or made-up one finds no list, so the functions answer as for handle 0.
    static int64_t create();
    // The list of a handle, or nullptr.
    static WordList* fromHandle(int64_t handle) noexcept;
    // Releases the list and every chain; unknown handles do nothing.
    static void release(int64_t handle) noexcept;

    // Stores name with value; false when the name is refused or already stored.
    bool add(std::string_view name, int32_t value);
    // The value stored for name, or 0.
    int32_t search(std::string_view name) const noexcept;
    // The stored value itself, to replace it; nullptr when the name is not stored.
    int32_t* find(std::string_view name) noexcept;
    // The value stored for a symbol's name, or 0. The answer is remembered
    // per symbol (a dataset asks the same few names on every record); values
    // replaced through find() and names added later are seen.
    int32_t search(const Symbol* name) noexcept;

    struct Cell;

private:
    WordList() = default;
    ~WordList();

    static constexpr int kSlots = 224;  // one per first byte from 32 to 255
    Cell* slots_[kSlots] = {};

    // The value cell found for a symbol (nullptr: not stored). Cells stay
    // where they are until the list is freed, so a remembered one stays right.
    struct Memo {
        const Symbol* name = nullptr;
        int32_t* value = nullptr;
    };
    static constexpr uint32_t kMemos = 32;  // a power of two
    Memo memos_[kMemos] = {};
};

}  // namespace ts
