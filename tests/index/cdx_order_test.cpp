// CDX orders in work areas: every tag of the reference's CDX fixtures walks,
// seeks, scopes and numbers its keys exactly as its JSON says, the structural
// bag opening with its table (or failing the USE when it cannot be read).
#include <cmath>
#include <filesystem>
#include <functional>

#include "fixture_json.h"
#include "runtime/datetime.h"
#include "runtime/hash.h"
#include "runtime/json.h"

using namespace ts;
using namespace rddtest;

namespace {

// Whether ordKeyVal() gave the JSON's key value; CDX numbers are doubles
// printed to about 16 significant digits.
::testing::AssertionResult sameKey(const Item& got, const Item& expected, char type) {
    // Character, date and timestamp keys are rendered as strings on both sides, so a failure
    // prints the two values; a result of the wrong type renders as "?" and fails. Numeric keys are
    // compared as doubles instead.
    std::string g, e;
    switch (type) {
        case 'C':
            g = got.isString() ? "C:" + got.toStdString() : "?";
            // The JSON holds the character key hex-encoded under "hex". unhex restores its raw
            // bytes, so keys with any bytes compare exactly.
            e = "C:" + unhex(member(expected, "hex").str());
            break;
        case 'D':
            g = got.isDate() ? dt::dtos(got.julian()) : "?";
            // An empty expected date stands for eight blanks, so the key got must render as eight
            // blanks too.
            e = expected.str().empty() ? std::string(8, ' ') : expected.toStdString();
            break;
        case 'T':
            // A timestamp with a zero julian day renders as an empty string, which matches an
            // empty expected value.
            g = !got.isTimestamp() ? "?" : got.julian() ? dt::ttos(got.julian(), got.millis()) : std::string();
            e = expected.toStdString();
            break;
        default: {
            if (!got.isNumeric()) return ::testing::AssertionFailure() << "not a number";
            double a = got.asDouble(), b = expected.asDouble();
            // The tolerance is relative to the expected value, with a floor of 1: for b = 1234.5
            // the difference may be up to about 1.2e-11, and for |b| < 1 it may be up to 1e-14.
            if (std::fabs(a - b) <= 1e-14 * std::max(1.0, std::fabs(b))) return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << a << " != " << b;
        }
    }
    if (g == e) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << g << "' != '" << e << "'";
}

// Parameterised by a fixture stem; each stem names both its JSON and the files that JSON lists.
class CdxOrderFixture : public TableTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CdxOrderFixture, OrdersReadAsTheReferenceDoes) {
    Item doc = json::decode(readFile(fixture(std::string(GetParam()) + ".json"))).value;
    const Item& files = member(doc, "files");
    ASSERT_TRUE(files.isHash());
    // An encrypted table's records are read with its password.
    if (member(doc, "password").isString()) call("RDDINFO", {41, member(doc, "password"), "DBFCDX"});
    // The table opens in a new area as alias T, shared and read-only, so the fixtures are never
    // written.
    call("DBUSEAREA", {true, "DBFCDX", fixture(member(files, "table").toStdString()), "T", true, true});
    ASSERT_TRUE(call("USED").asBool());

    // The structural bag opened with the table, in natural order; the others
    // are added by name.
    const Item& bags = member(files, "indexes");
    const Item& orders = member(doc, "orders");
    int64_t structuralTags = 0;
    // Only orders whose bag is the first entry of "indexes" are open at this point, so the count
    // of those orders must equal ORDCOUNT before any bag is added.
    for (size_t n = 0; n < orders.arr().size(); ++n)
        if (member(orders.arr()[n], "bag").str() == bags.arr()[0].str()) ++structuralTags;
    EXPECT_EQ(call("ORDCOUNT").asInt(), structuralTags);
    // Order 0 is natural order: opening the table sets no controlling order.
    EXPECT_EQ(call("INDEXORD").asInt(), 0);
    for (size_t i = 1; i < bags.arr().size(); ++i)
        ASSERT_TRUE(call("ORDLISTADD", {fixture(bags.arr()[i].toStdString())}).asBool());
    // After the added bags, order numbers follow the JSON's list, so order n + 1 below is the
    // JSON's entry n.
    ASSERT_EQ(call("ORDCOUNT").asInt(), int64_t(orders.arr().size()));

    for (size_t n = 0; n < orders.arr().size(); ++n) {
        const Item& o = orders.arr()[n];
        std::string tag = member(o, "tag").toStdString();
        SCOPED_TRACE(tag);
        char type = member(o, "key_type").str()[0];
        // Walks and the key count include deleted records. Each seek and scope case below sets SET
        // DELETED for itself.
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
        // The same record sequence is expected for either argument of walk.
        EXPECT_EQ(walk(true), expected);
        EXPECT_EQ(walk(false), expected);

        const Item& keys = member(o, "keys");
        for (size_t i = 0; i < keys.arr().size(); ++i) {
            const Item& k = keys.arr()[i];
            int64_t pos = member(k, "pos").asInt();
            // Each listed key position must round-trip: going to it lands on the JSON's record,
            // ORDKEYNO gives the position back, and ORDKEYVAL gives the key.
            ASSERT_TRUE(call("ORDKEYGOTO", {Item(pos)}).asBool()) << pos;
            EXPECT_EQ(call("RECNO").asInt(), member(k, "recno").asInt()) << pos;
            EXPECT_EQ(call("ORDKEYNO").asInt(), pos);
            EXPECT_TRUE(sameKey(call("ORDKEYVAL"), member(k, "key"), type)) << pos;
        }

        // The JSON prints numbers to about 16 significant digits: a probe
        // that close to a stored key stands for that key's exact value.
        std::vector<double> stored;
        // For numeric tags, the exact stored doubles are read at positions 1 through the number of
        // listed records, before any seek or scope uses them.
        if (type == 'N')
            for (int64_t pos = 1; pos <= int64_t(expected.size()); ++pos) {
                call("ORDKEYGOTO", {Item(pos)});
                stored.push_back(call("ORDKEYVAL").asDouble());
            }
        // A non-numeric key goes through keyItem for its type. A numeric key snaps to a stored key
        // within 1e-15 relative, else it is used as the JSON gives it. For example, a probe of 0.1
        // replaces a stored key of 0.1000000000000000055 by that stored value.
        auto probe = [&](const Item& k) {
            if (type != 'N') return keyItem(k, type);
            double v = k.asDouble();
            for (double s : stored)
                if (std::fabs(s - v) <= 1e-15 * std::fabs(s)) return Item::number(s);
            return k;
        };

        const Item& seeks = member(o, "seeks");
        for (size_t i = 0; i < seeks.arr().size(); ++i) {
            const Item& s = seeks.arr()[i];
            call("SET", {int(kSetDeleted), member(s, "set_deleted").asBool()});
            // Every seek starts from record 1, so the recorded RECNO and EOF depend only on the
            // seek's own arguments.
            call("DBGOTO", {1});
            // DBSEEK takes the key, the soft-seek flag and the find-last flag. The found flag it
            // returns is checked against FOUND().
            bool found = call("DBSEEK", {probe(member(s, "key")), member(s, "softseek"), member(s, "last")}).asBool();
            // The failure label is the case's note plus its flags, for example "gap del soft".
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
            // Scope 0 is the top bound and scope 1 the bottom bound; a nil probe leaves that bound
            // open.
            call("ORDSCOPE", {0, top.isNil() ? Item() : probe(top)});
            call("ORDSCOPE", {1, bottom.isNil() ? Item() : probe(bottom)});
            // ORDKEYCOUNT counts only the keys inside the scope.
            EXPECT_EQ(call("ORDKEYCOUNT").asInt(), member(s, "keycount").asInt()) << what;
            call("DBGOTOP");
            EXPECT_EQ(call("RECNO").asInt(), member(s, "first_recno").asInt()) << what;
            // EOF straight after DBGOTOP is how an empty scope shows.
            EXPECT_EQ(call("EOF").asBool(), member(s, "empty").asBool()) << what;
            call("DBGOBOTTOM");
            EXPECT_EQ(call("RECNO").asInt(), member(s, "last_recno").asInt()) << what;
            // Both bounds are cleared, so the next scope case and the next order start unscoped.
            call("ORDSCOPE", {0, Item()});
            call("ORDSCOPE", {1, Item()});
        }
    }
}

// Each test takes its fixture stem as its name.
INSTANTIATE_TEST_SUITE_P(Fixtures, CdxOrderFixture,
                         ::testing::Values("orders", "tiny_edit",
                                           "tiny_packed", "empty_cdx",
                                           "ext_types", "vfp_types",
                                           "secret_cdx"),
                         [](const auto& info) { return std::string(info.param); });

// ordDescend(,, lNew) walks a tag the other way round without touching its
// bag; a tag of a separate bag is found by its bag's name.
TEST_F(TableTest, CdxDescendAtRunTimeAndFocusByBag) {
    Item doc = json::decode(readFile(fixture("orders.json"))).value;
    const Item& orders = member(doc, "orders");
    // The bag's bytes are kept so that after closing they prove that flipping the direction at run
    // time wrote nothing to it.
    std::string bag = readFile(fixture("orders.cdx"));
    call("DBUSEAREA", {true, "DBFCDX", fixture("orders.dbf"), "T", true, true});
    ASSERT_TRUE(call("ORDLISTADD", {fixture("orders_x.cdx")}).asBool());
    for (size_t n = 0; n < orders.arr().size(); ++n) {
        const Item& o = orders.arr()[n];
        SCOPED_TRACE(member(o, "tag").toStdString());
        std::string bagStem = member(o, "bag").toStdString();
        // The bag's extension is stripped, so focus is chosen by tag name plus bag stem.
        bagStem = bagStem.substr(0, bagStem.rfind('.'));
        call("ORDSETFOCUS", {member(o, "tag"), bagStem});
        // INDEXORD equal to n + 1 shows the tag was taken from the right bag.
        ASSERT_EQ(call("INDEXORD").asInt(), int64_t(n + 1));
        std::vector<int64_t> expected;
        for (const Item& r : member(o, "recnos").arr().items) expected.push_back(r.asInt());
        bool stored = member(o, "descending").asBool();
        // With a third argument, ORDDESCEND sets the direction and returns the previous one, which
        // is the direction stored in the bag.
        EXPECT_EQ(call("ORDDESCEND", {Item(), Item(), !stored}).asBool(), stored);
        std::vector<int64_t> reversed(expected.rbegin(), expected.rend());
        EXPECT_EQ(walk(true), reversed);
        call("ORDKEYGOTO", {1});
        // In the flipped direction, key 1 is the record that was last in the stored order.
        EXPECT_EQ(call("RECNO").asInt(), reversed.front());
        EXPECT_EQ(call("ORDDESCEND", {Item(), Item(), stored}).asBool(), !stored);
        EXPECT_EQ(walk(false), expected);
    }
    call("DBCLOSEAREA");
    EXPECT_TRUE(readFile(fixture("orders.cdx")) == bag);
}

// Each test works on copies of tiny_edit's table, memo and bag. copyAll copies them again and
// returns their bytes.
class CdxOrderWrite : public TableTest {
protected:
    std::vector<std::string> files_{"tiny_edit.dbf", "tiny_edit.fpt", "tiny_edit.cdx"};
    std::vector<std::string> copyAll() {
        std::vector<std::string> bytes;
        for (const auto& f : files_) bytes.push_back(readFile(copyFixture(f)));
        return bytes;
    }
};

// The error a call raises: GenCode and description; 0 and "" when none.
std::pair<int, std::string> errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const RuntimeError& e) {
        return {errorGenCode(e.error()), errorDescription(e.error())};
    }
    return {0, {}};
}

TEST_F(CdxOrderWrite, TablesWithoutCdxOrdersStayWritable) {
    // Without its bag (or with SET AUTOPEN OFF) the table has no CDX order
    // to keep and takes writes as before.
    for (bool bagPresent : {false, true}) {
        // bagPresent false means the bag file is deleted; bagPresent true keeps the bag but turns
        // AUTOPEN off.
        SCOPED_TRACE(bagPresent ? "SET AUTOPEN OFF" : "no bag");
        copyAll();
        if (!bagPresent) std::filesystem::remove(path("tiny_edit.cdx"));
        // In both cases no structural bag opens. AUTOPEN is turned back on at the end of each
        // pass, so later tests open bags as usual.
        call("SET", {int(kSetAutOpen), !bagPresent});
        // Exclusive and read-write, so the FIELDPUT below really writes.
        call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", false, false});
        EXPECT_EQ(call("ORDCOUNT").asInt(), 0);
        call("DBGOTO", {3});
        EXPECT_EQ(errorOf([] { call("FIELDPUT", {1, "ZZZZ"}); }).first, 0);
        EXPECT_EQ(call("FIELDGET", {1}).toStdString().substr(0, 4), "ZZZZ");
        call("DBCLOSEAREA");
        call("SET", {int(kSetAutOpen), true});
    }
}

TEST_F(CdxOrderWrite, AnUnreadableStructuralBagFailsTheUse) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"truncated bag",
         [this] {
             std::string bag = readFile(path("tiny_edit.cdx"));
             // Only the first third of the bag's bytes is kept.
             writeFile(path("tiny_edit.cdx"), bag.substr(0, bag.size() / 3));
         }},
        // The packed table has fewer records than the edited one's bag names.
        {"keys past the last record",
         [this] {
             // Only the table and memo are replaced; the edited bag stays and still names records
             // the packed table lacks.
             std::filesystem::copy_file(fixture("tiny_packed.dbf"), path("tiny_edit.dbf"),
                                        std::filesystem::copy_options::overwrite_existing);
             std::filesystem::copy_file(fixture("tiny_packed.fpt"), path("tiny_edit.fpt"),
                                        std::filesystem::copy_options::overwrite_existing);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        copyAll();
        c.damage();
        Raised r = raisedBy([&] { call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", false, false}); });
        // The failed USE must raise a corruption error with this subcode.
        EXPECT_EQ(r.genCode, EG_CORRUPTION);
        EXPECT_EQ(r.subCode, 1012);
        // A SELECT of 0 for alias T shows the failed USE left no area open.
        EXPECT_EQ(call("SELECT", {"T"}).asInt(), 0);
    }
}

// A bag named again, or the structural bag named explicitly, adds no orders.
TEST_F(CdxOrderWrite, ABagOpensOnce) {
    copyAll();
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", true, true});
    ASSERT_EQ(call("ORDCOUNT").asInt(), 5);
    // The structural bag is named without its extension. The call reports success but opens no
    // second copy of the bag.
    EXPECT_TRUE(call("ORDLISTADD", {path("tiny_edit")}).asBool());
    EXPECT_EQ(call("ORDCOUNT").asInt(), 5);
}

TEST_F(CdxOrderWrite, SetAutOrderGivesTheControllingOrder) {
    copyAll();
    // SET AUTORDER is set only around the USE and reset to 0 afterwards, so later opens in the
    // test are unaffected.
    call("SET", {int(kSetAutOrder), 3});
    call("DBUSEAREA", {true, "DBFCDX", path("tiny_edit.dbf"), "T", true, true});
    call("SET", {int(kSetAutOrder), 0});
    EXPECT_EQ(call("INDEXORD").asInt(), 3);
    EXPECT_EQ(call("ORDNAME").toStdString(), "QTYD");
    // The table was positioned by it: the top of the QTYD walk.
    Item doc = json::decode(readFile(fixture("tiny_edit.json"))).value;
    // Entry 2 is the third order, matching AUTORDER 3. The first record of its walk is where the
    // table stands after opening.
    EXPECT_EQ(call("RECNO").asInt(), member(member(doc, "orders").arr()[2], "recnos").arr()[0].asInt());
}

}  // namespace
