// Every order of the reference's NTX fixtures reads exactly as its JSON says:
// the walk both ways, key values at the listed positions, the key count, and
// every seek and scope probe under both SET DELETED settings.
#include <cmath>

#include "fixture_json.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

// What ordKeyVal() gave, in the JSON's terms.
std::string describe(const Item& v) {
    if (v.isString()) return "C:" + v.toStdString();
    if (v.isDate()) return "D:" + dt::dtos(v.julian());
    if (v.isLogical()) return v.asBool() ? "L:T" : "L:F";
    if (v.isNumeric()) return "N:" + std::to_string(v.asDouble());
    return "?";
}
std::string describeExpected(const Item& k, char type) {
    if (k.isHash()) return "C:" + unhex(member(k, "hex").str());
    if (type == 'D') return "D:" + (k.str().empty() ? std::string(8, ' ') : k.toStdString());
    if (k.isLogical()) return k.asBool() ? "L:T" : "L:F";
    return "N:" + std::to_string(k.asDouble());
}

class NtxFixture : public TableTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NtxFixture, OrdersReadAsTheReferenceDoes) {
    Item doc = json::decode(readFile(fixture(std::string(GetParam()) + ".json"))).value;
    const Item& files = member(doc, "files");
    ASSERT_TRUE(files.isHash());
    // An encrypted table's records are read with its password.
    if (member(doc, "password").isString()) call("RDDINFO", {41, member(doc, "password"), "DBFNTX"});
    call("DBUSEAREA", {true, "DBFNTX", fixture(member(files, "table").toStdString()), "T", true, true});
    ASSERT_TRUE(call("USED").asBool());
    const Item& bags = member(files, "indexes");
    for (size_t i = 0; i < bags.arr().size(); ++i)
        ASSERT_TRUE(call("ORDLISTADD", {fixture(bags.arr()[i].toStdString())}).asBool());

    const Item& orders = member(doc, "orders");
    ASSERT_EQ(call("ORDCOUNT").asInt(), int64_t(orders.arr().size()));
    for (size_t n = 0; n < orders.arr().size(); ++n) {
        const Item& o = orders.arr()[n];
        std::string tag = member(o, "tag").toStdString();
        SCOPED_TRACE(tag);
        char type = member(o, "key_type").str()[0];
        call("SET", {int(kSetDeleted), false});
        call("ORDSETFOCUS", {int(n + 1)});
        EXPECT_EQ(call("ORDNAME").toStdString(), tag);
        EXPECT_EQ(call("ORDKEY").toStdString(), member(o, "key").toStdString());
        EXPECT_EQ(call("ORDFOR").toStdString(), member(o, "for").toStdString());
        EXPECT_EQ(call("ORDDESCEND").asBool(), member(o, "descending").asBool());
        EXPECT_EQ(call("ORDBAGNAME").toStdString(), member(o, "bag").toStdString());
        EXPECT_EQ(call("ORDKEYCOUNT").asInt(), member(o, "keycount").asInt());

        std::vector<int64_t> expected;
        for (size_t i = 0; i < member(o, "recnos").arr().size(); ++i) expected.push_back(member(o, "recnos").arr()[i].asInt());
        EXPECT_EQ(walk(true), expected);
        EXPECT_EQ(walk(false), expected);

        const Item& keys = member(o, "keys");
        for (size_t i = 0; i < keys.arr().size(); ++i) {
            const Item& k = keys.arr()[i];
            int64_t pos = member(k, "pos").asInt();
            ASSERT_TRUE(call("ORDKEYGOTO", {Item(pos)}).asBool()) << pos;
            EXPECT_EQ(call("RECNO").asInt(), member(k, "recno").asInt()) << pos;
            EXPECT_EQ(call("ORDKEYNO").asInt(), pos);
            EXPECT_EQ(describe(call("ORDKEYVAL")), describeExpected(member(k, "key"), type)) << pos;
        }

        const Item& seeks = member(o, "seeks");
        for (size_t i = 0; i < seeks.arr().size(); ++i) {
            const Item& s = seeks.arr()[i];
            call("SET", {int(kSetDeleted), member(s, "set_deleted").asBool()});
            call("DBGOTO", {1});
            bool found = call("DBSEEK", {keyItem(member(s, "key"), type), member(s, "softseek"), member(s, "last")}).asBool();
            std::string what = member(s, "note").toStdString() + (member(s, "set_deleted").asBool() ? " del" : "") +
                               (member(s, "softseek").asBool() ? " soft" : "") + (member(s, "last").asBool() ? " last" : "");
            EXPECT_EQ(found, member(s, "found").asBool()) << what;
            EXPECT_EQ(call("FOUND").asBool(), member(s, "found").asBool()) << what;
            EXPECT_EQ(call("RECNO").asInt(), member(s, "recno").asInt()) << what;
            EXPECT_EQ(call("EOF").asBool(), member(s, "eof").asBool()) << what;
        }

        const Item& scopes = member(o, "scopes");
        for (size_t i = 0; i < scopes.arr().size(); ++i) {
            const Item& s = scopes.arr()[i];
            std::string what = member(s, "note").toStdString() + (member(s, "set_deleted").asBool() ? " del" : "");
            call("SET", {int(kSetDeleted), member(s, "set_deleted").asBool()});
            const Item& top = member(s, "top");
            const Item& bottom = member(s, "bottom");
            call("ORDSCOPE", {0, top.isNil() ? Item() : keyItem(top, type)});
            call("ORDSCOPE", {1, bottom.isNil() ? Item() : keyItem(bottom, type)});
            EXPECT_EQ(call("ORDKEYCOUNT").asInt(), member(s, "keycount").asInt()) << what;
            call("DBGOTOP");
            EXPECT_EQ(call("RECNO").asInt(), member(s, "first_recno").asInt()) << what;
            EXPECT_EQ(call("EOF").asBool(), member(s, "empty").asBool()) << what;
            call("DBGOBOTTOM");
            EXPECT_EQ(call("RECNO").asInt(), member(s, "last_recno").asInt()) << what;
            call("ORDSCOPE", {0, Item()});
            call("ORDSCOPE", {1, Item()});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtxFixture,
                         ::testing::Values("customers", "bigkeys",
                                           "empty_ntx", "secret_ntx",
                                           "multitag"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
