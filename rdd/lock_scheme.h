// Where the byte-range locks of a table lie. xBase programs agree on these
// offsets, not on any lock file: a record lock is one byte at a position the
// scheme derives from the record number, a file lock a range covering every
// record's byte, and appends serialise on one byte. The positions lie beyond
// any real file size, so the locks never keep a reader from the data.
#pragma once

#include <cstdint>

namespace ts::rdd {

// RddInfo(16) / dbInfo(128) values.
enum LockScheme : int {
    kLockDefault = 0,
    kLockClip = 1,     // Clipper: 1,000,000,000 + recno
    kLockCl53 = 2,     // Clipper 5.3: as Clipper
    kLockVfp = 3,      // Visual FoxPro: below 7FFFFFFEh with an index open, past 40000000h without
    kLockCl53Ext = 4,  // 4,000,000,000 + recno
    kLockXhb64 = 5,    // 7FFFFFFF00000001h + recno
};

struct LockLayout {
    int scheme = kLockClip;
    uint64_t offset = 0;      // what dbInfo() reports as the lock offset
    uint64_t appendPos = 0;
    uint64_t fileStart = 0;
    uint64_t fileLen = 0;
    bool descending = false;  // VFP with an index: records count down from the offset
    bool byRecordOffset = false;  // VFP without an index: the record's own file offset
    uint32_t headerLen = 0;
    uint32_t recordLen = 0;

    uint64_t recordPos(uint32_t recno) const noexcept {
        if (descending) return offset - recno;
        if (byRecordOffset) return offset + headerLen + uint64_t(recno - 1) * recordLen;
        return offset + recno;
    }
};

// The layout of a scheme (kLockDefault must have been resolved to a real one)
// for a table with or without an open index.
LockLayout lockLayout(int scheme, bool indexOpen, uint32_t headerLen, uint32_t recordLen) noexcept;

}  // namespace ts::rdd
