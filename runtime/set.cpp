#include "runtime/set.h"

namespace ts {

namespace {

Item swapLogical(bool& v, const Item& nv) {
    Item old = Item::logical(v);
    if (nv.isLogical()) v = nv.asBool();
    else if (nv.isString()) {
        std::string_view t = nv.str();
        if (t == "ON" || t == "on") v = true;
        else if (t == "OFF" || t == "off") v = false;
    }
    return old;
}

Item swapInt(int& v, const Item& nv) {
    Item old = Item::integer(v);
    if (nv.isNumeric()) v = int(nv.asInt());
    return old;
}

Item swapText(std::string& v, const Item& nv) {
    Item old = Item::string(v);
    if (nv.isString()) v = std::string(nv.str());
    return old;
}

}  // namespace

Item setValue(int id, Args a) {
    Settings& s = settings();
    const Item& nv = a[0];
    switch (id) {
        case kSetExact: return swapLogical(s.exact, nv);
        case kSetFixed: return swapLogical(s.fixed, nv);
        case kSetDecimals: return swapInt(s.decimals, nv);
        case kSetDateFormat: return swapText(s.dateFormat, nv);
        case kSetEpoch: return swapInt(s.epoch, nv);
        case kSetPath: return swapText(s.path, nv);
        case kSetDefault: return swapText(s.defaultDir, nv);
        case kSetExclusive: return swapLogical(s.exclusive, nv);
        case kSetSoftSeek: return swapLogical(s.softSeek, nv);
        case kSetUnique: return swapLogical(s.unique, nv);
        case kSetDeleted: return swapLogical(s.deleted, nv);
        case kSetOptimize: return swapLogical(s.optimize, nv);
        case kSetAutOpen: return swapLogical(s.autOpen, nv);
        case kSetAutOrder: return swapInt(s.autOrder, nv);
        case kSetAutoShare: return swapInt(s.autoShare, nv);
        case kSetMBlockSize: return swapInt(s.mBlockSize, nv);
        case kSetMFileExt: return swapText(s.mFileExt, nv);
        case kSetStrictRead: return swapLogical(s.strictRead, nv);
        case kSetHardCommit: return swapLogical(s.hardCommit, nv);
        case kSetForceOpt: return swapLogical(s.forceOpt, nv);
        case kSetDBFLockScheme: return swapInt(s.dbfLockScheme, nv);
        case kSetDefExtensions: return swapLogical(s.defExtensions, nv);
        case kSetTimeFormat: return swapText(s.timeFormat, nv);
        default: return Item();
    }
}

}  // namespace ts
