// ZDataSet: moving through the records, searching, filtering and ordering.
// The engine moves; the dataset announces each move with its change code
// (ChangePos before, UpdateControls after) unless told to stay silent.
#include "cgi/cgi_shell.h"
#include "core/include/storage_contract.h"
#include "dataset_members.h"
#include "runtime/error.h"

namespace ts::dataset {

namespace {

// lNotify of a navigation message: when not passed, as lUpdLinked says.
bool notifying(const Item& self, Args args, size_t i) { return args.logical(i, flag(self, g_slot.lUpdLinked)); }

Item code(ChangeCode c) { return Item::integer(c); }

void changePos(const Item& self, ChangeCode c, const Item& param = Item()) {
    call(self, TS_MSG("ChangePos"), code(c), param);
}

template <class... A>
void updateControls(const Item& self, ChangeCode c, A&&... params) {
    call(self, TS_MSG("UpdateControls"), code(c), std::forward<A>(params)...);
}

// --- what the engine answers ----------------------------------------------------------

// Sends the engine the message being run, with the same arguments: most of
// the dataset's record messages are the engine's under the same name.
Item toEngine(const Item& self, Args args) { return send(engine(self), currentMessage(), args); }

Item recCount(const Item& self, Args) { return call(engine(self), TS_MSG("RecCount")); }

Item buildSQLSt(const Item& self, Args) {
    return call(member(self, g_slot.oDataSource), TS_MSG("BuildSQLSt"), member(self, g_slot.cName),
                member(self, g_slot.aSQLParams));
}

// --- navigation -------------------------------------------------------------------------

Item goTop(const Item& self, Args args) {
    bool notify = notifying(self, args, 0);
    if (notify) changePos(self, kChangeGoTop);
    call(engine(self), TS_MSG("GoTop"));
    if (notify) updateControls(self, kChangeGoTop);
    return Item();
}

Item goBottom(const Item& self, Args args) {
    bool notify = notifying(self, args, 0);
    if (notify) changePos(self, kChangeGoBottom);
    call(engine(self), TS_MSG("GoBottom"));
    if (notify) updateControls(self, kChangeGoBottom);
    return Item();
}

Item goTo(const Item& self, Args args) {
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeGoTo);
    call(engine(self), TS_MSG("Goto"), args[0]);
    if (notify) updateControls(self, kChangeGoTo, args[0]);
    return Item();
}

Item keyGoto(const Item& self, Args args) {
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeKeyGoto);
    call(engine(self), TS_MSG("KeyGoto"), args[0]);
    if (notify) updateControls(self, kChangeKeyGoto, args[0]);
    return Item();
}

Item skip(const Item& self, Args args) {
    Item n = args.passed(0) ? args[0] : Item::integer(1);
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeSkip, n);
    call(engine(self), TS_MSG("Skip"), n);
    if (notify) updateControls(self, kChangeSkip, n, n);
    return Item();
}

Item nSkip(const Item& self, Args args) {
    Item n = args.passed(0) ? args[0] : Item::integer(1);
    bool notify = notifying(self, args, 1);
    if (notify) changePos(self, kChangeSkip, n);
    Item skipped = call(engine(self), TS_MSG("nSkip"), n);
    if (notify) updateControls(self, kChangeSkip, n, skipped);
    return skipped;
}

// --- search, filter, order ----------------------------------------------------------------

Item locate(const Item& self, Args args) {
    BusyScope busy;
    const Item& condition = args[0];
    bool notify = notifying(self, args, 2);
    if (notify) changePos(self, kChangeLocate, condition);
    Item found = call(engine(self), TS_MSG("Locate"), condition, args[1]);
    if (notify) updateControls(self, kChangeLocate, condition, found);
    return found;
}

Item autoSeek(const Item& self, Args args) {
    BusyScope busy;
    return call(engine(self), TS_MSG("AutoSeek"), args[0]);
}

Item filter(const Item& self, Args args) {
    Item records = engine(self);
    Item old = call(records, TS_MSG("Filter"));
    const Item& text = args[0];
    if (text.isNil()) return old;
    bool goTop = args.logical(1, true);
    bool notify = notifying(self, args, 2);
    bool silent = args.logical(3, false);

    // A silent filter shows no error of the data source meanwhile.
    Item source = member(self, g_slot.oDataSource);
    bool restoreDisplay = false;
    if (silent && !source.isNil() && call(source, TS_MSG("lDisplayErrors")).asBool()) {
        call(source, TS_MSG("_lDisplayErrors"), false);
        restoreDisplay = true;
    }
    Item browse = member(self, g_slot.oDBBrowse);
    if (!silent && !browse.isNil()) call(browse, TS_MSG("_cOrgFilter"), text);
    call(records, TS_MSG("Filter"), text);
    if (goTop) call(self, TS_MSG("GoTop"), notify);
    if (notify) updateControls(self, kChangeGeneral);
    if (restoreDisplay) call(source, TS_MSG("_lDisplayErrors"), true);
    return old;
}

Item setFilter(const Item& self, Args args) { return call(self, TS_MSG("Filter"), args[0], args[1], args[2]); }

Item clearFilter(const Item& self, Args args) { return call(self, TS_MSG("Filter"), "", args[0], args[1]); }

Item sort(const Item& self, Args args) {
    const Item& order = args[0];
    bool goTop = args.logical(1, true);
    bool notify = notifying(self, args, 2);
    Item id = call(self, TS_MSG("RecordID"));
    if (call(engine(self), TS_MSG("Sort"), order).asBool()) {
        if (goTop)
            call(self, TS_MSG("GoTop"));
        else
            call(self, TS_MSG("RecordID"), id, false);
        if (notify) updateControls(self, kChangeGeneral);
        return Item::logical(true);
    }
    logDebug({Item::string("TESMAR Tdataset:Sort() invalid expression (" + toString(order) + ")")});
    return Item::logical(false);
}

Item recordID(const Item& self, Args args) {
    const Item& id = args[0];
    if (id.isNil()) return call(engine(self), TS_MSG("RecordID"));
    call(engine(self), TS_MSG("RecordID"), id);
    if (notifying(self, args, 1)) updateControls(self, kChangeGeneral);
    return id;
}

// --- refreshing -----------------------------------------------------------------------------

Item refresh(const Item& self, Args args) {
    if (args.logical(0, false)) {
        call(engine(self), TS_MSG("Refresh"));
        updateControls(self, kChangeRefreshFull);
        return Item();
    }
    // A forward-only dataset keeps no state to come back to, and RestoreState
    // then declines without switching notifications back on: put them back
    // as they were, or a refresh would silence the dataset for good.
    Item linked = member(self, g_slot.lUpdLinked);
    call(self, TS_MSG("SaveState"), true);
    call(engine(self), TS_MSG("Refresh"));
    if (!call(self, TS_MSG("RestoreState"), true).asBool()) setMember(self, g_slot.lUpdLinked, linked);
    updateControls(self, kChangeRefresh);
    return Item();
}

Item refreshCurrent(const Item& self, Args args) {
    call(engine(self), TS_MSG("RefreshCurrent"), args[0], args[1]);
    updateControls(self, kChangeRefreshCurrent);
    return Item();
}

}  // namespace

void declareNavigation(ClassBuilder& b) {
    for (const char* m : {"Recno", "Eof", "Bof", "FieldGet", "Deleted", "Commit", "RecLock", "RecUnLock",
                          "KeyCount", "KeyNo", "Clone", "GetFilterExp", "GetSeekExp"})
        b.method(m, &toEngine);
    b.method("RecCount", &recCount);
    b.method("RecordCount", &recCount);
    b.method("BuildSQLSt", &buildSQLSt);

    b.method("GoTop", &goTop);
    b.method("GoBottom", &goBottom);
    b.method("GoTo", &goTo);
    b.method("KeyGoto", &keyGoto);
    b.method("Skip", &skip);
    b.method("nSkip", &nSkip);

    b.method("Locate", &locate);
    b.method("AutoSeek", &autoSeek);
    b.method("Filter", &filter);
    b.method("SetFilter", &setFilter);
    b.method("ClearFilter", &clearFilter);
    b.method("Sort", &sort);
    b.method("RecordID", &recordID);
    b.method("Refresh", &refresh);
    b.method("RefreshCurrent", &refreshCurrent);
}

}  // namespace ts::dataset
