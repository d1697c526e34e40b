// Encrypted databases: what Encrypt leaves on disk, and opening with the
// right, a wrong or no password.
#include <fstream>
#include <iterator>

#include <sqlite3.h>

#include "runtime/functions.h"
#include "sqlite_fixture.h"

using namespace ts;
using namespace ts::testing;

namespace {

std::string head(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), std::streamsize(n));
    // gcount is the number of bytes actually read, so a file shorter than n gives a shorter
    // string.
    s.resize(size_t(in.gcount()));
    return s;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using EncryptionTest = SqliteTest;

TEST_F(EncryptionTest, EncryptedDatabaseOpensOnlyWithItsPassword) {
    // The password holds both a single and a double quote, so it also checks that such characters
    // pass through Encrypt and SetPassword.
    const std::string secret = "s3cret 'pass\"word";
    {
        Item db = open("enc.db");
        ASSERT_TRUE(msg(db, "Encrypt", {Item::string(secret)}).asBool()) << msg(db, "cLastError").str();
        EXPECT_EQ(msg(db, "cPassword").str(), secret);
        run(db, "CREATE TABLE t (v TEXT)");
        run(db, "INSERT INTO t VALUES ('visible plain text')");
        msg(db, "Disconnect");
    }
    std::string onDisk = contents(file("enc.db"));
    ASSERT_GE(onDisk.size(), 16u);
    // The first 16 bytes are no longer SQLite's plain header, and the stored text appears nowhere
    // in the file.
    EXPECT_NE(onDisk.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(onDisk.find("visible plain text"), std::string::npos);

    Item right = newSqliteSource(file("enc.db"));
    msg(right, "SetPassword", {Item::string(secret)});
    ASSERT_TRUE(msg(right, "Connect").asBool());
    EXPECT_EQ(valueOf(right, "SELECT v FROM t").str(), "visible plain text");
    msg(right, "Disconnect");

    struct Case {
        const char* name;
        const char* password;
    } cases[] = {{"wrong", "not it"}, {"missing", nullptr}};
    for (const Case& c : cases) {
        Item wrong = newSqliteSource(file("enc.db"));
        if (c.password) msg(wrong, "SetPassword", {c.password});
        // A wrong or missing password still connects. The failure shows only at the first read, as
        // SQLITE_NOTADB, and a write fails too. The file stays byte for byte the same.
        ASSERT_TRUE(msg(wrong, "Connect").asBool()) << c.name;
        EXPECT_FALSE(msg(wrong, "Execute", {"SELECT v FROM t", Item(), Array::make()}).asBool()) << c.name;
        EXPECT_EQ(msg(wrong, "nLastError").asInt(), SQLITE_NOTADB) << c.name;
        EXPECT_EQ(msg(wrong, "cLastError").str(), "file is not a database") << c.name;
        EXPECT_FALSE(msg(wrong, "Execute", {"CREATE TABLE x (y)"}).asBool()) << c.name;
        // The error text never carries the password.
        EXPECT_EQ(msg(wrong, "LastError").str().find(secret), std::string::npos);
        msg(wrong, "Disconnect");
        EXPECT_EQ(contents(file("enc.db")), onDisk) << c.name << ": nothing written";
    }
}

TEST_F(EncryptionTest, SetPasswordOnAnOpenConnectionAndEncryptWhenClosed) {
    {
        Item db = open("k.db");
        // SetPassword on the open connection keys the new, empty database before any table is
        // written.
        msg(db, "SetPassword", {"k1"});  // keys the new, empty database
        run(db, "CREATE TABLE t (v)");
        run(db, "INSERT INTO t VALUES (7)");
    }
    // DATASOURCECLOSEALL closes the connection, so the file is complete on disk before its first
    // six bytes are read.
    callFunction("DATASOURCECLOSEALL", {});
    EXPECT_NE(head(file("k.db"), 6), "SQLite");
    Item db = newSqliteSource(file("k.db"));
    // Setting _cPassword before Connect is enough to open the keyed file.
    msg(db, "_cPassword", {"k1"});
    ASSERT_TRUE(msg(db, "Connect").asBool());
    EXPECT_EQ(valueOf(db, "SELECT v FROM t").asInt(), 7);
    // A new password for the same data.
    ASSERT_TRUE(msg(db, "Encrypt", {"k2"}).asBool());
    msg(db, "Disconnect");
    // Encrypt on a closed connection returns false, and cPassword keeps k2.
    EXPECT_FALSE(msg(db, "Encrypt", {"k3"}).asBool());  // closed
    EXPECT_EQ(msg(db, "cPassword").str(), "k2");
    ASSERT_TRUE(msg(db, "Connect").asBool());
    EXPECT_EQ(valueOf(db, "SELECT v FROM t").asInt(), 7);
}

}  // namespace
