// What the SQLite and the MariaDB record engines share. Both hold a whole
// result in memory, one row array per row; both take the dataset's SELECT
// apart into its clauses at Open and put filters, sort orders and searches
// together from those clauses; both have a report variant that reads
// forward only. They differ in how they reach their client, how they quote
// values and some statement forms: each engine describes itself in an
// Engine (the slots of its members and hooks for what it does its own way),
// and the shared code here works from that description.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/args.h"
#include "runtime/array.h"
#include "runtime/class_builder.h"
#include "runtime/item.h"
#include "runtime/object.h"

namespace ts::sqlrecords {

// Slots of the members both engines declare, and of the base's they use.
struct Slots {
    uint32_t aData, recno, recCount, bof, eof, fCount;
    uint32_t cTable, cTableAlias, cFields, cFrom, cWhere, cGroupBy, cHaving, cOrder, cLimit, cOffset;
    uint32_t cFilter, cFilterHaving, aLocate, nLocate, onAppend;
    uint32_t odataset, aStruct, aRecord, lIsTable;
};

// Declares the members that keep the position (Recno, RecCount, Bof, Eof,
// FCount) and the clauses of the statement (cTable to cOffset), in that order.
void declarePositionAndClauses(ClassBuilder& b);
// The slots of a class being built that declares the shared members.
Slots slotsOf(const ClassBuilder& b);

// An engine's description, filled in once, when its class is built.
struct Engine {
    Slots slot{};
    uint32_t handle = 0;  // the report engine's open statement or result

    // The engine's own messages the shared ones lean on.
    Method close = nullptr;
    bool (*queryAll)(const Item& self, bool force) = nullptr;
    bool (*queryCurrent)(const Item& self, Item* row) = nullptr;
    bool (*append)(const Item& self) = nullptr;
    bool (*replace)(const Item& self) = nullptr;

    // The field-info row of a column from the engine's own description of
    // it in aStruct, which holds at least columnItems items.
    Item (*fieldInfoRow)(const Item& self, const Array& column) = nullptr;
    size_t columnItems = 0;

    // Taking the statement apart: the table a FROM text opens with, its alias
    // (NIL when none), whether LIMIT may hold "offset, count", and whether a
    // derived table in FROM leaves the statement to run as it stands.
    std::string (*tableOf)(std::string_view from) = nullptr;
    Item (*aliasOf)(const std::string& from) = nullptr;
    bool limitHoldsOffset = false;
    bool derivedTableAsIs = false;

    // The condition of one column of a browse filter: kind and full name of
    // the field, the text typed, and the condition the column evaluated
    // itself ("" when none); "" adds nothing.
    std::string (*columnCondition)(const std::string& kind, const std::string& full, const std::string& typed,
                                   std::string evaluated) = nullptr;
    // The condition of an incremental search for value on a field.
    Item (*seekCondition)(const std::string& kind, const std::string& full, const std::string& value) = nullptr;

    // Under optimistic locking, whether only the editable columns count when
    // a row is compared with the row as read at Edit (else every column does).
    bool comparesEditableOnly = false;

    const char* recordsClass = "";     // the class function of the engine Clone gives the copy
    const char* resultName = "";       // how the client's code of a read cut short is named
    const char* logName = "";          // who the debug log names when a search fails
    void (*fetchNext)(const Item& self) = nullptr;  // report: the next row into aData
    const char* finalizeMessage = "";  // report: the data-source message that lets go of the handle
};

// --- members -------------------------------------------------------------------------------

inline Item& member(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
inline int64_t number(const Item& self, uint32_t slot) { return member(self, slot).asInt(); }
inline void setNumber(const Item& self, uint32_t slot, int64_t v) { member(self, slot) = Item::integer(v); }
inline void setFlag(const Item& self, uint32_t slot, bool v) { member(self, slot) = Item::logical(v); }
inline bool flag(const Item& self, uint32_t slot) { return member(self, slot).asBool(); }
inline std::string text(const Item& self, uint32_t slot) { return member(self, slot).toStdString(); }
inline Item& handleOf(const Engine& e, const Item& self) { return member(self, e.handle); }
// An array member, replaced by an empty array when it holds anything else.
Array& arrayMember(const Item& self, uint32_t slot);

// --- text ----------------------------------------------------------------------------------

std::string asciiUpper(std::string_view s);
std::string asciiLower(std::string_view s);
bool sameName(std::string_view a, std::string_view b);
std::string trimmed(std::string_view s, bool left = true, bool right = true);
bool startsWith(std::string_view s, std::string_view prefix);
// Position (1-based, 0 when none) of keyword in text outside parentheses
// and quotes: its first occurrence, or its last when last is set.
int64_t clauseAt(const char* keyword, const std::string& text, bool last);
std::string withoutCrLf(std::string s);
// Item n of a row; NIL outside it or when row is no array.
Item itemOf(const Item& row, int64_t n);
Item boundError(const Item& array, const Item& index);

// --- the engine's neighbours -------------------------------------------------------------

Item dataset(const Engine& e, const Item& self);
Item source(const Engine& e, const Item& self);
bool isTable(const Engine& e, const Item& self);
bool connected(const Engine& e, const Item& self);
void processMessages(const Engine& e, const Item& self);
// The error a statement of the engine left on the data source, on the
// dataset too, so that the dataset's cLastError tells why its save, delete
// or open failed (the data source has listed the error already).
void carryError(const Engine& e, const Item& self);
// Reports through the dataset that a result was not read to its end.
void reportUnfinished(const Engine& e, const Item& self, int64_t rc);

// --- the statement and its clauses ------------------------------------------------------------

std::string statementOf(const Engine& e, const Item& self);
bool startsWithSelect(const std::string& sql);
// Takes statement s apart into cFields, cFrom, cWhere, ... cOffset, cTable and cTableAlias.
void splitStatement(const Engine& e, const Item& self, const std::string& s);
// " WHERE a AND b", " WHERE a" or "", and the same for HAVING.
std::string condition(const char* keyword, const std::string& a, const std::string& b);
// FROM, WHERE (with the filter), GROUP BY (when asked), HAVING (with its filter), ORDER BY.
std::string fromToOrder(const Engine& e, const Item& self, bool groupBy);
std::string alias(const Engine& e, const Item& self);
std::string fieldsOrStar(const Engine& e, const Item& self);
// SELECT columns with the clauses, the row limit and the offset.
std::string composedSelect(const Engine& e, const Item& self, const std::string& columns);

// --- rows ---------------------------------------------------------------------------------

bool structBuilt(const Engine& e, const Item& self);
bool onRow(const Engine& e, const Item& self);
// The current row; only when onRow.
Item& currentRow(const Engine& e, const Item& self);
bool validField(const Engine& e, const Item& self, const Item& n);
// The position after the rows were read afresh: the record that was
// current while there still is one, else the first.
void placeAfterLoad(const Engine& e, const Item& self, int64_t count, int64_t recno);
// The members every close of the engine resets.
void closeRows(const Engine& e, const Item& self);

struct ChangedField {
    size_t index;
    std::string name, kind;
};
// The fields an INSERT or UPDATE writes: modified and editable.
std::vector<ChangedField> changedFields(const Engine& e, const Item& self);

// How an engine writes the value of a field of the given kind into a statement.
using ValueText = std::function<std::string(const Item& value, const std::string& kind)>;
// The column list and the value list of an INSERT of the changed fields,
// their values taken from row; both empty when no field changed.
struct InsertLists {
    std::string columns, values;
};
InsertLists insertLists(const Engine& e, const Item& self, const Item& row, const ValueText& valueText);
// "name=value, ..." of an UPDATE of the changed fields, their values taken from row.
std::string assignments(const Engine& e, const Item& self, const Item& row, const ValueText& valueText);
// The new row is current and stands among the rows; it is read back as the
// database stored it.
void settleAppended(const Engine& e, const Item& self);

// full LIKE the quoted text, with a wildcard where the text typed had one:
// after it when it ended with one and did not start so, before it when it
// started with one and did not end so, else on both sides.
std::string likeCondition(const std::string& full, const std::string& quotedBody, bool lead, bool trail);

// How reading the current row again went.
enum class Reread { Failed, Gone, Found };

// Under optimistic locking an edit is saved only over the row as it was
// read at Edit: given how reading it again went and what it holds now, true
// (with the error listed on the data source) when the save must not go on.
bool editOvertaken(const Engine& e, const Item& self, Reread state, const Item& current);

// Locate's list of candidates: the rows of sql, read afresh, the search
// starting at the first; a failing statement leaves none and is logged.
void startLocate(const Engine& e, const Item& self, const std::string& sql);
// No candidate is left: the search is over and the dataset goes to its end.
Item endLocate(const Engine& e, const Item& self);

// --- messages both engines answer alike --------------------------------------------------------

Item open(const Engine& e, const Item& self, Args args);
Item canEdit(const Engine& e, const Item& self, Args args);
Item queryAllMethod(const Engine& e, const Item& self, Args args);
Item queryCurrentMethod(const Engine& e, const Item& self, Args args);
Item refresh(const Engine& e, const Item& self, Args args);
Item refreshCurrent(const Engine& e, const Item& self, Args args);
Item fieldCount(const Engine& e, const Item& self, Args args);
Item fieldInfo(const Engine& e, const Item& self, Args args);
Item fieldGet(const Engine& e, const Item& self, Args args);
Item fieldPut(const Engine& e, const Item& self, Args args);
Item getRows(const Engine& e, const Item& self, Args args);
Item getRow(const Engine& e, const Item& self, Args args);
Item addNew(const Engine& e, const Item& self, Args args);
Item cancel(const Engine& e, const Item& self, Args args);
Item update(const Engine& e, const Item& self, Args args);
Item appendMethod(const Engine& e, const Item& self, Args args);
Item replaceMethod(const Engine& e, const Item& self, Args args);
Item filter(const Engine& e, const Item& self, Args args);
Item sort(const Engine& e, const Item& self, Args args);
Item getFilterExp(const Engine& e, const Item& self, Args args);
Item getSeekExp(const Engine& e, const Item& self, Args args);
Item clone(const Engine& e, const Item& self, Args args);

// The report variant: what its messages share; QueryAll is each engine's own.
void finalizeHandle(const Engine& e, const Item& self);
Item reportOpen(const Engine& e, const Item& self, Args args);
Item reportSkip(const Engine& e, const Item& self, Args args);
Item reportNSkip(const Engine& e, const Item& self, Args args);
Item reportFieldGet(const Engine& e, const Item& self, Args args);
Item reportGetRow(const Engine& e, const Item& self, Args args);
Item reportQueryCurrent(const Engine& e, const Item& self, Args args);
Item reportRefresh(const Engine& e, const Item& self, Args args);
Item reportCanEdit(const Engine& e, const Item& self, Args args);
Item reportClose(const Engine& e, const Item& self, Args args);

// A shared message as a method of the class builder, for engine E.
template <const Engine& E, Item (*F)(const Engine&, const Item&, Args)>
Item bound(const Item& self, Args args) {
    return F(E, self, args);
}

// Declares the shared messages on the class of engine E.
template <const Engine& E>
void addSharedMethods(ClassBuilder& b) {
    b.method("Open", &bound<E, &open>);
    b.method("CanEdit", &bound<E, &canEdit>);
    b.method("AddNew", &bound<E, &addNew>);
    b.method("Cancel", &bound<E, &cancel>);
    b.method("Update", &bound<E, &update>);
    b.method("FieldCount", &bound<E, &fieldCount>);
    b.method("FieldInfo", &bound<E, &fieldInfo>);
    b.method("FieldGet", &bound<E, &fieldGet>);
    b.method("FieldPut", &bound<E, &fieldPut>);
    b.method("Refresh", &bound<E, &refresh>);
    b.method("RefreshCurrent", &bound<E, &refreshCurrent>);
    b.method("Filter", &bound<E, &filter>);
    b.method("Sort", &bound<E, &sort>);
    b.method("Clone", &bound<E, &clone>);
    b.method("GetRows", &bound<E, &getRows>);
    b.method("GetRow", &bound<E, &getRow>);
    b.method("QueryAll", &bound<E, &queryAllMethod>);
    b.method("QueryCurrent", &bound<E, &queryCurrentMethod>);
    b.method("GetFilterExp", &bound<E, &getFilterExp>);
    b.method("GetSeekExp", &bound<E, &getSeekExp>);
    b.method("Append", &bound<E, &appendMethod>);
    b.method("Replace", &bound<E, &replaceMethod>);
}

// Builds the report class of engine E, derived from parent; queryAll is its
// QueryAll. Sets E's handle slot.
template <Engine& E>
Class* buildReport(const char* name, const char* parent, Method queryAll) {
    ClassBuilder b(name, {parent});
    b.data("Handle");
    b.method("Open", &bound<E, &reportOpen>);
    b.method("QueryAll", queryAll);
    b.method("Skip", &bound<E, &reportSkip>);
    b.method("nSkip", &bound<E, &reportNSkip>);
    b.method("FieldGet", &bound<E, &reportFieldGet>);
    b.method("GetRow", &bound<E, &reportGetRow>);
    b.method("QueryCurrent", &bound<E, &reportQueryCurrent>);
    b.method("Refresh", &bound<E, &reportRefresh>);
    b.method("RefreshCurrent", &bound<E, &reportQueryCurrent>);
    b.method("CanEdit", &bound<E, &reportCanEdit>);
    b.method("Close", &bound<E, &reportClose>);
    E.handle = uint32_t(b.slot("Handle"));
    return b.create();
}

}  // namespace ts::sqlrecords
