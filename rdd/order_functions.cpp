// The order functions of the language over the current work area's orders:
// opening and creating index files, choosing the controlling order, asking
// about orders, key positions, scopes and dbSeek().
#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "rdd/cdx_order.h"
#include "rdd/file_names.h"
#include "rdd/ntx_order.h"
#include "rdd/rdd_error.h"
#include "rdd/table_commands.h"
#include "runtime/functions.h"
#include "runtime/macro/macro.h"
#include "runtime/numeric.h"
#include "runtime/set.h"
#include "runtime/symbol.h"

namespace ts::rdd {

namespace {

constexpr int kSubNotIndexed = 1201;
// ordKeyAdd() / ordKeyDel() on an order that is not custom.
constexpr int kSubNotCustom = 1052;

// ordCondSet() until the next ordCreate()/ordListRebuild(), per work area.
struct PendingCondition {
    OrderDef def;
    bool additive = false;
};
std::unordered_map<int, PendingCondition>& pendingConditions() {
    static std::unordered_map<int, PendingCondition> m;
    return m;
}

std::string trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(' ');
    return std::string(s.substr(b, e - b + 1));
}

// An index file name: SET DEFAULT in front of a bare name and the driver's
// extension when it has none.
std::string bagFileName(WorkArea& a, std::string_view nameIn) {
    std::string name = trimmed(nameIn);
    const Settings& set = settings();
    if (!set.defaultDir.empty() && name.find('/') == std::string::npos) {
        std::string dir = set.defaultDir;
        if (dir.back() != '/') dir += '/';
        name = dir + name;
    }
    if (extensionOf(name).empty()) name += a.driver().indexExt;
    return name;
}

bool isNtx(WorkArea& a) { return a.driver().name == "DBFNTX"; }

bool requireNtx(WorkArea& a, std::string_view operation) {
    if (isNtx(a)) return true;
    raise(DriverError{a.driver().name, EG_UNSUPPORTED, kSubOpen, {}, operation});
    return false;
}

NtxOrder* ntx(Order* o) { return dynamic_cast<NtxOrder*>(o); }

// The order the functions query, of NTX and CDX alike; null when the area
// has no such order.
KeyedOrder* keyed(Order* o) { return dynamic_cast<KeyedOrder*>(o); }

// 1-based number of an order given by number or name (within a bag when
// one is named); 0 for none, -1 when the argument names no order.
int orderIndex(WorkArea& a, const Item& which, const Item& bag) {
    auto& orders = a.orders();
    if (which.isNumeric()) {
        int64_t n = which.asInt();
        return n >= 0 && n <= int64_t(orders.size()) ? int(n) : -1;
    }
    if (which.isString()) {
        std::string name = symbolCase(trimmed(which.str()));
        if (name.empty()) return 0;
        std::string bagName = symbolCase(trimmed(bag.str()));
        for (size_t i = 0; i < orders.size(); ++i) {
            if (symbolCase(orders[i]->name()) != name) continue;
            KeyedOrder* o = keyed(orders[i].get());
            if (!bagName.empty() && o && symbolCase(stemOf(o->bagPath())) != symbolCase(stemOf(bagName))) continue;
            return int(i + 1);
        }
        return -1;
    }
    return 0;
}

int controllingIndex(WorkArea& a) {
    auto& orders = a.orders();
    for (size_t i = 0; i < orders.size(); ++i)
        if (orders[i].get() == a.controlling()) return int(i + 1);
    return 0;
}

// The order an ordXxx(xOrder, cBag) call asks about: the one named, or the
// controlling one when none is.
KeyedOrder* orderAsked(WorkArea& a, Args args, size_t at = 0) {
    int n = args.passed(at) ? orderIndex(a, args[at], args[at + 1]) : controllingIndex(a);
    if (n <= 0) return nullptr;
    return keyed(a.orders()[size_t(n - 1)].get());
}

template <class Opened>
void addOrders(WorkArea& a, std::vector<std::unique_ptr<Opened>> opened) {
    bool focus = a.controlling() == nullptr && !opened.empty();
    Order* first = opened.empty() ? nullptr : opened.front().get();
    for (auto& o : opened) a.orders().push_back(std::move(o));
    if (focus) {
        a.setControlling(first);
        a.goTop();
    }
}

void clearOrders(WorkArea& a) {
    a.flushRecord();
    a.setControlling(nullptr);
    // The structural bag stays open with its table: writes made without it
    // would leave it behind the records.
    std::string structural = withExtension(a.table().path(), a.driver().indexExt);
    std::erase_if(a.orders(), [&](const std::unique_ptr<Order>& o) {
        auto* cdx = dynamic_cast<CdxOrder*>(o.get());
        return !cdx || cdx->temporary() || cdx->bagPath() != structural;
    });
}

}  // namespace

TS_FILE_FUNCTION(ORDLISTADD) {
    WorkArea* a = usedArea("ORDLISTADD");
    if (!a) return Item::logical(false);
    if (!args[0].isString()) return argError(kCmdArg, "ORDLISTADD", args);
    a->flushRecord();
    if (a->driver().name == "DBFCDX") {
        std::string path = bagFileName(*a, args[0].str());
        // A bag already open (the structural one, say) is not added twice.
        for (auto& o : a->orders()) {
            std::error_code ec;
            auto* cdx = dynamic_cast<CdxOrder*>(o.get());
            if (cdx && !cdx->temporary() && std::filesystem::equivalent(cdx->bagPath(), path, ec)) return Item::logical(true);
        }
        auto opened = CdxOrder::open(*a, path);
        bool ok = !opened.empty();
        addOrders(*a, std::move(opened));
        return Item::logical(ok);
    }
    if (!requireNtx(*a, "ORDLISTADD")) return Item::logical(false);
    auto opened = NtxOrder::open(*a, bagFileName(*a, args[0].str()));
    bool ok = !opened.empty();
    addOrders(*a, std::move(opened));
    return Item::logical(ok);
}

TS_FUNCTION(ORDLISTCLEAR) {
    if (WorkArea* a = usedArea("ORDLISTCLEAR")) clearOrders(*a);
    return Item::logical(true);
}

// Every order built again from the table; the progress block of a pending
// ordCondSet() counts the records visited over all of them.
TS_FUNCTION(ORDLISTREBUILD) {
    WorkArea* a = usedArea("ORDLISTREBUILD");
    if (!a) return Item();
    a->flushRecord();
    BuildProgress progress;
    auto pending = pendingConditions().find(a->number());
    if (pending != pendingConditions().end()) {
        progress.block = pending->second.def.evalBlock;
        progress.every = pending->second.def.evalEvery;
        pendingConditions().erase(pending);
    }
    for (auto& o : a->orders()) o->reindex(progress);
    a->goTop();
    return Item();
}

// ordCondSet(cFor, bFor, lAll, bWhile, bEval, nInterval, nStart, nNext,
// nRecord, lRest, lDescend, lScoped, lAdditive, lCurrent, lCustom,
// lNoOptimize, cWhile, lTemporary): the conditions of the next ordCreate()
// or ordListRebuild(). INDEX ON passes RecNo() as nStart, which matters
// only with a WHILE, NEXT or REST scope.
TS_FUNCTION(ORDCONDSET) {
    WorkArea* a = usedArea("ORDCONDSET");
    if (!a) return Item::logical(false);
    PendingCondition c;
    OrderDef& def = c.def;
    if (args[0].isString()) def.forText = trimmed(args[0].str());
    if (args[1].isBlock()) def.forBlock = args[1];
    def.all = args.logical(2, false);
    if (args[3].isBlock()) def.whileBlock = args[3];
    // A WHILE given as text only is compiled here.
    if (!def.whileBlock.isBlock() && args[16].isString() && !trimmed(args[16].str()).empty())
        def.whileBlock = macro::compileBlock(trimmed(args[16].str()));
    if (args[4].isBlock()) def.evalBlock = args[4];
    def.evalEvery = std::max<int64_t>(1, args.integer(5, 1));
    if (args[6].isNumeric() && args[6].asInt() > 0) def.start = uint32_t(std::min<int64_t>(args[6].asInt(), UINT32_MAX));
    if (args[7].isNumeric()) def.next = std::max<int64_t>(0, args[7].asInt());
    if (args[8].isNumeric() && args[8].asInt() > 0) def.record = uint32_t(std::min<int64_t>(args[8].asInt(), UINT32_MAX));
    def.rest = args.logical(9, false);
    def.descending = args.logical(10, false);
    c.additive = args.logical(12, false);
    def.temporary = args.logical(17, false);
    def.custom = args.logical(14, false);
    pendingConditions()[a->number()] = std::move(c);
    return Item::logical(true);
}

namespace {

// ordCreate() in a DBFCDX area: a tag of the named bag, or of the structural
// bag when none is named; a tag of the same name in that bag is replaced. A
// temporary order goes to no bag: it goes by the bag name given (the
// table's when none is), and replaces a temporary order of its name.
Item createCdxTag(WorkArea& a, PendingCondition c, Args args) {
    OrderDef& def = c.def;
    def.tag = trimmed(args[1].str());
    std::string bag = trimmed(args[0].str());
    if (def.temporary)
        def.bag = bag.empty() ? std::string(stemOf(a.table().path())) : bag;
    else
        def.bag = bag.empty() ? withExtension(a.table().path(), a.driver().indexExt) : bagFileName(a, bag);
    def.keyText = trimmed(args[2].str());
    if (args[3].isBlock()) def.keyBlock = args[3];
    def.unique = args.logical(4, settings().unique);
    a.flushRecord();
    std::string name = symbolCase(def.tag.empty() ? std::string(stemOf(def.bag)) : def.tag).substr(0, 10);
    if (!c.additive) clearOrders(a);
    std::shared_ptr<CdxFile> file;
    std::erase_if(a.orders(), [&](const std::unique_ptr<Order>& o) {
        auto* cdx = dynamic_cast<CdxOrder*>(o.get());
        std::error_code ec;
        if (!cdx || cdx->temporary() != def.temporary) return false;
        if (!def.temporary) {
            if (cdx->bagPath() != def.bag && !std::filesystem::equivalent(cdx->bagPath(), def.bag, ec)) return false;
            file = cdx->file();
        }
        bool same = symbolCase(cdx->name()) == name;
        if (same && a.controlling() == o.get()) a.setControlling(nullptr);
        return same;
    });
    std::unique_ptr<CdxOrder> o = CdxOrder::create(a, def, std::move(file));
    if (!o) return Item();
    // Record locks lie where the reference puts them with an index open.
    a.table().setIndexOpen(true);
    a.setControlling(o.get());
    a.orders().push_back(std::move(o));
    // The header tells that the structural bag opens with the table.
    std::error_code ec;
    if (!def.temporary && !a.table().readOnly() &&
        std::filesystem::equivalent(def.bag, withExtension(a.table().path(), a.driver().indexExt), ec))
        a.table().markStructuralIndex(true);
    a.goTop();
    return Item();
}

}  // namespace

// ordCreate(cBag, cTag, cKey, bKey, lUnique)
TS_FILE_FUNCTION(ORDCREATE) {
    WorkArea* a = usedArea("ORDCREATE");
    if (!a) return Item();
    if (a->driver().name == "DBFCDX") {
        if (!args[2].isString() || trimmed(args[2].str()).empty()) return argError(kCmdArg, "ORDCREATE", args);
        PendingCondition c;
        if (auto pending = pendingConditions().find(a->number()); pending != pendingConditions().end()) {
            c = std::move(pending->second);
            pendingConditions().erase(pending);
        }
        return createCdxTag(*a, std::move(c), args);
    }
    if (!requireNtx(*a, "ORDCREATE")) return Item();
    if (!args[2].isString() || trimmed(args[2].str()).empty()) return argError(kCmdArg, "ORDCREATE", args);
    PendingCondition c;
    auto pending = pendingConditions().find(a->number());
    if (pending != pendingConditions().end()) {
        c = std::move(pending->second);
        pendingConditions().erase(pending);
    }
    OrderDef& def = c.def;
    def.tag = trimmed(args[1].str());
    std::string bag = trimmed(args[0].str());
    def.bag = bagFileName(*a, bag.empty() ? def.tag : bag);
    def.keyText = trimmed(args[2].str());
    if (args[3].isBlock()) def.keyBlock = args[3];
    def.unique = args.logical(4, settings().unique);
    a->flushRecord();
    std::string name = symbolCase(def.tag.empty() ? std::string(stemOf(def.bag)) : def.tag).substr(0, 10);
    // Persistent orders created with the bag name of an open one become
    // tags of its file; an order of the same name is replaced.
    std::shared_ptr<NtxFile> bagFile;
    std::string firstName;
    if (c.additive && !def.temporary) {
        for (auto& existing : a->orders()) {
            NtxOrder* n = ntx(existing.get());
            if (!n || n->temporary() || n->bagPath() != def.bag) continue;
            if (n->file()->multiTag() || symbolCase(n->name()) != name) {
                bagFile = n->file();
                firstName = n->name();
            }
            break;
        }
    }
    if (!c.additive) {
        clearOrders(*a);
    } else {
        std::erase_if(a->orders(), [&](const std::unique_ptr<Order>& o) {
            NtxOrder* n = ntx(o.get());
            bool same = n && symbolCase(n->name()) == name && n->temporary() == def.temporary &&
                        (def.temporary || n->bagPath() == def.bag);
            if (same && a->controlling() == o.get()) a->setControlling(nullptr);
            return same;
        });
    }
    std::unique_ptr<NtxOrder> o = NtxOrder::create(*a, def, std::move(bagFile), firstName);
    if (!o) return Item();
    a->setControlling(o.get());
    a->orders().push_back(std::move(o));
    a->goTop();
    return Item();
}

TS_FUNCTION(ORDDESTROY) {
    WorkArea* a = usedArea("ORDDESTROY");
    if (!a) return Item::logical(false);
    int n = orderIndex(*a, args[0], args[1]);
    if (n <= 0) return Item::logical(false);
    auto& orders = a->orders();
    a->flushRecord();
    Order* o = orders[size_t(n - 1)].get();
    // A CDX tag leaves its bag; the bag stays.
    if (auto* cdx = dynamic_cast<CdxOrder*>(o); cdx && !cdx->destroy()) return Item::logical(false);
    std::string path;
    if (NtxOrder* x = ntx(o); x && !x->temporary()) path = x->bagPath();
    if (a->controlling() == o) a->setControlling(nullptr);
    orders.erase(orders.begin() + (n - 1));
    if (!path.empty()) removeFile(path);
    return Item::logical(true);
}

namespace {

// ordSetFocus() and dbSetOrder(), which does the same: the order in focus
// from now on, the name of the one before.
Item setFocus(Args args, std::string_view operation) {
    WorkArea* a = usedArea(operation);
    if (!a) return Item("");
    std::string old = a->controlling() ? a->controlling()->name() : std::string();
    if (args.size() == 0 || args[0].isNil()) return Item(old);
    // An order not found (a name, number or bag no open order has) leaves
    // none in focus.
    int n = orderIndex(*a, args[0], args[1]);
    a->flushRecord();
    a->setControlling(n <= 0 ? nullptr : a->orders()[size_t(n - 1)].get());
    return Item(old);
}

}  // namespace

TS_FUNCTION(ORDSETFOCUS) { return setFocus(args, "ORDSETFOCUS"); }

TS_FUNCTION(DBSETORDER) { return setFocus(args, "DBSETORDER"); }

TS_FUNCTION(INDEXORD) {
    WorkArea* a = currentArea();
    return num::newInt(a ? controllingIndex(*a) : 0);
}

TS_FUNCTION(ORDNAME) {
    WorkArea* a = currentArea();
    if (!a) return Item("");
    int n = args[0].isNumeric() ? int(args[0].asInt()) : controllingIndex(*a);
    if (n == 0 && args[0].isNumeric()) n = controllingIndex(*a);
    if (n <= 0 || n > int(a->orders().size())) return Item("");
    return Item(a->orders()[size_t(n - 1)]->name());
}

TS_FUNCTION(ORDNUMBER) {
    WorkArea* a = currentArea();
    if (!a) return num::newInt(0);
    if (!args.passed(0)) return num::newInt(controllingIndex(*a));
    return num::newInt(std::max(0, orderIndex(*a, args[0], args[1])));
}

TS_FUNCTION(ORDKEY) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? orderAsked(*a, args) : nullptr;
    return Item(o ? o->keyText() : std::string());
}

TS_FUNCTION(ORDFOR) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? orderAsked(*a, args) : nullptr;
    return Item(o ? o->forText() : std::string());
}

TS_FUNCTION(ORDBAGNAME) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? orderAsked(*a, args) : nullptr;
    return Item(o && !o->bagPath().empty() ? std::string(fileNameOf(o->bagPath())) : std::string());
}

TS_FUNCTION(ORDBAGEXT) {
    WorkArea* a = currentArea();
    return Item(a ? a->driver().indexExt : defaultDriver().indexExt);
}

TS_FUNCTION(ORDCOUNT) {
    WorkArea* a = currentArea();
    if (!a) return num::newInt(0);
    if (!args[0].isString() || trimmed(args[0].str()).empty()) return num::newInt(int64_t(a->orders().size()));
    std::string bag = symbolCase(stemOf(trimmed(args[0].str())));
    int64_t n = 0;
    for (auto& o : a->orders())
        if (KeyedOrder* x = keyed(o.get()); x && symbolCase(stemOf(x->bagPath())) == bag) ++n;
    return num::newInt(n);
}

// ordDescend(xOrder, cBag, lNew): the direction, switched when lNew is given.
TS_FUNCTION(ORDDESCEND) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? orderAsked(*a, args) : nullptr;
    if (!o) return Item::logical(false);
    if (!args[2].isLogical()) return Item::logical(o->descending());
    a->flushRecord();
    return Item::logical(o->setDescending(args[2].asBool()));
}

// ordCustom(xOrder, cBag, lNew): whether the order is custom, made so or
// not when lNew is given (the answer is then the new state); a CDX tag once
// custom stays so.
TS_FUNCTION(ORDCUSTOM) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? orderAsked(*a, args) : nullptr;
    if (!o) return Item::logical(false);
    if (args[2].isLogical() && (args[2].asBool() || !dynamic_cast<CdxOrder*>(o))) o->setCustom(args[2].asBool());
    return Item::logical(o->custom());
}

namespace {

// ordKeyAdd() / ordKeyDel() (xOrder, cBag, xKey): the current record's entry
// of a custom order in or out; .F. without an order or a record, and the
// driver's error for an order that is not custom.
Item changeCustomKey(Args args, std::string_view operation, bool add) {
    WorkArea* a = usedArea(operation);
    if (!a) return Item::logical(false);
    a->flushRecord();
    KeyedOrder* o = orderAsked(*a, args);
    if (!o || a->eof()) return Item::logical(false);
    if (!o->custom()) {
        raise(DriverError{a->driver().name, 0, kSubNotCustom, {}, operation});
        return Item::logical(false);
    }
    uint32_t r = a->recNo();
    bool ok = add ? o->keyAdd(r, args[2]) : o->keyDel(r, args[2]);
    a->table().load(r);
    return Item::logical(ok);
}

}  // namespace

TS_FUNCTION(ORDKEYADD) { return changeCustomKey(args, "ORDKEYADD", true); }

TS_FUNCTION(ORDKEYDEL) { return changeCustomKey(args, "ORDKEYDEL", false); }

TS_FUNCTION(ORDKEYVAL) {
    WorkArea* a = currentArea();
    if (!a || !a->controlling() || a->eof()) return Item();
    a->flushRecord();
    KeyedOrder* o = keyed(a->controlling());
    return o ? o->keyValue(a->recNo()) : Item();
}

TS_FUNCTION(ORDKEYCOUNT) {
    WorkArea* a = currentArea();
    if (!a) return num::newInt(0);
    a->flushRecord();
    KeyedOrder* o = orderAsked(*a, args);
    return num::newInt(o ? o->keyCount() : a->recCount());
}

TS_FUNCTION(ORDKEYNO) {
    WorkArea* a = currentArea();
    if (!a) return num::newInt(0);
    a->flushRecord();
    KeyedOrder* o = orderAsked(*a, args);
    if (a->eof()) return num::newInt(0);
    uint32_t r = a->recNo();
    uint32_t n = o ? o->keyNo(r) : r;
    a->table().load(r);
    return num::newInt(n);
}

TS_FUNCTION(ORDKEYGOTO) {
    WorkArea* a = currentArea();
    if (!a || !args[0].isNumeric()) return Item::logical(false);
    a->flushRecord();
    int64_t n = args[0].asInt();
    KeyedOrder* o = keyed(a->controlling());
    uint32_t r = 0;
    if (n > 0) r = o ? o->keyAt(uint32_t(n)) : (uint64_t(n) <= a->recCount() ? uint32_t(n) : 0);
    a->goTo(r);
    return Item::logical(r != 0);
}

// ordScope(nScope, xValue): the previous value; with a second argument
// (NIL too) the scope is set or cleared.
TS_FUNCTION(ORDSCOPE) {
    WorkArea* a = currentArea();
    KeyedOrder* o = a ? keyed(a->controlling()) : nullptr;
    if (!o || !args[0].isNumeric()) return Item();
    int which = args[0].asInt() == 0 ? 0 : 1;
    if (args.size() < 2) return o->scope(which);
    return o->setScope(which, args[1]);
}

// dbSeek(xKey, lSoft, lLast)
TS_FUNCTION(DBSEEK) {
    WorkArea* a = usedArea("DBSEEK");
    if (!a) return Item::logical(false);
    a->flushRecord();
    KeyedOrder* o = keyed(a->controlling());
    if (!o) {
        raise(DriverError{a->driver().name, EG_NOORDER, kSubNotIndexed, a->table().path(), "DBSEEK"});
        return Item::logical(false);
    }
    bool soft = args.logical(1, settings().softSeek);
    bool last = args.logical(2, false);
    DbfTable& table = a->table();
    bool found = false;
    uint32_t r = o->seekVisible(args[0], soft, last,
                                [&](uint32_t recno) {
                                    table.load(recno);
                                    return a->currentVisible();
                                },
                                &found);
    a->settleOn(r);
    a->setFound(found && !a->eof());
    return Item::logical(a->found());
}

}  // namespace ts::rdd
