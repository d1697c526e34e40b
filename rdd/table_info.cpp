#include "rdd/table_info.h"

#include <utility>

#include "rdd/file_names.h"
#include "runtime/array.h"
#include "runtime/datetime.h"
#include "runtime/numeric.h"

namespace ts::rdd {

namespace {

Item integer(int64_t v) { return num::newInt(v); }

// The answer of dbInfo(131): the key in use, or NIL.
Item keyItem(const DbfTable& t) { return t.key() ? Item(t.key()->bytes()) : Item(); }

// Rewrites the table with encrypt() and leaves the area on the last record
// when it did.
template <class Fn>
void rewriteTable(WorkArea& area, Fn&& encrypt) {
    area.flushRecord();
    bool was = area.table().encrypted();
    if (encrypt() && area.table().encrypted() != was) area.goTo(area.recCount());
}

}  // namespace

Item dbInfo(WorkArea& area, int code, const Item& newValue) {
    DbfTable& t = area.table();
    MemoFile* memo = t.memo();
    switch (code) {
        case kDbiIsDbf: return Item::logical(true);
        case kDbiGetHeaderSize: return integer(t.layout().headerLen);
        case kDbiLastUpdate: {
            int y, m, d;
            t.lastUpdate(y, m, d);
            return Item::date(dt::julian(y, m, d));
        }
        case kDbiGetRecSize: return integer(t.layout().recordLen);
        case kDbiGetLockArray: {
            Item a = Array::make();
            for (uint32_t r : t.lockedRecords()) a.arr().push(integer(r));
            return a;
        }
        case kDbiTableExt: return Item(extensionOf(t.path()));
        case kDbiFullPath: return Item(t.path());
        case kDbiIsFLock: return Item::logical(t.fileLocked());
        case kDbiBof: return Item::logical(area.bof());
        case kDbiEof: return Item::logical(area.eof());
        case kDbiDbFilter: return Item(area.filterText());
        case kDbiFound: return Item::logical(area.found());
        case kDbiFCount: return integer(int64_t(area.fieldCount()));
        case kDbiLockCount: return integer(int64_t(t.lockedRecords().size()));
        case kDbiAlias: return Item(area.alias());
        case kDbiLockOffset: return integer(int64_t(t.lockLayout().offset));
        case kDbiShared: return Item::logical(t.shared());
        case kDbiMemoExt: return Item(memo ? extensionOf(memo->path()) : std::string_view());
        case kDbiMemoBlockSize: return integer(memo ? memo->blockSize() : 0);
        case kDbiLockScheme: return integer(t.lockLayout().scheme);
        case kDbiIsReadOnly: return Item::logical(t.readOnly());
        case kDbiPassword: {
            Item previous = keyItem(t);
            if (newValue.isString() && t.takesPassword()) {
                // The record in the buffer goes out with the key it was read
                // with and is read again with the new one.
                area.flushRecord();
                if (t.setPassword(newValue.str()) && !t.reload()) return Item();
            }
            return previous;
        }
        case kDbiEncrypt:
            rewriteTable(area, [&] { return t.encryptAll(newValue.str()); });
            return Item::logical(t.encrypted());
        case kDbiDecrypt:
            rewriteTable(area, [&] { return t.decryptAll(newValue.str()); });
            return Item::logical(!t.encrypted());
        case kDbiIsEncrypted: return Item::logical(t.encrypted());
        case kDbiMemoType: return integer(memo ? int(memo->type()) : 0);
        case kDbiMemoVersion: return integer(memo ? memo->version() : 0);
        case kDbiTableType: return integer(int(t.layout().tableType));
        default: return Item();
    }
}

Item rddInfo(Driver& d, int code, const Item& v) {
    switch (code) {
        case kRddiTableExt: return Item(".dbf");
        case kRddiMemoExt: return Item(d.memoExt());
        case kRddiOrdBagExt: return Item(d.indexExt);
        case kRddiTableType: {
            Item old = integer(int(d.tableType));
            if (v.isNumeric() && (v.asInt() == 1 || v.asInt() == 2)) d.tableType = TableType(v.asInt());
            return old;
        }
        case kRddiMemoType: {
            Item old = integer(int(d.memoType));
            if (v.isNumeric() && v.asInt() >= 1 && v.asInt() <= 3) d.memoType = MemoType(v.asInt());
            return old;
        }
        case kRddiLockScheme: {
            Item old = integer(d.lockScheme);
            if (v.isNumeric() && v.asInt() >= 0 && v.asInt() <= 5) d.lockScheme = int(v.asInt());
            return old;
        }
        case kRddiOptimize: {
            Item old = Item::logical(d.optimize);
            if (v.isLogical()) d.optimize = v.asBool();
            return old;
        }
        case kRddiMemoBlockSize: {
            Item old = integer(d.memoType == MemoType::Dbt ? 512 : d.memoBlockSize);
            if (v.isNumeric() && v.asInt() >= 1 && v.asInt() <= 0x10000) d.memoBlockSize = uint32_t(v.asInt());
            return old;
        }
        case kRddiPendingPassword:
            if (v.isString()) {
                d.pendingPassword = v.toStdString();
                return v;
            }
            return d.pendingPassword.empty() ? Item() : Item(std::exchange(d.pendingPassword, std::string()));
        case kRddiPassword: {
            Item old(d.password);
            if (v.isString()) d.password = v.toStdString();
            return old;
        }
        case kRddiMemoVersion: {
            Item old = integer(d.memoVersion);
            if (v.isNumeric() && v.asInt() >= 0 && v.asInt() <= 3) d.memoVersion = int(v.asInt());
            return old;
        }
        default: return Item();
    }
}

}  // namespace ts::rdd
