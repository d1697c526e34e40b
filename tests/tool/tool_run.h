// Running the tsdata tool as a shell user does: in a directory of the
// test's own, with relative file names, stdout and stderr kept apart.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../rdd/rdd_test_util.h"

namespace tooltest {

struct ToolRun {
    int status = -1;  // the exit status; -1 when the tool did not exit normally
    std::string out;
    std::string err;
    // The first line of stderr, without its newline.
    std::string firstErrLine() const { return err.substr(0, err.find('\n')); }
};

class ToolTest : public rddtest::TableTest {
protected:
    // args go to the shell as written: quote what needs it.
    ToolRun tool(const std::string& args) {
        std::string cmd = "cd " + dir_ + " && env -u SCRIPT_FILENAME " + std::string(TS_BIN_DIR) + "/tsdata " + args +
                          " >" + path(".out") + " 2>" + path(".err");
        int status = std::system(cmd.c_str());
        ToolRun r;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = rddtest::readFile(path(".out"));
        r.err = rddtest::readFile(path(".err"));
        return r;
    }
    // A fixture copied in writable (the fixtures themselves are read-only).
    void copyWritable(const std::string& name) {
        copyFixture(name);
        std::filesystem::permissions(path(name), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
    void truncateTo(const std::string& name, size_t size) {
        rddtest::writeFile(path(name), rddtest::readFile(path(name)).substr(0, size));
    }
};

}  // namespace tooltest
