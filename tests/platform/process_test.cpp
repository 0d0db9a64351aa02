#include "support/scoped_env.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/browser.hpp"
#include "support/e2e.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::ScopedEnv;

void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, body);
    fs::permissions(path, fs::perms::owner_all);
}

std::string read_file(const fs::path& path) { return test::read_file(path).value_or(""); }

// Waits until `path` exists (the detached opener writes it), at most 10 s.
bool wait_for_file(const fs::path& path) {
    for (int i = 0; i < 600; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(RunCapture, CollectsBothStreamsAndTheExitStatus) {
    auto run = run_capture({"sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->out, "to out");
    EXPECT_EQ(run->err, "to err");
    EXPECT_EQ(run->exit_code, 3);

    // Arguments reach the program as they are, shell characters included.
    auto echo = run_capture({"printf", "%s|", "a b", "$(x);&", ""});
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->out, "a b|$(x);&||");

    // Standard input is the null device, not ours.
    auto cat = run_capture({"cat"});
    ASSERT_TRUE(cat.has_value());
    EXPECT_EQ(cat->out, "");
    EXPECT_EQ(cat->exit_code, 0);
}

TEST(RunCapture, ChildrenGetTheDefaultSigpipeBack) {
    // qiv ignores SIGPIPE for itself; an ignored signal would otherwise be
    // inherited by every program it runs.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto status = run_capture({"cat", "/proc/self/status"});
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(status.has_value());
    const auto at = status->out.find("SigIgn:");
    ASSERT_NE(at, std::string::npos);
    const unsigned long long ignored = std::stoull(status->out.substr(at + 7), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(RunCapture, AMissingProgramIsALocalError) {
    auto run = run_capture({"qiv-no-such-program-here"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().code, "LOCAL");
    EXPECT_EQ(run.error().message, "cannot run `qiv-no-such-program-here`: No such file or directory");
    EXPECT_FALSE(run_capture({}).has_value());
}

TEST(RunCapture, LimitsTimeKeptOutputAndEnvironment) {
    // The whole group is killed at the limit, also a child that holds the
    // output open, or a program that closed its streams but goes on, and
    // the run reports it.
    for (const char* script : {"printf started; sleep 30 & sleep 30", "printf started; exec >&- 2>&-; sleep 30"}) {
        const auto started = std::chrono::steady_clock::now();
        CaptureOptions limited;
        limited.time_limit = 200ms;
        auto hung = run_capture({"sh", "-c", script}, limited);
        ASSERT_TRUE(hung.has_value()) << script;
        EXPECT_TRUE(hung->timed_out) << script;
        EXPECT_EQ(hung->out, "started") << script;
        EXPECT_EQ(hung->exit_code, -1) << script;
        // Long before the thirty seconds of its sleep.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << script;
    }

    CaptureOptions in_time;
    in_time.time_limit = 10s;
    auto quick = run_capture({"sh", "-c", "printf done; exit 4"}, in_time);
    ASSERT_TRUE(quick.has_value());
    EXPECT_FALSE(quick->timed_out);
    EXPECT_EQ(quick->out, "done");
    EXPECT_EQ(quick->exit_code, 4);

    // Everything is read, only the start is kept.
    CaptureOptions short_memory;
    short_memory.keep_bytes = 10;
    auto long_output = run_capture({"sh", "-c", "head -c 100000 /dev/zero; printf 0123456789abc >&2"}, short_memory);
    ASSERT_TRUE(long_output.has_value());
    EXPECT_EQ(long_output->out, std::string(10, '\0'));
    EXPECT_EQ(long_output->err, "0123456789");
    EXPECT_TRUE(long_output->cut);
    EXPECT_EQ(long_output->exit_code, 0);

    ScopedEnv secret("QIV_TEST_SECRET", "hidden");
    ScopedEnv shown("QIV_TEST_SHOWN", "shown");
    CaptureOptions without;
    without.unset_env = {"QIV_TEST_SECRET"};
    auto env = run_capture({"sh", "-c", "printf '%s %s' \"${QIV_TEST_SECRET-unset}\" \"$QIV_TEST_SHOWN\""}, without);
    ASSERT_TRUE(env.has_value());
    EXPECT_EQ(env->out, "unset shown");
}

// Makes pidfd_open fail with `error` in this process, as old kernels
// (ENOSYS) and the seccomp profiles of some container runtimes (EPERM) do.
// False when no filter can be installed here.
bool refuse_pidfd_open(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(RunCapture, LimitsTimeWhereNoPidfdCanBeOpened) {
    enum Outcome { kept_limits, no_filter, pidfd_still_opens, hung_on, ended_unseen };
    for (const int error : {ENOSYS, EPERM}) {
        // The filter stays with a process for good: a child of the test
        // runs the programs and reports by its exit status.
        const pid_t tester = ::fork();
        ASSERT_GE(tester, 0);
        if (tester == 0) {
            if (!refuse_pidfd_open(error)) ::_exit(no_filter);
            if (::syscall(SYS_pidfd_open, ::getpid(), 0) >= 0 || errno != error) ::_exit(pidfd_still_opens);

            // It closes its streams and runs on: killed at the limit.
            CaptureOptions limited;
            limited.time_limit = 200ms;
            auto started = std::chrono::steady_clock::now();
            auto hung = run_capture({"sh", "-c", "printf started; exec >&- 2>&-; sleep 30"}, limited);
            if (!hung || !hung->timed_out || hung->out != "started" ||
                std::chrono::steady_clock::now() - started > 15s) {
                ::_exit(hung_on);
            }
            // It closes its streams and ends in time: its status is there,
            // long before the limit.
            limited.time_limit = 30s;
            started = std::chrono::steady_clock::now();
            auto quick = run_capture({"sh", "-c", "exec >&- 2>&-; sleep 0.2; exit 4"}, limited);
            if (!quick || quick->timed_out || quick->exit_code != 4 ||
                std::chrono::steady_clock::now() - started > 15s) {
                ::_exit(ended_unseen);
            }
            ::_exit(kept_limits);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(tester, &status, 0), tester);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == no_filter) GTEST_SKIP() << "no seccomp filter can be installed here";
        EXPECT_EQ(WEXITSTATUS(status), kept_limits) << std::strerror(error);
    }
}

TEST(RunCapture, PublishesTheRunningGroupUntilTheProgramHasEnded) {
    std::atomic<pid_t> group{0};
    std::atomic<pid_t> seen{0};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            if (const pid_t now = group.load(); now != 0) seen.store(now);
        }
    });
    CaptureOptions options;
    options.running_group = &group;
    // The program reports its own id and the group it runs in.
    auto run = run_capture({"sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat; sleep 0.3"}, options);
    done.store(true);
    watcher.join();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(group.load(), 0);
    const std::string id = std::to_string(seen.load());
    EXPECT_EQ(run->out, id + "\n" + id + "\n");
}

TEST(RunCapture, AProgramWhoseGroupIsPublishedStartsWithOurMask) {
    // Every signal waits while the group is published; neither the program
    // nor we keep that hold.
    sigset_t ours;
    ::sigemptyset(&ours);
    ::sigaddset(&ours, SIGUSR2);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &ours, &before);
    std::atomic<pid_t> group{0};
    CaptureOptions options;
    options.running_group = &group;
    auto run = run_capture({"grep", "SigBlk", "/proc/self/status"}, options);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, &before, &after);
    ASSERT_TRUE(run.has_value());
    char expected[40];
    std::snprintf(expected, sizeof expected, "SigBlk:\t%016llx\n", 1ULL << (SIGUSR2 - 1));
    EXPECT_EQ(run->out, expected);
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(::sigismember(&after, signal), ::sigismember(&ours, signal) == 1 ? 1 : 0) << signal;
    }
}

TEST(FindProgram, SearchesPathInOrderAndSkipsWhatCannotRun) {
    test::TempDir tmp;
    const fs::path first = tmp.path() / "first";
    const fs::path second = tmp.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    test::write_file(first / "tool", "not executable");
    write_script(second / "tool", "#!/bin/sh\n");
    fs::create_directories(first / "dir");
    ScopedEnv path("PATH", first.string() + ":" + second.string());
    EXPECT_EQ(find_program("tool"), (second / "tool").string());
    EXPECT_EQ(find_program("dir"), std::nullopt);
    EXPECT_EQ(find_program(""), std::nullopt);
    EXPECT_EQ(find_program((second / "tool").string()), (second / "tool").string());
}

class OpenInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = tmp_.path() / "bin";
        fs::create_directories(bin_);
        log_ = tmp_.path() / "opener.log";
        path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
    }

    // A fake opener that records its arguments and where its standard
    // streams point; with `held`, only once go() was called (or after thirty
    // seconds).
    void install_opener(bool held = false) {
        const std::string wait = "i=0; while [ ! -e '" + (tmp_.path() / "go").string() +
                                 "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done";
        write_script(bin_ / "xdg-open",
                     "#!/bin/sh\n" + (held ? wait : std::string()) +
                         "\nfds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)"
                         "\n{ echo \"$#\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done;"
                         " echo \"$fds\"; } > '" +
                         (tmp_.path() / "log.part").string() + "'\nmv '" + (tmp_.path() / "log.part").string() +
                         "' '" + log_.string() + "'\necho noise; echo noise >&2\n");
    }

    void go() const { test::write_file(tmp_.path() / "go", ""); }

    test::TempDir tmp_;
    fs::path bin_;
    fs::path log_;
    std::optional<ScopedEnv> path_;
};

TEST_F(OpenInBrowser, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    install_opener();
    const fs::path marker = tmp_.path() / "pwned";
    const std::string url = "https://qiv.example.com/a?b=1&c=%20d;touch " + marker.string() + "$(touch " +
                            marker.string() + ")`touch " + marker.string() + "` 'q\"";
    ASSERT_TRUE(open_in_browser(url));
    ASSERT_TRUE(wait_for_file(log_));
    EXPECT_EQ(read_file(log_), "1\n[" + url + "]\n/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(OpenInBrowser, DoesNotWaitAndLeavesNoChildBehind) {
    install_opener(true);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(open_in_browser("http://127.0.0.1:1/x"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    // The opener is not our child: nothing is left to reap.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    go();
    ASSERT_TRUE(wait_for_file(log_));
    EXPECT_EQ(read_file(log_).substr(0, 24), "1\n[http://127.0.0.1:1/x]");
}

TEST_F(OpenInBrowser, RefusesAddressesThatAreNotWebAddresses) {
    install_opener();
    for (const char* url : {"", "file:///etc/passwd", "javascript:alert(1)", "ftp://x", " https://x", "-h",
                            "--help https://x", "https:/x", "mailto:a@b.c"}) {
        EXPECT_FALSE(open_in_browser(url)) << url;
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(OpenInBrowser, FalseWhenTheOpenerCannotBeStarted) {
    // Not on PATH at all.
    EXPECT_FALSE(open_in_browser("https://qiv.example.com"));
    // On PATH but not loadable: the start fails in the child and is reported.
    write_script(bin_ / "xdg-open", "#!/nonexistent/interpreter\n");
    EXPECT_FALSE(open_in_browser("https://qiv.example.com"));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace qiv
