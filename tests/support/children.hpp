// Forked children working at the same time, for tests of what several
// processes do to shared files.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace qiv::test {

// Runs `body(child)` for child 0 .. count-1, each in a forked process of its
// own, all at once; each child exits with what its body returns. Reports
// every child that did not exit with 0.
inline void run_children(int count, const std::function<int(int child)>& body) {
    std::vector<pid_t> pids;
    for (int child = 0; child < count; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(body(child));
        pids.push_back(pid);
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
}

}  // namespace qiv::test
