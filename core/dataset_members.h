// What the files of ZDataSet share: the slots of its members, the symbols of
// the messages it sends, and the small helpers every group of methods uses.
//
// Members are read and written through their slots, fixed when the class is
// built. Every class derived from ZDataSet keeps it as its first parent, so
// the slots are the same in all of them. Messages that a subclass may answer
// differently (Open, FieldGet, GoTo, the engine's messages...) are always sent.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/args.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/item.h"
#include "runtime/object.h"
#include "runtime/symbol.h"
#include "word_list.h"

// The symbol of a message name, interned once per call site.
#define TS_MSG(name)                                                         \
    ([]() -> ::ts::Symbol* {                                                 \
        static ::ts::Symbol* const s = ::ts::Symbol::intern(name);           \
        return s;                                                            \
    }())

namespace ts::dataset {

// Sends a message with its arguments held on the stack.
template <class... A>
Item call(const Item& obj, Symbol* msg, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
        return send(obj, msg, Args());
    } else {
        Item argv[] = {Item(std::forward<A>(args))...};
        return send(obj, msg, Args(argv, sizeof...(A)));
    }
}

struct Slots {
    uint32_t cName, oDataSource, nCursorType, nLockType, lDisplayErrors, lOpen, aFields,
        aUserFields, lUtfToAnsi, lAbortOnErrors;
    uint32_t oRecords, aLinkedControls, cLastError, nLastError, lReadOnly, lUpdLinked, lFast, lOnUpdate,
        oDBBrowse, aSQLParams, aState, lIsTable, nEditRecord, hFieldsList;
    uint32_t lCreated, oParent;
};
extern Slots g_slot;

inline Item member(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
inline void setMember(const Item& self, uint32_t slot, Item value) { self.obj().slot(slot) = std::move(value); }
inline bool flag(const Item& self, uint32_t slot) { return self.obj().slot(slot).asBool(); }
inline Item engine(const Item& self) { return self.obj().slot(g_slot.oRecords); }

// The groups of messages, each declared by the file that holds it.
void declareNavigation(ClassBuilder& b);
void declareFieldAccess(ClassBuilder& b);
void declareState(ClassBuilder& b);
void declareEditing(ClassBuilder& b);

// A logical .F. from a "pre" event; anything else is consent.
inline bool vetoed(const Item& result) { return result.isLogical() && !result.asBool(); }

// lOnUpdate is .T. while an Update writes the edit buffer, however that ends.
class UpdateScope {
public:
    explicit UpdateScope(const Item& self) : self_(self) { setMember(self_, g_slot.lOnUpdate, true); }
    ~UpdateScope() { setMember(self_, g_slot.lOnUpdate, false); }
    UpdateScope(const UpdateScope&) = delete;
    UpdateScope& operator=(const UpdateScope&) = delete;

private:
    const Item& self_;
};

// LT(n): the message text of an id.
Item messageText(int id);

// NewError(cError[, nError]) sent to the dataset.
void newError(const Item& self, Item text, Item code = Item());
// An error object of the dataset's own (SubSystem, Severity 2, the texts
// given) through the error block; returns when the block returns.
void raiseError(std::string_view subSystem, std::string_view description, std::string_view operation = "");

// The word list of the dataset, or nullptr.
WordList* wordList(const Item& self);
// A new empty word list in hFieldsList, after freeing the one there.
void renewWordList(const Item& self);
// Free() to every field object of aFields and aUserFields, both emptied.
void freeFields(const Item& self);

// Sends a message with the same arguments to each linked control.
template <class... A>
void tellControls(const Item& self, Symbol* msg, A&&... args) {
    for (const Item& c : itemsOf(member(self, g_slot.aLinkedControls)))
        if (!c.isNil()) call(c, msg, args...);
}

// aFields[n] (1-based) as the language reads it: outside the array a bound
// error (BASE/1132), NIL when the error block returns.
Item fieldAt(const Item& self, const Item& n);

// Application:lBusy set for the life of a scope (a search that may take long).
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

}  // namespace ts::dataset
