// ZDbfDataSet: the editing cycle over the work area. AddNew and Edit fill
// the edit buffer (aRecordEdit) and FieldPut changes only the buffer; Update
// appends the new record or locks the edited one and writes the fields whose
// value differs from the one loaded. The fast cycle writes each FieldPut into
// the table at once, under the lock taken when it starts.
//
// A save either writes the record or writes nothing: the OnPreSave veto is
// asked and every value is checked against its field before the table is
// touched, so a refused save leaves neither a blank appended record nor a
// half-written one, and Update then answers .F. with the edit still open.
#include <vector>

#include "cgi/cgi_shell.h"
#include "dbf/dbf_dataset.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/ops.h"

namespace ts::dbfds {

namespace {

using dataset::call;
using dataset::g_slot;
using dataset::messageText;
using dataset::newError;
using dataset::UpdateScope;
using dataset::vetoed;

int64_t editRecord(const Item& self) { return member(self, g_slot.nEditRecord).asInt(); }
void setEditRecord(const Item& self, int64_t n) { setMember(self, g_slot.nEditRecord, Item::integer(n)); }

Item recNo(const Item& self) { return call(self, TS_MSG("Recno")); }

void controlsStartEditing(const Item& self) {
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls))) {
        if (c.isNil()) continue;
        call(c, TS_MSG("GetData"));
        call(c, TS_MSG("Unlock"));
    }
}

// --- starting an edit ---------------------------------------------------------------------

Item addNew(const Item& self, Args args) {
    if (flag(self, g_dbf.lReadOnly)) {
        setEditRecord(self, kEditNone);
        newError(self, messageText(32879));
        return Item::logical(false);
    }
    setMember(self, g_slot.lFast, false);
    call(self, TS_MSG("OnAddNew"));
    if (args.logical(0, true)) call(self, TS_MSG("Blank"));
    setEditRecord(self, kEditAppend);
    call(dataset::engine(self), TS_MSG("AddNew"));
    controlsStartEditing(self);
    return Item::logical(true);
}

// There is no record to edit at the end of the table either: its phantom
// record cannot be locked or written.
bool onRecord(const Item& self) {
    rdd::WorkArea* area = workArea(self);
    return area && area->recNo() != 0 && !area->eof();
}

Item edit(const Item& self, Args args) {
    if (!onRecord(self)) {
        newError(self, messageText(32880));
        return Item::logical(false);
    }
    if (flag(self, g_dbf.lReadOnly)) {
        setEditRecord(self, kEditNone);
        newError(self, messageText(32881));
        return Item::logical(false);
    }
    if (args.logical(0, false) && !call(self, TS_MSG("RecLock")).asBool()) {
        setEditRecord(self, kEditNone);
        return Item::logical(false);
    }
    if (call(self, TS_MSG("lOnEdit")).asBool()) {
        newError(self, "Already in edit mode");
        return Item::logical(false);
    }
    setMember(self, g_slot.lFast, false);
    call(self, TS_MSG("OnEdit"));
    call(self, TS_MSG("DelError"));
    call(self, TS_MSG("Load"));
    setMember(self, g_slot.nEditRecord, recNo(self));
    call(dataset::engine(self), TS_MSG("Edit"));
    controlsStartEditing(self);
    return Item::logical(true);
}

// --- saving -------------------------------------------------------------------------------------

// The fields a save writes: all of them, or those whose buffered value
// differs from the loaded one.
std::vector<int64_t> fieldsToWrite(const Item& self, bool all) {
    std::vector<int64_t> out;
    int64_t n = 0;
    for (const Item& f : itemsOf(member(self, g_slot.aFields))) {
        ++n;
        if (all || (f.isObject() && call(f, TS_MSG("lModified")).asBool())) out.push_back(n);
    }
    return out;
}

// The check of every value a save is about to write; a value the field does
// not take is reported, and nothing is written.
bool valuesFit(const Item& self, const std::vector<int64_t>& fields) {
    rdd::WorkArea* area = usedArea(self);
    if (!area) return false;
    Item buffer = member(self, g_dbf.aRecordEdit);
    for (int64_t n : fields) {
        if (!buffer.isArray() || size_t(n) > buffer.arr().size() || size_t(n) > area->fieldCount()) continue;
        const Item& value = buffer.arr()[size_t(n - 1)];
        if (fieldTakes(*area, size_t(n - 1), value)) continue;
        Item field = dataset::fieldAt(self, Item::integer(n));
        Item text = Item::string("TESMAR Fieldput error: value of type '" +
                                 callFunction("VALTYPE", {value}).toStdString() + "' does not fit field '" +
                                 call(field, TS_MSG("cName")).toStdString() + "' of type '" +
                                 call(field, TS_MSG("cType")).toStdString() + "' (" +
                                 callFunction("ALLTRIM", {Item::string(toString(value))}).toStdString() + ")");
        newError(self, text);
        return false;
    }
    return true;
}

// What decides whether a save may go ahead, before anything is written: the
// controls hand over their values, OnPreSave may veto, the values must fit.
bool readyToSave(const Item& self, const std::vector<int64_t>& fields, bool events) {
    dataset::tellControls(self, TS_MSG("SetData"));
    if (events && vetoed(call(self, TS_MSG("OnPreSave")))) return false;
    return valuesFit(self, fields);
}

// Writes the buffer into the locked record: the user fields' setters run,
// then each field of the list is put.
bool writeBuffer(const Item& self, const std::vector<int64_t>& fields, bool all, bool unlock, bool events) {
    if (flag(self, g_dbf.lShared) && !call(self, TS_MSG("RecLock")).asBool()) return false;
    {
        UpdateScope updating(self);
        for (const Item& f : itemsOf(member(self, g_slot.aUserFields))) {
            if (!f.isObject() || !(all || call(f, TS_MSG("lModified")).asBool())) continue;
            Item value = call(f, TS_MSG("Value"));
            if (!value.isNil()) call(f, TS_MSG("_Value"), value);
        }
        Item buffer = member(self, g_dbf.aRecordEdit);
        for (int64_t n : fields) {
            Item value = buffer.isArray() && size_t(n) <= buffer.arr().size() ? buffer.arr()[size_t(n - 1)] : Item();
            call(self, TS_MSG("FieldPut"), Item::integer(n), value);
        }
    }
    call(self, TS_MSG("Goto"), recNo(self), false);
    if (unlock) call(self, TS_MSG("RecUnLock"));
    if (events) call(self, TS_MSG("OnPostSave"));
    return true;
}

Item save(const Item& self, Args args) {
    bool all = args.logical(0, false);
    bool unlock = args.logical(1, true);
    bool events = args.logical(2, true);
    if (editRecord(self) == kEditNone && !all) {
        call(self, TS_MSG("Goto"), recNo(self), false);
        if (unlock) call(self, TS_MSG("RecUnLock"));
        return Item::logical(true);
    }
    std::vector<int64_t> fields = fieldsToWrite(self, all);
    if (!readyToSave(self, fields, events)) return Item::logical(false);
    return Item::logical(writeBuffer(self, fields, all, unlock, events));
}

// --- ending an edit -----------------------------------------------------------------------------

Item update(const Item& self, Args args) {
    int64_t e = editRecord(self);
    if (e == kEditNone) return Item::logical(false);
    bool events = args.logical(0, true);
    Item r = recNo(self);
    bool adding = e == kEditAppend;
    if (!adding && double(e) != r.asDouble()) {
        newError(self, messageText(32905));
        call(self, TS_MSG("Cancel"));
        return Item::logical(false);
    }
    call(self, TS_MSG("OnUpdate"));
    if (itemsOf(member(self, g_slot.aLinkedControls)).empty() && !call(self, TS_MSG("Modified")).asBool() &&
        callFunction("ISDEBUGGERPRESENT", {}).asBool())
        logDebug({"TESMAR: TDbfDataSet:aLinkedControls EMPTY. Nothing to update."});
    dataset::tellControls(self, TS_MSG("Lock"));

    std::vector<int64_t> fields = fieldsToWrite(self, false);
    if (!readyToSave(self, fields, events)) {
        // The edit goes on: the controls become editable again.
        dataset::tellControls(self, TS_MSG("Unlock"));
        return Item::logical(false);
    }
    bool placed = adding ? call(self, TS_MSG("Append"), Item(), Item(), events).asBool()
                         : call(self, TS_MSG("RecLock")).asBool();
    if (!placed) {
        call(self, TS_MSG("Cancel"));
        return Item::logical(false);
    }
    if (!writeBuffer(self, fields, false, true, events)) return Item::logical(false);
    setEditRecord(self, kEditNone);
    if (events) {
        if (adding) {
            call(self, TS_MSG("OnPostAppend"));
            updateControls(self, kChangeAppended, recNo(self), r);
        } else {
            updateControls(self, kChangeSaved, r);
        }
    }
    call(self, TS_MSG("DelTempControls"));
    return Item::logical(true);
}

Item cancel(const Item& self, Args) {
    call(self, TS_MSG("OnCancel"));
    if (editRecord(self) == kEditNone) {
        newError(self, messageText(32884));
        return Item::logical(false);
    }
    setEditRecord(self, kEditNone);
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls))) {
        if (c.isNil()) continue;
        call(c, TS_MSG("Lock"));
        call(c, TS_MSG("Refresh"));
    }
    call(self, TS_MSG("DelTempControls"));
    return Item::logical(true);
}

// --- the fast cycle ------------------------------------------------------------------------------

// A fast cycle that could not take its record does not stay open: FieldPut
// would write another record, FastCancel delete it.
Item endIfFailed(const Item& self, Item started) {
    if (!started.asBool()) {
        setEditRecord(self, kEditNone);
        setMember(self, g_slot.lFast, false);
    }
    return started;
}

Item fastAddNew(const Item& self, Args) {
    call(self, TS_MSG("Blank"));
    setEditRecord(self, kEditAppend);
    setMember(self, g_slot.lFast, true);
    return endIfFailed(self, call(self, TS_MSG("Append"), Item(), Item(), false));
}

Item fastEdit(const Item& self, Args) {
    call(self, TS_MSG("Load"));
    setMember(self, g_slot.nEditRecord, recNo(self));
    setMember(self, g_slot.lFast, true);
    return endIfFailed(self, call(self, TS_MSG("RecLock")));
}

Item fastUpdate(const Item& self, Args) {
    setEditRecord(self, kEditNone);
    return call(self, TS_MSG("RecUnLock"));
}

Item fastCancel(const Item& self, Args) {
    int64_t e = editRecord(self);
    if (e > 0) {
        for (const Item& f : itemsOf(member(self, g_slot.aFields)))
            if (f.isObject()) call(f, TS_MSG("_Value"), call(f, TS_MSG("InitValue")));
    } else if (e < 0) {
        // The appended record is the current one: record 0 locks it.
        call(self, TS_MSG("Delete"), Item::integer(0), false);
        call(self, TS_MSG("GoBottom"), false);
    } else {
        newError(self, messageText(32884));
        return Item::logical(false);
    }
    setEditRecord(self, kEditNone);
    return call(self, TS_MSG("RecUnLock"));
}

Item commit(const Item& self, Args) {
    rdd::WorkArea* area = usedArea(self);
    return Item::logical(area && area->commit());
}

Item canEdit(const Item& self, Args) { return Item::logical(!flag(self, g_dbf.lReadOnly)); }

}  // namespace

void declareEditing(ClassBuilder& b) {
    b.method("AddNew", &addNew);
    b.method("Edit", &edit);
    b.method("Update", &update);
    b.method("Cancel", &cancel);
    b.method("Commit", &commit);
    b.method("FastAddNew", &fastAddNew);
    b.method("FastEdit", &fastEdit);
    b.method("FastUpdate", &fastUpdate);
    b.method("FastCancel", &fastCancel);
    b.method("Save", &save);
    b.method("CanEdit", &canEdit);
}

}  // namespace ts::dbfds
