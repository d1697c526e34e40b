// The table drivers by name and their driver-wide settings (RddInfo): both
// drivers share the DBF layer and differ in their memo file, index format,
// default lock scheme and default memo block size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rdd/dbf_structure.h"

namespace ts::rdd {

struct Driver {
    std::string name;         // "DBFNTX", "DBFCDX"
    std::string indexExt;     // ".ntx", ".cdx"
    int builtinLockScheme;    // what scheme 0 means for this driver

    // RddInfo settings.
    int lockScheme = 0;       // 16: 0 = SET DBFLOCKSCHEME, else the driver's own
    MemoType memoType;        // 14
    int memoVersion;          // 33
    uint32_t memoBlockSize;   // 32
    bool optimize = true;     // 24
    TableType tableType = TableType::Standard;  // 13
    std::string pendingPassword = {};  // 41: for the next table opened or created only
    std::string password = {};         // 42: for every table opened or created

    // The scheme a table opened now gets.
    int effectiveLockScheme() const noexcept;
    // Block size of a new memo file of this driver.
    uint32_t newMemoBlockSize() const noexcept;
    std::string memoExt() const;
    // The password a table opened or created now gets: the pending one,
    // which this uses up, else the driver's.
    std::string takePassword();
};

// A driver by name (case-insensitive), or null.
Driver* findDriver(std::string_view name) noexcept;
// The default driver (RddSetDefault); "DBFNTX" until changed.
Driver& defaultDriver() noexcept;
void setDefaultDriver(Driver& d) noexcept;

}  // namespace ts::rdd
