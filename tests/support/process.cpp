/*
 * Runs programs as child processes for tests and collects what they write. run_program starts the
 * child with posix_spawn, its standard streams on pipes. run_program_tty starts it with forkpty on
 * a pseudo-terminal, with any stream not meant for the terminal on a pipe. Both build argv and
 * envp through ExecArgs, then hand the parent's ends to drive. drive polls them, feeds stdin and
 * typed terminal input, kills the child's process group once the timeout passes, and decodes the
 * exit status into RunResult. run_qiv and run_qiv_tty wrap them with a private HOME and config
 * folder unless the caller sets either one.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "support/temp_dir.hpp"

namespace qiv::test {

namespace {

using Clock = std::chrono::steady_clock;

// How long to keep reading after the child exited, for output still in
// flight or held open by a process it left behind.
constexpr auto kGrace = std::chrono::milliseconds(1000);

// SIGPIPE is ignored in the test process, so writing to a stdin pipe the child has closed returns
// EPIPE to drive instead of killing the test; the setting is process-wide and is made once.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// A file descriptor closed on scope exit.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // The moved-from object is left at -1, so only one owner ever closes the descriptor.
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Safe to call repeatedly: after the first close the descriptor is -1 and later calls do
    // nothing.
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

bool make_pipe(Pipe& p) {
    int fds[2];
    // Both ends are close-on-exec, so they do not leak into other children; the child gets its
    // copies through dup2, which clears the flag. On failure `p` is untouched and errno is left
    // for spawn_failed.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    return true;
}

void set_nonblocking(int fd) {
    // If F_GETFL fails the descriptor stays blocking.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

// The child's environment as NAME=VALUE texts.
std::vector<std::string> build_env(const RunOptions& opts) {
    // The child sees only PATH, LANG, the sanitizer settings and the overrides, never the rest of
    // the test's environment; the map keeps one entry per name and sorts them.
    std::map<std::string, std::string> env;
    env["PATH"] = outer_path();
    env["LANG"] = "C.UTF-8";
    // The sanitizers' settings of the test run hold for the child too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(name)) {
            env[name] = v;
        }
    }
    // An override with a value sets that name; one without a value removes it, so {"DISPLAY",
    // nullopt} leaves DISPLAY unset even if it was set above.
    for (const auto& [name, value] : opts.env) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// NULL-terminated pointer arrays into strings that outlive the spawn.
std::vector<char*> c_array(std::vector<std::string>& items) {
    // The pointers point into `items`' buffers, so `items` must not grow or die while they are
    // used; the trailing nullptr is the terminator exec expects.
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (auto& s : items) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// The argv and envp of one run, with the texts they point into.
struct ExecArgs {
    // The text vectors are declared before the pointer vectors, so they are built first and
    // argv/envp point into finished texts; copying is deleted because a copy's pointers would
    // point into the source.
    ExecArgs(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts)
        : argv_texts(with_program(path, args)),
          env_texts(build_env(opts)),
          argv(c_array(argv_texts)),
          envp(c_array(env_texts)) {}
    ExecArgs(const ExecArgs&) = delete;
    ExecArgs& operator=(const ExecArgs&) = delete;

    std::vector<std::string> argv_texts;
    std::vector<std::string> env_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;

private:
    static std::vector<std::string> with_program(const std::string& path, const std::vector<std::string>& args) {
        // argv[0] is the program's path as given.
        std::vector<std::string> all{path};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

// Follows the shell's convention: a normal exit gives its status, and death by a signal gives 128
// plus the signal, which is also recorded; SIGKILL (9) gives 137. Any other status gives -1.
int decode_status(int status, RunResult& r) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        r.term_signal = WTERMSIG(status);
        return 128 + r.term_signal;
    }
    return -1;
}

// One stream read from the child into a text.
struct Reader {
    Fd fd;
    // Points into the caller's RunResult, which must outlive drive.
    std::string* sink = nullptr;
    bool is_pty = false;
};

// Drives a started child until its streams close (or the grace after its
// exit ends), feeding stdin and the typed terminal input (written to the
// pty reader's descriptor), enforcing the timeout.
void drive(pid_t pid, std::vector<Reader>& readers, Fd stdin_write, std::string stdin_data,
           const std::vector<TtyInput>& typed, std::string* tty_text,
           std::chrono::milliseconds timeout, RunResult& r) {
    const auto deadline = Clock::now() + timeout;
    bool child_done = false;
    bool killed = false;
    int status = 0;
    // Set to the child's exit plus kGrace, once the exit is seen.
    Clock::time_point stop_at = Clock::time_point::max();
    std::size_t stdin_pos = 0;
    std::size_t step = 0;         // next typed input
    // Each prompt is searched for only after the previous match, so a prompt printed twice
    // satisfies two inputs in turn, not one twice.
    std::size_t match_from = 0;   // terminal text searched for its prompt
    std::string tty_pending;      // typed text not yet written

    if (stdin_write.open()) {
        set_nonblocking(stdin_write.get());
        if (stdin_data.empty()) {
            stdin_write.reset();
        }
    }
    for (auto& rd : readers) {
        set_nonblocking(rd.fd.get());
    }

    // Past the deadline the child and its whole group are killed, once.
    auto kill_when_late = [&] {
        // The child leads its own process group, so -pid reaches everything it started that stayed
        // in that group.
        if (!killed && Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            killed = true;
            r.timed_out = true;
        }
    };
    auto any_open = [&] {
        return std::any_of(readers.begin(), readers.end(), [](const Reader& rd) { return rd.fd.open(); });
    };

    // Moves typed inputs into tty_pending in order, stopping at the first one whose prompt has not
    // appeared yet. With {"Key: ", "abc\n"} then {"", "y\n"}, nothing is queued until "Key: "
    // shows up; then both are queued together.
    auto queue_typed = [&] {
        while (tty_text != nullptr && step < typed.size()) {
            const auto& in = typed[step];
            if (!in.wait_for.empty()) {
                auto pos = tty_text->find(in.wait_for, match_from);
                if (pos == std::string::npos) {
                    return;
                }
                match_from = pos + in.wait_for.size();
            }
            tty_pending += in.text;
            ++step;
        }
    };
    // Inputs that wait for no prompt are queued before anything is read.
    queue_typed();

    char buf[65536];
    for (;;) {
        if (!any_open()) {
            break;
        }
        // After the exit, reading stops once the grace ends, even if a leftover process still
        // holds a stream open.
        if (child_done && Clock::now() >= stop_at) {
            break;
        }
        kill_when_late();

        // The poll set is rebuilt each round because streams close as they reach end of file. poll
        // only waits, for at most 50 ms; the reads and writes below are nonblocking and check for
        // themselves.
        std::vector<pollfd> pfds;
        for (auto& rd : readers) {
            if (rd.fd.open()) {
                short events = POLLIN;
                if (rd.is_pty && !tty_pending.empty()) {
                    events |= POLLOUT;
                }
                pfds.push_back({rd.fd.get(), events, 0});
            }
        }
        if (stdin_write.open()) {
            pfds.push_back({stdin_write.get(), POLLOUT, 0});
        }
        ::poll(pfds.data(), pfds.size(), 50);

        for (auto& rd : readers) {
            if (!rd.fd.open()) {
                continue;
            }
            // Drains the stream until EAGAIN, so a busy child cannot fill the pipe and block.
            for (;;) {
                ssize_t n = ::read(rd.fd.get(), buf, sizeof buf);
                if (n > 0) {
                    rd.sink->append(buf, static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                }
                // End of file, or EIO on a pty master whose slave is closed.
                rd.fd.reset();
                break;
            }
            if (rd.is_pty && rd.fd.open() && !tty_pending.empty()) {
                ssize_t n = ::write(rd.fd.get(), tty_pending.data(), tty_pending.size());
                // A partial write keeps the rest in tty_pending for the next round.
                if (n > 0) {
                    tty_pending.erase(0, static_cast<std::size_t>(n));
                }
            }
        }
        // Text just read may hold the prompt that the next input waits for.
        queue_typed();

        if (stdin_write.open()) {
            ssize_t n = ::write(stdin_write.get(), stdin_data.data() + stdin_pos,
                                stdin_data.size() - stdin_pos);
            if (n > 0) {
                stdin_pos += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                stdin_write.reset();  // the child closed its end (EPIPE)
            }
            // Closing once everything is written gives the child end of file on stdin.
            if (stdin_pos >= stdin_data.size()) {
                stdin_write.reset();
            }
        }

        if (!child_done) {
            // WNOHANG keeps the loop draining streams; once reaped, the child is never waited for
            // again.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                child_done = true;
                stop_at = Clock::now() + kGrace;
            }
        }
    }
    // Streams still open here belong to processes the child left behind, or the timeout killed the
    // child.
    const bool leftovers = any_open();
    for (auto& rd : readers) {
        rd.fd.reset();
    }
    stdin_write.reset();
    // The wait is still bounded: kill_when_late kills the group at the deadline, and a waitpid
    // error other than EINTR ends the loop.
    if (!child_done) {
        // Streams closed before the exit was seen: wait, within the timeout.
        for (;;) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid || (w < 0 && errno != EINTR)) {
                break;
            }
            kill_when_late();
            ::usleep(5000);
        }
    } else if (killed || leftovers) {
        // Processes the child left behind in its group still hold a stream.
        ::kill(-pid, SIGKILL);
    }
    r.exit_code = decode_status(status, r);
}

RunResult spawn_failed(const std::string& what, int err) {
    RunResult r;
    // 127, as a shell reports a command it cannot run.
    r.exit_code = 127;
    r.err = "cannot run " + what + ": " + std::strerror(err) + "\n";
    return r;
}

}  // namespace

std::string qiv_binary() { return QIV_BINARY; }

std::string outer_path() {
    const char* path = std::getenv("PATH");
    // Falls back to a fixed list when PATH is unset or empty.
    return (path != nullptr && *path != '\0') ? path : "/usr/local/bin:/usr/bin:/bin";
}

RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& opts) {
    ignore_sigpipe_once();
    ExecArgs exec(path, args, opts);

    Pipe in, out, err;
    // A stdin pipe exists only when stdin_text is given; otherwise the child reads /dev/null.
    // errno still holds the failed pipe2's error.
    if ((opts.stdin_text && !make_pipe(in)) || !make_pipe(out) || !make_pipe(err)) {
        return spawn_failed(path, errno);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (opts.stdin_text) {
        posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
    } else {
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&fa, err.write.get(), 2);
    // File actions run in order, so a stream listed here is closed after the dup2s above and the
    // child finds it closed.
    for (const int stream : opts.closed_streams) {
        posix_spawn_file_actions_addclose(&fa, stream);
    }
    // Closes every descriptor from 3 up, so nothing else open in the test process reaches the
    // child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!opts.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
    }

    // The child starts with an empty signal mask and default SIGPIPE, since the ignored setting
    // made above would otherwise be inherited across exec. Process group 0 puts the child in a
    // group of its own for kill(-pid).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so rc is passed on.
    int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, exec.argv.data(), exec.envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return spawn_failed(path, rc);
    }
    // The parent must close the child's ends; an open write end here would keep the reads from
    // ever seeing end of file.
    in.read.reset();
    out.write.reset();
    err.write.reset();

    RunResult r;
    std::vector<Reader> readers;
    readers.push_back({std::move(out.read), &r.out, false});
    readers.push_back({std::move(err.read), &r.err, false});
    drive(pid, readers, std::move(in.write), opts.stdin_text.value_or(""), {}, nullptr,
          opts.timeout, r);
    return r;
}

RunResult run_program_tty(const std::string& path, const std::vector<std::string>& args,
                          const RunOptions& opts, const TtyOptions& tty) {
    ignore_sigpipe_once();
    ExecArgs exec(path, args, opts);

    // A stdin pipe is used only when stdin is not on the terminal and text is given.
    const bool stdin_pipe = !tty.tty_stdin && opts.stdin_text.has_value();
    Pipe in, out, err;
    if ((stdin_pipe && !make_pipe(in)) || (!tty.tty_stdout && !make_pipe(out)) ||
        (!tty.tty_stderr && !make_pipe(err))) {
        return spawn_failed(path, errno);
    }

    winsize ws{};
    ws.ws_col = tty.cols;
    ws.ws_row = tty.rows;
    int master = -1;
    // forkpty gives the child the terminal as streams 0 to 2 in a new session, and so a new
    // process group. The master end stays with the parent.
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        return spawn_failed(path, errno);
    }
    // The child replaces each stream not meant for the terminal with its pipe, or stdin with
    // /dev/null.
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on.
        if (!tty.tty_stdin) {
            if (stdin_pipe) {
                ::dup2(in.read.get(), 0);
            } else {
                int null_fd = ::open("/dev/null", O_RDONLY);
                if (null_fd >= 0) {
                    ::dup2(null_fd, 0);
                }
            }
        }
        if (!tty.tty_stdout) {
            ::dup2(out.write.get(), 1);
        }
        if (!tty.tty_stderr) {
            ::dup2(err.write.get(), 2);
        }
        ::close_range(3, ~0U, 0);
        // A failed chdir ends the child with 127, as a failed spawn reports.
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // SIGPIPE back to default and signal mask emptied, as the spawn attributes do in
        // run_program.
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &sa, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(path.c_str(), exec.argv.data(), exec.envp.data());
        ::_exit(127);
    }

    Fd master_fd(master);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    in.read.reset();
    out.write.reset();
    err.write.reset();

    RunResult r;
    std::vector<Reader> readers;
    // The terminal's text goes to r.tty, which drive also searches for the prompts of typed input.
    readers.push_back({std::move(master_fd), &r.tty, true});
    if (out.read.open()) {
        readers.push_back({std::move(out.read), &r.out, false});
    }
    if (err.read.open()) {
        readers.push_back({std::move(err.read), &r.err, false});
    }
    std::string stdin_data = stdin_pipe ? *opts.stdin_text : std::string();
    drive(pid, readers, std::move(in.write), std::move(stdin_data), tty.input, &r.tty,
          opts.timeout, r);
    return r;
}

namespace {

// run_qiv's guard: without HOME and QIV_CONFIG_DIR among the overrides, both
// point into a private folder that lives for the run.
template <typename F>
RunResult with_private_home(const RunOptions& opts, F&& run) {
    // If the caller sets either name, its options are used unchanged and no folder is made.
    if (opts.env.contains("HOME") || opts.env.contains("QIV_CONFIG_DIR")) {
        return run(opts);
    }
    TempDir dir("qiv-run");
    std::filesystem::create_directories(dir.path() / "home");
    // Only the home folder is created; the config folder's path is passed on without being
    // created.
    RunOptions o = opts;
    o.env["HOME"] = (dir.path() / "home").string();
    o.env["QIV_CONFIG_DIR"] = (dir.path() / "config").string();
    return run(o);
}

}  // namespace

RunResult run_qiv(const std::vector<std::string>& args, const RunOptions& opts) {
    return with_private_home(opts, [&](const RunOptions& o) {
        return run_program(qiv_binary(), args, o);
    });
}

RunResult run_qiv_tty(const std::vector<std::string>& args, const RunOptions& opts,
                      const TtyOptions& tty) {
    return with_private_home(opts, [&](const RunOptions& o) {
        return run_program_tty(qiv_binary(), args, o, tty);
    });
}

// Drops a carriage return only when a newline follows it, undoing a terminal's \r\n; "a\r\nb\rc"
// becomes "a\nb\rc", keeping the lone \r.
std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace qiv::test
