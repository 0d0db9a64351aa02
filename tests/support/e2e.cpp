/*
 * Provides the file, lock and JSON helpers and the E2eTest methods behind the end-to-end fixture.
 * Every run passes through prepare(), which sets the environment in layers: HOME, QIV_CONFIG_DIR
 * and a PATH led by the stub folder come first, then base_env, then the run's own env. A later
 * layer wins for the same name. run_cut_when wraps the program in /bin/sh so that the shell's
 * process id, which exec keeps, lands in a file. A watcher thread reads that file to signal the
 * run, and expect_interrupt_ends_soon builds on this with SIGINT and timing checks.
 */
#include "support/e2e.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <ctime>

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include "support/children.hpp"

namespace qiv::test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        // An error here is ignored on purpose: a folder that cannot be made shows up as the stream
        // failure checked below.
        fs::create_directories(path.parent_path(), ec);
    }
    // Binary and truncating, so the bytes land unchanged and no tail of a longer older file is
    // left behind.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    f.close();
    // Checked after close(), so a failure to flush the last bytes is also reported.
    if (!f) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return std::nullopt;
    }
    // Room for the file as large as it is now, taken at once: a test reads
    // executables of a hundred megabytes, which a growing buffer would copy
    // over and over.
    std::string text;
    std::error_code ec;
    // When the size cannot be taken, for example for a special file, only the reserve is skipped;
    // the loop below still reads everything.
    if (const std::uintmax_t size = fs::file_size(path, ec); !ec) {
        text.reserve(size);
    }
    std::vector<char> piece(std::size_t{1} << 16);
    // The gcount() test keeps the short last piece: read() fails at end of file but still reports
    // the bytes it got. A 70000-byte file gives 65536 bytes, then 4464 with the read failing, then
    // 0, which ends the loop.
    while (f.read(piece.data(), static_cast<std::streamsize>(piece.size())) || f.gcount() > 0) {
        text.append(piece.data(), static_cast<std::size_t>(f.gcount()));
    }
    // eof and fail are expected after the loop; only bad() marks a real read error.
    if (f.bad()) {
        return std::nullopt;
    }
    return text;
}

// No callback, and false turns off exceptions, so bad input gives a discarded value instead of
// throwing.
Json parse_json(std::string_view text) { return Json::parse(text, nullptr, false); }

// O_CLOEXEC keeps programs the test starts from inheriting the descriptor, and the lock with it.
// O_RDONLY lets folders be locked too.
HeldLock::HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    // LOCK_NB fails at once instead of blocking when another process already holds the lock.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
}

// Closing the descriptor releases the flock.
HeldLock::~HeldLock() { ::close(fd_); }

std::string account_on(const FakeServer& server, const std::string& slug) { return server.host() + "/" + slug; }

Json signed_in_config(const FakeServer& server, const std::vector<std::string>& slugs, const Json& discovery_changes) {
    Json discovery = server.default_discovery();
    // Stamped with the current time in seconds since the epoch, before the changes, so
    // discovery_changes can still override it.
    discovery["fetched_at"] = static_cast<std::int64_t>(std::time(nullptr));
    // merge_patch follows JSON Merge Patch: a null in the changes removes that key.
    discovery.merge_patch(discovery_changes);
    Json profiles = Json::object();
    for (const std::string& slug : slugs) {
        std::string name = slug;
        // Only the first byte is upper-cased: "acme" gives "Acme", and an empty slug stays empty.
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        profiles[account_on(server, slug)] = {
            {"host", server.url()},   {"workspace_id", "id-" + slug}, {"workspace_name", name},
            {"workspace_slug", slug}, {"member_name", "Ada"},         {"role", "OWNER"},
            {"scope", "WRITE"},       {"key_id", "k-" + slug},        {"key_prefix", "qiv_"},
            {"expires_at", ""},       {"storage", "file"}};
    }
    // slugs must hold at least one slug; the first becomes both the current profile and the
    // remote's last_profile.
    const std::string current = account_on(server, slugs.front());
    return {{"current", current},
            {"profiles", profiles},
            {"discovery", {{server.url(), discovery}}},
            {"remotes", {{"local", {{"url", server.url()}, {"last_profile", current}}}}},
            {"default_remote", "local"},
            {"update_notice_at", 0}};
}

namespace {

Json read_json_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) {
        // JSON null marks an absent or unreadable file, which is distinct from the discarded value
        // of a file that is not JSON.
        return nullptr;
    }
    return parse_json(*text);
}

}  // namespace

E2eTest::E2eTest()
    : root_("qiv-e2e"),
      home_(root_.path() / "home"),
      config_(root_.path() / "config"),
      scratch_(root_.path() / "scratch"),
      stubs_(root_.path() / "bin") {
    // config_ and stubs_ are left uncreated; write_file makes them on first use.
    fs::create_directories(home_);
    fs::create_directories(scratch_);
}

void E2eTest::write_config(const Json& config) const { write_file(config_path(), config.dump(2)); }

void E2eTest::write_credentials(const Json& credentials) const {
    write_file(credentials_path(), credentials.dump(2));
    std::error_code ec;
    // Replaced with owner read and write only (0600); an error is ignored.
    fs::permissions(credentials_path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
}

Json E2eTest::read_config() const { return read_json_file(config_path()); }

Json E2eTest::read_credentials() const { return read_json_file(credentials_path()); }

fs::path E2eTest::stub_program(const std::string& name, const std::string& body) const {
    fs::path p = stubs_ / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    std::error_code ec;
    // owner_all (0700) makes the script executable, which is needed for a PATH lookup to run it.
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        ADD_FAILURE() << "cannot make " << p << " executable: " << ec.message();
    }
    return p;
}

std::vector<RunOptions> E2eTest::keyring_out_of_reach_runs() const {
    std::vector<RunOptions> runs;
    for (const std::optional<std::string>& bus :
         {std::optional<std::string>(), std::optional("unix:path=" + (scratch_ / "no-bus").string())}) {
        RunOptions& opts = runs.emplace_back();
        opts.timeout = std::chrono::seconds(30);
        opts.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
        opts.env["XDG_RUNTIME_DIR"] = std::nullopt;
    }
    return runs;
}

RunOptions E2eTest::prepare(RunOptions opts) const {
    std::map<std::string, std::optional<std::string>> env;
    env["HOME"] = home_.string();
    env["QIV_CONFIG_DIR"] = config_.string();
    env["PATH"] = stubs_.string() + ":" + outer_path();
    // base_env overrides even the three fixed entries; the run's own env then overrides base_env.
    for (const auto& [k, v] : base_env) {
        env[k] = v;
    }
    for (const auto& [k, v] : opts.env) {
        env[k] = v;
    }
    opts.env = std::move(env);
    return opts;
}

RunResult E2eTest::run(const std::vector<std::string>& args, RunOptions opts) const {
    return run_qiv(args, prepare(std::move(opts)));
}

RunResult E2eTest::run_other(const std::string& path, const std::vector<std::string>& args,
                             RunOptions opts) const {
    return run_program(path, args, prepare(std::move(opts)));
}

RunResult E2eTest::run_other_tty(const std::string& path, const std::vector<std::string>& args,
                                 RunOptions opts, const TtyOptions& tty) const {
    return run_program_tty(path, args, prepare(std::move(opts)), tty);
}

RunResult E2eTest::run_cut_when(const std::string& program, const std::vector<std::string>& args,
                                const std::function<bool()>& reached, int signal, RunOptions opts,
                                const std::function<void()>& then) const {
    // The shell writes its process id, which exec hands on to the program.
    const fs::path pid_file = scratch_ / "cut.pid";
    // A stale file from an earlier call would hand the watcher the id of a process that is gone.
    fs::remove(pid_file);
    // In the script, $0 is the pid file path and "$@" is the program with its args. ulimit -c 0
    // stops core dumps from the signalled program.
    std::vector<std::string> shell_args = {"-c", "ulimit -c 0; echo $$ > \"$0\"; exec \"$@\"", pid_file.string(),
                                           program};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    std::atomic<bool> ended = false;
    std::thread cutter([&] {
        while (!ended && !reached()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended) return;
        // If the file is not written yet, no signal is sent but then() still runs. The > 0 test
        // matters because kill with 0 or a negative id signals a whole process group.
        if (const std::optional<pid_t> pid = pid_in(pid_file); pid && *pid > 0) ::kill(*pid, signal);
        if (then) then();
    });
    RunResult r = run_other("/bin/sh", shell_args, std::move(opts));
    // Set only after the run returns; join() then also waits for then() to finish.
    ended = true;
    cutter.join();
    return r;
}

RunResult E2eTest::expect_interrupt_ends_soon(const std::vector<std::string>& args,
                                              const std::function<bool()>& reached,
                                              const std::function<RunResult()>& beside, RunOptions opts) const {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> interrupted;
    RunResult beside_run;
    // interrupted is stamped just before beside() runs. Because run_cut_when joins the watcher,
    // ended below is measured after both the cut run and beside() are done.
    const RunResult cut = run_cut_when(qiv_binary(), args, reached, SIGINT, std::move(opts), [&] {
        interrupted = Clock::now();
        beside_run = beside();
    });
    const Clock::time_point ended = Clock::now();
    EXPECT_FALSE(cut.timed_out);
    EXPECT_EQ(cut.term_signal, SIGINT) << cut.exit_code << cut.err;
    EXPECT_EQ(beside_run.exit_code, 0) << beside_run.err;
    EXPECT_TRUE(interrupted) << "never cut";
    // With no cut there is no start time, so the timing check is skipped; the failure above
    // already reports it.
    if (interrupted) {
        EXPECT_LT(ended - *interrupted, std::chrono::seconds(10));
    }
    return cut;
}

RunResult E2eTest::run_tty(const std::vector<std::string>& args, RunOptions opts,
                           const TtyOptions& tty) const {
    return run_qiv_tty(args, prepare(std::move(opts)), tty);
}

}  // namespace qiv::test
