// SIX-compatible table encryption: tables enciphered here are the bytes the
// reference writes, read back with the password and as stored without it;
// whole tables are enciphered and deciphered as the reference's work-area
// calls do; tables with memo fields take no password; orders hold the
// deciphered keys; no password or key shows in an error.
#include "rdd/rdd_error.h"
#include "rdd/table_info.h"
#include "rdd_test_util.h"
#include "runtime/error.h"

using namespace ts;
using namespace rddtest;

namespace {

constexpr int kDbiPassword = rdd::kDbiPassword, kDbiIsEncrypted = rdd::kDbiIsEncrypted, kDbiEncrypt = rdd::kDbiEncrypt,
              kDbiDecrypt = rdd::kDbiDecrypt, kPending = rdd::kRddiPendingPassword, kPersistent = rdd::kRddiPassword;

class TableEncryption : public TableTest {
protected:
    void TearDown() override {
        call("RDDINFO", {kPending, Item(), "DBFNTX"});
        call("RDDINFO", {kPersistent, "", "DBFNTX"});
        TableTest::TearDown();
    }

    // NAME C(10), N N(5): "one", "two" (deleted), "three"; exclusive, open.
    std::string makeTable(const std::string& name = "t.dbf") {
        std::string file = path(name);
        call("DBCREATE", {file, Array::of({row("NAME", "C", 10, 0), row("N", "N", 5, 0)}), "DBFNTX"});
        use(file, false);
        for (const char* n : {"one", "two", "three"}) {
            call("DBAPPEND");
            eval(std::string("FIELD->NAME := '") + n + "'");
        }
        call("DBGOTO", {2});
        call("DBDELETE");
        call("DBCOMMIT");
        return file;
    }
    void use(const std::string& file, bool shared, bool readOnly = false) {
        call("DBUSEAREA", {true, "DBFNTX", file, "T", shared, readOnly});
        ASSERT_TRUE(call("USED").asBool());
    }
    std::string name(int recno) {
        call("DBGOTO", {recno});
        return eval("FIELD->NAME").toStdString();
    }
    // The bytes of record recno as stored.
    std::string stored(const std::string& file, int recno) {
        std::string b = readFile(file);
        size_t headerLen = uint8_t(b[8]) | uint8_t(b[9]) << 8, recLen = uint8_t(b[10]) | uint8_t(b[11]) << 8;
        return b.substr(headerLen + size_t(recno - 1) * recLen, recLen);
    }
};

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += char(c);
    return s;
}

// What the reference wrote for the record "one" of NAME C(10), N N(5)
// enciphered with the password "pw".
const std::string kOneWithPw = bytes({0x45, 0x88, 0x7f, 0x8b, 0x77, 0x0e, 0x20, 0xbe, 0xaa, 0x76, 0x3e, 0x89, 0x1a, 0x48, 0x3e, 0xd6});

TEST_F(TableEncryption, WholeTableEnciphersAsTheReferenceAndReadsBack) {
    std::string file = makeTable();
    call("DBGOTO", {1});
    EXPECT_TRUE(call("DBINFO", {kDbiEncrypt, "pw"}).asBool());
    // The pass leaves the area on the last record, the key set.
    EXPECT_EQ(call("RECNO").asInt(), 3);
    EXPECT_TRUE(call("DBINFO", {kDbiIsEncrypted}).asBool());
    EXPECT_TRUE(call("DBINFO", {kDbiPassword}).isString());
    EXPECT_EQ(name(2), "two       ");
    EXPECT_TRUE(call("DELETED").asBool());
    call("DBCLOSEAREA");

    EXPECT_EQ(uint8_t(readFile(file)[0]), 0x06);
    EXPECT_EQ(stored(file, 1), kOneWithPw);
    EXPECT_EQ(stored(file, 2)[0], 'D');
    EXPECT_EQ(stored(file, 3)[0], 'E');

    // Without the password the records read as stored, the flags still
    // telling the deleted ones.
    use(file, true, true);
    EXPECT_EQ(name(1), kOneWithPw.substr(1, 10));
    EXPECT_FALSE(call("DELETED").asBool());
    call("DBGOTO", {2});
    EXPECT_TRUE(call("DELETED").asBool());
    EXPECT_TRUE(call("DBINFO", {kDbiPassword}).isNil());
    // The password takes effect on the record in the buffer at once.
    EXPECT_TRUE(call("DBINFO", {kDbiPassword, "pw"}).isNil());
    EXPECT_EQ(eval("FIELD->NAME").toStdString(), "two       ");
    EXPECT_EQ(call("DBINFO", {kDbiPassword}).strLen(), 8u);
    EXPECT_EQ(name(3), "three     ");
    // The empty password drops the key again.
    EXPECT_EQ(call("DBINFO", {kDbiPassword, ""}).strLen(), 8u);
    EXPECT_NE(name(3), "three     ");
}

TEST_F(TableEncryption, PendingPasswordServesOneOpenAndTheDriversServesEvery) {
    std::string file = makeTable();
    call("DBINFO", {kDbiEncrypt, "pw"});
    call("DBCLOSEAREA");

    EXPECT_EQ(call("RDDINFO", {kPending, "pw", "DBFNTX"}).toStdString(), "pw");
    use(file, true, true);
    EXPECT_EQ(name(1), "one       ");
    call("DBCLOSEAREA");
    EXPECT_TRUE(call("RDDINFO", {kPending, Item(), "DBFNTX"}).isNil());
    use(file, true, true);
    EXPECT_NE(name(1), "one       ");
    call("DBCLOSEAREA");

    EXPECT_EQ(call("RDDINFO", {kPersistent, "pw", "DBFNTX"}).toStdString(), "");
    for (int i = 0; i < 2; ++i) {
        use(file, true, true);
        EXPECT_EQ(name(1), "one       ");
        call("DBCLOSEAREA");
    }
}

// Writes with a key set are enciphered, whether the table is marked or
// not; a new table made with a password is marked, and orders hold the
// deciphered keys.
TEST_F(TableEncryption, CreatedWithAPasswordAndWrittenEnciphered) {
    std::string file = path("c.dbf");
    call("RDDINFO", {kPending, "pw", "DBFNTX"});
    call("DBCREATE", {file, Array::of({row("NAME", "C", 10, 0), row("N", "N", 5, 0)}), "DBFNTX"});
    EXPECT_TRUE(call("RDDINFO", {kPending, Item(), "DBFNTX"}).isNil()) << "the create used the pending password up";
    EXPECT_EQ(uint8_t(readFile(file)[0]), 0x06);

    call("RDDINFO", {kPending, "pw", "DBFNTX"});
    use(file, false);
    EXPECT_TRUE(call("DBINFO", {kDbiIsEncrypted}).asBool());
    for (const char* n : {"one", "zulu", "alpha"}) {
        call("DBAPPEND");
        eval(std::string("FIELD->NAME := '") + n + "'");
    }
    call("ORDCREATE", {path("c_name.ntx"), Item(), "NAME", eval("{|| FIELD->NAME}")});
    std::vector<int64_t> walk;
    for (call("DBGOTOP"); !call("EOF").asBool(); call("DBSKIP")) walk.push_back(call("RECNO").asInt());
    EXPECT_EQ(walk, (std::vector<int64_t>{3, 1, 2}));
    call("DBCLOSEAREA");
    EXPECT_EQ(stored(file, 1), kOneWithPw);

    // A plain table given a key writes its new records enciphered.
    std::string plain = path("p.dbf");
    call("DBCREATE", {plain, Array::of({row("NAME", "C", 10, 0), row("N", "N", 5, 0)}), "DBFNTX"});
    use(plain, false);
    call("DBINFO", {kDbiPassword, "pw"});
    call("DBAPPEND");
    eval("FIELD->NAME := 'one'");
    EXPECT_FALSE(call("DBINFO", {kDbiIsEncrypted}).asBool());
    call("DBCLOSEAREA");
    EXPECT_EQ(uint8_t(readFile(plain)[0]), 0x03);
    EXPECT_EQ(stored(plain, 1), kOneWithPw);
}

TEST_F(TableEncryption, DecipheringRestoresThePlainTable) {
    std::string file = makeTable();
    std::string before = readFile(file);
    call("DBINFO", {kDbiEncrypt, "pw"});
    call("DBCLOSEAREA");
    use(file, false);
    // The password of the call deciphers; the key is gone afterwards.
    EXPECT_TRUE(call("DBINFO", {kDbiDecrypt, "pw"}).asBool());
    EXPECT_FALSE(call("DBINFO", {kDbiIsEncrypted}).asBool());
    EXPECT_TRUE(call("DBINFO", {kDbiPassword}).isNil());
    call("DBCLOSEAREA");
    std::string after = readFile(file);
    EXPECT_EQ(after.substr(4), before.substr(4)) << "records and header as before, but for the date";
    EXPECT_EQ(after[0], before[0]);
}

TEST_F(TableEncryption, RefusedWhereTheReferenceRefuses) {
    // Memo fields: no key, no encryption.
    std::string memo = path("m.dbf");
    call("DBCREATE", {memo, Array::of({row("NAME", "C", 10, 0), row("NOTES", "M", 10, 0)}), "DBFNTX"});
    use(memo, false);
    call("DBAPPEND");
    eval("FIELD->NAME := 'one'");
    EXPECT_FALSE(call("DBINFO", {kDbiEncrypt, "pw"}).asBool());
    call("DBINFO", {kDbiPassword, "pw"});
    EXPECT_TRUE(call("DBINFO", {kDbiPassword}).isNil());
    call("DBCLOSEAREA");
    EXPECT_EQ(uint8_t(readFile(memo)[0]), 0x83);
    EXPECT_EQ(stored(memo, 1).substr(0, 4), " one");

    // Shared or read-only tables are not enciphered.
    std::string file = makeTable();
    call("DBCLOSEAREA");
    std::string before = readFile(file);
    for (bool readOnly : {false, true}) {
        use(file, !readOnly, readOnly);
        call("FLOCK");
        EXPECT_FALSE(call("DBINFO", {kDbiEncrypt, "pw"}).asBool());
        EXPECT_TRUE(call("DBINFO", {kDbiPassword}).isNil());
        call("DBCLOSEAREA");
    }
    EXPECT_EQ(readFile(file), before);
}

// Deciphering needs the right to write every record: the errors raised
// then, as every error of an area with a key, name no password or key.
TEST_F(TableEncryption, DecipheringRefusedWithAnErrorThatKeepsTheSecret) {
    std::string file = makeTable();
    call("DBINFO", {kDbiEncrypt, "Sesame42"});
    std::string key = call("DBINFO", {kDbiPassword}).toStdString();
    call("DBCLOSEAREA");
    std::string before = readFile(file);
    struct Case {
        bool shared, readOnly;
        int genCode, subCode;
    } cases[] = {{true, false, EG_UNLOCKED, rdd::kSubUnlocked}, {false, true, EG_READONLY, rdd::kSubReadOnly}};
    for (const Case& c : cases) {
        call("RDDINFO", {kPending, "Sesame42", "DBFNTX"});
        use(file, c.shared, c.readOnly);
        std::string text;
        Raised r = raisedBy([&] {
            try {
                call("DBINFO", {kDbiDecrypt});
            } catch (const RuntimeError& e) {
                text = errorText(e.error()) + errorDescription(e.error()) + errorOperation(e.error());
                throw;
            }
        });
        EXPECT_EQ(r.genCode, c.genCode);
        EXPECT_EQ(r.subCode, c.subCode);
        EXPECT_EQ(text.find("Sesame42"), std::string::npos) << text;
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_TRUE(call("DBINFO", {kDbiIsEncrypted}).asBool());
        call("DBCLOSEAREA");
    }
    EXPECT_EQ(readFile(file), before);
}

}  // namespace
