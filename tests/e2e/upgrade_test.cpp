// `qiv upgrade` end to end: always on a copy of the built binary in a
// temporary install folder, against the fake server's release files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/decimal.hpp"
#include "platform/process.hpp"
#include "support/children.hpp"
#include "support/e2e.hpp"
#include "support/release_archive.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

const std::string asset = "qiv-x86_64-unknown-linux-gnu.tar.gz";

struct FileId {
    ino_t inode = 0;
    off_t size = 0;
    struct timespec mtime {};
};

FileId file_id(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "cannot stat " << path;
    return {st.st_ino, st.st_size, st.st_mtim};
}

bool same_file(const FileId& a, const FileId& b) {
    return a.inode == b.inode && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

class UpgradeTest : public E2eTest {
protected:
    UpgradeTest() : install_("qiv-install") { install(qiv_binary()); }

    // Puts a copy of `binary` at the install folder's qiv.
    void install(const std::string& binary) {
        fs::copy_file(binary, exe(), fs::copy_options::overwrite_existing);
        installed_ = file_id(exe());
    }

    fs::path exe() const { return install_.path() / "qiv"; }
    std::string release_path(const std::string& version = "0.6.0") const {
        return "/releases/" + version + "/" + asset;
    }

    void announce(const std::string& latest, const std::string& min_version = "",
                  const std::optional<std::string>& download_url = std::nullopt) {
        Json document = server_.default_discovery();
        document["cli"]["latest_version"] = latest;
        document["cli"]["min_version"] = min_version;
        if (download_url) document["cli"]["download_url"] = *download_url;
        server_.set_discovery(document);
    }

    // Serves `archive` as release 0.6.0 with a checksum file (its own digest
    // by default).
    void serve_release(const std::string& archive, const std::optional<std::string>& sums = std::nullopt) {
        server_.on("GET", release_path(), Answer::text(archive, 200, "application/gzip"));
        server_.on("GET", release_path() + ".sha256",
                   Answer::text(sums.value_or(sha256_of(archive) + "  " + asset + "\n")));
    }

    // Announces release 0.6.0 and serves it, a script that prints its
    // version; gives the script.
    std::string offer_release() {
        announce("0.6.0");
        std::string script = release_script("0.6.0");
        serve_release(archive_of(script));
        return script;
    }

    // An archive whose only member `qiv` is `script`.
    std::string archive_of(const std::string& script) const {
        const fs::path dir = scratch_dir() / "release";
        fs::create_directories(dir);
        write_executable(dir / "qiv", script);
        return make_tar_gz(dir, {"qiv"});
    }

    std::vector<std::string> upgrade_args(const std::vector<std::string>& extra) const {
        std::vector<std::string> args = {"--remote", server_.url(), "upgrade"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    RunResult upgrade(const std::vector<std::string>& extra = {}, RunOptions opts = {}) const {
        if (!as_user_) return run_other(exe().string(), upgrade_args(extra), std::move(opts));
        return run_other(as_user_->program, as_user_->args_before(exe(), upgrade_args(extra)),
                         as_user_->with_env(std::move(opts)));
    }

    // The same at a terminal, to see the notes.
    RunResult upgrade_at_terminal(const std::vector<std::string>& extra = {}) const {
        if (!as_user_) return run_other_tty(exe().string(), upgrade_args(extra));
        return run_other_tty(as_user_->program, as_user_->args_before(exe(), upgrade_args(extra)),
                             as_user_->with_env({}));
    }

    // qiv run by an unprivileged user through setpriv, with a home and a
    // configuration folder of its own.
    struct OtherUser {
        std::string program;
        uid_t uid = 0;
        fs::path home;

        std::vector<std::string> args_before(const fs::path& executable, const std::vector<std::string>& args) const {
            std::vector<std::string> all = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                            "--clear-groups", "--", executable.string()};
            all.insert(all.end(), args.begin(), args.end());
            return all;
        }
        RunOptions with_env(RunOptions opts) const {
            opts.env["HOME"] = home.string();
            opts.env["QIV_CONFIG_DIR"] = (home / "config").string();
            return opts;
        }
    };
    std::optional<OtherUser> as_user_;

    std::set<std::string> installed_names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(install_.path())) names.insert(entry.path().filename());
        return names;
    }

    // The process id that an upgrade run's work folder is named by
    // (".qiv-upgrade-{pid}-…"); 0 for any other name.
    static pid_t work_folder_pid(const std::string& name) {
        if (!name.starts_with(".qiv-upgrade-")) return 0;
        return parse_decimal<pid_t>(name.substr(13, name.find('-', 13) - 13)).value_or(0);
    }

    // Waits (a minute at most) until an upgrade run holds the lock of the
    // install folder, which it takes for its swap, and stops it there, as
    // Ctrl-Z would: its process id and its work folder (0 when none did).
    std::pair<pid_t, std::string> stop_the_run_in_its_swap() const;

    // The executable is the one installed, and nothing else is left beside it.
    void expect_untouched() const {
        EXPECT_EQ(installed_names(), std::set<std::string>{"qiv"});
        EXPECT_TRUE(same_file(file_id(exe()), installed_));
    }

    // Paths of the requests for release files, in order.
    std::vector<std::string> release_requests() const {
        std::vector<std::string> paths;
        for (const RecordedRequest& r : server_.requests()) {
            if (r.path.starts_with("/releases")) paths.push_back(r.path);
        }
        return paths;
    }

    // The error envelope of a failed run, after checking its exit code.
    static Json error_of(const RunResult& r, int exit_code) {
        EXPECT_EQ(r.exit_code, exit_code) << r.err;
        EXPECT_EQ(r.out, "");
        const Json envelope = parse_json(r.err);
        if (!envelope.is_object() || !envelope.contains("error")) {
            ADD_FAILURE() << "no error envelope: " << r.err;
            return Json::object();
        }
        return envelope["error"];
    }

    // A run refused with LOCAL `message` and the hint "nothing was changed",
    // that left the installation as it was.
    void expect_refused(const RunResult& r, const std::string& message) const {
        const Json error = error_of(r, 1);
        EXPECT_EQ(error["code"], "LOCAL");
        EXPECT_EQ(error["message"], message);
        EXPECT_EQ(error["hint"], "nothing was changed");
        expect_untouched();
    }

    // While another run holds the swap lock, an upgrade says so in a note,
    // waits the two seconds this build of qiv waits, and gives up; the
    // caller looks at what it left behind.
    void expect_gives_up_waiting() const {
        // The lock is never let go: a run that waited for good would end here.
        RunOptions opts;
        opts.timeout = std::chrono::seconds(30);
        const auto started = std::chrono::steady_clock::now();
        const RunResult r = upgrade({}, opts);
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(r.timed_out);
        EXPECT_GE(waited, std::chrono::seconds(2));
        const Json error = error_of(r, 1);
        EXPECT_EQ(error["code"], "LOCAL");
        EXPECT_EQ(error["message"], "another qiv upgrade is still running; nothing was changed");
        EXPECT_EQ(error["retryable"], false);
        EXPECT_TRUE(error["hint"].is_null());

        const RunResult tty = upgrade_at_terminal();
        EXPECT_EQ(tty.exit_code, 1);
        const std::string shown = normalize_newlines(tty.tty);
        EXPECT_NE(shown.find("Waiting for another qiv upgrade to finish\u2026\nerror: another qiv upgrade is still "
                             "running; nothing was changed\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("reinstall"), std::string::npos) << shown;
    }

    FakeServer server_;
    TempDir install_;
    FileId installed_;
};

// The processes that hold a lock taken with flock.
std::set<pid_t> flock_holders() {
    std::set<pid_t> holders;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid;
        fields >> number >> kind >> mode >> access >> pid;
        if (kind == "FLOCK" && access == "WRITE") holders.insert(parse_decimal<pid_t>(pid).value_or(0));
    }
    return holders;
}

std::pair<pid_t, std::string> UpgradeTest::stop_the_run_in_its_swap() const {
    for (int i = 0; i < 6000; ++i) {
        for (const std::string& name : installed_names()) {
            const pid_t pid = work_folder_pid(name);
            if (pid > 0 && flock_holders().contains(pid)) {
                ::kill(pid, SIGSTOP);
                return {pid, name};
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {0, ""};
}

const std::string reinstall_hint = "reinstall with the install command from your qiv server's /cli page";

class NoNewerReleaseTest : public UpgradeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoNewerReleaseTest, NoNewerReleaseDownloadsNothing) {
    const char* latest = GetParam();
    for (const bool check : {false, true}) {
        announce(latest);
        RunResult r = upgrade(check ? std::vector<std::string>{"--check"} : std::vector<std::string>{});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(parse_json(r.out), Json({{"current", "0.5.0"}, {"latest", latest}, {"updated", false}})) << latest;
    }
    EXPECT_TRUE(release_requests().empty());
    expect_untouched();
}

INSTANTIATE_TEST_SUITE_P(Latest, NoNewerReleaseTest, ::testing::Values("0.5.0", "0.4.9", "v0.5.0", ""));

TEST_F(UpgradeTest, NoNewerReleaseIsToldAtATerminal) {
    announce("0.5.0");
    RunResult tty = upgrade_at_terminal();
    EXPECT_EQ(tty.exit_code, 0);
    EXPECT_NE(normalize_newlines(tty.tty).find("qiv 0.5.0 is the latest.\n"), std::string::npos) << tty.tty;
    EXPECT_TRUE(release_requests().empty());
    expect_untouched();
}

TEST_F(UpgradeTest, CheckReportsANewerReleaseWithoutDownloading) {
    announce("0.6.0");
    RunResult r = upgrade({"--check"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out), Json({{"current", "0.5.0"}, {"latest", "0.6.0"}, {"update_available", true}}));

    RunResult tty = upgrade_at_terminal({"--check"});
    EXPECT_EQ(tty.exit_code, 0);
    // The upgrade it names asks the same server.
    EXPECT_NE(normalize_newlines(tty.tty).find("qiv 0.6.0 is available (you have 0.5.0). Run `qiv --remote " +
                                               server_.url() + " upgrade`.\n"),
              std::string::npos)
        << tty.tty;
    EXPECT_TRUE(release_requests().empty());
    expect_untouched();
}

TEST_F(UpgradeTest, InstallsTheReleaseAndKeepsThePreviousExecutable) {
    // Trailing slashes of the download address are dropped.
    announce("0.6.0", "", server_.url() + "/releases//");
    const std::string script = release_script("0.6.0");
    serve_release(archive_of(script));
    const FileId first = installed_;

    RunResult r = upgrade({"-v"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out), Json({{"current", "0.5.0"},
                                       {"latest", "0.6.0"},
                                       {"path", fs::canonical(exe()).string()},
                                       {"updated", true}}));
    // The discovery document is fetched, then the archive, then its digest.
    const std::string base = server_.url();
    const std::string lines = "\xC2\xB7 GET " + base + "/.well-known/qiv.json\n\xC2\xB7 GET " + base +
                              release_path() + "\n\xC2\xB7 GET " + base + release_path() + ".sha256\n";
    EXPECT_EQ(r.err, lines);

    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), first));
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(fs::status(exe()).permissions(), static_cast<fs::perms>(0755));
    RunResult fresh = run_other(exe().string(), {"--version"});
    EXPECT_EQ(fresh.out, "qiv 0.6.0\n");

    // A second upgrade (from a real qiv again) leaves one previous executable:
    // the one it replaced.
    install(qiv_binary());
    const FileId second = installed_;
    r = upgrade_at_terminal();
    ASSERT_EQ(r.exit_code, 0) << r.tty;
    const std::string shown = normalize_newlines(r.tty);
    EXPECT_NE(shown.find("Downloading qiv 0.6.0 for x86_64-unknown-linux-gnu\u2026\nUpdated qiv 0.5.0 \u2192 0.6.0.\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("updated  yes\n"), std::string::npos) << shown;
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), second));
}

TEST_F(UpgradeTest, MissingArchiveNeverAsksForTheChecksum) {
    announce("0.6.0");
    Json error = error_of(upgrade(), 8);
    EXPECT_EQ(error["code"], "UNAVAILABLE");
    EXPECT_EQ(error["message"], "download failed (HTTP 404): " + server_.url() + release_path());
    EXPECT_EQ(error["retryable"], true);
    EXPECT_EQ(release_requests(), std::vector<std::string>{release_path()});
    expect_untouched();
}

TEST_F(UpgradeTest, ChecksumFaultsInstallNothing) {
    announce("0.6.0");
    const std::string archive = archive_of(release_script("0.6.0"));
    struct Case {
        std::string sums;
        std::string message;
        bool retryable;
    };
    const std::vector<Case> cases = {
        {sha256_of("other bytes") + "  " + asset + "\n", "checksum mismatch: the download is corrupt or was tampered with",
         true},
        {"not a digest\n", "the release's checksum file is unreadable", false},
        {"", "the release's checksum file is unreadable", false},
    };
    for (const Case& c : cases) {
        serve_release(archive, c.sums);
        Json error = error_of(upgrade(), 8);
        EXPECT_EQ(error["message"], c.message) << c.sums;
        EXPECT_EQ(error["retryable"], c.retryable) << c.sums;
        expect_untouched();
    }
}

TEST_F(UpgradeTest, ArchiveOneByteOverTheLimitIsRefused) {
    announce("0.6.0");
    serve_release(std::string(64 * 1024 * 1024 + 1, 'x'), "unused");
    Json error = error_of(upgrade(), 8);
    EXPECT_EQ(error["message"], "download is unexpectedly large");
    EXPECT_EQ(release_requests(), std::vector<std::string>{release_path()});
    expect_untouched();
}

TEST_F(UpgradeTest, ArchiveWithoutAPlainQivIsRefused) {
    announce("0.6.0");
    const fs::path dir = scratch_dir() / "tree";
    fs::create_directories(dir / "bin");
    write_executable(dir / "bin" / "qiv", release_script("0.6.0"));
    fs::create_symlink(fs::path("bin") / "qiv", dir / "qiv");

    serve_release(make_tar_gz(dir, {"bin/qiv"}));
    Json missing = error_of(upgrade(), 1);
    EXPECT_EQ(missing["message"], "the update archive couldn't be unpacked");
    expect_untouched();

    serve_release(make_tar_gz(dir, {"bin/qiv", "qiv"}));
    expect_refused(upgrade(), "the update archive is unsafe: `qiv` in it is not a regular file");
}

TEST_F(UpgradeTest, FailedSelfTestShowsWhatTheReleaseSaid) {
    announce("0.6.0");
    // It must not see the key either.
    serve_release(archive_of("#!/bin/sh\necho \"  qiv 0.5.0 key=${QIV_API_KEY-none}\"\n"));
    RunOptions opts;
    opts.env["QIV_API_KEY"] = "qiv_secret_key";
    expect_refused(upgrade({}, opts), "the downloaded qiv didn't start correctly (said: qiv 0.5.0 key=none)");
}

TEST_F(UpgradeTest, HangingSelfTestIsKilledAfterTheLimit) {
    // This build of qiv gives the self-test five seconds: the run ends long
    // before the minute of its sleep.
    install(QIV_SHORT_LIMITS_BINARY);
    announce("0.6.0");
    serve_release(archive_of("#!/bin/sh\necho 'qiv 0.6.0'\nexec sleep 60\n"));
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = upgrade();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    expect_refused(r, "the downloaded qiv didn't start correctly (said: qiv 0.6.0)");
}

TEST_F(UpgradeTest, AWholeQivIsThereAtEveryMomentOfTheSwap) {
    // This build of qiv pauses before each step of the swap, while the test
    // keeps opening qiv: it is always the whole old file or the whole new one.
    install(QIV_SHORT_LIMITS_BINARY);
    const FileId old_release = installed_;
    const std::string script = offer_release();

    std::atomic<bool> done{false};
    int looks = 0;
    int broken = 0;
    std::thread watcher([&] {
        while (!done.load()) {
            const int fd = ::open(exe().c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            bool whole = fd >= 0 && ::fstat(fd, &st) == 0;
            if (whole && st.st_ino != old_release.inode) {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                whole = n >= 0 && std::string(buffer, static_cast<std::size_t>(n)) == script;
            }
            if (fd >= 0) ::close(fd);
            ++looks;
            if (!whole) ++broken;
        }
    });
    RunOptions opts;
    opts.env["QIV_TEST_SWAP_PAUSE_MS"] = "150";
    RunResult r = upgrade({}, opts);
    done.store(true);
    watcher.join();

    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(broken, 0) << "of " << looks;
    EXPECT_GT(looks, 10);
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), old_release));
}

class FailedSwapStepTest : public UpgradeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FailedSwapStepTest, AFailedSwapStepLeavesQivAsItWas) {
    install(QIV_SHORT_LIMITS_BINARY);
    offer_release();
    const std::string step = GetParam();
    RunOptions opts;
    opts.env["QIV_TEST_SWAP_FAIL"] = step;
    Json error = error_of(upgrade({}, opts), 1);
    EXPECT_EQ(error["code"], "LOCAL");
    const bool nothing_moved = step != "sync_new" && step != "place_new";
    if (nothing_moved) {
        EXPECT_EQ(error["message"], "couldn't keep the previous release as " +
                                        (fs::canonical(install_.path()) / "qiv.old").string() +
                                        ": Input/output error; nothing was changed")
            << step;
        EXPECT_TRUE(error["hint"].is_null()) << step;
    } else {
        EXPECT_EQ(error["message"], "couldn't replace " + fs::canonical(exe()).string() + ": Input/output error")
            << step;
        EXPECT_EQ(error["hint"], reinstall_hint);
    }
    EXPECT_TRUE(same_file(file_id(exe()), installed_)) << step;
    if (nothing_moved) {
        EXPECT_EQ(installed_names(), std::set<std::string>{"qiv"}) << step;
    } else {
        // The previous executable may stay behind as a second name of it.
        EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"})) << step;
        EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), installed_)) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedSwapStepTest,
                         ::testing::Values("link_previous,copy_previous", "link_previous,sync_previous",
                                           "keep_previous", "sync_new", "place_new"));

// Where links are refused the previous executable is a copy.
TEST_F(UpgradeTest, WhereLinksAreRefusedThePreviousExecutableIsACopy) {
    install(QIV_SHORT_LIMITS_BINARY);
    const std::string script = offer_release();
    const std::string binary = read_file(exe()).value_or("");
    RunOptions opts;
    opts.env["QIV_TEST_SWAP_FAIL"] = "link_previous";
    RunResult r = upgrade({}, opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_TRUE(read_file(install_.path() / "qiv.old") == binary);
    EXPECT_EQ(fs::status(install_.path() / "qiv.old").permissions(), fs::status(QIV_SHORT_LIMITS_BINARY).permissions());
}

TEST_F(UpgradeTest, OfTwoUpgradesAtOnceOnlyOneSwaps) {
    // The run that takes the lock for its swap first is stopped there until
    // the other one, having made its work folder, is on its way to swap too
    // (on a busy machine one run may start seconds behind the other); the
    // swap then ends well before the other one's thirty seconds of waiting
    // do.
    install(QIV_SHORT_LIMITS_BINARY);
    const FileId old_release = installed_;
    const std::string script = offer_release();

    RunOptions opts;
    opts.env["QIV_TEST_SWAP_PAUSE_MS"] = "200";
    opts.env["QIV_TEST_SWAP_LOCK_WAIT_MS"] = "30000";
    opts.timeout = std::chrono::seconds(60);
    RunResult first;
    RunResult second;
    std::thread first_run([&] { first = upgrade({}, opts); });
    std::thread second_run([&] { second = upgrade({}, opts); });
    const auto [swapping, work_folder] = stop_the_run_in_its_swap();
    bool both_on_their_way = false;
    for (int i = 0; i < 6000 && swapping != 0 && !both_on_their_way; ++i) {
        for (const std::string& name : installed_names()) {
            const pid_t pid = work_folder_pid(name);
            if (pid > 0 && pid != swapping) both_on_their_way = true;
        }
        if (!both_on_their_way) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (swapping != 0) ::kill(swapping, SIGCONT);
    first_run.join();
    second_run.join();
    ASSERT_NE(swapping, 0);
    EXPECT_TRUE(both_on_their_way);

    const bool first_won = first.exit_code == 0;
    const RunResult& winner = first_won ? first : second;
    const RunResult& loser = first_won ? second : first;
    ASSERT_EQ(winner.exit_code, 0) << first.err << second.err;
    EXPECT_EQ(parse_json(winner.out)["updated"], true);
    Json error = error_of(loser, 1);
    EXPECT_EQ(error["code"], "LOCAL");
    EXPECT_EQ(error["message"], "qiv was updated by another run");

    // The release that ran before is kept, not the new one twice.
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), old_release));
}

TEST_F(UpgradeTest, AnUpgradeStoppedInItsSwapMakesAnotherWaitAWhileAndGiveUp) {
    // This build of qiv pauses before each step of the swap and waits two
    // seconds for another run's swap.
    install(QIV_SHORT_LIMITS_BINARY);
    const std::string script = offer_release();

    RunOptions slow;
    slow.env["QIV_TEST_SWAP_PAUSE_MS"] = "300";
    slow.timeout = std::chrono::seconds(60);
    RunResult first;
    std::thread first_run([&] { first = upgrade({}, slow); });
    // Its work folder names it; once it holds the lock it is inside its
    // swap, and is stopped there.
    const auto [stopped, work_folder] = stop_the_run_in_its_swap();
    if (stopped == 0) first_run.join();
    ASSERT_NE(stopped, 0);

    expect_gives_up_waiting();
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", work_folder}));
    EXPECT_TRUE(same_file(file_id(exe()), installed_));

    ::kill(stopped, SIGCONT);
    first_run.join();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
}

TEST_F(UpgradeTest, AFolderLockedByAnotherProgramMakesAnUpgradeWaitAWhileAndGiveUp) {
    install(QIV_SHORT_LIMITS_BINARY);
    const std::string script = offer_release();
    {
        const HeldLock held(install_.path());
        expect_gives_up_waiting();
        expect_untouched();
    }
    const RunResult r = upgrade();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(exe()), script);
}

// A folder that can be written but not read: qiv runs as nobody there when
// the test runs as root, who reads any folder.
class UnreadableFolderTest : public UpgradeTest {
protected:
    void SetUp() override {
        install(QIV_SHORT_LIMITS_BINARY);
        script = offer_release();
        if (::geteuid() == 0) {
            const std::optional<std::string> setpriv = find_program("setpriv");
            if (!setpriv) GTEST_SKIP() << "as root, setpriv is needed to run qiv as a user that cannot read the folder";
            as_user_ = OtherUser{*setpriv, 65534, other_home.path()};
            ASSERT_EQ(::chown(other_home.path().c_str(), 65534, 65534), 0);
        }
        fs::permissions(install_.path(), static_cast<fs::perms>(0333));
    }

    void TearDown() override { fs::permissions(install_.path(), static_cast<fs::perms>(0755)); }

    std::string script;
    TempDir other_home{"qiv-nobody"};
};

// In such a folder the executable is what is locked.
TEST_F(UnreadableFolderTest, AFolderThatCanBeWrittenButNotReadIsLockedByItsExecutable) {
    const HeldLock held(exe());
    expect_gives_up_waiting();
}

TEST_F(UnreadableFolderTest, AFolderThatCanBeWrittenButNotReadUpgradesOneRunAtATime) {
    const RunResult r = upgrade();
    fs::permissions(install_.path(), static_cast<fs::perms>(0755));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out)["updated"], true);
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", "qiv.old"}));
    EXPECT_EQ(read_file(install_.path() / "qiv.old"), read_file(QIV_SHORT_LIMITS_BINARY));
}

TEST_F(UpgradeTest, AParentThatIgnoresSigchldDoesNotSpoilTheUpgrade) {
    // Ignored SIGCHLD is inherited; the kernel would then reap tar and the
    // self-test before their status could be read.
    const std::string script = offer_release();
    const std::optional<std::string> perl = find_program("perl");
    ASSERT_TRUE(perl.has_value());
    std::vector<std::string> args = {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die", exe().string()};
    for (const std::string& arg : upgrade_args({})) args.push_back(arg);

    const RunResult r = run_other(*perl, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out)["updated"], true);
    EXPECT_EQ(read_file(exe()), script);
    EXPECT_TRUE(same_file(file_id(install_.path() / "qiv.old"), installed_));
}

TEST_F(UpgradeTest, AQivThatExpandsPastTheLimitIsRefusedBeforeItIsUnpacked) {
    // This build of qiv allows 1 MiB (the real limit is 256 MiB). The
    // release would pass its self-test: only its size is wrong.
    install(QIV_SHORT_LIMITS_BINARY);
    announce("0.6.0");
    const std::string archive = archive_of(release_script("0.6.0") + std::string(1024 * 1024, '#'));
    EXPECT_LT(archive.size(), 64u * 1024);
    serve_release(archive);
    expect_refused(upgrade(), "the update archive is unsafe: `qiv` is too large");
}

TEST_F(UpgradeTest, ATarThatHangsIsKilledAfterTheLimit) {
    // This build of qiv gives each tar run five seconds: the run ends long
    // before the minute of its sleep.
    install(QIV_SHORT_LIMITS_BINARY);
    announce("0.6.0");
    serve_release(archive_of(release_script("0.6.0")));
    const fs::path sleeper = scratch_dir() / "sleeper.pid";
    stub_program("tar", "sleep 60 &\necho $! > '" + sleeper.string() + "'\nwait\n");
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = upgrade();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    expect_refused(r, "tar didn't finish unpacking the update within 5 seconds");
    // tar's own children die with it.
    EXPECT_TRUE(process_gone_within(pid_in(sleeper).value_or(0), std::chrono::seconds(30)));
}

TEST_F(UpgradeTest, AnInterruptedUnpackingLeavesNothingBehind) {
    announce("0.6.0");
    serve_release(archive_of(release_script("0.6.0")));
    const std::optional<std::string> tar = find_program("tar");
    ASSERT_TRUE(tar.has_value());
    const fs::path sleeper = scratch_dir() / "sleeper.pid";
    struct Case {
        int signal;
        std::string target;  // whom the stub signals: qiv's process group or qiv alone
    };
    // Ctrl-C reaches the terminal's whole foreground group; qiv leads it here.
    // Any signal whose default action ends qiv, not only those of a user
    // at a terminal.
    const std::vector<Case> cases = {{SIGINT, "-$PPID"},  {SIGTERM, "$PPID"}, {SIGHUP, "-$PPID"},
                                     {SIGUSR1, "$PPID"}, {SIGUSR2, "$PPID"}, {SIGALRM, "$PPID"}};
    for (const Case& c : cases) {
        // The listings are real; the unpacking writes part of a file, starts
        // a child and is interrupted.
        stub_program("tar", "for a; do case $a in -C) extracting=1;; esac; done\n"
                            "[ -n \"$extracting\" ] || exec '" + *tar + "' \"$@\"\n"
                            "while [ \"$1\" != -C ]; do shift; done\n"
                            "head -c 1048576 /dev/zero > \"$2/qiv\"\n"
                            "sleep 60 &\necho $! > '" + sleeper.string() + "'\n"
                            "kill -" + std::to_string(c.signal) + " " + c.target + "\nwait\n");
        RunResult r = upgrade();
        EXPECT_EQ(r.term_signal, c.signal) << r.err;
        EXPECT_EQ(r.exit_code, 128 + c.signal);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(process_gone_within(pid_in(sleeper).value_or(0), std::chrono::seconds(30))) << c.signal;
        expect_untouched();
    }
}

TEST_F(UpgradeTest, WorkFoldersOfDeadRunsAreRemovedBeforeADownload) {
    const fs::path dead = install_.path() / (".qiv-upgrade-" + std::to_string(ended_process_id()) + "-Xy12Zw");
    const fs::path running = install_.path() / (".qiv-upgrade-" + std::to_string(::getpid()) + "-Xy12Zw");
    write_file(dead / "qiv", std::string(4096, 'x'));
    write_file(running / "qiv", "in use");
    const std::set<std::string> all = {"qiv", dead.filename(), running.filename()};

    // Nothing to download: nothing is looked at.
    announce("0.6.0");
    ASSERT_EQ(upgrade({"--check"}).exit_code, 0);
    announce("0.5.0");
    ASSERT_EQ(upgrade().exit_code, 0);
    EXPECT_EQ(installed_names(), all);

    // A download, even one that fails, clears the dead run's folder first.
    announce("0.6.0");
    error_of(upgrade(), 8);
    EXPECT_EQ(installed_names(), (std::set<std::string>{"qiv", running.filename()}));
    EXPECT_EQ(read_file(running / "qiv"), "in use");
    EXPECT_TRUE(same_file(file_id(exe()), installed_));
}

TEST_F(UpgradeTest, ServerThatNeedsANewerClientStopsBeforeAnyDownload) {
    announce("0.6.0", "0.6.0");
    serve_release(archive_of(release_script("0.6.0")));
    Json error = error_of(upgrade(), 9);
    EXPECT_EQ(error["code"], "CLI_TOO_OLD");
    EXPECT_EQ(error["message"], "this server needs qiv 0.6.0 or newer (you have 0.5.0)");
    // The install script of the server that asked, not the built-in one's.
    EXPECT_EQ(error["hint"], "upgrade with: curl -fsSL " + server_.url() + "/install.sh | sh");
    EXPECT_TRUE(release_requests().empty());
    expect_untouched();
}

TEST_F(UpgradeTest, UnusableDownloadAddressOrVersionIsRefusedBeforeAnyDownload) {
    struct Case {
        std::string latest;
        std::string download_url;
        std::vector<std::string> extra;
        std::string message;
    };
    const std::string releases = server_.url() + "/releases";
    const std::vector<Case> cases = {
        {"0.6.0", "file:///etc", {}, "bad discovery document: `cli.download_url` must be an http or https address"},
        {"0.6.0", "", {}, "bad discovery document: `cli.download_url` must be an http or https address"},
        {"0.6.0", "http://", {}, "bad discovery document: `cli.download_url` names no host"},
        // A release `upgrade` would not download is not offered by --check.
        {"0.6.0", "ftp://127.0.0.1/releases", {"--check"},
         "bad discovery document: `cli.download_url` must be an http or https address"},
        {"0.6.0/../../x", releases, {}, "bad discovery document: `cli.latest_version` is not a plain version number"},
        {"1.0 beta", releases, {"--check"},
         "bad discovery document: `cli.latest_version` is not a plain version number"},
    };
    for (const Case& c : cases) {
        announce(c.latest, "", c.download_url);
        Json error = error_of(upgrade(c.extra), 8);
        EXPECT_EQ(error["message"], c.message) << c.latest << " " << c.download_url;
    }
    EXPECT_TRUE(release_requests().empty());
    expect_untouched();
}

TEST_F(UpgradeTest, HomebrewInstallIsLeftToHomebrew) {
    const fs::path cellar = install_.path() / "homebrew" / "bin";
    fs::create_directories(cellar);
    fs::copy_file(qiv_binary(), cellar / "qiv");
    announce("0.6.0");
    Json error = error_of(run_other((cellar / "qiv").string(), {"--remote", server_.url(), "upgrade"}), 2);
    EXPECT_EQ(error["message"], "qiv was installed with Homebrew");
    EXPECT_EQ(error["hint"], "upgrade with: brew upgrade qiv");
    EXPECT_TRUE(release_requests().empty());
}

}  // namespace
}  // namespace qiv::test
