#include "rdd/driver.h"

#include <utility>

#include "rdd/lock_scheme.h"
#include "rdd/memo_file.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {

Driver g_ntx{"DBFNTX", ".ntx", kLockClip, 0, MemoType::Dbt, kMemoDbt, 512};
Driver g_cdx{"DBFCDX", ".cdx", kLockVfp, 0, MemoType::Fpt, kMemoFlex, 64};
Driver* g_default = &g_ntx;

}  // namespace

int Driver::effectiveLockScheme() const noexcept {
    if (lockScheme != kLockDefault) return lockScheme;
    if (settings().dbfLockScheme != kLockDefault) return settings().dbfLockScheme;
    return builtinLockScheme;
}

uint32_t Driver::newMemoBlockSize() const noexcept {
    if (memoType == MemoType::Dbt) return 512;
    return memoBlockSize ? memoBlockSize : 64;
}

std::string Driver::memoExt() const {
    return memoType == MemoType::Fpt ? ".fpt" : memoType == MemoType::Smt ? ".smt" : ".dbt";
}

std::string Driver::takePassword() {
    if (pendingPassword.empty()) return password;
    return std::exchange(pendingPassword, std::string());
}

Driver* findDriver(std::string_view name) noexcept {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (namesEqual(name, g_ntx.name)) return &g_ntx;
    if (namesEqual(name, g_cdx.name)) return &g_cdx;
    return nullptr;
}

Driver& defaultDriver() noexcept { return *g_default; }

void setDefaultDriver(Driver& d) noexcept { g_default = &d; }

}  // namespace ts::rdd
