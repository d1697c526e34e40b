// A pack that died between renaming its packed memo file into place and
// renaming its packed table: the next open finishes the job. Before the
// first rename, or with a packed table that is not whole, the old table stays.
#include <filesystem>

#include "rdd_test_util.h"

using namespace ts;
using namespace rddtest;

namespace {

class InterruptedPack : public TableTest {
protected:
    // k.dbf of six records with memos over several blocks, two deleted; the
    // same table packed in packed/.
    void makeTables(const char* driver) {
        Item st = Array::of({row("ID", "N", 4, 0), row("NOTE", "M", 10, 0)});
        ASSERT_TRUE(call("DBCREATE", {path("k.dbf"), st, driver}).asBool());
        call("DBUSEAREA", {true, driver, path("k.dbf"), "K", false, false});
        for (int i = 1; i <= 6; ++i) {
            call("DBAPPEND");
            call("FIELDPUT", {1, i});
            call("FIELDPUT", {2, note(i)});
            if (i == 2 || i == 4) call("DBDELETE");
        }
        call("DBCLOSEALL");
        std::filesystem::create_directory(path("packed"));
        for (const char* f : {"k.dbf", memo_})
            std::filesystem::copy_file(path(f), path(std::string("packed/") + f));
        call("DBUSEAREA", {true, driver, path("packed/k.dbf"), "P", false, false});
        call("__DBPACK");
        call("DBCLOSEALL");
    }
    static std::string note(int i) { return std::string(size_t(i) * 300, char('a' + i)); }
    // The IDs of the records, each checked against its memo.
    std::vector<int64_t> ids(const char* driver) {
        std::vector<int64_t> out;
        call("DBUSEAREA", {true, driver, path("k.dbf"), "K", false, true});
        for (int64_t r = 1; r <= call("RECCOUNT").asInt(); ++r) {
            call("DBGOTO", {r});
            int64_t id = call("FIELDGET", {1}).asInt();
            EXPECT_EQ(call("FIELDGET", {2}).str(), note(int(id))) << "record " << r;
            out.push_back(id);
        }
        call("DBCLOSEALL");
        return out;
    }
    void place(const std::string& from, const std::string& to, size_t cut = 0) {
        std::string bytes = readFile(path(from));
        writeFile(path(to), bytes.substr(0, bytes.size() - cut));
    }
    const char* memo_ = "k.dbt";
};

TEST_F(InterruptedPack, TheNextOpenFinishesOnlyAWholePackStoppedBetweenItsRenames) {
    for (const char* driver : {"DBFNTX", "DBFCDX"}) {
        SCOPED_TRACE(driver);
        memo_ = std::string(driver) == "DBFCDX" ? "k.fpt" : "k.dbt";
        const std::string memo = memo_;
        struct Case {
            const char* state;
            bool memoRenamed;      // the packed memo file is in place
            size_t packedCut;      // bytes missing from the packed table beside
            std::vector<int64_t> ids;
        };
        const Case cases[] = {
            {"between the renames", true, 0, {1, 3, 5, 6}},
            {"before the renames", false, 0, {1, 2, 3, 4, 5, 6}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.state);
            makeTables(driver);
            place("packed/k.dbf", "k.dbf.pack", c.packedCut);
            place("packed/" + memo, c.memoRenamed ? memo : memo + ".pack");
            EXPECT_EQ(ids(driver), c.ids);
            EXPECT_EQ(std::filesystem::exists(path("k.dbf.pack")), !c.memoRenamed);
            std::filesystem::remove_all(path("packed"));
            for (const std::string& f : std::vector<std::string>{"k.dbf", "k.dbf.pack", memo, memo + ".pack"})
                std::filesystem::remove(path(f));
        }
        // A packed table beside that is not whole is never taken, even with
        // no packed memo file beside it.
        makeTables(driver);
        place("packed/k.dbf", "k.dbf.pack", 1);
        std::string before = readFile(path("k.dbf"));
        call("DBUSEAREA", {true, driver, path("k.dbf"), "K", false, true});
        EXPECT_EQ(call("RECCOUNT").asInt(), 6);
        call("DBCLOSEALL");
        EXPECT_EQ(readFile(path("k.dbf")), before);
        std::filesystem::remove_all(path("packed"));
        for (const std::string& f : std::vector<std::string>{"k.dbf", "k.dbf.pack", memo}) std::filesystem::remove(path(f));
    }
}

}  // namespace
