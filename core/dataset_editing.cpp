// ZDataSet: the editing cycle. The dataset keeps the edit state (nEditRecord:
// 0 browsing, -1 appending, n editing record n) and enforces its rules; the
// engine buffers and writes the record; the field objects keep their
// modified flags. The fast forms raise no event and leave linked controls
// alone.
#include "core/include/storage_contract.h"
#include "dataset_members.h"

namespace ts::dataset {

namespace {

// nEditRecord as an integer: kEditNone browsing, kEditAppend appending, a positive record number
// when editing.
int64_t editRecord(const Item& self) { return member(self, g_slot.nEditRecord).asInt(); }

void setEditRecord(const Item& self, Item n) { setMember(self, g_slot.nEditRecord, std::move(n)); }

// Asked through the message so a subclass can widen the read-only rule.
bool readOnly(const Item& self) { return call(self, TS_MSG("IsReadOnly")).asBool(); }

bool onEdit(const Item& self) { return call(self, TS_MSG("lOnEdit")).asBool(); }

// At end of file (Recno() is RecCount() + 1) there is no record: an edit
// there would store nothing while reporting success.
bool atEndOfFile(const Item& self) { return call(self, TS_MSG("Eof")).asBool(); }
constexpr const char* kNoRecordAtEof = "No current record: the dataset is at end of file";

// The controls take the record's values and become editable.
void controlsStartEditing(const Item& self) {
    // GetData runs before Unlock, so a control becomes editable only once it shows the record's
    // values; NIL entries are skipped.
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls))) {
        if (c.isNil()) continue;
        call(c, TS_MSG("GetData"));
        call(c, TS_MSG("Unlock"));
    }
}

// The reverse of starting: each control is locked, then refreshed to the saved or restored values.
void controlsEndEditing(const Item& self) {
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls))) {
        if (c.isNil()) continue;
        call(c, TS_MSG("Lock"));
        call(c, TS_MSG("Refresh"));
    }
}

// AddNew and Edit clear the last error, so any error reported since (by a
// field's length setter, by the engine...) refuses the save. Most errors are
// reported with a text and no code, which leaves nLastError 0: the text counts
// as well.
bool errorSinceEditBegan(const Item& self) {
    return member(self, g_slot.nLastError).asDouble() != 0 || !isEmpty(member(self, g_slot.cLastError));
}

// --- starting an edit -----------------------------------------------------------------------

Item addNew(const Item& self, Args args) {
    // Refuses when read-only or already editing; no state changes before these checks pass.
    if (readOnly(self)) {
        newError(self, messageText(32879));
        return Item::logical(false);
    }
    if (onEdit(self)) {
        newError(self, "Already in edit mode");
        return Item::logical(false);
    }
    bool fast = args.logical(0, false);
    // lFast keeps the mode of this edit on the dataset.
    setMember(self, g_slot.lFast, fast);
    if (!fast) call(self, TS_MSG("OnAddNew"));
    call(self, TS_MSG("DelError"));
    // Fields are blanked and the state set to appending before the engine starts its new record.
    call(self, TS_MSG("Blank"));
    setEditRecord(self, Item::integer(kEditAppend));
    call(engine(self), TS_MSG("AddNew"));
    if (!fast) {
        call(self, TS_MSG("OnRecordLoad"));
        controlsStartEditing(self);
    }
    return Item::logical(true);
}

Item edit(const Item& self, Args args) {
    // Recno 0 means no current record.
    if (call(self, TS_MSG("Recno")).asDouble() == 0) {
        newError(self, messageText(32880));
        return Item::logical(false);
    }
    if (atEndOfFile(self)) {
        newError(self, kNoRecordAtEof);
        return Item::logical(false);
    }
    if (readOnly(self)) {
        newError(self, messageText(32881));
        return Item::logical(false);
    }
    if (onEdit(self)) {
        newError(self, "Already in edit mode");
        return Item::logical(false);
    }
    bool fast = args.logical(0, false);
    setMember(self, g_slot.lFast, fast);
    if (!fast) call(self, TS_MSG("OnEdit"));
    call(self, TS_MSG("DelError"));
    // Fields are reloaded from the engine so the edit starts from the stored values; nEditRecord
    // keeps the record number to check against at save time.
    call(self, TS_MSG("Load"));
    setEditRecord(self, call(self, TS_MSG("Recno")));
    call(engine(self), TS_MSG("Edit"));
    if (!fast) {
        call(self, TS_MSG("OnRecordLoad"));
        controlsStartEditing(self);
    }
    return Item::logical(true);
}

// --- ending an edit ---------------------------------------------------------------------------

Item update(const Item& self, Args args) {
    // Saves the pending edit; returns false with no error when no edit is under way.
    int64_t e = editRecord(self);
    if (e == kEditNone) return Item::logical(false);
    bool fast = args.logical(0, false);
    // The scope stays in place for the whole of the update.
    UpdateScope updating(self);
    Item r = call(self, TS_MSG("Recno"));
    bool appending = e == kEditAppend;
    // When editing record 7 with the cursor now on 9, the edit is reported and cancelled, which
    // goes back to 7 before discarding.
    if (!appending && double(e) != r.asDouble()) {
        // The current record moved away from the one being edited.
        newError(self, messageText(32905));
        call(self, TS_MSG("Cancel"), fast);
        return Item::logical(false);
    }
    if (!appending && atEndOfFile(self)) {
        newError(self, kNoRecordAtEof);
        return Item::logical(false);
    }
    if (!fast) call(self, TS_MSG("OnUpdate"));
    // Save runs OnPreSave and copies the controls, and the engine then writes only if no error was
    // reported since the edit began.
    if (!call(self, TS_MSG("Save"), fast).asBool()) return Item::logical(false);
    if (errorSinceEditBegan(self) || !call(engine(self), TS_MSG("Update")).asBool()) return Item::logical(false);
    // The state returns to browsing only after the engine writes, so a failed update leaves the
    // dataset in edit mode.
    setEditRecord(self, Item::integer(kEditNone));
    if (!fast) {
        call(self, TS_MSG("OnPostSave"));
        if (appending)
            call(self, TS_MSG("UpdateControls"), Item::integer(kChangeAppended), call(self, TS_MSG("Recno")), r);
        else
            call(self, TS_MSG("UpdateControls"), Item::integer(kChangeSaved), r);
        controlsEndEditing(self);
    }
    call(self, TS_MSG("DelTempControls"));
    return Item::logical(true);
}

// In fast mode (args[0] true) OnPreSave is skipped and controls are not copied into the fields, so
// the engine saves the field values as they stand.
Item save(const Item& self, Args args) {
    if (!args.logical(0, false)) {
        if (vetoed(call(self, TS_MSG("OnPreSave")))) return Item::logical(false);
        tellControls(self, TS_MSG("SetData"));
    }
    return call(engine(self), TS_MSG("Save"));
}

Item cancel(const Item& self, Args args) {
    // Cancelling with no edit under way is reported and refused.
    Item e = member(self, g_slot.nEditRecord);
    if (e.asInt() == kEditNone) {
        newError(self, messageText(32884));
        return Item::logical(false);
    }
    bool fast = args.logical(0, false);
    bool editing = e.asInt() > 0;
    // The cursor returns to the edited record before the engine discards its changes; appends
    // (kEditAppend) need no move.
    if (editing && e.asDouble() != call(self, TS_MSG("Recno")).asDouble()) call(self, TS_MSG("GoTo"), e, false);
    if (!fast) call(self, TS_MSG("OnCancel"));
    call(engine(self), TS_MSG("Cancel"));
    setEditRecord(self, Item::integer(kEditNone));
    if (!fast) {
        controlsEndEditing(self);
        // Only an edit of an existing record refreshes the controls to its restored values.
        if (editing) call(self, TS_MSG("UpdateControls"), Item::integer(kChangeSaved), e);
    }
    call(self, TS_MSG("DelTempControls"));
    return Item::logical(true);
}

// Deletes the current record; the result is whatever the engine's Delete answers.
Item deleteRecord(const Item& self, Args args) {
    if (readOnly(self)) {
        newError(self, messageText(32882));
        return Item::logical(false);
    }
    bool fast = args.logical(0, false);
    Item r = call(self, TS_MSG("Recno"));
    if (!fast) {
        if (vetoed(call(self, TS_MSG("OnPreDelete")))) return Item::logical(false);
        // ChangePos gets the record number from before the delete, and UpdateControls later gets
        // both the new current record and that old one.
        call(self, TS_MSG("ChangePos"), Item::integer(kChangeDelete), r);
    }
    Item result = call(engine(self), TS_MSG("Delete"));
    if (!fast) {
        call(self, TS_MSG("UpdateControls"), Item::integer(kChangeDelete), call(self, TS_MSG("Recno")), r);
        call(self, TS_MSG("OnPostDelete"));
    }
    return result;
}

// --- the fast forms and the small questions ------------------------------------------------------

template <const char* Message>
Item fastForm(const Item& self, Args) {
    // One symbol per instantiation, interned on first use; the forwarded call passes true as the
    // fast flag.
    static Symbol* const sym = Symbol::intern(Message);
    return call(self, sym, true);
}

// Named constant arrays so each can be a template argument to fastForm.
constexpr char kAddNew[] = "AddNew";
constexpr char kEdit[] = "Edit";
constexpr char kUpdate[] = "Update";
constexpr char kCancel[] = "Cancel";
constexpr char kDelete[] = "Delete";

Item cancelUpdate(const Item& self, Args) { return call(self, TS_MSG("Cancel")); }

Item lOnEdit(const Item& self, Args) { return Item::logical(editRecord(self) != kEditNone); }

Item lOnAppend(const Item& self, Args) { return Item::logical(editRecord(self) == kEditAppend); }

Item isReadOnly(const Item& self, Args) {
    Item lock = member(self, g_slot.nLockType);
    // Read-only when the flag is set or the lock type is 1.
    return Item::logical(flag(self, g_slot.lReadOnly) || (lock.isNumeric() && lock.asDouble() == 1));
}

Item canEdit(const Item& self, Args) { return call(engine(self), TS_MSG("CanEdit")); }

// The engine copies the current record into the field objects.
Item load(const Item& self, Args) { return call(engine(self), TS_MSG("LoadRecord"), member(self, g_slot.aFields)); }

Item blank(const Item& self, Args) { return call(engine(self), TS_MSG("BlankRecord"), member(self, g_slot.aFields)); }

// True as soon as one field object reports a change; no fields gives false.
Item modified(const Item& self, Args) {
    for (const Item& f : itemsOf(member(self, g_slot.aFields)))
        if (f.isObject() && call(f, TS_MSG("lModified")).asBool()) return Item::logical(true);
    return Item::logical(false);
}

}  // namespace

void declareEditing(ClassBuilder& b) {
    b.method("AddNew", &addNew);
    b.method("Edit", &edit);
    b.method("Update", &update);
    b.method("Cancel", &cancel);
    b.method("CancelUpdate", &cancelUpdate);
    b.method("Delete", &deleteRecord);
    b.method("Save", &save);
    b.method("FastAddNew", &fastForm<kAddNew>);
    b.method("FastEdit", &fastForm<kEdit>);
    b.method("FastUpdate", &fastForm<kUpdate>);
    b.method("FastCancel", &fastForm<kCancel>);
    b.method("FastDelete", &fastForm<kDelete>);
    b.method("lOnEdit", &lOnEdit);
    b.method("lOnAppend", &lOnAppend);
    b.method("IsReadOnly", &isReadOnly);
    b.method("CanEdit", &canEdit);
    b.method("Load", &load);
    b.method("Blank", &blank);
    b.method("Modified", &modified);
}

}  // namespace ts::dataset
