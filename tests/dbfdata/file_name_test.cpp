// TFileName and the framework's file-name functions as the DBF dataset uses
// them: extensions, directories, short names, unique and temporary names.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dbf_fixture.h"
#include "runtime/functions.h"

namespace ts::testing {
namespace {

// Each call builds a new TFileName, so the cases never share state.
Item fileName(const char* name) { return send(callFunction("TFILENAME", {}), "New", {Item(name)}); }

TEST(FileName, PartsOfAName) {
    // "/srv/a.b/customer" shows that a dot in a directory name is not taken as an extension.
    // "./t.x.dbf" shows that only the last dot starts the extension, leaving the short name "t.x".
    struct Case {
        const char* name;
        bool hasExt, hasPath;
        const char* shortName;
        const char* withNtx;
    } cases[] = {
        {"customer", false, false, "customer", "customer.ntx"},
        {"customer.dbf", true, false, "customer", "customer.ntx"},
        {"data/customer.dbf", true, true, "customer", "data/customer.ntx"},
        {"/srv/a.b/customer", false, true, "customer", "/srv/a.b/customer.ntx"},
        {"./t.x.dbf", true, true, "t.x", "./t.x.ntx"},
    };
    for (const Case& c : cases) {
        Item f = fileName(c.name);
        EXPECT_EQ(send(f, "HasExtension", {}).asBool(), c.hasExt) << c.name;
        EXPECT_EQ(send(f, "HasPath", {}).asBool(), c.hasPath) << c.name;
        EXPECT_EQ(text(send(f, "ShortName", {})), c.shortName) << c.name;
        EXPECT_EQ(text(send(f, "WithExtension", {"ntx"})), c.withNtx) << c.name;
        // WithExtension gives the same result with or without the leading dot. The check on
        // cFileName that follows shows it leaves the object's own name unchanged.
        EXPECT_EQ(text(send(f, "WithExtension", {".ntx"})), c.withNtx) << c.name;
        EXPECT_EQ(text(send(f, "cFileName", {})), c.name) << c.name;
    }
    Item f = fileName("customer");
    send(f, "SetExtension", {"dbf"});
    send(f, "SetPath", {"/data"});
    EXPECT_EQ(text(send(f, "cFileName", {})), "/data/customer.dbf");
    // A path given with a trailing slash gets no second slash, and an empty path drops the
    // directory entirely.
    send(f, "SetPath", {"other/"});
    EXPECT_EQ(text(send(f, "cFileName", {})), "other/customer.dbf");
    send(f, "SetPath", {""});
    EXPECT_EQ(text(send(f, "cFileName", {})), "customer.dbf");
}

TEST(FileName, UniqueAndTemporaryNamesAreFree) {
    std::string dir = std::filesystem::temp_directory_path() / "tsfnXXXXXX";
    // The test uses a directory of its own, so the names Unique picks do not depend on other files
    // in the temporary directory.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    Item f = fileName((dir + "/orders.dbf").c_str());
    std::string a = text(send(f, "Unique", {"TMP", "ORDERS"}));
    // The 7 extra characters cover "/ORDERS", so the name must begin with the directory followed
    // by the prefix.
    EXPECT_EQ(a.substr(0, dir.size() + 7), dir + "/ORDERS");
    EXPECT_EQ(a.substr(a.size() - 4), ".TMP");
    // Creating a file under the first name forces the second call to choose a different name that
    // does not yet exist.
    std::ofstream(a).put('x');
    std::string b = text(send(f, "Unique", {"TMP", "ORDERS"}));
    EXPECT_NE(a, b);
    EXPECT_FALSE(std::filesystem::exists(b));
    std::string t = text(callFunction("GETTEMPFILENAME", {}));
    EXPECT_FALSE(std::filesystem::exists(t));
    // The temporary name has a lower-case ".tmp" extension, unlike the ".TMP" passed to Unique
    // above.
    EXPECT_EQ(std::filesystem::path(t).extension(), ".tmp");
    std::filesystem::remove_all(dir);
}

TEST(FileName, FullNamesKeepBareNamesBare) {
    std::string cwd = std::filesystem::current_path();
    // A bare name and an absolute name come back unchanged. A relative name with a directory gets
    // the working directory in front, and a leading "./" is dropped.
    EXPECT_EQ(text(callFunction("FILEFULLNAME", {"customer.dbf"})), "customer.dbf");
    EXPECT_EQ(text(callFunction("FILEFULLNAME", {"/abs/customer.dbf"})), "/abs/customer.dbf");
    EXPECT_EQ(text(callFunction("FILEFULLNAME", {"data/customer.dbf"})), cwd + "/data/customer.dbf");
    EXPECT_EQ(text(callFunction("FILEFULLNAME", {"./data/customer.dbf"})), cwd + "/data/customer.dbf");
}

TEST(FileName, SleepPauses) {
    // steady_clock is used so that changes to the wall clock cannot affect the measured pause.
    auto start = std::chrono::steady_clock::now();
    callFunction("SLEEP", {30});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

}  // namespace
}  // namespace ts::testing
