// ZMemRecords: a dataset's rows held as arrays in memory, filtered and sorted
// by conditions and order keys of the expression language.
//
// The engine never copies a row to filter or sort it: aData holds every row,
// aWork the working set (the rows that pass the filter, in sort order), and
// both hold the same row arrays. With neither a filter nor an order aWork is
// aData itself. Each row carries one item after its columns, its position in
// aData, which is the record's identity across filters and sorts.
#include "memory/memory_records.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cgi/cgi_shell.h"
#include "core/row_cursor.h"
#include "memory/column_filter.h"
#include "memory/exp_parser.h"
#include "memory/row_order.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/callstack.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/numeric.h"
#include "runtime/object.h"
#include "runtime/ops.h"
#include "runtime/set.h"

namespace ts {

namespace {

using memrecords::rowItem;

// Slots of the engine's members, fixed when the class is built.
struct Slots {
    uint32_t aData, aWork, aNames, recno, recCount, bof, eof, fCount;
    uint32_t sortExp, filtExp, onAppend;
    uint32_t odataset, aStruct, aRecord;
    uint32_t orderMap;
};
Slots g_slot;
RowCursor g_cursor;
Class* g_class = nullptr;

Item& member(const Item& self, uint32_t slot) { return self.obj().slot(slot); }
int64_t number(const Item& self, uint32_t slot) { return member(self, slot).asInt(); }
void setNumber(const Item& self, uint32_t slot, int64_t v) { member(self, slot) = Item::integer(v); }
void setFlag(const Item& self, uint32_t slot, bool v) { member(self, slot) = Item::logical(v); }
bool flag(const Item& self, uint32_t slot) { return member(self, slot).asBool(); }

// An array member, replaced by an empty array when it holds anything else.
Array& arrayMember(const Item& self, uint32_t slot) {
    Item& v = member(self, slot);
    if (!v.isArray()) v = Array::make();
    return v.arr();
}

Item send0(const Item& obj, const char* msg) { return send(obj, msg); }

// row[k] := value as the language assigns it: outside the row a bound error.
void putRowItem(const Item& row, const Item& k, const Item& value) {
    int64_t i = k.isNumeric() ? k.asInt() : 0;
    if (row.isArray() && i >= 1 && uint64_t(i) <= row.arr().size()) {
        row.arr()[size_t(i - 1)] = value;
        return;
    }
    ArgList a{row, k, value};
    errorRaise(EG_BOUND, 1133, genCodeText(EG_ARRASSIGN), a);
}


// The field objects of the engine's dataset (none without a dataset).
std::vector<Item> datasetFields(const Item& self, const char* list = "aFields") {
    Item ds = member(self, g_slot.odataset);
    if (!ds.isObject()) return {};
    return itemsOf(send0(ds, list));
}

// Application:lBusy while the working set is rebuilt.
class BusyScope {
public:
    BusyScope() { set(true); }
    ~BusyScope() {
        try {
            set(false);
        } catch (...) {  // also reached while an error unwinds: nothing may escape
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    static void set(bool on) {
        if (Item* app = Application(); app && app->isObject() && hasData(*app, "lBusy"))
            send(*app, "_lBusy", {Item::logical(on)});
    }
};

// --- positions -----------------------------------------------------------------------

int64_t workSize(const Item& self) { return int64_t(arrayMember(self, g_slot.aWork).size()); }

bool onRecord(const Item& self) {
    int64_t r = number(self, g_slot.recno);
    return r >= 1 && r <= workSize(self);
}

// The position item (last item) of the current row; 1 without one.
Item orgRecno(const Item& self) {
    if (!onRecord(self)) return Item::integer(1);
    const Item& row = arrayMember(self, g_slot.aWork)[size_t(number(self, g_slot.recno) - 1)];
    if (!row.isArray() || row.arr().size() == 0) return Item::integer(1);
    return row.arr().items.back();
}

// The index (0-based) in aData of the current row by its position item, or -1.
long currentDataIndex(const Item& self) {
    if (!onRecord(self)) return -1;
    Item pos = orgRecno(self);
    int64_t n = pos.isNumeric() ? pos.asInt() : 0;
    return n >= 1 && n <= int64_t(arrayMember(self, g_slot.aData).size()) ? long(n - 1) : -1;
}

// Lets go of a working set no one else holds. A sorted set's rows lie
// scattered: each is fetched well ahead of dropping its reference, which
// takes next to no time of its own.
void dropWorkingSet(Item set) {
    constexpr size_t kAhead = 64;
    if (!set.isArray() || set.gc()->refs != 1) return;
    ItemVec& rows = set.arr().items;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i + kAhead < rows.size() && rows[i + kAhead].isArray()) __builtin_prefetch(rows[i + kAhead].gc(), 1);
        rows[i].clear();
    }
}

// Lets go of the working set; aWork stays empty until the next one is installed.
void releaseWorkingSet(const Item& self) {
    Item old = std::move(member(self, g_slot.aWork));
    member(self, g_slot.aWork) = Array::make();
    dropWorkingSet(std::move(old));
}

// Makes rows the rows the engine walks (the record number is set by the caller).
void installWorkingSet(const Item& self, const Item& rows) {
    releaseWorkingSet(self);
    member(self, g_slot.aWork) = rows;
    size_t n = rows.arr().size();
    setNumber(self, g_slot.recCount, int64_t(n));
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, n == 0);
}

// --- conditions ---------------------------------------------------------------------------

// Column k of the dataset named by each field object's name or full name,
// rewritten into item k of the row the condition is evaluated with.
expr::NameTable columnNames(const Item& self, const char* nameMessage) {
    expr::NameTable names;
    std::vector<Item> fields = datasetFields(self);
    for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k].isObject())
            names.add(send0(fields[k], nameMessage).str(), "v[ " + std::to_string(k + 1) + " ]");
    return names;
}

Item compileRowCondition(const std::string& cond) { return macro::compileBlockLiteral("{|v|" + cond + "}"); }

bool isTrue(const Item& v) { return v.isLogical() && v.asBool(); }

// Runs a row condition over rows[from..] in order, calling found(i) for each
// row it holds for until found returns false. The row goes to the block as it
// lies in the array (a block keeps its own copies of its arguments); index
// and size are read afresh at each step, as a condition may reach the rows.
template <class Found>
void scanRows(const Item& block, Array& rows, size_t from, Found found) {
    BlockScan condition(block);
    for (size_t i = from; i < rows.size(); ++i) {
        prefetchRowsAhead(rows.items, i);
        if (isTrue(condition(Args(&rows[i], 1))) && i < rows.size() && !found(i)) return;
    }
}

// --- the working set ---------------------------------------------------------------------

// Rebuilds aWork from aData, the filter and the order; false when the filter
// failed (the working set then holds every row).
bool rebuildWorkingSet(const Item& self) {
    Item dataItem = member(self, g_slot.aData);
    Item current;
    if (onRecord(self)) current = arrayMember(self, g_slot.aWork)[size_t(number(self, g_slot.recno) - 1)];
    Item sortExp = member(self, g_slot.sortExp);
    std::string filter(member(self, g_slot.filtExp).str());

    if (isEmpty(sortExp) && filter.empty()) {
        member(self, g_slot.recno) = orgRecno(self);
        member(self, g_slot.orderMap) = Item();
        installWorkingSet(self, dataItem);
        return true;
    }

    BusyScope busy;
    std::vector<int> list = memrecords::sortList(sortExp);
    memrecords::RowPick pick(list);
    bool ok = true;
    if (!filter.empty()) {
        std::string cond = expr::replaceVars(filter, columnNames(self, "cFullname"));
        guarded(
            [&] {
                Item block = compileRowCondition(cond);
                if (!block.isBlock()) {
                    ok = false;
                    return Item();
                }
                Array& rows = dataItem.arr();
                scanRows(block, rows, 0, [&](size_t i) {
                    pick.take(rows[i], uint32_t(i));
                    return true;
                });
                return Item();
            },
            [&](Item) {
                ok = false;
                return Item();
            });
        if (!ok) {
            logDebug({Item::string("Tesmar-TMemDataSet: Filter error: [" + cond + "]")});
            pick.clear();
        }
    }
    if (filter.empty() || !ok) pick.takeAll(dataItem);
    // The old set goes first: a sorted set of every row that the order map
    // keeps, and that no one else holds then, may serve again.
    releaseWorkingSet(self);
    Item work = pick.finish(member(self, g_slot.orderMap));

    Array& w = work.arr();
    int64_t recno = std::max<int64_t>(1, int64_t(w.size()));
    if (!current.isNil()) {
        recno = 1;
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i].sameRef(current)) {
                recno = int64_t(i) + 1;
                break;
            }
    }
    setNumber(self, g_slot.recno, recno);
    installWorkingSet(self, work);
    return ok;
}

// --- structure -------------------------------------------------------------------------------

Item structFromFields(const Item& self) {
    static const char* const kItems[] = {"cName",   "nSQLType",  "cType",       "nSQLLen",  "nLen",
                                         "nSQLDec", "nDec",      "lAllowsNull", "lEditable", "DefValue",
                                         "lAutoInc", "lPrimaryKey", "cTable"};
    Item rows = Array::make();
    for (const Item& f : datasetFields(self)) {
        Item row = Array::make();
        for (const char* m : kItems) row.arr().push(f.isObject() ? send0(f, m) : Item());
        rows.arr().push(row);
    }
    member(self, g_slot.aStruct) = rows;
    setNumber(self, g_slot.fCount, int64_t(rows.arr().size()));
    return rows;
}

// A field-info row for column k taken from the values found in it.
Item columnFromData(const Item& name, const Array& data, size_t k) {
    char kind = 'U';
    for (const Item& row : data.items) {
        const Item& v = rowItem(row, int64_t(k) + 1);
        if (!v.isNil()) {
            kind = v.typeLetter();
            break;
        }
    }
    // Anything but a number, a date or a logical is described as text.
    Item type = "C";
    Item defValue = "";
    int64_t len = 65535;
    int64_t dec = 0;
    if (kind == 'N') {
        type = "N";
        len = 15;
        dec = settings().decimals;
        defValue = Item::integer(0);
    } else if (kind == 'D') {
        type = "D";
        len = 8;
        defValue = Item::date(0);
    } else if (kind == 'L') {
        type = "L";
        len = 1;
        defValue = Item::logical(false);
    }
    return Array::of({name, Item::integer(0), type, Item::integer(len), Item::integer(len), Item::integer(dec),
                      Item::integer(dec), true, true, defValue, false, false, ""});
}

Item dbStruct(const Item& self) {
    Array& st = arrayMember(self, g_slot.aStruct);
    if (st.size() > 0) {
        setNumber(self, g_slot.fCount, int64_t(st.size()));
        return member(self, g_slot.aStruct);
    }
    if (!datasetFields(self).empty()) return structFromFields(self);
    Array& data = arrayMember(self, g_slot.aData);
    size_t n = data.size() && data[0].isArray() ? data[0].arr().size() : 0;
    Array& names = arrayMember(self, g_slot.aNames);
    while (names.size() < n) names.push(Item::string("Field # " + std::to_string(names.size() + 1)));
    setNumber(self, g_slot.fCount, int64_t(n));
    for (size_t k = 0; k < n; ++k) st.push(columnFromData(names[k], data, k));
    return member(self, g_slot.aStruct);
}

// Gives every row its position in aData as one more item, unless the rows
// carry it already.
void putRecnoCol(const Item& self) {
    Array& data = arrayMember(self, g_slot.aData);
    int64_t fields = number(self, g_slot.fCount);
    if (data.size() && data[0].isArray() && int64_t(data[0].arr().size()) > fields) return;
    for (size_t i = 0; i < data.size(); ++i) {
        if (!data[i].isArray()) continue;
        ItemVec& items = data[i].arr().items;
        items.reserve(items.size() + 1);  // exactly one more, not twice the row
        items.push_back(Item::integer(int64_t(i) + 1));
    }
}

// --- messages --------------------------------------------------------------------------------

Item open(const Item& self, Args) {
    setNumber(self, g_slot.recno, 1);
    dbStruct(self);
    putRecnoCol(self);
    rebuildWorkingSet(self);
    return Item::logical(true);
}

Item close(const Item& self, Args) {
    for (uint32_t s : {g_slot.aData, g_slot.aWork, g_slot.aStruct, g_slot.aNames}) member(self, s) = Array::make();
    setNumber(self, g_slot.recno, 1);
    setNumber(self, g_slot.recCount, 0);
    setFlag(self, g_slot.bof, true);
    setFlag(self, g_slot.eof, true);
    setNumber(self, g_slot.fCount, 0);
    member(self, g_slot.sortExp) = Item();
    member(self, g_slot.filtExp) = Item::string("");
    member(self, g_slot.orderMap) = Item();
    return Item::logical(true);
}

Item canEdit(const Item&, Args) { return Item::logical(true); }

Item addNew(const Item& self, Args) {
    setFlag(self, g_slot.onAppend, true);
    return Item();
}

Item fieldCount(const Item& self, Args) { return member(self, g_slot.fCount); }

Item fieldGet(const Item& self, Args args) {
    if (!args[0].isNumeric()) return Item();
    int64_t n = args[0].asInt();
    if (n < 1 || n > number(self, g_slot.fCount)) return Item();
    if (flag(self, g_slot.onAppend) && !args.logical(1, false)) return rowItem(member(self, g_slot.aRecord), n);
    if (!onRecord(self)) return Item();
    return rowItem(arrayMember(self, g_slot.aWork)[size_t(number(self, g_slot.recno) - 1)], n);
}

Item fieldPut(const Item& self, Args args) {
    Item row;  // held: the error block of a bad position may change the rows
    if (flag(self, g_slot.onAppend))
        row = member(self, g_slot.aRecord);
    else if (onRecord(self))
        row = arrayMember(self, g_slot.aWork)[size_t(number(self, g_slot.recno) - 1)];
    else
        return args[1];
    putRowItem(row, args[0], args[1]);
    return args[1];
}

Item update(const Item& self, Args) {
    if (!flag(self, g_slot.onAppend)) return Item::logical(true);
    Array& data = arrayMember(self, g_slot.aData);
    Item buffer = member(self, g_slot.aRecord);
    Item row = Array::make();
    if (buffer.isArray()) row.arr().items = buffer.arr().items;
    row.arr().push(Item::integer(int64_t(data.size()) + 1));
    data.push(row);
    member(self, g_slot.orderMap) = Item();
    Array& work = arrayMember(self, g_slot.aWork);
    if (&work != &data) work.push(row);
    setNumber(self, g_slot.recno, int64_t(work.size()));
    setNumber(self, g_slot.recCount, int64_t(work.size()));
    // The new row is the current record: not the end of the rows.
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, false);
    setFlag(self, g_slot.onAppend, false);
    return Item::logical(true);
}

Item cancel(const Item& self, Args) {
    if (flag(self, g_slot.onAppend)) {
        setFlag(self, g_slot.onAppend, false);
        return Item();
    }
    long n = currentDataIndex(self);
    if (n < 0) return Item();
    const Item& row = arrayMember(self, g_slot.aData)[size_t(n)];
    Item buffer = member(self, g_slot.aRecord);
    if (!buffer.isArray() || !row.isArray() || row.arr().size() < buffer.arr().size()) return Item();
    for (size_t i = 0; i < buffer.arr().size(); ++i) row.arr()[i] = buffer.arr()[i];
    return Item();
}

Item deleteRecord(const Item& self, Args) {
    long n = currentDataIndex(self);
    if (n < 0) return Item::logical(false);
    Array& data = arrayMember(self, g_slot.aData);
    Array& work = arrayMember(self, g_slot.aWork);
    bool shared = &work == &data;
    data.items.erase(data.items.begin() + n);
    member(self, g_slot.orderMap) = Item();
    for (size_t i = size_t(n); i < data.size(); ++i) {
        if (!data[i].isArray() || data[i].arr().size() == 0) continue;
        Item& pos = data[i].arr().items.back();
        if (pos.isNumeric()) pos = Item::integer(pos.asInt() - 1);
    }
    if (!shared) work.items.erase(work.items.begin() + (number(self, g_slot.recno) - 1));
    setNumber(self, g_slot.recCount, int64_t(work.size()));
    if (number(self, g_slot.recno) > int64_t(work.size())) setFlag(self, g_slot.eof, true);
    return Item::logical(true);
}

Item locate(const Item& self, Args args) {
    if (!args[0].isString()) return Item::logical(false);
    std::string text(args[0].str());
    std::string cond = expr::replaceVars(expr::addNoNilToVars(text), columnNames(self, "cName"));
    int64_t from = args.logical(1, false) ? number(self, g_slot.recno) + 1 : 1;
    int64_t found = 0;
    bool failed = false;
    guarded(
        [&] {
            Item block = compileRowCondition(cond);
            if (!block.isBlock()) {
                failed = true;
                return Item();
            }
            Item work = member(self, g_slot.aWork);
            if (!work.isArray()) return Item();
            scanRows(block, work.arr(), size_t(std::max<int64_t>(from, 1) - 1), [&](size_t i) {
                found = int64_t(i) + 1;
                return false;
            });
            return Item();
        },
        [&](Item) {
            failed = true;
            return Item();
        });
    if (failed) {
        logDebug({Item::string("Tesmar-TMemDataSet Locate error: " + text + " (" + cond + ") - " +
                               callStack().procName(2))});
        return Item::logical(false);
    }
    if (found == 0) return Item::logical(false);
    // The record found is current: neither end of the rows applies any more.
    setNumber(self, g_slot.recno, found);
    setFlag(self, g_slot.bof, false);
    setFlag(self, g_slot.eof, false);
    return Item::logical(true);
}

Item autoSeek(const Item& self, Args args) { return send(self, "Locate", {args[0], false}); }

Item filter(const Item& self, Args args) {
    Item old = member(self, g_slot.filtExp);
    if (!args[0].isNil()) {
        member(self, g_slot.filtExp) = args[0];
        rebuildWorkingSet(self);
    }
    return old;
}

bool endsWithComma(const Item& v) { return v.isString() && v.strLen() && v.str().back() == ','; }

Item sort(const Item& self, Args args) {
    Item order = args[0];
    if (order.isString() && num::val(order.str()).asDouble() == 0) {
        // A list of column names, each optionally followed by a word with DESC.
        std::string list;
        Item ds = member(self, g_slot.odataset);
        Item pieces = callFunction("HB_ATOKENS", {order, ","});
        for (const Item& piece : pieces.arr().items) {
            Item item = callFunction("ALLTRIM", {piece});
            Item name = callFunction("HB_TOKENGET", {item, 1, " "});
            Item second = callFunction("UPPER", {callFunction("HB_TOKENGET", {item, 2, " "})});
            int64_t n = ds.isObject() ? send(ds, "FieldPos", {name}).asInt() : 0;
            if (n <= 0) {
                logDebug({"TESMAR TMemDataSet:Sort() Error (invalid expression)"});
                return Item::logical(false);
            }
            if (second.str().find("DESC") != std::string_view::npos) list += '-';
            list += std::to_string(n) + ",";
        }
        order = Item::string(list);
    } else if (!order.isNil() && !order.isString() && !order.isArray()) {
        logDebug({"TESMAR TMemDataSet:Sort() Error (invalid expression)"});
        return Item::logical(false);
    }
    if (endsWithComma(order)) order = Item::string(order.str().substr(0, order.strLen() - 1));
    member(self, g_slot.sortExp) = order;
    rebuildWorkingSet(self);
    return Item::logical(true);
}

Item zap(const Item& self, Args) {
    arrayMember(self, g_slot.aData).items.clear();
    member(self, g_slot.aWork) = member(self, g_slot.aData);
    member(self, g_slot.orderMap) = Item();
    setNumber(self, g_slot.recno, 1);
    setNumber(self, g_slot.recCount, 0);
    setFlag(self, g_slot.bof, true);
    setFlag(self, g_slot.eof, true);
    return Item();
}

Item clone(const Item& self, Args args) {
    static const char* const kCopied[] = {"cDisplayName", "cDbfName",    "cType",     "nLen",     "nDec",
                                          "lAllowsNull",  "lEditable",   "DefValue",  "lAutoInc", "lPrimaryKey",
                                          "cTable",       "cFullname"};
    Item copy = send(callFunction("TMEMDATASET", {}), "Create");
    for (const Item& f : datasetFields(self)) {
        if (!f.isObject()) continue;
        Item g = send(copy, "AddField", {send0(f, "cName")});
        for (const char* m : kCopied) send(g, std::string("_") + m, {send0(f, m)});
    }
    for (const Item& u : datasetFields(self, "aUserFields"))
        if (u.isObject()) send(copy, "AddCalcField", {send0(u, "cName"), send0(u, "bGetValue")});
    Item ds = member(self, g_slot.odataset);
    if (ds.isObject())
        for (const char* m : {"cProcess", "lDisplayErrors", "lReadOnly", "lUpdLinked"})
            send(copy, std::string("_") + m, {send0(ds, m)});
    Item engine = send0(copy, "oRecords");
    if (engine.isObject() && engine.obj().cls->isKindOf(g_class)) {
        member(engine, g_slot.filtExp) = member(self, g_slot.filtExp);
        member(engine, g_slot.sortExp) = member(self, g_slot.sortExp);
    }
    if (ds.isObject() && send0(ds, "lOpen").asBool()) {
        Item data = member(self, g_slot.aData);
        send(copy, "Open", {args.logical(0, false) ? cloneDeep(data) : data});
        send(copy, "Goto", {member(self, g_slot.recno)});
    }
    return copy;
}

Item getRows(const Item& self, Args args) {
    Item work = member(self, g_slot.aWork);
    if (!args.logical(0, false)) return work;
    size_t fields = size_t(std::max<int64_t>(number(self, g_slot.fCount), 0));
    Item rows = Array::make();
    if (!work.isArray()) return rows;
    rows.arr().items.reserve(work.arr().size());
    for (const Item& row : work.arr().items) {
        size_t n = row.isArray() ? std::min(fields, row.arr().size()) : 0;
        Item copy = Array::make(n);
        for (size_t k = 0; k < n; ++k) copy.arr()[k] = row.arr()[k];
        rows.arr().push(std::move(copy));
    }
    return rows;
}

Item getRow(const Item& self, Args args) {
    Item n = args[0].isNil() ? member(self, g_slot.recno) : args[0];
    if (args.logical(1, true) && n.isNumeric()) g_cursor.gotoRecord(self, n.asInt());
    if (!n.isNumeric()) return Item();
    int64_t i = n.asInt();
    if (i < 1 || i > number(self, g_slot.recCount) || i > workSize(self)) return Item();
    return arrayMember(self, g_slot.aWork)[size_t(i - 1)];
}

Item dbStructMethod(const Item& self, Args) { return dbStruct(self); }
Item updStruct(const Item& self, Args) { return structFromFields(self); }
Item orgRecnoMethod(const Item& self, Args) { return orgRecno(self); }

Item recordId(const Item& self, Args args) {
    if (args[0].isNil()) return orgRecno(self);
    const Item& id = args[0];
    Array& work = arrayMember(self, g_slot.aWork);
    for (size_t i = 0; i < work.size(); ++i) {
        const Item& row = work[i];
        if (row.isArray() && row.arr().size() && ops::identical(row.arr().items.back(), id)) {
            g_cursor.gotoRecord(self, int64_t(i) + 1);
            break;
        }
    }
    return id;
}

Item getWorkData(const Item& self, Args) { return Item::logical(rebuildWorkingSet(self)); }

Item putRecnoColMethod(const Item& self, Args) {
    putRecnoCol(self);
    return Item();
}

Class* buildZMemRecords() {
    ClassBuilder b("ZMemRecords", {"TRecords"});
    b.property("aData", Array::make(), kScopeExported).readOnly();
    b.property("aWork", Array::make(), kScopeExported).readOnly();
    b.property("aNames", Array::make(), kScopeExported);
    b.property("aOrgRec", Array::make(), kScopeExported);
    b.property("Recno", 1, kScopeExported).readOnly();
    b.property("RecCount", 0, kScopeExported).readOnly();
    b.property("Bof", true, kScopeExported).readOnly();
    b.property("Eof", true, kScopeExported).readOnly();
    b.property("FCount", 0, kScopeExported).readOnly();
    b.data("SortExp", Item(), kScopeProtected);
    b.data("cFiltExp", "", kScopeProtected);
    b.data("lOnAppend", false, kScopeProtected);
    // What the last sort of every row leaves for the working sets after it
    // (row_order.h); rows added, deleted or dropped make it worthless.
    b.data("OrderMap", Item(), kScopeHidden);

    b.method("Open", &open);
    b.method("Close", &close);
    b.method("CanEdit", &canEdit);
    b.method("AddNew", &addNew);
    b.method("Cancel", &cancel);
    b.method("Update", &update);
    b.method("Delete", &deleteRecord);
    b.method("FieldCount", &fieldCount);
    b.method("FieldGet", &fieldGet);
    b.method("FieldPut", &fieldPut);
    RowNavigation<g_cursor>::addTo(b);
    b.method("Locate", &locate);
    b.method("AutoSeek", &autoSeek);
    b.method("Filter", &filter);
    b.method("Sort", &sort);
    b.method("Zap", &zap);
    b.method("Clone", &clone);
    b.method("GetRows", &getRows);
    b.method("GetRow", &getRow);
    b.method("GetFilterExp", &columnfilter::getFilterExp);
    b.method("GetSeekExp", &columnfilter::getSeekExp);
    b.method("DbStruct", &dbStructMethod);
    b.method("UpdStruct", &updStruct);
    b.method("OrgRecno", &orgRecnoMethod);
    b.method("RecordID", &recordId);
    b.method("GetWorkData", &getWorkData, kScopeProtected);
    b.method("PutRecnoCol", &putRecnoColMethod, kScopeProtected);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_slot = Slots{at("FaData"),  at("FaWork"),   at("FaNames"),    at("FRecno"),   at("FRecCount"),
                   at("FBof"),    at("FEof"),     at("FFCount"),    at("SortExp"),  at("cFiltExp"),
                   at("lOnAppend"), at("odataset"), at("aStruct"), at("aRecord"), at("OrderMap")};
    g_cursor = RowCursor{g_slot.recno, g_slot.recCount, g_slot.bof, g_slot.eof};
    g_class = b.create();
    return g_class;
}

}  // namespace

TS_CLASS_FUNCTION(ZMEMRECORDS, buildZMemRecords);

namespace memrecords {

void setRows(const Item& engine, const Item& rows) {
    if (!engine.isObject() || !g_class || !engine.obj().cls->isKindOf(g_class)) return;
    member(engine, g_slot.aData) = rows.isArray() ? rows : Array::make();
}

}  // namespace memrecords

}  // namespace ts
