// dbInfo() and RddInfo(): facts about an open table and the drivers'
// settings, by the codes xBase programs use.
#pragma once

#include "rdd/workarea.h"
#include "runtime/item.h"

namespace ts::rdd {

enum DbInfoCode : int {
    kDbiIsDbf = 1,
    kDbiGetHeaderSize = 3,
    kDbiLastUpdate = 4,
    kDbiGetRecSize = 7,
    kDbiGetLockArray = 8,
    kDbiTableExt = 9,
    kDbiFullPath = 10,
    kDbiIsFLock = 20,
    kDbiBof = 26,
    kDbiEof = 27,
    kDbiDbFilter = 28,
    kDbiFound = 29,
    kDbiFCount = 30,
    kDbiLockCount = 31,
    kDbiAlias = 33,
    kDbiLockOffset = 35,
    kDbiShared = 36,
    kDbiMemoExt = 37,
    kDbiMemoBlockSize = 39,
    kDbiLockScheme = 128,
    kDbiIsReadOnly = 129,
    kDbiPassword = 131,
    kDbiIsEncrypted = 132,
    kDbiMemoType = 133,
    kDbiMemoVersion = 135,
    kDbiTableType = 136,
    kDbiEncrypt = 140,
    kDbiDecrypt = 141,
};

enum RddInfoCode : int {
    kRddiTableExt = 5,
    kRddiMemoExt = 6,
    kRddiOrdBagExt = 7,
    kRddiTableType = 13,
    kRddiMemoType = 14,
    kRddiLockScheme = 16,
    kRddiOptimize = 24,
    kRddiMemoBlockSize = 32,
    kRddiMemoVersion = 33,
    kRddiPendingPassword = 41,
    kRddiPassword = 42,
};

// The value of a code (NIL for codes the driver does not know); for RddInfo
// a non-NIL newValue changes the setting and the old value is returned,
// except the pending password (41), which answers the value set, and when
// asked gives the pending password and forgets it. dbInfo codes that take a
// value: the table password (131, answering the key it replaces or NIL),
// and encrypting (140) or decrypting (141) the whole table with a password,
// answering whether the table is now encrypted (140) or not (141); both
// leave the area on the last record when they rewrote the table.
Item dbInfo(WorkArea& area, int code, const Item& newValue);
Item rddInfo(Driver& driver, int code, const Item& newValue);

}  // namespace ts::rdd
