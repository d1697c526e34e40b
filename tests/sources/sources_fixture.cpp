#include "sources_fixture.h"

#include "cgi/cgi_shell.h"
#include "cgi/kernel.h"
#include "memory/memory_records.h"
#include "runtime/block.h"
#include "runtime/class_builder.h"

namespace ts::testing {

namespace {

Item getRecords(const Item&, Args args) { return msg(callFunction("ZMEMRECORDS", {}), "Create", {args[0], args[1]}); }

Item query(const Item& self, Args args) {
    Item q = msg(callFunction("TMEMDATASET", {}), "Create");
    msg(q, "_cName", {args[0]});
    Item engine = msg(q, "oRecords");
    msg(engine, "_aNames", {msg(self, "aQueryNames")});
    memrecords::setRows(engine, cloneDeep(msg(self, "aQueryRows")));
    if (msg(self, "lQueryFails").asBool())
        msg(q, "_OnOpen", {makeBlock([](NativeBlock&, Args) { return Item::logical(false); })});
    msg(self, "_oLastQuery", {q});
    return q;
}

Class* buildTestSource() {
    ClassBuilder b("TTestMemSource", {"TDataSource"});
    b.data("aQueryNames", Array::of({"ID", "NAME"}));
    b.data("aQueryRows", Array::of({Array::of({1, "Ann"}), Array::of({2, "Bob"})}));
    b.data("oLastQuery");
    b.data("lQueryFails", false);
    b.method("GetRecords", &getRecords);
    b.method("Query", &query);
    return b.create();
}

std::vector<std::string>& shown() {
    static std::vector<std::string> calls;
    return calls;
}

template <const char* Name>
Item record(Args args) {
    std::string line = std::string(Name) + ":";
    for (size_t i = 0; i < args.size(); ++i) line += (i ? "|" : "") + toString(args[i]);
    shown().push_back(line);
    return Item();
}

constexpr char kAlert[] = "MSGALERT";
constexpr char kInfo[] = "MSGINFO";

}  // namespace

Item newSource(const char* connect) {
    static Class* const cls = buildClass(&buildTestSource);
    return msg(newInstance(cls), "Create", {Item(), connect});
}

ShownMessages::ShownMessages() : alert_(findFunction("MSGALERT")), info_(findFunction("MSGINFO")) {
    shown().clear();
    registerFunction("MSGALERT", &record<kAlert>);
    registerFunction("MSGINFO", &record<kInfo>);
}

ShownMessages::~ShownMessages() {
    registerFunction("MSGALERT", alert_);
    registerFunction("MSGINFO", info_);
}

const std::vector<std::string>& ShownMessages::calls() const { return shown(); }

void SourcesTest::SetUp() {
    callFunction("DATASOURCES", {Array::make()});
    lIsDebug = 0;
}

void SourcesTest::TearDown() {
    lIsDebug = 0;
    callFunction("DATASOURCECLOSEALL", {});
    callFunction("DATASOURCES", {Array::make()});
    msg(callFunction("TDATASOURCE", {}), "NewProcess", {"General"});
}

}  // namespace ts::testing
