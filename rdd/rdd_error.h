// Runtime errors of the table drivers, with the sub-codes xBase programs test
// for (DBFNTX/1001 open error, .../1020 data type error, ...).
#pragma once

#include <string_view>

#include "runtime/error.h"
#include "runtime/item.h"

namespace ts::rdd {

enum SubCode : int {
    kSubOpen = 1001,
    kSubCreate = 1004,
    kSubRead = 1010,
    kSubWrite = 1011,
    kSubCorrupt = 1012,
    kSubDataType = 1020,
    kSubDataWidth = 1021,
    kSubUnlocked = 1022,
    kSubShared = 1023,
    kSubReadOnly = 1025,
    kSubLimit = 1027,
    kSubLock = 1038,
};

// Sub-codes of the work-area commands (subsystem "DBCMD").
enum CmdSubCode : int {
    kCmdArg = 1001,
    kCmdNoTable = 2001,
};

struct DriverError {
    std::string_view subSystem;  // the driver's name, "DBCMD" or "BASE"
    int genCode = 0;
    int subCode = 0;
    std::string_view fileName = {};
    std::string_view operation = {};
    int osCode = 0;
    bool canDefault = false;
    bool canRetry = false;
};

// Builds the error object and hands it to the error block; returns what the
// block returned (the default block throws).
Item raise(const DriverError& e);

}  // namespace ts::rdd
