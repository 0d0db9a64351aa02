/*
 * Runs other programs for qiv: find_program resolves a name through PATH, capture_output and
 * run_capture start one with standard input on /dev/null and read its standard output (and, if
 * asked, standard error) into strings, and spawn_detached starts one that outlives qiv. A capture
 * with a time limit or a running_group gets a process group of its own, so that a timeout kills
 * the whole group. The pid is stored in running_group while signals are held, and running_group is
 * set back to 0 only after the child has ended and before it is reaped. Only then is the exit
 * status collected.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/signals.hpp"

extern char** environ;

namespace qiv {
namespace {

// Requires a regular file that access() finds executable, so directories and unreadable paths are
// skipped during the PATH search.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The pointers point into `argv`'s strings, so `argv` must outlive the result; the trailing
// nullptr ends the list as exec expects.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    out.reserve(argv.size() + 1);
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Resetting to -1 makes a second call on the same descriptor do nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Returns the raw wait status, or -1 when waitpid fails with anything but EINTR.
int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Whether the child `pid` ends by `deadline`, looking every few milliseconds
// without reaping it; true as well when it cannot be waited for (it is no
// child of ours, or no longer one).
bool polled_end_by(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    constexpr std::chrono::milliseconds interval{5};
    while (true) {
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so wait_for can still collect its status; with
        // WNOHANG si_pid stays 0 while it runs.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
            if (errno != EINTR) return true;
            continue;
        }
        if (info.si_pid == pid) return true;
        const auto remaining = deadline - std::chrono::steady_clock::now();
        if (remaining <= std::chrono::steady_clock::duration::zero()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, remaining));
    }
}

// Whether the child `pid` ends within `left`. A pidfd says so at once; where
// there is none (kernels before 5.3, seccomp profiles that refuse
// pidfd_open) the child is looked at every few milliseconds instead.
bool ends_within(pid_t pid, std::chrono::steady_clock::duration left) {
    const auto deadline = std::chrono::steady_clock::now() + left;
    // pidfd_open is called through syscall(); the descriptor it gives polls readable once the
    // process has exited.
    const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (watch < 0) return polled_end_by(pid, deadline);
    int ready = 0;
    while (true) {
        const auto remaining = deadline - std::chrono::steady_clock::now();
        const int wait_ms =
            std::max(0, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count()));
        pollfd p{watch, POLLIN, 0};
        ready = ::poll(&p, 1, wait_ms);
        if (ready >= 0 || errno != EINTR) break;
    }
    ::close(watch);
    // A poll result of 1 means the child ended; 0 means time ran out; an error also counts as
    // ended.
    return ready != 0;
}

// Points `target` (0, 1 or 2) at `fd`; only async-signal-safe calls.
bool redirect(int fd, int target) {
    // dup2 onto itself would leave the descriptor's close-on-exec flag set, so the flag is cleared
    // instead and the descriptor survives exec.
    if (fd == target) return ::fcntl(target, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

}  // namespace

void wait_for_end(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string wanted(name);
    // A name containing a slash is taken as a path and never searched for in PATH.
    if (wanted.find('/') != std::string::npos) {
        if (is_executable_file(wanted)) return wanted;
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = path.find(':');
        std::string_view dir = path.substr(0, colon);
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current directory.
        if (dir.empty()) dir = ".";
        std::string candidate(dir);
        candidate += '/';
        candidate += wanted;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        path.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<ProcessOutput, int> capture_output(const std::vector<std::string>& argv, const CaptureOptions& options) {
    const std::string name = argv.empty() ? std::string() : argv.front();
    auto failure = [](int err) { return std::unexpected(err); };
    if (argv.empty()) return failure(EINVAL);
    const std::optional<std::string> program = find_program(name);
    if (!program) return failure(ENOENT);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return failure(errno);
    if (options.capture_err && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        close_fd(out_pipe[0]);
        close_fd(out_pipe[1]);
        return failure(e);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    if (options.capture_err) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Only descriptors 0 to 2 reach the program; nothing else qiv has open is inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // qiv ignores SIGPIPE for itself; the child gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &default_signals);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (options.time_limit || options.running_group != nullptr) {
        // A group of its own, so that the program's own children die with it.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // Signals wait until the group is published; the program starts with
    // the mask we had.
    std::optional<SignalHold> hold;
    if (options.running_group != nullptr) {
        hold.emplace(every_signal);
        posix_spawnattr_setsigmask(&attr, &hold->previous_mask());
        flags |= POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> environment;
    // The key is the text before the first '=', so "HOME=/x" is dropped when unset_env holds
    // "HOME".
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view key = text.substr(0, text.find('='));
        bool dropped = false;
        for (const std::string& unset : options.unset_env) dropped = dropped || key == unset;
        if (!dropped) environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    std::vector<char*> args = c_argv(argv);
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int spawn_error = ::posix_spawn(&pid, program->c_str(), &actions, &attr, args.data(), environment.data());
    // The group was made with setpgroup 0, so the pid is also the group's id.
    if (options.running_group != nullptr && spawn_error == 0) options.running_group->store(pid);
    hold.reset();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write ends are closed so that reading sees end of file once the program and
    // everything holding its pipes have closed them.
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (spawn_error != 0) {
        close_fd(out_pipe[0]);
        close_fd(err_pipe[0]);
        return failure(spawn_error);
    }

    ProcessOutput result;
    // When standard error is not captured its descriptor stays -1, which poll ignores.
    std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = options.capture_err ? 2 : 1;
    char buffer[8192];
    while (open_count > 0) {
        int wait_ms = -1;
        if (options.time_limit) {
            const auto left = *options.time_limit - (std::chrono::steady_clock::now() - started);
            if (left <= std::chrono::steady_clock::duration::zero()) {
                ::kill(-pid, SIGKILL);
                result.timed_out = true;
                break;
            }
            // Rounded up, so the loop never spins on a wait of 0.
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        const int ready = ::poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                // Room cannot go below zero: with keep_bytes 10000, 9000 kept and 8192 read, 1000
                // bytes are appended and cut is set. Reading goes on past the limit so the program
                // never blocks on a full pipe.
                const std::size_t room = options.keep_bytes - std::min(options.keep_bytes, sinks[i]->size());
                const auto got = static_cast<std::size_t>(n);
                sinks[i]->append(buffer, std::min(room, got));
                if (got > room) result.cut = true;
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (pollfd& p : fds) close_fd(p.fd);

    // Closed pipes do not mean the program has ended, so it gets whatever is left of the time
    // limit to exit before its group is killed.
    if (options.time_limit && !result.timed_out &&
        !ends_within(pid, *options.time_limit - (std::chrono::steady_clock::now() - started))) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
    }
    if (options.running_group != nullptr) {
        // Until it is reaped its id names no other group.
        wait_for_end(pid);
        options.running_group->store(0);
    }
    const int status = wait_for(pid);
    // A program ended by a signal, such as the SIGKILL of a timeout, or a failed wait gives -1.
    result.exit_code = (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

Result<ProcessOutput> run_capture(const std::vector<std::string>& argv, const CaptureOptions& options) {
    std::expected<ProcessOutput, int> run = capture_output(argv, options);
    if (!run) {
        const std::string name = argv.empty() ? std::string() : argv.front();
        // For example "cannot run `gpg`: No such file or directory" when the program is not on
        // PATH.
        return fail(CliError::local("cannot run `" + name + "`: " + std::strerror(run.error())));
    }
    return std::move(*run);
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const std::optional<std::string> program = find_program(argv.front());
    if (!program) return false;
    std::vector<char*> args = c_argv(argv);

    // One descriptor opened read-write serves as standard input, output and error of the program.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return false;
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(null_fd);
        return false;
    }

    // The intermediate child starts the program and exits at once; the
    // program is then adopted by init, which reaps it. Only
    // async-signal-safe calls run between fork and exec. The report pipe
    // carries the errno of a failed start and closes on a successful exec.
    const pid_t middle = ::fork();
    // The intermediate child runs only fork, write and _exit before it exits.
    if (middle == 0) {
        const pid_t child = ::fork();
        // setsid puts the program in a session of its own, away from qiv's terminal and signals.
        if (child == 0) {
            ::setsid();
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &dfl, nullptr);
            sigset_t none;
            ::sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            int err = 0;
            if (!redirect(null_fd, STDIN_FILENO) || !redirect(null_fd, STDOUT_FILENO) ||
                !redirect(null_fd, STDERR_FILENO)) {
                err = errno;
            } else {
                ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
                ::execve(program->c_str(), args.data(), environ);
                err = errno;
            }
            [[maybe_unused]] ssize_t w = ::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        if (child < 0) {
            const int err = errno;
            [[maybe_unused]] ssize_t w = ::write(report[1], &err, sizeof err);
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(null_fd);
    if (middle < 0) {
        ::close(report[0]);
        return false;
    }

    int child_errno = 0;
    std::size_t got = 0;
    while (got < sizeof child_errno) {
        // The errno is collected across partial reads; end of file with nothing read means exec
        // succeeded or the report pipe closed without any errno being written.
        const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&child_errno) + got, sizeof child_errno - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(report[0]);
    // Reaping the intermediate child leaves no zombie behind; only the program itself is handed to
    // init.
    const int status = wait_for(middle);
    const bool middle_ok = status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A partial errno of 1 to 3 bytes also counts as failure.
    return middle_ok && got == 0;
}

}  // namespace qiv
