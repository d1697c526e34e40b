// What the order messages share with the lock and maintenance files beside
// them: language functions called by their interned symbol, the warning of a
// failed order focus or seek, and the progress block of index builds; and
// the declare functions of the files the order and maintenance messages are
// split into.
#pragma once

#include <utility>

#include "dbf/dbf_dataset.h"
#include "runtime/functions.h"

namespace ts::dbfds {

using dataset::call;
using dataset::g_slot;

// Calls a function of the language through its interned symbol (TS_MSG).
template <class... A>
Item fn(Symbol* function, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
        return callFunction(function, Args());
    } else {
        Item argv[] = {Item(std::forward<A>(args))...};
        return callFunction(function, Args(argv, sizeof...(A)));
    }
}

inline std::string aliasOf(const Item& self) { return std::string(member(self, g_dbf.cAlias).str()); }

// An error object of SubSystem "Tesmar: TRddDataSource", a warning, handed to
// the error block; the method goes on when the block returns.
void warn(const std::string& description, const std::string& operation, const std::string& fileName = {});

// The evaluation block and interval of an index build that moves a progress
// object (nMin 0, nValue 0, nStep 1, nMax 100 steps or one per record for
// up to 100 records); {NIL, NIL} without one.
std::pair<Item, Item> progressBlock(const Item& progress, double records);

// The messages of each concern, declared by the file that holds them.
void declareFilterTextMessages(ClassBuilder& b);
void declareLockMessages(ClassBuilder& b);

}  // namespace ts::dbfds
