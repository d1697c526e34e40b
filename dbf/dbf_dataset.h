// ZDbfDataSet, the dataset over one DBF table in a work area, is declared in
// dbf_dataset.cpp; its messages live in several files by what they do. Each
// file adds its messages (and any members only it uses) to the class being
// built through one declare function, called from the class's build.
//
// Methods reach the members through the slots below (fixed when the class is
// built; ZDataSet's own are dataset::g_slot) and the table through the work
// area itself, without selecting it. A language function called by name acts
// on the current area: run it inside an InArea scope.
#pragma once

#include <functional>

#include "core/dataset_members.h"
#include "core/include/storage_contract.h"
#include "rdd/workarea.h"
#include "runtime/class_builder.h"

namespace ts::dbfds {

// Orders, seeks, scopes, filters, relations, sorting, GetTags, Locate/Continue.
void declareOrderMessages(ClassBuilder& b);
// Record and file locks, Append with reuse of deleted records, Delete/Recall,
// Pack/Zap/Reindex, the state stack, SaveToArray, GetRow, Clone.
void declareMaintenanceMessages(ClassBuilder& b);
// AddNew, Edit, Update, Cancel, Save, Commit, CanEdit and the fast cycle.
void declareEditing(ClassBuilder& b);

// The members ZDbfDataSet adds (F members for its properties).
struct DbfSlots {
    uint32_t aIdxFiles, cPassword, lShared, lNew, lReUseDel, lKeyExact, lReadOnly, cAlias, aRelations,
        aRecordEdit, lAliasWithNum, lDateAsString, oFileName, aScopes, cSortFile, nArea;
};
extern DbfSlots g_dbf;

using dataset::flag;
using dataset::member;
using dataset::setMember;

// The dataset's work area while its table is open, else null.
rdd::WorkArea* workArea(const Item& self) noexcept;
// The same, or null after the runtime error of an alias not in use
// (BASE/1002) when the table is closed.
rdd::WorkArea* usedArea(const Item& self);

// The dataset's work area selected for the life of the scope, the area
// current before restored afterwards. Without an open table nothing changes.
class InArea {
public:
    explicit InArea(const Item& self) noexcept;
    ~InArea();
    InArea(const InArea&) = delete;
    InArea& operator=(const InArea&) = delete;
    rdd::WorkArea* area() const noexcept { return area_; }

private:
    int saved_;
    rdd::WorkArea* area_;
};

// lNotify of a message: when not passed, as lUpdLinked says.
inline bool notifying(const Item& self, Args args, size_t i) {
    return args.logical(i, flag(self, dataset::g_slot.lUpdLinked));
}
// ChangePos(nCode, xParam) and UpdateControls(nCode, ...) sent to the dataset.
void changePos(const Item& self, int code, const Item& param = Item());
void updateControls(const Item& self, int code, const Item& p1 = Item(), const Item& p2 = Item());

// Whether the driver takes the value for field index (0-based) of the
// table: it is written into a scratch record, so nothing changes. Memo-backed
// values are only checked for their kind.
bool fieldTakes(rdd::WorkArea& area, size_t index, const Item& value);

// The block of the macro text "{||" + text + "}".
Item blockOf(std::string_view text);

// The waiting loop of locks and appends: attempt until it succeeds or the
// budget (seconds; NIL: the data source's nTimeOut) runs out, pausing 500 ms
// (Sleep(500)) after each failure. A budget of 0 waits for ever and shows
// MSGALERT(LT(alertText), LT(alertTitle) + " " + cAlias) after every
// nTimeOut seconds of waiting. True when an attempt succeeded.
bool retry(const Item& self, const Item& budget, const std::function<bool()>& attempt, int alertText,
           int alertTitle);

}  // namespace ts::dbfds
