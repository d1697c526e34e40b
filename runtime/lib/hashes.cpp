// Hash functions of the language: hb_Hash(), hb_HGet(), hb_HKeys(), the flag
// functions hb_HCaseMatch() and friends, ...
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/hash.h"
#include "runtime/lib/arrays.h"
#include "runtime/numeric.h"

namespace ts {

namespace {

// Sub-code of argument errors of the hash functions.
constexpr int kHashArgError = 1123;
// Sub-code of a position outside the hash.
constexpr int kHashBoundError = 1187;

// hb_HMerge() modes.
enum MergeMode { kMergeUnion = 0, kMergeIntersect = 1, kMergeDifference = 2, kMergeRemove = 3 };

bool hashAndKey(Args args) { return args[0].isHash() && Hash::validKey(args[1]); }

// The 0-based position of a 1-based position argument, or -1 when it is not
// a position of the hash.
long position(Args args, size_t i) {
    const Hash& h = args[0].hsh();
    if (!args[i].isNumeric()) return -1;
    int64_t n = args[i].asInt();
    return n >= 1 && uint64_t(n) <= h.size() ? long(n - 1) : -1;
}

Item positionError(const char* name, Args args) {
    errorRaise(EG_BOUND, kHashBoundError, name, args);
    return Item();
}

// A 0-based window of the hash from optional 1-based start and count arguments.
void window(Args args, size_t startArg, size_t countArg, size_t len, size_t& from, size_t& to) {
    int64_t start = args.integer(startArg, 1);
    from = start > 1 ? size_t(start - 1) : 0;
    to = len;
    if (args[countArg].isNumeric()) {
        int64_t n = args[countArg].asInt();
        if (n >= 0 && from + uint64_t(n) < to) to = from + size_t(n);
    }
    if (from > to) from = to;
}

// A flag function: returns the old value, sets a new one when it is passed.
template <class Get, class Set>
Item flag(Args args, const char* name, Get get, Set set) {
    if (!args[0].isHash()) return argError(kHashArgError, name, args);
    Hash& h = args[0].hsh();
    Item old = Item::logical(get(h));
    if (args[1].isLogical()) set(h, args[1].asBool());
    return old;
}

}  // namespace

// hb_Hash(k1, v1, k2, v2, ...).
TS_FUNCTION(HB_HASH) {
    if (args.size() % 2 != 0) {
        errorRaise(EG_BOUND, 1131, genCodeText(EG_ARRDIMENSION), args);
        return Item();
    }
    Item r = Hash::make();
    for (size_t i = 0; i < args.size(); i += 2) {
        if (!Hash::validKey(args[i])) {
            errorRaise(EG_BOUND, 1133, genCodeText(EG_ARRASSIGN), args);
            return Item();
        }
        r.hsh().set(args[i], args[i + 1]);
    }
    return r;
}

TS_FUNCTION(HB_HGET) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HGET", args);
    if (const Item* v = args[0].hsh().get(args[1])) return *v;
    errorRaise(EG_BOUND, 1132, genCodeText(EG_ARRACCESS), args);
    return Item();
}

TS_FUNCTION(HB_HGETDEF) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HGETDEF", args);
    if (const Item* v = args[0].hsh().get(args[1])) return *v;
    return args[2];
}

// hb_HSet() adds the key whatever the auto-add flag says.
TS_FUNCTION(HB_HSET) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HSET", args);
    args[0].hsh().set(args[1], args[2]);
    return args[0];
}

// hb_HHasKey(h, k, [@nPos]).
TS_FUNCTION(HB_HHASKEY) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HHASKEY", args);
    long pos = args[0].hsh().find(args[1]);
    args.setRef(2, num::newInt(pos + 1));
    return Item::logical(pos >= 0);
}

TS_FUNCTION(HB_HPOS) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HPOS", args);
    return num::newInt(args[0].hsh().find(args[1]) + 1);
}

TS_FUNCTION(HB_HDEL) {
    if (!hashAndKey(args)) return argError(kHashArgError, "HB_HDEL", args);
    args[0].hsh().remove(args[1]);
    return args[0];
}

TS_FUNCTION(HB_HDELAT) {
    if (!args[0].isHash() || !args[1].isNumeric()) return argError(kHashArgError, "HB_HDELAT", args);
    long pos = position(args, 1);
    if (pos < 0) return positionError("HB_HDELAT", args);
    args[0].hsh().removeAt(size_t(pos));
    return args[0];
}

TS_FUNCTION(HB_HKEYAT) {
    if (!args[0].isHash() || !args[1].isNumeric()) return argError(kHashArgError, "HB_HKEYAT", args);
    long pos = position(args, 1);
    if (pos < 0) return positionError("HB_HKEYAT", args);
    return args[0].hsh().at(size_t(pos)).key;
}

// hb_HValueAt(h, n, [x]): the value at n, replaced by x when x is passed.
TS_FUNCTION(HB_HVALUEAT) {
    if (!args[0].isHash() || !args[1].isNumeric()) return argError(kHashArgError, "HB_HVALUEAT", args);
    long pos = position(args, 1);
    if (pos < 0) return positionError("HB_HVALUEAT", args);
    Item& slot = args[0].hsh().at(size_t(pos)).value;
    if (args.size() > 2) slot = args[2];
    return slot;
}

TS_FUNCTION(HB_HPAIRAT) {
    if (!args[0].isHash() || !args[1].isNumeric()) return argError(kHashArgError, "HB_HPAIRAT", args);
    long pos = position(args, 1);
    if (pos < 0) return positionError("HB_HPAIRAT", args);
    const Hash::Entry& e = args[0].hsh().at(size_t(pos));
    return Array::of({e.key, e.value});
}

TS_FUNCTION(HB_HKEYS) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HKEYS", args);
    const Hash& h = args[0].hsh();
    Item r = Array::make(h.size());
    for (size_t i = 0; i < h.size(); ++i) r.arr()[i] = h.at(i).key;
    return r;
}

TS_FUNCTION(HB_HVALUES) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HVALUES", args);
    const Hash& h = args[0].hsh();
    Item r = Array::make(h.size());
    for (size_t i = 0; i < h.size(); ++i) r.arr()[i] = h.at(i).value;
    return r;
}

TS_FUNCTION(HB_HFILL) {
    if (!args[0].isHash() || args.size() < 2) return argError(kHashArgError, "HB_HFILL", args);
    Hash& h = args[0].hsh();
    for (size_t i = 0; i < h.size(); ++i) h.at(i).value = args[1];
    return args[0];
}

TS_FUNCTION(HB_HCLEAR) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HCLEAR", args);
    args[0].hsh().clearAll();
    return args[0];
}

TS_FUNCTION(HB_HCLONE) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HCLONE", args);
    return cloneDeep(args[0]);
}

// hb_HCopy(hSrc, hDst, [nStart], [nCount]) or (hSrc, hDst, bFilter): the
// filter gets key, value and position and copies the pair on .T.
TS_FUNCTION(HB_HCOPY) {
    if (!args[0].isHash() || !args[1].isHash()) return argError(kHashArgError, "HB_HCOPY", args);
    Item src = args[0], dst = args[1];
    if (args[2].isBlock()) {
        for (size_t i = 0; i < src.hsh().size(); ++i) {
            Hash::Entry e = src.hsh().at(i);
            if (evalBlock(args[2], {e.key, e.value, num::newInt(int64_t(i) + 1)}).asBool()) dst.hsh().set(e.key, e.value);
        }
        return dst;
    }
    size_t from, to;
    window(args, 2, 3, src.hsh().size(), from, to);
    for (size_t i = from; i < to && i < src.hsh().size(); ++i) {
        Hash::Entry e = src.hsh().at(i);
        dst.hsh().set(e.key, e.value);
    }
    return dst;
}

// hb_HMerge(hDst, hSrc, [bFilter | nMode]): union (default), intersection,
// symmetric difference or removal of hSrc's keys, into hDst.
TS_FUNCTION(HB_HMERGE) {
    if (!args[0].isHash() || !args[1].isHash()) return argError(kHashArgError, "HB_HMERGE", args);
    Item dst = args[0], src = args[1];
    if (args[2].isBlock()) {
        for (size_t i = 0; i < src.hsh().size(); ++i) {
            Hash::Entry e = src.hsh().at(i);
            if (evalBlock(args[2], {e.key, e.value, num::newInt(int64_t(i) + 1)}).asBool()) dst.hsh().set(e.key, e.value);
        }
        return dst;
    }
    int mode = int(args.integer(2, kMergeUnion));
    Hash& d = dst.hsh();
    const Hash& s = src.hsh();
    switch (mode) {
        case kMergeIntersect:
            for (size_t i = d.size(); i-- > 0;) {
                if (const Item* v = s.get(d.at(i).key)) d.at(i).value = *v;
                else d.removeAt(i);
            }
            break;
        case kMergeDifference:
            for (size_t i = 0; i < s.size(); ++i) {
                Hash::Entry e = s.at(i);
                if (!d.remove(e.key)) d.set(e.key, e.value);
            }
            break;
        case kMergeRemove:
            for (size_t i = 0; i < s.size(); ++i) d.remove(s.at(i).key);
            break;
        default:
            for (size_t i = 0; i < s.size(); ++i) {
                Hash::Entry e = s.at(i);
                d.set(e.key, e.value);
            }
    }
    return dst;
}

// hb_HEval(h, bBlock, [nStart], [nCount]): bBlock gets key, value, position.
TS_FUNCTION(HB_HEVAL) {
    if (!args[0].isHash() || !args[1].isBlock()) return argError(kHashArgError, "HB_HEVAL", args);
    Item h = args[0];
    size_t from, to;
    window(args, 2, 3, h.hsh().size(), from, to);
    for (size_t i = from; i < to && i < h.hsh().size(); ++i) {
        Hash::Entry e = h.hsh().at(i);
        evalBlock(args[1], {e.key, e.value, num::newInt(int64_t(i) + 1)});
    }
    return h;
}

// hb_HScan(h, x | bBlock, [nStart], [nCount], [lExact]): the position of the
// first value matching as AScan() matches; a block gets key, value, position.
TS_FUNCTION(HB_HSCAN) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSCAN", args);
    Item h = args[0];
    const Item& value = args[1];
    bool exact = args.logical(4, false);
    size_t from, to;
    window(args, 2, 3, h.hsh().size(), from, to);
    for (size_t i = from; i < to && i < h.hsh().size(); ++i) {
        Hash::Entry e = h.hsh().at(i);
        bool hit = value.isBlock() ? evalBlock(value, {e.key, e.value, num::newInt(int64_t(i) + 1)}).asBool()
                                   : scanMatch(e.value, value, exact);
        if (hit) return num::newInt(int64_t(i) + 1);
    }
    return num::newInt(0);
}

TS_FUNCTION(HB_HSORT) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSORT", args);
    args[0].hsh().sort();
    return args[0];
}

TS_FUNCTION(HB_HCASEMATCH) {
    return flag(args, "HB_HCASEMATCH", [](Hash& h) { return h.caseMatch; }, [](Hash& h, bool on) { h.setCaseMatch(on); });
}

TS_FUNCTION(HB_HBINARY) {
    return flag(args, "HB_HBINARY", [](Hash& h) { return h.binary; }, [](Hash& h, bool on) {
        h.binary = on;
        if (!h.keepOrder) h.sort();
    });
}

TS_FUNCTION(HB_HKEEPORDER) {
    return flag(args, "HB_HKEEPORDER", [](Hash& h) { return h.keepOrder; }, [](Hash& h, bool on) { h.setKeepOrder(on); });
}

// hb_HAutoAdd(h, [lOn | nMode], [xDefault]): the previous mode as a number;
// .T. is auto-add on assignment, .F. never.
TS_FUNCTION(HB_HAUTOADD) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HAUTOADD", args);
    Hash& h = args[0].hsh();
    Item old = num::newInt(h.autoAdd);
    if (args[1].isLogical()) h.autoAdd = args[1].asBool() ? Hash::kAutoAddAssign : Hash::kAutoAddNever;
    else if (args[1].isNumeric()) h.autoAdd = uint8_t(args[1].asInt() & Hash::kAutoAddAlways);
    if (args.size() > 2) h.defaultValue = args[2];
    return old;
}

// hb_HDefault(h, [xDefault]): the previous default value.
TS_FUNCTION(HB_HDEFAULT) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HDEFAULT", args);
    Hash& h = args[0].hsh();
    Item old = h.defaultValue;
    if (args.size() > 1) h.defaultValue = args[1];
    return old;
}

// Room is made as entries come; reserving ahead changes nothing visible.
TS_FUNCTION(HB_HALLOCATE) {
    if (!args[0].isHash() || !args[1].isNumeric()) return argError(kHashArgError, "HB_HALLOCATE", args);
    return Item();
}

// The older setters return the hash itself.
TS_FUNCTION(HB_HSETCASEMATCH) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSETCASEMATCH", args);
    args[0].hsh().setCaseMatch(args.logical(1, true));
    return args[0];
}

TS_FUNCTION(HB_HSETBINARY) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSETBINARY", args);
    Hash& h = args[0].hsh();
    h.binary = args.logical(1, true);
    if (!h.keepOrder) h.sort();
    return args[0];
}

TS_FUNCTION(HB_HSETORDER) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSETORDER", args);
    args[0].hsh().setKeepOrder(args.logical(1, true));
    return args[0];
}

TS_FUNCTION(HB_HSETAUTOADD) {
    if (!args[0].isHash()) return argError(kHashArgError, "HB_HSETAUTOADD", args);
    args[0].hsh().autoAdd = args.logical(1, true) ? Hash::kAutoAddAssign : Hash::kAutoAddNever;
    return args[0];
}

}  // namespace ts
