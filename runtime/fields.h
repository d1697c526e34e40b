// How compiled expressions reach the fields of work areas. The runtime knows
// nothing of tables: the table layer installs these hooks, and until it does,
// no name resolves to a field and every alias is unknown.
#pragma once

#include "runtime/item.h"

namespace ts {

class Symbol;

// A field of a work area, as compiled expressions find it.
struct AreaField {
    int area = 0;   // work area number, 1-based
    int index = 0;  // field position, 1-based
};

struct FieldHooks {
    // Finds field `field` in the work area named by `alias`, or in the current
    // work area when alias is null. Returns false when there is no such field
    // (or no such alias: then *aliasKnown is set false).
    bool (*find)(Symbol* alias, Symbol* field, AreaField* out, bool* aliasKnown) = nullptr;
    Item (*get)(const AreaField& ref) = nullptr;
    void (*put)(const AreaField& ref, const Item& value) = nullptr;
    // Makes the area named by alias current for alias->(expr); returns the area
    // that was current, or -1 when the alias is unknown.
    int (*select)(Symbol* alias) = nullptr;
    void (*restore)(int area) = nullptr;
};

const FieldHooks& fieldHooks() noexcept;
void setFieldHooks(const FieldHooks& hooks) noexcept;

}  // namespace ts
