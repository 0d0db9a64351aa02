// Forked children working at the same time, for tests of what several
// processes do to shared files.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/decimal.hpp"
#include "platform/utf8.hpp"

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

// Whether process `pid` is gone (or only a zombie waiting to be reaped)
// within `within`.
inline bool process_gone_within(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (true) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The process id a test program wrote into `file`.
inline std::optional<pid_t> pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_decimal<pid_t>(trim_white_space(text));
}

// The id of a process that has ended (and been reaped): no process has it,
// unless the system gives it out again.
inline pid_t ended_process_id() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

}  // namespace qiv::test
