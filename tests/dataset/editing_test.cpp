// The editing cycle: the edit state, the events in their order with their
// vetoes, what linked controls receive, the fast forms, and the rules that
// refuse an edit.
#include <gtest/gtest.h>

#include "fixture.h"
#include "runtime/array.h"

using namespace ts;
using namespace ts::testing;

namespace {

const std::initializer_list<const char*> kEditEvents = {
    "OnAddNew", "OnEdit",       "OnUpdate",  "OnPreSave",    "OnPostSave",   "OnCancel",   "OnRecordLoad",
    "OnPreDelete", "OnPostDelete", "OnPreChange", "OnPostChange"};

// One dataset under test with its engine, one linked control and the log of its events. editing()
// hands it out on the heap, so the events vector keeps its address while the recorder set up in
// editing() goes on appending to it after the function returns.
struct Editing {
    Item ds;
    Item engine;
    Item control;
    std::vector<std::string> events;
};

// The order matters. The control is linked and record 5 made current before the engine's call log
// is reset and events are recorded. That way neither the engine calls nor the events from setup
// reach what the tests compare.
std::unique_ptr<Editing> editing() {
    auto e = std::make_unique<Editing>();
    e->ds = openDataset();
    e->engine = msg(e->ds, "oRecords");
    e->control = newControl();
    msg(e->ds, "AddLinkedControl", {e->control});
    // Record 5 becomes current, which is why an Edit in these tests reports edit state 5.
    msg(e->ds, "GoTo", {5, false});
    // This empties the engine's call log, so calls() lists only what the test itself caused, such
    // as {"Edit", "Save", "Update"}.
    msg(e->engine, "_aCalls", {Array::make()});
    recordEvents(e->ds, kEditEvents, e->events);
    return e;
}

// Returns the engine's call log as plain strings, in the order the calls were made.
std::vector<std::string> calls(const Item& engine) {
    std::vector<std::string> out;
    for (const Item& c : msg(engine, "aCalls").arr().items) out.push_back(c.toStdString());
    return out;
}

// The edit state as the tests read it: 0 with no edit open, the record number under Edit (5 here),
// and -1 under AddNew.
int64_t editState(const Item& ds) { return msg(ds, "nEditRecord").asInt(); }

}  // namespace

// The events name the full Edit and Update path. OnRecordLoad follows OnEdit, and OnPostChange
// carries the current record as its second argument and NIL as its third.
TEST(DataSetEditing, EditAndUpdateInOrder) {
    auto e = editing();
    ASSERT_TRUE(msg(e->ds, "Edit").asBool());
    EXPECT_EQ(editState(e->ds), 5);
    EXPECT_TRUE(msg(e->ds, "lOnEdit").asBool());
    EXPECT_FALSE(msg(e->ds, "lOnAppend").asBool());
    // The buffer holds the record as loaded, to compare with and restore on cancel.
    EXPECT_EQ(text(msg(e->engine, "aRecord")), "{5,Eve,52.50,}");
    msg(e->ds, "_NAME", {"Evelyn"});
    ASSERT_TRUE(msg(e->ds, "Update").asBool());
    EXPECT_EQ(editState(e->ds), 0);
    EXPECT_FALSE(msg(e->ds, "lOnUpdate").asBool());
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnEdit()", "OnRecordLoad()", "OnUpdate()", "OnPreSave()",
                                                    "OnPostSave()", "OnPostChange(10,5,NIL)"}));
    EXPECT_EQ(controlLog(e->control),
              (std::vector<std::string>{"GETDATA()", "UNLOCK()", "SETDATA()", "REFRESH(NIL,10,5,NIL)", "LOCK()",
                                        "REFRESH()"}));
    // Save comes before Update, and only after OnPreSave has consented.
    EXPECT_EQ(calls(e->engine), (std::vector<std::string>{"Edit", "Save", "Update"}));
    EXPECT_EQ(msg(e->ds, "NAME").str(), "Evelyn");
}

// The fixture holds 6 records, so Update of a new record brings RecCount to 7 and moves Recno onto
// it. OnPostChange then gives the record that was current before, 5, as its third argument where
// Edit gave NIL.
TEST(DataSetEditing, AddNewAndUpdateAnnounceTheNewRecord) {
    auto e = editing();
    ASSERT_TRUE(msg(e->ds, "AddNew").asBool());
    EXPECT_EQ(editState(e->ds), -1);
    EXPECT_TRUE(msg(e->ds, "lOnAppend").asBool());
    // Each field's default is in the buffer, and reads come from it.
    EXPECT_EQ(text(msg(e->engine, "aRecord")), "{0,,0,}");
    EXPECT_EQ(msg(e->ds, "NAME").str(), "");
    msg(e->ds, "_ID", {7});
    msg(e->ds, "_NAME", {"Gil"});
    ASSERT_TRUE(msg(e->ds, "Update").asBool());
    EXPECT_EQ(msg(e->ds, "RecCount").asInt(), 7);
    EXPECT_EQ(msg(e->ds, "Recno").asInt(), 7);
    EXPECT_EQ(msg(e->ds, "NAME").str(), "Gil");
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnAddNew()", "OnRecordLoad()", "OnUpdate()", "OnPreSave()",
                                                    "OnPostSave()", "OnPostChange(8,7,5)"}));
    EXPECT_EQ(controlLog(e->control),
              (std::vector<std::string>{"GETDATA()", "UNLOCK()", "SETDATA()", "REFRESH(NIL,8,7,5)", "LOCK()",
                                        "REFRESH()"}));
}

// Cancelling a new record removes it (RecCount stays 6) and raises only OnCancel. Cancelling an
// edit of record 5 also restores "Eve" and announces OnPostChange.
TEST(DataSetEditing, CancelRestoresAndAnnouncesOnlyForExistingRecords) {
    auto e = editing();
    msg(e->ds, "AddNew");
    msg(e->ds, "_NAME", {"Gil"});
    // The log is cleared so that only what Cancel raises is compared.
    e->events.clear();
    clearLog(e->control);
    EXPECT_TRUE(msg(e->ds, "Cancel").asBool());
    EXPECT_EQ(editState(e->ds), 0);
    EXPECT_EQ(msg(e->ds, "RecCount").asInt(), 6);
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnCancel()"}));
    EXPECT_EQ(controlLog(e->control), (std::vector<std::string>{"LOCK()", "REFRESH()"}));

    msg(e->ds, "Edit");
    msg(e->ds, "_NAME", {"Zed"});
    e->events.clear();
    clearLog(e->control);
    EXPECT_TRUE(msg(e->ds, "CancelUpdate").asBool());
    EXPECT_EQ(msg(e->ds, "NAME").str(), "Eve");
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnCancel()", "OnPostChange(10,5,NIL)"}));
    EXPECT_EQ(controlLog(e->control), (std::vector<std::string>{"LOCK()", "REFRESH()", "REFRESH(NIL,10,5,NIL)"}));
}

// Moving to record 6 with the edit open makes Update fail. The edit is then cancelled back on
// record 5, and exactly one error is collected in aErrors.
TEST(DataSetEditing, UpdateAfterMovingAwayCancelsTheEdit) {
    auto e = editing();
    msg(msg(e->ds, "odata_source"), "_lDisplayErrors", {false});
    msg(e->ds, "Edit");
    msg(e->ds, "_NAME", {"Zed"});
    msg(e->ds, "GoTo", {6, false});
    e->events.clear();
    EXPECT_FALSE(msg(e->ds, "Update").asBool());
    EXPECT_EQ(editState(e->ds), 0);
    EXPECT_FALSE(msg(e->ds, "lOnUpdate").asBool());
    EXPECT_EQ(msg(msg(e->ds, "odata_source"), "aErrors").arr().size(), 1u);  // message 32905
    // Cancel went back to record 5 and restored it.
    EXPECT_EQ(msg(e->ds, "Recno").asInt(), 5);
    EXPECT_EQ(msg(e->ds, "NAME").str(), "Eve");
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnCancel()", "OnPostChange(10,5,NIL)"}));
}

// The fast forms raise no events and leave the live control's log empty. They still unlink the
// control made with 0, clearing its odataset and leaving one linked control.
TEST(DataSetEditing, FastFormsRaiseNothingButDropTemporaryControls) {
    auto e = editing();
    Item gone = newControl(Item(), 0);  // its window no longer exists
    msg(e->ds, "AddLinkedControl", {gone});
    EXPECT_TRUE(msg(e->ds, "FastEdit").asBool());
    EXPECT_TRUE(msg(e->ds, "lFast").asBool());
    msg(e->ds, "_NAME", {"Eva"});
    EXPECT_TRUE(msg(e->ds, "FastUpdate").asBool());
    EXPECT_TRUE(e->events.empty());
    EXPECT_TRUE(controlLog(e->control).empty());
    EXPECT_EQ(controlLog(gone), (std::vector<std::string>{}));
    EXPECT_TRUE(msg(gone, "odataset").isNil());
    EXPECT_EQ(msg(e->ds, "aLinkedControls").arr().size(), 1u);
    EXPECT_EQ(calls(e->engine), (std::vector<std::string>{"Edit", "Save", "Update"}));

    // With 6 records, FastAddNew followed by FastCancel leaves 6, and FastDelete then brings the
    // count to 5.
    EXPECT_TRUE(msg(e->ds, "FastAddNew").asBool());
    EXPECT_TRUE(msg(e->ds, "FastCancel").asBool());
    EXPECT_TRUE(msg(e->ds, "FastDelete").asBool());
    EXPECT_EQ(msg(e->ds, "RecCount").asInt(), 5);
    EXPECT_TRUE(e->events.empty());
    // lFast keeps the flag of the last AddNew or Edit.
    EXPECT_TRUE(msg(e->ds, "lFast").asBool());
    // A normal Edit sets lFast back to .F.
    EXPECT_TRUE(msg(e->ds, "Edit").asBool());
    EXPECT_FALSE(msg(e->ds, "lFast").asBool());
}

// In each case the Update fails while the edit stays open on record 5. The engine's call log shows
// how far it got: only Edit for the veto, up to Save or Update for the engine failures. A Cancel
// afterwards still closes the edit.
TEST(DataSetEditing, VetoesAndFailuresLeaveTheEditOpen) {
    struct Case {
        const char* name;
        std::function<void(Editing&)> arrange;
        std::vector<std::string> engineCalls;
    };
    const std::vector<Case> cases = {
        {"OnPreSave veto", [](Editing& e) { onEvent(e.ds, "OnPreSave", false); }, {"Edit"}},
        {"engine Save fails", [](Editing& e) { msg(e.engine, "_lSaveResult", {false}); }, {"Edit", "Save"}},
        {"engine Update fails", [](Editing& e) { msg(e.engine, "_lUpdateResult", {false}); },
         {"Edit", "Save", "Update"}},
        {"an error during the edit",
         [](Editing& e) {
             msg(msg(e.ds, "odata_source"), "_lDisplayErrors", {false});
             // A zero length on the third field is what makes this edit fail. The engine has by
             // then been asked to Save.
             msg(msg(e.ds, "aFields").arr()[2], "_nLen", {0});
         },
         {"Edit", "Save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = editing();
        msg(e->ds, "Edit");
        c.arrange(*e);
        EXPECT_FALSE(msg(e->ds, "Update").asBool());
        EXPECT_EQ(editState(e->ds), 5);
        EXPECT_FALSE(msg(e->ds, "lOnUpdate").asBool());
        EXPECT_EQ(calls(e->engine), c.engineCalls);
        EXPECT_TRUE(msg(e->ds, "Cancel").asBool());
        EXPECT_EQ(editState(e->ds), 0);
    }
    // Results that are not a logical .F. never veto.
    for (Item consent : {Item(), Item(0), Item("no"), Item(true)}) {
        auto e = editing();
        onEvent(e->ds, "OnPreSave", consent);
        onEvent(e->ds, "OnPreDelete", consent);
        msg(e->ds, "Edit");
        EXPECT_TRUE(msg(e->ds, "Update").asBool());
        EXPECT_TRUE(msg(e->ds, "Delete").asBool());
    }
}

// Delete needs no open edit. It wraps the engine call in OnPreDelete/OnPreChange before it and
// OnPostChange/OnPostDelete after it, and the count drops from 6 to 5.
TEST(DataSetEditing, DeleteAnnouncesAroundTheEngine) {
    auto e = editing();
    EXPECT_TRUE(msg(e->ds, "Delete").asBool());
    EXPECT_EQ(msg(e->ds, "RecCount").asInt(), 5);
    EXPECT_EQ(e->events, (std::vector<std::string>{"OnPreDelete()", "OnPreChange(9,5)", "OnPostChange(9,5,5)",
                                                    "OnPostDelete()"}));
    EXPECT_EQ(controlLog(e->control), (std::vector<std::string>{"REFRESH(NIL,9,5,5)"}));

    // A failing engine still gets OnPostDelete; a veto stops before the engine.
    e->events.clear();
    msg(e->engine, "_lDeleteResult", {false});
    EXPECT_FALSE(msg(e->ds, "Delete").asBool());
    EXPECT_EQ(e->events.back(), "OnPostDelete()");
    e->events.clear();
    // The call log is reset after the veto is set, so an empty log shows that the engine was never
    // reached.
    onEvent(e->ds, "OnPreDelete", false);
    msg(e->engine, "_aCalls", {Array::make()});
    EXPECT_FALSE(msg(e->ds, "Delete").asBool());
    EXPECT_TRUE(calls(e->engine).empty());
    // Delete neither needs nor changes the edit state.
    msg(e->ds, "Edit");
    // A NIL result lifts the veto again.
    onEvent(e->ds, "OnPreDelete", Item());
    msg(e->engine, "_lDeleteResult", {true});
    EXPECT_TRUE(msg(e->ds, "Delete").asBool());
    EXPECT_EQ(editState(e->ds), 5);
}

// Errors are collected, not displayed, so each refusal can be counted in aErrors.
TEST(DataSetEditing, RulesThatRefuseAnEdit) {
    auto e = editing();
    Item source = msg(e->ds, "odata_source");
    msg(source, "_lDisplayErrors", {false});
    auto errors = [&] { return msg(source, "aErrors").arr().size(); };

    // Update without an edit: .F. and nothing reported; Cancel reports.
    EXPECT_FALSE(msg(e->ds, "Update").asBool());
    EXPECT_EQ(errors(), 0u);
    EXPECT_FALSE(msg(e->ds, "Cancel").asBool());
    EXPECT_EQ(errors(), 1u);

    msg(e->ds, "Edit");
    // While an edit is open, both AddNew and a second Edit are refused, and the edit state stays
    // 5.
    EXPECT_FALSE(msg(e->ds, "AddNew").asBool());
    EXPECT_EQ(msg(e->ds, "cLastError").str(), "Already in edit mode");
    EXPECT_FALSE(msg(e->ds, "Edit").asBool());
    EXPECT_EQ(editState(e->ds), 5);
    msg(e->ds, "Cancel");

    // Read-only, by flag or by lock type.
    for (const char* how : {"lReadOnly", "nLockType"}) {
        SCOPED_TRACE(how);
        auto r = editing();
        msg(msg(r->ds, "odata_source"), "_lDisplayErrors", {false});
        if (how == std::string("lReadOnly")) msg(r->ds, "_lReadOnly", {true});
        else msg(r->ds, "_nLockType", {1});
        EXPECT_TRUE(msg(r->ds, "IsReadOnly").asBool());
        EXPECT_FALSE(msg(r->ds, "AddNew").asBool());
        EXPECT_FALSE(msg(r->ds, "Edit").asBool());
        EXPECT_FALSE(msg(r->ds, "Delete").asBool());
        EXPECT_EQ(editState(r->ds), 0);
        EXPECT_EQ(msg(r->ds, "RecCount").asInt(), 6);
        EXPECT_EQ(msg(msg(r->ds, "odata_source"), "aErrors").arr().size(), 3u);
        EXPECT_TRUE(r->events.empty());
    }

    // No current record.
    Item empty = openDataset(newSource(Array::make()));
    msg(msg(empty, "odata_source"), "_lDisplayErrors", {false});
    msg(msg(empty, "oRecords"), "_nRecNo", {0});
    EXPECT_FALSE(msg(empty, "Edit").asBool());
}

// At end of file there is no record to edit: Edit fails with an error
// instead of starting an edit whose Update would store nothing.
TEST(DataSetEditing, NoEditAtEndOfFile) {
    auto e = editing();
    msg(msg(e->ds, "odata_source"), "_lDisplayErrors", {false});
    // GoBottom followed by Skip is what reaches end of file.
    msg(e->ds, "GoBottom");
    msg(e->ds, "Skip");
    ASSERT_TRUE(msg(e->ds, "Eof").asBool());
    EXPECT_FALSE(msg(e->ds, "Edit").asBool());
    EXPECT_EQ(msg(e->ds, "cLastError").str(), "No current record: the dataset is at end of file");
    EXPECT_EQ(editState(e->ds), 0);
    EXPECT_FALSE(msg(e->ds, "Update").asBool());
    // Appending there is what a new record is for.
    EXPECT_TRUE(msg(e->ds, "AddNew").asBool());
    EXPECT_TRUE(msg(e->ds, "Update").asBool());
}

// A value of another type than the buffered one is a change: deciding so
// raises nothing, and the engine's rules decide whether it is taken (this
// engine, as the memory engine, takes anything).
TEST(DataSetEditing, AValueOfAnotherTypeIsAChange) {
    auto e = editing();
    msg(e->ds, "Edit");
    Item amount = msg(e->ds, "oFieldByName", {"AMOUNT"});
    // raised() returns an empty string here, meaning no error was raised.
    EXPECT_EQ(raised([&] { msg(e->ds, "_AMOUNT", {"many"}); }), "");
    EXPECT_EQ(msg(e->ds, "AMOUNT").str(), "many");
    EXPECT_TRUE(msg(amount, "lModified").asBool());
    EXPECT_EQ(raised([&] { msg(e->ds, "_NAME", {Item::date(2460341)}); }), "");
    EXPECT_TRUE(msg(msg(e->ds, "oFieldByName", {"NAME"}), "HasChanged", {Item(3)}).asBool());
    EXPECT_TRUE(msg(amount, "HasChanged", {Item()}).asBool());
    // HasChanged compares against the buffered 52.50, not against the current "many". An equal
    // number is no change, while NIL is one.
    EXPECT_FALSE(msg(amount, "HasChanged", {Item::number(52.5, 10, 2)}).asBool());
    EXPECT_TRUE(msg(e->ds, "Update").asBool());
}

// Close does not end the edit. After Open and a return to record 5, the same edit can still be
// updated.
TEST(DataSetEditing, CloseKeepsTheEditState) {
    auto e = editing();
    msg(e->ds, "Edit");
    msg(e->ds, "Close");
    EXPECT_EQ(editState(e->ds), 5);
    msg(e->ds, "Open");
    EXPECT_TRUE(msg(e->ds, "lOnEdit").asBool());
    msg(e->ds, "GoTo", {5, false});
    EXPECT_TRUE(msg(e->ds, "Update").asBool());
}

TEST(DataSetEditing, AddNewAndEditClearTheLastError) {
    auto e = editing();
    msg(msg(e->ds, "odata_source"), "_lDisplayErrors", {false});
    // This plants an earlier error, so the test shows that Edit resets nLastError to 0.
    msg(e->ds, "NewError", {"old", 3});
    msg(e->ds, "Edit");
    EXPECT_EQ(msg(e->ds, "nLastError").asInt(), 0);
    EXPECT_TRUE(msg(e->ds, "Update").asBool());
}

// Modified is .F. right after Edit and becomes .T. once a field is assigned.
TEST(DataSetEditing, CanEditAndModified) {
    auto e = editing();
    EXPECT_TRUE(msg(e->ds, "CanEdit").asBool());
    msg(e->ds, "Edit");
    EXPECT_FALSE(msg(e->ds, "Modified").asBool());
    msg(e->ds, "_AMOUNT", {1});
    EXPECT_TRUE(msg(e->ds, "Modified").asBool());
}
