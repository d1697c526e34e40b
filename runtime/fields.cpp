#include "runtime/fields.h"

namespace ts {

namespace {
FieldHooks g_hooks;
}

const FieldHooks& fieldHooks() noexcept { return g_hooks; }
void setFieldHooks(const FieldHooks& hooks) noexcept { g_hooks = hooks; }

}  // namespace ts
