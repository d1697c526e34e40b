// Runtime errors of the table drivers, with the sub-codes xBase programs test
// for (DBFNTX/1001 open error, .../1020 data type error, ...).
#pragma once

#include <string>
#include <string_view>

#include "rdd/os_file.h"
#include "runtime/error.h"
#include "runtime/item.h"

namespace ts::rdd {

enum SubCode : int {
    kSubOpen = 1001,
    kSubOpenMemo = 1002,
    kSubOpenIndex = 1003,
    kSubCreate = 1004,
    kSubRead = 1010,
    kSubWrite = 1011,
    kSubCorrupt = 1012,
    kSubDataType = 1020,
    kSubDataWidth = 1021,
    kSubUnlocked = 1022,
    kSubShared = 1023,
    kSubAppendLock = 1024,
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
    int tries = 0;
};

// Builds the error object and hands it to the error block; returns what the
// block returned (the default block throws).
Item raise(const DriverError& e);

// Opens a file of a table (the table, its memo file or an index) with the
// whole-file lock of its open mode. A refusal raises the open error with
// subCode, which the error block may retry: while it answers .T. the open
// is tried again, the error's Tries counting the attempts. Gives the open
// file, or a closed one with *osCode set (32: another program holds the
// file) once the block let the open fail.
OsFile openTableFile(std::string_view subSystem, int subCode, const std::string& path, bool readWrite, bool exclusive,
                     int* osCode);

}  // namespace ts::rdd
