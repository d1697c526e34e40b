// ZDbfDataSet: packing, zapping and re-indexing through an exclusive reopen,
// the state stack that carries position, order, filter and scopes across it,
// rows as arrays, and a clone of the dataset on a work area of its own.
#include <functional>

#include "cgi/cgi_shell.h"
#include "core/include/storage_contract.h"
#include "dbf/dbf_orders.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/error.h"
#include "runtime/ops.h"

namespace ts::dbfds {

namespace {

std::string text(const Item& v) { return std::string(v.str()); }

// --- exclusive maintenance ----------------------------------------------------------------

// Runs op with the table held exclusively: in place when it is open so,
// otherwise closed, reopened exclusively, worked on and reopened shared.
// Position, order, filter and scopes are as before afterwards.
Item exclusively(const Item& self, Args args, size_t notifyAt, const std::function<void()>& op) {
    bool quiet = args.logical(0, true);
    bool notify = notifying(self, args, notifyAt);
    call(self, TS_MSG("SaveState"));
    Item failure;
    auto trapped = [&](const std::function<bool()>& body) {
        return guarded([&] { return Item::logical(body()); },
                       [&](Item err) {
                           failure = err;
                           return Item::logical(false);
                       })
            .asBool();
    };
    bool done;
    if (!flag(self, g_dbf.lShared)) {
        done = trapped([&] {
            InArea in(self);
            op();
            return true;
        });
    } else {
        call(self, TS_MSG("Close"), false);
        setMember(self, g_dbf.lShared, Item::logical(false));
        done = trapped([&] {
            if (!call(self, TS_MSG("Open"), false).asBool()) return false;
            {
                InArea in(self);
                op();
            }
            call(self, TS_MSG("Close"), false);
            return true;
        });
        // An error may leave the exclusive table open: it is closed before
        // the shared reopen.
        call(self, TS_MSG("Close"), false);
        setMember(self, g_dbf.lShared, Item::logical(true));
        call(self, TS_MSG("Open"), false);
    }
    call(self, TS_MSG("RestoreState"));
    if (notify) updateControls(self, kChangeGeneral);
    if (!quiet && !done && failure.isObject())
        dataset::newError(self, Item(errorDescription(failure) + " " +
                                     text(call(member(self, g_dbf.oFileName), TS_MSG("cFileName")))));
    return Item::logical(done);
}

// Pack(lQuiet, lNotify): the deleted records removed.
Item pack(const Item& self, Args args) {
    return exclusively(self, args, 1, [] { fn(TS_MSG("__DBPACK")); });
}

// Zap(lQuiet, lNotify): every record removed.
Item zap(const Item& self, Args args) {
    return exclusively(self, args, 1, [] { fn(TS_MSG("__DBZAP")); });
}

// Reindex(lQuiet, oProgress, lNotify): every open index built again.
Item reindex(const Item& self, Args args) {
    const Item& progress = args[1];
    std::pair<Item, Item> eval;
    if (progress.isObject()) {
        double records = call(self, TS_MSG("RecCount")).asDouble() * call(self, TS_MSG("OrdCount")).asDouble();
        eval = progressBlock(progress, records);
    }
    Item result = exclusively(self, args, 2, [&] {
        if (eval.first.isBlock()) {
            ArgList cond{Item(), Item(), Item(), Item(), eval.first, eval.second, Item(), Item(),
                         Item(), Item(), Item(), Item(), Item(), Item(), Item(), Item::logical(false)};
            callFunction(TS_MSG("ORDCONDSET"), cond);
        }
        fn(TS_MSG("ORDLISTREBUILD"));
    });
    if (progress.isObject()) call(progress, TS_MSG("_nValue"), Item::integer(0));
    return result;
}

// --- the state stack ------------------------------------------------------------------------

Item& stack(const Item& self) {
    Item& s = self.obj().slot(g_slot.aState);
    if (!s.isArray()) s = Array::make();
    return s;
}

// SaveState(lHold): {record, order, filter, the live scope list} pushed.
Item saveState(const Item& self, Args args) {
    if (args.passed(0)) setMember(self, g_slot.lUpdLinked, Item::logical(!args[0].asBool()));
    Item entry = Array::of({call(self, TS_MSG("Recno")), call(self, TS_MSG("OrdSetFocus")),
                            call(self, TS_MSG("Filter")), member(self, g_dbf.aScopes)});
    Item s = stack(self);
    s.arr().push(entry);
    return Item::logical(true);
}

// RestoreState(lNotifyAfter): the last state applied again and dropped.
Item restoreState(const Item& self, Args args) {
    Item linked = member(self, g_slot.lUpdLinked);
    Item s = stack(self);
    if (s.arr().size() == 0) return Item::logical(false);
    Item entry = s.arr().items.back();
    setMember(self, g_slot.lUpdLinked, Item::logical(false));
    // Orders may have gone meanwhile (Close drops the sort tags that Pack's
    // reopen cannot bring back): their scopes are skipped and a lost
    // controlling order leaves the natural order, without an error.
    for (const Item& scope : itemsOf(entry.arr()[3])) {
        if (!scope.isArray() || scope.arr().size() < 3) continue;
        if (call(self, TS_MSG("OrdNumber"), scope.arr()[0]).asInt() <= 0) continue;
        call(self, TS_MSG("OrdSetFocus"), scope.arr()[0], Item(), false, false);
        call(self, TS_MSG("SetScope"), scope.arr()[1], scope.arr()[2], false, false);
    }
    call(self, TS_MSG("OrdSetFocus"), entry.arr()[1], Item(), false, false);
    call(self, TS_MSG("Filter"), entry.arr()[2], false, false, true);
    const Item& recno = entry.arr()[0];
    if (recno.asDouble() <= call(self, TS_MSG("RecCount")).asDouble())
        call(self, TS_MSG("Goto"), recno);
    else
        call(self, TS_MSG("GoTop"));
    // Handlers may have pushed or popped meanwhile: this very entry goes.
    auto& items = s.arr().items;
    for (size_t i = items.size(); i-- > 0;)
        if (items[i].sameRef(entry)) {
            items.erase(items.begin() + long(i));
            break;
        }
    setMember(self, g_slot.lUpdLinked, linked);
    if (args.passed(0)) setMember(self, g_slot.lUpdLinked, args[0]);
    return Item::logical(true);
}

Item releaseState(const Item& self, Args args) {
    Item s = stack(self);
    if (s.arr().size() == 0) return Item::logical(false);
    s.arr().items.pop_back();
    if (args.passed(0)) setMember(self, g_slot.lUpdLinked, args[0]);
    return Item::logical(true);
}

// --- rows -------------------------------------------------------------------------------------

// The names asked for: every field's cDbfName by default, a single name as a
// list of one.
Item names(const Item& self, const Item& asked) {
    if (asked.isArray()) return asked;
    if (!asked.isNil()) return Array::of({asked});
    Item list = Array::make();
    for (const Item& f : itemsOf(member(self, g_slot.aFields)))
        if (f.isObject()) list.arr().push(call(f, TS_MSG("cDbfName")));
    return list;
}

// SaveToArray(aColumns, bFor, bWhile): one row per record visited; with one
// column each row is that column's value.
Item saveToArray(const Item& self, Args args) {
    if (!usedArea(self)) return Array::make();
    Item columns = names(self, args[0]);
    std::string alias = aliasOf(self);
    std::vector<Item> blocks;
    for (const Item& c : itemsOf(columns)) blocks.push_back(c.isString() ? blockOf(alias + "->" + text(c)) : c);
    Item rows = Array::make();
    Item row = makeBlock(
        [&blocks, self](NativeBlock& b, Args) {
            Array& out = b.captured[0].arr();
            if (blocks.size() == 1) {
                out.push(evalBlock(blocks[0], {self, Item::integer(int64_t(out.size()) + 1)}));
            } else {
                Item values = Array::make();
                for (const Item& c : blocks) values.arr().push(evalBlock(c, {self}));
                out.push(values);
            }
            return Item();
        },
        {rows});
    call(self, TS_MSG("SaveState"));
    {
        InArea in(self);
        fn(TS_MSG("DBEVAL"), row, args[1], args[2]);
    }
    call(self, TS_MSG("RestoreState"));
    return rows;
}

Item getRows(const Item& self, Args) { return saveToArray(self, Args()); }

// GetRow(nRecord, lRestore, aFieldNames): the named fields of a record,
// character values without trailing blanks, NIL for a name the table lacks.
Item getRow(const Item& self, Args args) {
    if (!usedArea(self)) return Array::make();
    bool restore = args.logical(1, true);
    Item here = call(self, TS_MSG("Recno"));
    call(self, TS_MSG("Goto"), args.passed(0) ? args[0] : here, false);
    Item row = Array::make();
    rdd::WorkArea* a = workArea(self);
    for (const Item& name : itemsOf(names(self, args[2]))) {
        int i = a && name.isString() ? a->fieldIndex(name.str()) : -1;
        if (i < 0) {
            row.arr().push(Item());
            continue;
        }
        Item v = a->getField(size_t(i));
        row.arr().push(a->table().layout().fields[size_t(i)].type == 'C' ? callFunction("RTRIM", {v}) : v);
    }
    if (restore) call(self, TS_MSG("Goto"), here, false);
    return row;
}

// --- cloning ----------------------------------------------------------------------------------

Item copyOf(const Item& v) { return v.isArray() ? callFunction("ACLONE", {v}) : v; }

// Clone(): a second dataset on the same shared table, in its own work area,
// with this one's order, scope, user fields, filter and relations.
Item clone(const Item& self, Args) {
    if (!flag(self, g_dbf.lShared)) return Item();
    Item other = call(callFunction("TDBFDATASET", {}), TS_MSG("Create"));
    auto copy = [&](const char* name) { send(other, std::string("_") + name, {send(self, name)}); };
    copy("odata_source");
    copy("cProcess");
    copy("cName");
    send(other, "_aIdxFiles", {copyOf(member(self, g_dbf.aIdxFiles))});
    send(other, "_aScopes", {copyOf(member(self, g_dbf.aScopes))});
    send(other, "_lShared", {true});
    send(other, "_lNew", {true});
    for (const char* name : {"lReUseDel", "lKeyExact", "lDisplayErrors", "lDateAsString", "lReadOnly", "lUpdLinked",
                             "cPassword", "lOpen"})
        copy(name);
    bool open = call(other, TS_MSG("lOpen")).asBool();
    Item order = call(self, TS_MSG("OrdSetFocus"));
    if (open && !isEmpty(order) && call(other, TS_MSG("OrdNumber"), order).asInt() > 0) {
        call(other, TS_MSG("OrdSetFocus"), order);
        Item scope = call(self, TS_MSG("GetScope"));
        if (scope.isArray() && scope.arr().size() >= 2)
            call(other, TS_MSG("SetScope"), scope.arr()[0], scope.arr()[1]);
    }
    for (const Item& u : itemsOf(member(self, g_slot.aUserFields)))
        if (u.isObject()) call(other, TS_MSG("AddCalcField"), call(u, TS_MSG("cName")), call(u, TS_MSG("bGetValue")));
    Item filterText = call(self, TS_MSG("Filter"));
    if (!isEmpty(filterText)) call(other, TS_MSG("SetFilter"), filterText);
    if (open) {
        InArea in(other);
        for (const Item& r : itemsOf(member(self, g_dbf.aRelations))) {
            if (!r.isArray() || r.arr().size() < 2) continue;
            const Item& expr = r.arr()[1];
            fn(TS_MSG("DBSETRELATION"), call(r.arr()[0], TS_MSG("cAlias")), blockOf(expr.str()), expr);
        }
    }
    call(other, TS_MSG("Goto"), call(self, TS_MSG("Recno")));
    return other;
}

}  // namespace

void declareMaintenanceMessages(ClassBuilder& b) {
    declareLockMessages(b);
    b.method("Pack", &pack);
    b.method("Zap", &zap);
    b.method("Reindex", &reindex);
    b.method("SaveState", &saveState);
    b.method("RestoreState", &restoreState);
    b.method("ReleaseState", &releaseState);
    b.method("SaveToArray", &saveToArray);
    b.method("GetRows", &getRows);
    b.method("GetRow", &getRow);
    b.method("Clone", &clone);
}

}  // namespace ts::dbfds
