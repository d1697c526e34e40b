// Several processes at once: tests of shared access fork workers that share
// the test's files.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace ts::testing {

// Runs work(p) for p = 0 .. n-1, each in a forked process, all at once, and
// waits for them. A worker fails when work returns false or throws. Returns
// how many workers failed (a fork that did not happen counts as one).
inline int inProcesses(int n, const std::function<bool(int)>& work) {
    std::vector<pid_t> children;
    int failed = 0;
    for (int p = 0; p < n; ++p) {
        pid_t pid = fork();
        if (pid < 0) {
            ++failed;
            continue;
        }
        if (pid == 0) {
            bool ok = false;
            try {
                ok = work(p);
            } catch (...) {
                ok = false;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

}  // namespace ts::testing
