// ZDbfDataSource: a directory of DBF tables (cConnect) read through one table
// driver (cDriver). It holds the driver-wide settings (query optimisation,
// lock scheme, memo file type and block size), hands each dataset its table
// password once the table is open, makes new tables and DBF datasets.
//
// A DBF data source has no server: it is connected from its creation.
//
// The driver settings belong to the driver, shared by every data source that
// names it. OnOpen hands the driver the settings this source was given (by
// assignment, not those it read when made) before each of its tables opens,
// so that a table gets the settings of the source it is opened through,
// whichever source changed the driver last. Settings merely read are not
// handed on: they may be another driver's (a source reads them before its
// cDriver is assigned).
#include "sources/dbf_data_source.h"

#include <cmath>
#include <string>

#include "cgi/cgi_shell.h"
#include "runtime/array.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"
#include "runtime/functions.h"
#include "runtime/object.h"
#include "runtime/ops.h"

namespace ts {

namespace {

// RddInfo codes of the settings kept here.
enum : int {
    kMemoType = 14,
    kLockScheme = 16,
    kOptimize = 24,
    kMemoBlockSize = 32,
    kMemoVersion = 33,
};

struct SourceSlots {
    uint32_t cDriver, lOptimize, nLockScheme, nMemoType, nMemoSize, nGiven;
};

// Bits of nGiven: the settings this source was given.
enum : int64_t { kGivenOptimize = 1, kGivenLockScheme = 2, kGivenMemoType = 4, kGivenMemoSize = 8 };
SourceSlots g_src;

Item& slot(const Item& self, uint32_t i) { return self.obj().slot(i); }
Item get(const Item& obj, const char* msg) { return send(obj, msg); }
std::string upper(const Item& v) {
    return v.isString() ? callFunction("UPPER", {v}).toStdString() : std::string();
}

Item rddInfo(const Item& self, int code, Item value = Item()) {
    return callFunction("RDDINFO", {Item::integer(code), std::move(value), slot(self, g_src.cDriver)});
}

// nMemoType packs the memo file type in its integer part and the FPT
// version in its first decimal (2.3: FPT version 3).
int memoTypeOf(const Item& v) { return int(std::floor(v.asDouble())); }
int memoVersionOf(const Item& v) { return int(std::lround((v.asDouble() - std::floor(v.asDouble())) * 10)); }

// --- construction ------------------------------------------------------------------------

Item newMethod(const Item& self, Args args) {
    slot(self, g_src.lOptimize) = rddInfo(self, kOptimize);
    slot(self, g_src.nLockScheme) = rddInfo(self, kLockScheme);
    Item memoType = rddInfo(self, kMemoType);
    if (memoType.isNumeric() && memoType.asInt() == 2) {
        Item version = rddInfo(self, kMemoVersion);
        memoType = Item::number(2 + std::round(version.asDouble()) / 10, -1, 1);
    }
    slot(self, g_src.nMemoType) = memoType;
    slot(self, g_src.nMemoSize) = rddInfo(self, kMemoBlockSize);
    return callSuper(self, "New", {args[0]});
}

// --- driver settings -----------------------------------------------------------------------

// A setter of one driver setting: a missing value re-sends the stored one,
// which changes nothing; a new value goes to the driver and is stored.
void markGiven(const Item& self, int64_t bit) {
    Item& given = slot(self, g_src.nGiven);
    given = Item::integer(given.asInt() | bit);
}

bool given(const Item& self, int64_t bit) { return (slot(self, g_src.nGiven).asInt() & bit) != 0; }

template <int Code, uint32_t SourceSlots::*Member, int64_t Bit>
Item setSetting(const Item& self, Args args) {
    Item& stored = slot(self, g_src.*Member);
    Item value = args.passed(0) ? args[0] : stored;
    if (!ops::identical(value, stored)) {
        rddInfo(self, Code, value);
        stored = value;
        markGiven(self, Bit);
    }
    return Item();
}

void applyMemoType(const Item& self, const Item& value) {
    rddInfo(self, kMemoType, Item::integer(memoTypeOf(value)));
    if (int version = memoVersionOf(value); version > 0) rddInfo(self, kMemoVersion, Item::integer(version));
}

Item setMemoType(const Item& self, Args args) {
    Item& stored = slot(self, g_src.nMemoType);
    Item value = args.passed(0) ? args[0] : stored;
    if (!value.isNumeric() || ops::identical(value, stored)) return Item();
    applyMemoType(self, value);
    stored = value;
    markGiven(self, kGivenMemoType);
    return Item();
}

// Before a table opens: the driver takes this source's settings where they
// differ from what it holds now.
Item onOpen(const Item& self, Args args) {
    const Item& optimize = slot(self, g_src.lOptimize);
    if (given(self, kGivenOptimize) && optimize.isLogical() && !ops::identical(rddInfo(self, kOptimize), optimize))
        rddInfo(self, kOptimize, optimize);
    const Item& scheme = slot(self, g_src.nLockScheme);
    if (given(self, kGivenLockScheme) && scheme.isNumeric() &&
        rddInfo(self, kLockScheme).asDouble() != scheme.asDouble())
        rddInfo(self, kLockScheme, scheme);
    const Item& memoType = slot(self, g_src.nMemoType);
    if (given(self, kGivenMemoType) && memoType.isNumeric()) {
        bool sameType = rddInfo(self, kMemoType).asInt() == memoTypeOf(memoType);
        int version = memoVersionOf(memoType);
        if (!sameType || (version > 0 && rddInfo(self, kMemoVersion).asInt() != version))
            applyMemoType(self, memoType);
    }
    const Item& size = slot(self, g_src.nMemoSize);
    if (given(self, kGivenMemoSize) && size.isNumeric() && rddInfo(self, kMemoBlockSize).asDouble() != size.asDouble())
        rddInfo(self, kMemoBlockSize, size);
    return callSuper(self, "OnOpen", {args[0]});
}

// After a table opened: the dataset's own password, else this source's.
Item onOpened(const Item& self, Args args) {
    const Item& ds = args[0];
    if (ds.isObject()) {
        if (!isEmpty(get(ds, "cPassword")))
            send(ds, "SetPassword");
        else if (Item password = get(self, "cPassword"); !isEmpty(password))
            send(ds, "SetPassword", {password});
    }
    return callSuper(self, "OnOpened", {args[0]});
}

// --- datasets and tables ---------------------------------------------------------------------

Item newDataset(const Item& self, Args args) {
    if (isEmpty(args[0])) return Item();
    if (!args[1].isNil()) send(self, "_cProcess", {args[1]});
    Item process = Item::string(upper(get(self, "cProcess")));
    return send(callFunction("TDBFDATASET", {}), "Create", {get(self, "oParent"), self, args[0], process});
}

// A table named without a directory is made where the dataset returned will
// look for it: in this source's directory.
Item createTable(const Item& self, Args args) {
    Item name = args.passed(1) ? args[1] : callFunction("GETTEMPFILENAME", {});
    Item file = send(callFunction("TFILENAME", {}), "New", {name});
    if (!send(file, "HasPath").asBool()) send(file, "SetPath", {dbfsource::tableDirectory(self)});
    Item placed = get(file, "cFileName");
    callFunction("DBCREATE", {placed, args[0], slot(self, g_src.cDriver)});
    if (!callFunction("FILE", {placed}).asBool()) return Item();
    return send(self, "Newdataset", {name});
}

Item getDataset(const Item& self, Args args) {
    std::string name = upper(args[0]);
    bool byProcess = !args[1].isNil();
    std::string process = byProcess ? upper(args[1]) : std::string();
    for (const Item& ds : itemsOf(get(self, "aDataSet"))) {
        if (!ds.isObject()) continue;
        if (byProcess && upper(get(ds, "cProcess")) != process) continue;
        if (upper(get(ds, "cName")).find(name) != std::string::npos || upper(get(ds, "cAlias")) == name) return ds;
    }
    return Item();
}

// --- the class ---------------------------------------------------------------------------------

Item pairs(std::initializer_list<std::pair<const char*, Item>> list) {
    Item a = Array::make();
    for (const auto& [label, value] : list) a.arr().push(Array::of({label, value}));
    return a;
}

Item decimal(double v) { return Item::number(v, -1, 1); }

Item constantBlock(const char* text) {
    return makeBlock([value = Item(text)](NativeBlock&, Args) { return value; });
}

Item commitAll(NativeBlock&, Args) { return callFunction("DBCOMMITALL", {}); }
Item delTable(NativeBlock&, Args args) { return callFunction("FERASE", {args[1]}); }

Class* buildZDbfDataSource() {
    ClassBuilder b("ZDbfDataSource", {"TDataSource"});
    b.property("cDriver", callFunction("RDDSETDEFAULT", {})).valueClass("C");
    b.property("cConnect", ".").valueClass("C").editor("PE_dbf_data_source");
    b.property("cPassword", "").valueClass("C");
    b.property("nTimeOut", 5).valueClass("N");
    b.property("lOptimize", true).valueClass("L").setter("SetOptimize");
    b.property("nLockScheme", 0)
        .valueClass("N")
        .setter("SetLockScheme")
        .enumeration(pairs({{"dlDEFAULT", 0}, {"dlCLIP", 1}, {"dlCL53", 2}, {"dlVFP", 3}, {"dlCL53EXT", 4},
                            {"dlXHB64", 5}}));
    b.property("nMemoType", 1)
        .valueClass("N")
        .setter("SetMemoType")
        .enumeration(pairs({{"dmDBT", 1}, {"dmSMT", 3}, {"dmFPT_FP", decimal(2.1)}, {"dmFPT_SIX", decimal(2.2)},
                            {"dmFPT_FLEX", decimal(2.3)}}));
    b.property("nMemoSize", 512).valueClass("N").setter("SetMemoSize");
    b.property("lConnected", true, kScopeExported).valueClass("L");
    for (const char* e : {"OnConnect", "OnDisconnect", "OnConnected", "OnDisconnected"}) b.event(e, kScopeExported);
    b.data("nGiven", 0, kScopeHidden);

    b.method("New", &newMethod, kScopeExported | kScopeCtor);
    b.method("Newdataset", &newDataset);
    b.inlineMethod("CommitAll", makeBlock(&commitAll));
    b.inlineMethod("DefDataExtension", constantBlock("dbf"));
    b.inlineMethod("DefIdxExtension", constantBlock("ntx"));
    b.inlineMethod("DefMemoExtension", constantBlock("dbt"));
    b.virtualMethod("GetRecords");
    b.method("CreateTable", &createTable);
    b.inlineMethod("DelTable", makeBlock(&delTable));
    b.method("Getdataset", &getDataset);
    b.method("SetOptimize", &setSetting<kOptimize, &SourceSlots::lOptimize, kGivenOptimize>);
    b.method("SetLockScheme", &setSetting<kLockScheme, &SourceSlots::nLockScheme, kGivenLockScheme>);
    b.method("SetMemoType", &setMemoType);
    b.method("SetMemoSize", &setSetting<kMemoBlockSize, &SourceSlots::nMemoSize, kGivenMemoSize>);
    b.method("OnOpen", &onOpen);
    b.method("OnOpened", &onOpened);

    auto at = [&b](const char* m) { return uint32_t(b.slot(m)); };
    g_src = SourceSlots{at("FcDriver"),  at("FlOptimize"), at("FnLockScheme"),
                        at("FnMemoType"), at("FnMemoSize"), at("nGiven")};
    return b.create();
}

}  // namespace

TS_CLASS_FUNCTION(ZDBFDATASOURCE, buildZDbfDataSource);

namespace dbfsource {

Item tableDirectory(const Item& source) {
    Item connect = get(source, "cConnect");
    Item* app = Application();
    Item appDir = app && app->isObject() ? get(*app, "cDirectory") : Item();
    if (!appDir.isString()) appDir = Item::string("");
    if (isEmpty(connect)) return appDir;
    if (connect.isString() && connect.str().starts_with(".")) return ops::add(appDir, connect);
    return connect;
}

}  // namespace dbfsource

}  // namespace ts
