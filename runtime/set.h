// SET values, numbered as the language numbers them (Set(4) is the date format).
#pragma once

#include <string>

#include "runtime/args.h"
#include "runtime/item.h"

namespace ts {

enum SetId : int {
    kSetExact = 1,
    kSetFixed = 2,
    kSetDecimals = 3,
    kSetDateFormat = 4,
    kSetEpoch = 5,
    kSetPath = 6,
    kSetDefault = 7,
    kSetExclusive = 8,
    kSetSoftSeek = 9,
    kSetUnique = 10,
    kSetDeleted = 11,
    kSetCancel = 12,
    kSetDebug = 13,
    kSetTypeahead = 14,
    kSetMBlockSize = 41,
    kSetMFileExt = 42,
    kSetStrictRead = 43,
    kSetOptimize = 44,
    kSetAutOpen = 45,
    kSetAutOrder = 46,
    kSetAutoShare = 47,
    // The runtime's own SETs start at 100.
    kSetHardCommit = 106,
    kSetForceOpt = 107,
    kSetDBFLockScheme = 108,
    kSetDefExtensions = 109,
    kSetTimeFormat = 116,
};

struct Settings {
    bool exact = false;
    bool fixed = false;
    int decimals = 2;
    std::string dateFormat = "mm/dd/yy";
    int epoch = 1900;
    std::string path;
    std::string defaultDir;
    bool exclusive = true;
    bool softSeek = false;
    bool unique = false;
    bool deleted = false;
    bool optimize = true;
    bool autOpen = true;
    int autOrder = 0;
    int autoShare = 0;
    int mBlockSize = 0;
    std::string mFileExt;
    bool strictRead = false;
    bool hardCommit = true;
    bool forceOpt = false;
    int dbfLockScheme = 0;
    bool defExtensions = true;
    std::string timeFormat = "hh:mm:ss.fff";
};

// Made on first use and never freed, so that code running at exit still
// finds it; inline, as conditions read it for every row.
inline Settings& settings() noexcept {
    static Settings* s = new Settings();
    return *s;
}

// Set(n [, value]): returns the previous value and assigns a new one when given.
Item setValue(int id, Args newValue);

// Saves every SET value and restores them when it goes out of scope.
class SettingsGuard {
public:
    SettingsGuard() : saved_(settings()) {}
    ~SettingsGuard() { settings() = saved_; }

private:
    Settings saved_;
};

}  // namespace ts
