#include "rdd/lock_scheme.h"

namespace ts::rdd {

LockLayout lockLayout(int scheme, bool indexOpen, uint32_t headerLen, uint32_t recordLen) noexcept {
    LockLayout l;
    l.scheme = scheme;
    l.headerLen = headerLen;
    l.recordLen = recordLen;
    switch (scheme) {
        case kLockVfp:
            if (indexOpen) {
                l.offset = 0x7FFFFFFEULL;
                l.fileStart = 0x77FFFFFFULL;
                l.fileLen = 0x07FFFFFFULL;
                l.descending = true;
            } else {
                l.offset = 0x40000000ULL;
                l.fileStart = l.offset + 1;
                l.fileLen = 0x3FFFFFFDULL;
                l.byRecordOffset = true;
            }
            break;
        case kLockCl53Ext:
            l.offset = 4000000000ULL;
            l.fileStart = l.offset + 1;
            l.fileLen = 294967295ULL;
            break;
        case kLockXhb64:
            l.offset = 0x7FFFFFFF00000001ULL;
            l.fileStart = l.offset + 1;
            l.fileLen = 0x7FFFFFFEULL;
            break;
        default:  // Clipper and Clipper 5.3
            l.scheme = scheme == kLockCl53 ? kLockCl53 : kLockClip;
            l.offset = 1000000000ULL;
            l.fileStart = l.offset + 1;
            l.fileLen = 1000000000ULL;
            break;
    }
    l.appendPos = l.offset;
    return l;
}

}  // namespace ts::rdd
