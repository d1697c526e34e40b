// A second program holding something while the test acts: the child process
// runs hold() (opens a table, locks a record...), tells the test it is ready,
// and keeps what it holds until the test releases it, or at most for
// holdFor milliseconds when that is given.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace ts::testing {

class OtherProcess {
public:
    explicit OtherProcess(const std::function<bool()>& hold, int holdFor = -1) {
        int up[2], down[2];
        if (pipe(up) != 0) return;
        if (pipe(down) != 0) {
            close(up[0]);
            close(up[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            bool ok = false;
            try {
                ok = hold();
            } catch (...) {
            }
            char c = ok ? 'y' : 'n';
            (void)!write(up[1], &c, 1);
            pollfd released{down[0], POLLIN, 0};
            if (poll(&released, 1, holdFor) > 0) (void)!read(down[0], &c, 1);
            _exit(ok ? 0 : 1);
        }
        close(up[1]);
        close(down[0]);
        toChild_ = down[1];
        char c = 0;
        ready_ = pid_ > 0 && read(up[0], &c, 1) == 1 && c == 'y';
        close(up[0]);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    ~OtherProcess() { release(); }

    // Whether the child holds what it was asked to.
    bool ready() const { return ready_; }

    // Lets the child end and waits for it; true when it ended well.
    bool release() {
        if (pid_ <= 0) return false;
        // A child that stopped holding by itself has closed its end.
        char c = 'x';
        auto previous = signal(SIGPIPE, SIG_IGN);
        (void)!write(toChild_, &c, 1);
        signal(SIGPIPE, previous);
        close(toChild_);
        int status = 0;
        bool ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    bool ready_ = false;
};

}  // namespace ts::testing
