/*
 * Tests the install side of an upgrade. WorkFolder is a private scratch folder that takes over
 * terminating signals while it lives. The file also covers remove_stale_work_folders,
 * write_new_file, and unpack_release, which runs tar under size and time limits and takes only
 * qiv. self_test_release runs the new binary with --version and looks for the latest version in
 * its output, and replace_executable and SwapLock swap the installed binary step by step. Trees
 * are built in TempDir folders and packed with make_tar_gz, and SwapHook callbacks observe each
 * swap step and can inject an error at a chosen one. Some tests fork, change signal handlers, or
 * put stub programs first on PATH.
 */
#include "update/release_install.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "support/children.hpp"
#include "support/e2e.hpp"
#include "support/release_archive.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::make_tar_gz;
using test::read_file;
using test::release_script;
using test::TempDir;
using test::write_executable;
using test::write_file;

// Names of the entries in dir, used to check that nothing else is left behind.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Uses lstat, so a symlink reports its own mode. Only permission, set-id and sticky bits are kept,
// so results compare directly with values like 0700.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(WorkFolder, FreshPrivateAndRemovedWithoutFollowingLinks) {
    TempDir root("qiv-work");
    const fs::path outside = root.path() / "outside";
    fs::create_directories(outside);
    write_file(outside / "keep", "kept");
    fs::path made;
    {
        // Made directly in the given folder, named with this process id and a random part, and
        // readable only by its owner.
        Result<WorkFolder> work = WorkFolder::create(root.path());
        ASSERT_TRUE(work.has_value()) << work.error().message;
        made = work->path();
        EXPECT_EQ(made.parent_path(), root.path());
        EXPECT_TRUE(made.filename().string().starts_with(".qiv-upgrade-" + std::to_string(::getpid()) + "-"));
        EXPECT_EQ(mode_of(made), 0700u);
        // Two runs never share one.
        Result<WorkFolder> other = WorkFolder::create(root.path());
        ASSERT_TRUE(other.has_value());
        EXPECT_NE(other->path(), made);
        // A link leading outside and a nested file. At the end of the scope the link itself must
        // go, not the file it leads to, as the checks after the block show.
        fs::create_directory_symlink(outside, made / "link");
        write_file(made / "sub" / "file", "x");
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(names_in(root.path()), std::set<std::string>{"outside"});
    EXPECT_EQ(read_file(outside / "keep"), "kept");
}

TEST(WorkFolder, UnwritableFolderNamesTheFolderAndTheReinstallHint) {
    TempDir root("qiv-work");
    const fs::path missing = root.path() / "missing";
    // A folder that does not exist stands for one that cannot be written to. The error carries the
    // errno text and the reinstall hint.
    Result<WorkFolder> work = WorkFolder::create(missing);
    ASSERT_FALSE(work.has_value());
    EXPECT_EQ(work.error(), CliError::local("can't write to " + missing.string() + ": No such file or directory")
                                .with_hint("reinstall with the install command from your qiv server's /cli page"));
}

// Reads the current disposition without changing it, since a null new action makes sigaction only
// report.
void (*handler_of(int signal))(int) {
    struct sigaction action {};
    ::sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// A handler that is neither SIG_DFL nor SIG_IGN, used to tell whether WorkFolder left an installed
// handler alone.
void someone_elses_handler(int) {}

TEST(WorkFolder, LooksAfterTheSignalsOnlyWhileItExists) {
    TempDir root("qiv-work");
    struct sigaction ignore {}, handled {}, previous_hup {}, previous_prof {};
    ignore.sa_handler = SIG_IGN;
    handled.sa_handler = someone_elses_handler;
    ::sigaction(SIGHUP, &ignore, &previous_hup);
    ::sigaction(SIGPROF, &handled, &previous_prof);
    // Those that end the program by default, the real-time ones included.
    const std::vector<int> taken = {SIGINT,  SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                    SIGXCPU, SIGXFSZ, SIGSYS,  SIGIO,   SIGRTMIN, SIGRTMAX};
    // The program's own faults (a sanitizer may watch them), and those
    // whose default ends nothing.
    const std::vector<int> left = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGCHLD, SIGWINCH, SIGTSTP};
    // Records the handlers of the left signals before the folder exists, to show that they are
    // untouched while it exists.
    std::vector<void (*)(int)> before;
    for (const int signal : left) before.push_back(handler_of(signal));
    {
        Result<WorkFolder> work = WorkFolder::create(root.path());
        ASSERT_TRUE(work.has_value());
        for (const int signal : taken) {
            EXPECT_NE(handler_of(signal), SIG_DFL) << signal;
            EXPECT_NE(handler_of(signal), SIG_IGN) << signal;
        }
        for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(handler_of(left[i]), before[i]) << left[i];
        // Ignored (as under nohup) it stays ignored; one that has a handler
        // is someone else's.
        EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
        EXPECT_EQ(handler_of(SIGPROF), someone_elses_handler);
    }
    // Once the folder is gone, each taken signal is back to its default action, while HUP stays
    // ignored and PROF keeps the other handler.
    for (const int signal : taken) EXPECT_EQ(handler_of(signal), SIG_DFL) << signal;
    EXPECT_EQ(handler_of(SIGHUP), SIG_IGN);
    EXPECT_EQ(handler_of(SIGPROF), someone_elses_handler);
    ::sigaction(SIGHUP, &previous_hup, nullptr);
    ::sigaction(SIGPROF, &previous_prof, nullptr);
}

TEST(WorkFolder, ASignalStopsTheChildRemovesTheFolderAndEndsTheProgramAsIfKilled) {
    // Each signal gets its own root folder and its own forked run, so one run's death cannot
    // disturb the next.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGRTMIN + 1}) {
        TempDir root("qiv-work");
        const fs::path sleeper = root.path() / "sleeper.pid";
        // A separate process plays the upgrade: its self-test signals it
        // while a child of the release still runs.
        const pid_t run = ::fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            // SIGQUIT and SIGXFSZ would leave a core file.
            const struct rlimit no_core {};
            ::setrlimit(RLIMIT_CORE, &no_core);
            Result<WorkFolder> work = WorkFolder::create(root.path());
            if (!work) ::_exit(10);
            // A file inside the folder, so the cleanup on a signal must clear contents and not
            // only an empty folder.
            test::write_file(work->path() / "archive", std::string(4096, 'x'));
            const fs::path exe = work->path() / "qiv";
            // The fake release starts a background sleep, records its pid outside the work folder,
            // signals its parent (the forked run waiting in self_test_release), and then waits.
            write_executable(exe, "#!/bin/sh\nsleep 60 &\necho $! > '" + sleeper.string() + "'\nkill -" +
                                      std::to_string(signal) + " $PPID\nwait\n");
            (void)self_test_release(exe, "0.6.0", 20s);
            ::_exit(11);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(run, &status, 0), run);
        // The run must end by that very signal, as a run with no handler would, having removed the
        // work folder first.
        ASSERT_TRUE(WIFSIGNALED(status)) << signal << " status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        // Only sleeper.pid, written outside the work folder, is left.
        EXPECT_EQ(names_in(root.path()), std::set<std::string>{"sleeper.pid"}) << signal;
        const std::optional<pid_t> child = test::pid_in(sleeper);
        ASSERT_TRUE(child.has_value());
        // The release's background child is gone too, so stopping the child reached its own
        // children.
        EXPECT_TRUE(test::process_gone_within(*child, 5s)) << signal;
    }
}

TEST(RemoveStaleWorkFolders, OnlyFoldersOfTheUserNamedAsWorkFoldersWhoseProcessIsGone) {
    TempDir root("qiv-stale");
    // An id of a process known to have ended, and one that is running (the test's parent), to tell
    // stale folders from live ones.
    const std::string dead = std::to_string(test::ended_process_id());
    const std::string alive = std::to_string(::getppid());
    const fs::path outside = root.path() / "outside";
    write_file(outside / "keep", "kept");

    // A stale folder holding files and a link to outside. It must be removed without emptying
    // outside.
    const fs::path stale = root.path() / (".qiv-upgrade-" + dead + "-aB3xY9");
    write_file(stale / "qiv-x86_64-unknown-linux-gnu.tar.gz", "archive");
    write_file(stale / "qiv", "unpacked");
    fs::create_directory_symlink(outside, stale / "link");
    const std::set<std::string> kept = {
        "outside",
        ".qiv-upgrade-" + alive + "-aB3xY9",    // its process still runs
        ".qiv-upgrade-" + dead + "-aB3xY",      // five characters
        ".qiv-upgrade-" + dead + "-aB3xY9z",    // seven
        ".qiv-upgrade-" + dead + "-aB3x.9",     // not mkdtemp's
        ".qiv-upgrade-0" + dead + "-aB3xY9",    // not a process id as written
        ".qiv-upgrade--" + dead + "-aB3xY9",
        ".qiv-upgrade-" + dead + "-link00",     // a link to a folder
        ".qiv-upgrade-" + dead + "-file00",     // a file
        "qiv-upgrade-" + dead + "-aB3xY9",
    };
    for (const std::string& name : kept) {
        // Links and files are made below. The outside folder already exists from write_file.
        if (name == "outside" || name.ends_with("link00") || name.ends_with("file00")) continue;
        fs::create_directories(root.path() / name);
    }
    fs::create_directory_symlink(outside, root.path() / (".qiv-upgrade-" + dead + "-link00"));
    write_file(root.path() / (".qiv-upgrade-" + dead + "-file00"), "x");
    std::set<std::string> expected = kept;
    // Only root can give a folder to another owner, so this case runs only as root.
    if (::geteuid() == 0) {
        // Another user's folder is theirs to remove.
        const std::string theirs = ".qiv-upgrade-" + dead + "-their5";
        fs::create_directories(root.path() / theirs);
        ASSERT_EQ(::chown((root.path() / theirs).c_str(), 4242, 4242), 0);
        expected.insert(theirs);
    }

    remove_stale_work_folders(root.path());
    EXPECT_EQ(names_in(root.path()), expected);
    EXPECT_EQ(read_file(outside / "keep"), "kept");
    // A missing folder is no error.
    remove_stale_work_folders(root.path() / "missing");
}

TEST(WriteNewFile, NeverWritesOverAFileOrThroughALink) {
    TempDir root("qiv-write");
    const fs::path file = root.path() / "archive";
    // The bytes include a null, so the write goes by length, not as a C string. The file is
    // created with mode 0600.
    ASSERT_TRUE(write_new_file(file, std::string("a\0b", 3)).has_value());
    EXPECT_EQ(read_file(file), std::string("a\0b", 3));
    EXPECT_EQ(mode_of(file), 0600u);

    const Result<void> again = write_new_file(file, "other");
    ASSERT_FALSE(again.has_value());
    // A second write to the same name fails with the system's "File exists" text instead of
    // replacing the file.
    EXPECT_EQ(again.error(), CliError::local("File exists"));

    const fs::path target = root.path() / "target";
    // A dangling link: writing through it would create target.
    fs::create_symlink(target, root.path() / "link");
    EXPECT_FALSE(write_new_file(root.path() / "link", "x").has_value());
    EXPECT_FALSE(fs::exists(target));
}

class UnpackRelease : public ::testing::Test {
protected:
    // tree_ holds the files to pack and work_ is where unpacking happens. Both sit inside one
    // TempDir, which is removed after each test.
    UnpackRelease() : root_("qiv-unpack"), tree_(root_.path() / "tree"), work_(root_.path() / "work") {
        fs::create_directories(tree_);
        fs::create_directories(work_);
    }

    // Writes the archive into the work folder and unpacks it there.
    Result<fs::path> unpack(const std::string& archive, const UnpackLimits& limits = {}) {
        const fs::path file = work_ / "qiv-x86_64-unknown-linux-gnu.tar.gz";
        std::error_code ignored;
        // The previous archive is removed first because write_new_file refuses an existing name.
        // This lets one test unpack several archives in turn.
        fs::remove(file, ignored);
        EXPECT_TRUE(write_new_file(file, archive).has_value());
        return unpack_release(file, work_, limits);
    }

    // Checks that the failure is LOCAL and has the exact message. An ASSERT here returns only from
    // this helper, not from the test.
    void expect_refused(const std::string& archive, const std::string& message) {
        const Result<fs::path> unpacked = unpack(archive);
        ASSERT_FALSE(unpacked.has_value()) << message;
        EXPECT_EQ(unpacked.error().message, message);
        EXPECT_EQ(unpacked.error().code, "LOCAL");
    }

    TempDir root_;
    fs::path tree_;
    fs::path work_;
};

TEST_F(UnpackRelease, TakesOnlyQivAsAnExecutableOfTheUser) {
    write_executable(tree_ / "qiv", release_script("0.6.0"));
    write_file(tree_ / "README", "other members stay packed");
    // Set-id and odd permission bits in the archive are not kept.
    fs::permissions(tree_ / "qiv", static_cast<fs::perms>(06777));
    // The archive claims another owner and also holds README. Only qiv is extracted, owned by the
    // running user with mode 0755.
    const std::string archive = make_tar_gz(tree_, {"README", "qiv"}, {"--owner=4242", "--group=4242"});

    const Result<fs::path> unpacked = unpack(archive);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
    EXPECT_EQ(*unpacked, work_ / "qiv");
    EXPECT_EQ(read_file(*unpacked), release_script("0.6.0"));
    EXPECT_EQ(mode_of(*unpacked), 0755u);
    struct stat st {};
    ASSERT_EQ(::stat(unpacked->c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
    // README was not extracted; the work folder holds only the archive and qiv.
    EXPECT_EQ(names_in(work_), (std::set<std::string>{"qiv", "qiv-x86_64-unknown-linux-gnu.tar.gz"}));
}

TEST_F(UnpackRelease, AcceptsAnArchiveOfTheCurrentFolder) {
    write_executable(tree_ / "qiv", release_script("0.6.0"));
    // Packing "." gives members named ./qiv, which still count as qiv.
    const Result<fs::path> unpacked = unpack(make_tar_gz(tree_, {"."}));
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
    EXPECT_EQ(read_file(*unpacked), release_script("0.6.0"));
}

TEST_F(UnpackRelease, ArchiveWithoutQivOrNotAnArchiveCannotBeUnpacked) {
    fs::create_directories(tree_ / "bin");
    write_executable(tree_ / "bin" / "qiv", release_script("0.6.0"));
    // A qiv that sits only under bin/ does not count; the member must be qiv at the top level.
    expect_refused(make_tar_gz(tree_, {"bin"}), "the update archive couldn't be unpacked");
    expect_refused("this is not gzip", "the update archive couldn't be unpacked");
    // Empty input gives the same message as input that is not gzip.
    expect_refused("", "the update archive couldn't be unpacked");
    EXPECT_FALSE(fs::exists(work_ / "qiv"));
}

TEST_F(UnpackRelease, RefusesAQivThatIsNoPlainFile) {
    write_executable(tree_ / "real", release_script("0.6.0"));
    const std::string not_plain = "the update archive is unsafe: `qiv` in it is not a regular file";

    // A relative symlink to another member.
    fs::create_symlink("real", tree_ / "qiv");
    expect_refused(make_tar_gz(tree_, {"real", "qiv"}), not_plain);
    // The extracted and source qiv are cleared between cases.
    fs::remove(work_ / "qiv");
    fs::remove(tree_ / "qiv");

    // An absolute symlink.
    fs::create_symlink("/bin/sh", tree_ / "qiv");
    expect_refused(make_tar_gz(tree_, {"qiv"}), not_plain);
    fs::remove(work_ / "qiv");
    fs::remove(tree_ / "qiv");

    // A hard link to another member: tar stores it as a link.
    fs::create_hard_link(tree_ / "real", tree_ / "qiv");
    // A hard link is only checked to fail as LOCAL; its message is not pinned.
    const Result<fs::path> hard = unpack(make_tar_gz(tree_, {"real", "qiv"}));
    ASSERT_FALSE(hard.has_value());
    EXPECT_EQ(hard.error().code, "LOCAL");
    fs::remove(tree_ / "qiv");

    // A folder named qiv, with something inside it.
    fs::create_directories(tree_ / "qiv");
    write_file(tree_ / "qiv" / "inner", "x");
    expect_refused(make_tar_gz(tree_, {"qiv"}), not_plain);
}

TEST_F(UnpackRelease, RefusesMembersOutsideTheFolderAndATwiceStoredQiv) {
    write_executable(tree_ / "qiv", release_script("0.6.0"));
    const std::string outside = "the update archive is unsafe: a member has an absolute path or \"..\"";
    // With -P, tar keeps an absolute member name. Each case pairs a good qiv with a member that
    // escapes the folder, and nothing at all is extracted.
    expect_refused(make_tar_gz(tree_, {"qiv", (tree_ / "qiv").string()}, {"-P"}), outside);
    fs::create_directories(tree_ / "sub");
    expect_refused(make_tar_gz(tree_, {"qiv", "sub/../qiv"}, {"-P"}), outside);
    expect_refused(make_tar_gz(tree_ / "sub", {"../qiv"}, {"-P"}), outside);
    EXPECT_FALSE(fs::exists(work_ / "qiv"));

    // ./qiv and qiv name the same file, and storing it twice is refused.
    expect_refused(make_tar_gz(tree_, {"qiv", "./qiv"}), "the update archive is unsafe: it holds `qiv` more than once");
}

TEST_F(UnpackRelease, RefusesAQivLargerThanTheLimitBeforeUnpackingIt) {
    EXPECT_EQ(release_member_max_bytes, 256u * 1024 * 1024);
    EXPECT_EQ(UnpackLimits().member_max_bytes, 256u * 1024 * 1024);
    EXPECT_EQ(UnpackLimits().time_limit, 30s);

    // A 64 KiB limit keeps the test archives small.
    const UnpackLimits limits{.member_max_bytes = 64 * 1024, .time_limit = 30s};
    const std::string script = release_script("0.6.0");
    // The script plus padding is exactly member_max_bytes; the next archive holds one byte more.
    write_executable(tree_ / "qiv", script + std::string(limits.member_max_bytes - script.size(), '#'));
    const std::string at_limit = make_tar_gz(tree_, {"qiv"});
    write_executable(tree_ / "qiv", script + std::string(limits.member_max_bytes - script.size() + 1, '#'));
    const std::string over = make_tar_gz(tree_, {"qiv"});
    // Stored sparse, it takes a few bytes in the archive.
    fs::resize_file(tree_ / "qiv", 1024 * 1024 * 1024);
    const std::string sparse = make_tar_gz(tree_, {"qiv"}, {"--sparse"});
    EXPECT_LT(sparse.size(), 4096u);

    // Both are refused by the size recorded for the member, before anything is written, since
    // work_/qiv never appears.
    for (const std::string& archive : {over, sparse}) {
        const Result<fs::path> refused = unpack(archive, limits);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), CliError::local("the update archive is unsafe: `qiv` is too large")
                                       .with_hint("nothing was changed"));
        EXPECT_FALSE(fs::exists(work_ / "qiv"));
    }
    const Result<fs::path> unpacked = unpack(at_limit, limits);
    ASSERT_TRUE(unpacked.has_value()) << unpacked.error().message;
    // An archive exactly at the limit unpacks in full.
    EXPECT_EQ(fs::file_size(*unpacked), limits.member_max_bytes);
}

TEST_F(UnpackRelease, ATarThatHangsIsKilledWithItsGroupAtTheLimit) {
    write_executable(tree_ / "qiv", release_script("0.6.0"));
    const std::string archive = make_tar_gz(tree_, {"qiv"});
    const fs::path stubs = root_.path() / "stubs";
    const fs::path sleeper = root_.path() / "sleeper.pid";
    // One tar keeps its output open, the other closes it and runs on.
    for (const std::string closes : {"", "exec >/dev/null\n"}) {
        // The stub tar starts a background sleep, records its pid and then waits. Because it comes
        // first on PATH, it runs instead of the real tar.
        write_executable(stubs / "tar",
                         "#!/bin/sh\n" + closes + "sleep 60 &\necho $! > '" + sleeper.string() + "'\nwait\n");
        test::ScopedEnv path("PATH", stubs.string() + ":" + test::outer_path());
        const auto started = std::chrono::steady_clock::now();
        // A 1 s limit; the stub never finishes.
        const Result<fs::path> unpacked = unpack(archive, UnpackLimits{.member_max_bytes = 1024, .time_limit = 1s});
        ASSERT_FALSE(unpacked.has_value());
        EXPECT_EQ(unpacked.error(), CliError::local("tar didn't finish unpacking the update within 1 second")
                                        .with_hint("nothing was changed"));
        // Long before its sleep of a minute.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        const std::optional<pid_t> child = test::pid_in(sleeper);
        ASSERT_TRUE(child.has_value());
        // The stub's background child must also die, so the whole process group is killed, not
        // only tar.
        EXPECT_TRUE(test::process_gone_within(*child, 30s));
    }
}

TEST_F(UnpackRelease, MissingTarIsReported) {
    write_executable(tree_ / "qiv", release_script("0.6.0"));
    const std::string archive = make_tar_gz(tree_, {"qiv"});
    // PATH names a folder that does not exist, so no tar is found and the exec error text comes
    // back.
    test::ScopedEnv path("PATH", (root_.path() / "empty").string());
    expect_refused(archive, "can't run tar to unpack the update: No such file or directory");
}

class SelfTest : public ::testing::Test {
protected:
    SelfTest() : root_("qiv-selftest") {}

    // Writes the script as root_/qiv and self-tests it against latest within limit.
    Result<void> run(const std::string& script, const std::string& latest,
                     std::chrono::milliseconds limit = 10s) {
        const fs::path exe = root_.path() / "qiv";
        write_executable(exe, script);
        return self_test_release(exe, latest, limit);
    }

    // Returns the failure message for comparison, checking on the way that the hint is "nothing
    // was changed". A success is flagged and returned as "(passed)".
    static std::string said(const Result<void>& result) {
        EXPECT_FALSE(result.has_value());
        if (result) return "(passed)";
        EXPECT_EQ(result.error().hint, "nothing was changed");
        return result.error().message.as_sent();
    }

    TempDir root_;
};

TEST_F(SelfTest, PassesWhenTheAnswerHoldsTheLatestVersion) {
    EXPECT_TRUE(run(release_script("0.6.0"), "0.6.0").has_value());
    // An rc build of 0.6.0 passes for 0.6.0, because the output only needs to hold the version.
    EXPECT_TRUE(run(release_script("0.6.0-rc1"), "0.6.0").has_value());
    // A server may name the release v0.6.0; the release itself says 0.6.0.
    EXPECT_TRUE(run(release_script("0.6.0"), "v0.6.0").has_value());
    // Only standard output counts, not the exit status.
    EXPECT_TRUE(run("#!/bin/sh\necho 'qiv 0.6.0'\nexit 3\n", "0.6.0").has_value());
    // The program gets exactly the one argument.
    EXPECT_TRUE(run("#!/bin/sh\necho \"$#:$1\"\n", "1:--version").has_value());
}

TEST_F(SelfTest, FailureShowsWhatItSaidTrimmed) {
    const std::string prefix = "the downloaded qiv didn't start correctly (said: ";
    // Blank lines and surrounding spaces are trimmed from what is shown.
    EXPECT_EQ(said(run("#!/bin/sh\nprintf '\\n  qiv 0.5.0 \\n\\n'\n", "0.6.0")), prefix + "qiv 0.5.0)");
    // Standard error is not shown.
    EXPECT_EQ(said(run("#!/bin/sh\necho 'qiv 0.6.0' >&2\n", "0.6.0")), prefix + ")");
    // An invalid UTF-8 byte is shown as U+FFFD.
    EXPECT_EQ(said(run("#!/bin/sh\nprintf 'qiv \\377'\n", "0.6.0")), prefix + "qiv \xEF\xBF\xBD)");
    // A file that cannot run says nothing.
    EXPECT_EQ(said(run("not a program", "0.6.0")), prefix + ")");
    // Case matters.
    EXPECT_EQ(said(run(release_script("V0.6.0-RC"), "0.6.0-rc")), prefix + "qiv V0.6.0-RC)");
}

TEST_F(SelfTest, RunsWithoutTheKeyAndWithoutOurStandardInput) {
    test::ScopedEnv key("QIV_API_KEY", "qiv_secret_key");
    test::ScopedEnv other("QIV_TEST_MARK", "seen");
    // The script reports whether each variable is set and how many bytes it reads on standard
    // input. The key is removed, other variables pass through, and the input is empty.
    EXPECT_EQ(said(run("#!/bin/sh\necho \"${QIV_API_KEY-none} ${QIV_TEST_MARK-none} $(wc -c)\"\n", "0.6.0")),
              "the downloaded qiv didn't start correctly (said: none seen 0)");
}

TEST_F(SelfTest, AReleaseThatHangsIsKilledAtTheLimit) {
    const auto started = std::chrono::steady_clock::now();
    // It said the right version but never ended, and a child of its own
    // holds the output open.
    EXPECT_EQ(said(run("#!/bin/sh\necho 'qiv 0.6.0'\nsleep 60 &\nsleep 60\n", "0.6.0", 300ms)),
              "the downloaded qiv didn't start correctly (said: qiv 0.6.0)");
    // Long before its sleep of a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

    // Endless output is drained, and only its start is kept.
    const Result<void> chatty = run("#!/bin/sh\nyes 'qiv 0.5.0'\n", "0.6.0", 300ms);
    EXPECT_FALSE(chatty.has_value());
    // Kept output is capped far below what yes writes in 300 ms.
    EXPECT_LT(said(chatty).size(), 5000u);
}

TEST(PreviousExecutablePath, OldBeforeAnyExtension) {
    EXPECT_EQ(previous_executable_path("/usr/local/bin/qiv"), fs::path("/usr/local/bin/qiv.old"));
    // ".old" goes before the last extension, so qiv.bin becomes qiv.old.bin.
    EXPECT_EQ(previous_executable_path("/opt/qiv.bin"), fs::path("/opt/qiv.old.bin"));
}

class ReplaceExecutable : public ::testing::Test {
protected:
    // exe() stands for the installed qiv, fresh() for the unpacked release in a work folder, and
    // old() for where the previous release is kept.
    ReplaceExecutable() : root_("qiv-replace") {
        write_executable(exe(), "old release");
        write_executable(fresh(), "new release");
    }
    fs::path exe() const { return root_.path() / "qiv"; }
    fs::path old() const { return root_.path() / "qiv.old"; }
    fs::path fresh() const { return root_.path() / "work" / "qiv"; }

    TempDir root_;
};

TEST_F(ReplaceExecutable, KeepsThePreviousOneBesideTheNew) {
    // An earlier qiv.old is replaced by the current release.
    write_file(old(), "a stale previous release");
    ASSERT_TRUE(replace_executable(exe(), fresh()).has_value());
    EXPECT_EQ(read_file(exe()), "new release");
    EXPECT_EQ(read_file(old()), "old release");
    EXPECT_FALSE(fs::exists(fresh()));
}

// Everything that can be seen at the executable's path: its inode and bytes.
struct Seen {
    ino_t inode = 0;
    std::string bytes;
    bool operator==(const Seen&) const = default;
};

Seen seen_at(const fs::path& path) {
    struct stat st {};
    // A missing path reads as a default Seen: inode 0 and no bytes.
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, read_file(path).value_or("")};
}

TEST_F(ReplaceExecutable, AWholeExecutableAtEveryStepAndOneRenameToTheNew) {
    const Seen before = seen_at(exe());
    std::vector<SwapStep> steps;
    // Called before each step. At every call the executable's path must still show the original
    // inode and bytes, so no step leaves it missing or half-written. Returning no error lets each
    // step go ahead.
    const SwapHook watch = [&](SwapStep step) {
        steps.push_back(step);
        EXPECT_EQ(seen_at(exe()), before) << static_cast<int>(step);
        return std::error_code();
    };
    ASSERT_TRUE(replace_executable(exe(), fresh(), watch).has_value());
    // With hard links allowed, the previous file is linked and kept as qiv.old, then the new file
    // is synced and placed by one rename.
    EXPECT_EQ(steps, (std::vector<SwapStep>{SwapStep::link_previous, SwapStep::keep_previous, SwapStep::sync_new,
                                            SwapStep::place_new}));
    EXPECT_EQ(read_file(exe()), "new release");
    EXPECT_EQ(mode_of(exe()), 0755u);
    // The previous executable is the old file itself, under a second name.
    EXPECT_EQ(seen_at(old()), before);
    // The new file was moved out of its work folder, leaving the folder empty.
    EXPECT_TRUE(fs::is_empty(fresh().parent_path()));
}

TEST_F(ReplaceExecutable, AFailedStepLeavesTheExecutableAsItWas) {
    const CliError replace_failed =
        CliError::local("couldn't replace " + exe().string() + ": No space left on device")
            .with_hint("reinstall with the install command from your qiv server's /cli page");
    // Nothing has moved yet, so there is nothing to reinstall.
    const CliError keep_failed = CliError::local("couldn't keep the previous release as " + old().string() +
                                                 ": No space left on device; nothing was changed");
    // failing lists the steps the hook fails, and the last of them names the case in messages.
    struct Case {
        std::vector<SwapStep> failing;
        bool previous_kept;  // qiv.old is then a second name of qiv
        CliError error;
    };
    // copy_previous and sync_previous are reached only after link_previous fails, so those cases
    // fail the link as well.
    const std::vector<Case> cases = {
        {{SwapStep::link_previous, SwapStep::copy_previous}, false, keep_failed},
        {{SwapStep::link_previous, SwapStep::sync_previous}, false, keep_failed},
        {{SwapStep::keep_previous}, false, keep_failed},
        {{SwapStep::sync_new}, true, replace_failed},
        {{SwapStep::place_new}, true, replace_failed},
    };
    for (const Case& c : cases) {
        const int step = static_cast<int>(c.failing.back());
        std::error_code ignored;
        // Each case starts with no qiv.old beside the executable or in the work folder.
        fs::remove(old(), ignored);
        fs::remove(fresh().parent_path() / "qiv.old", ignored);
        const Seen before = seen_at(exe());
        const SwapHook failing = [&](SwapStep step) {
            EXPECT_EQ(seen_at(exe()), before);
            for (const SwapStep f : c.failing) {
                if (f == step) return std::make_error_code(std::errc::no_space_on_device);
            }
            return std::error_code();
        };
        const Result<void> replaced = replace_executable(exe(), fresh(), failing);
        ASSERT_FALSE(replaced.has_value()) << step;
        EXPECT_EQ(replaced.error(), c.error) << step;
        // Whichever step fails, the installed qiv is untouched and the new file stays in the work
        // folder.
        EXPECT_EQ(seen_at(exe()), before) << step;
        EXPECT_EQ(read_file(fresh()), "new release") << step;
        // Once keep_previous has succeeded, qiv.old remains as the old file under a second name.
        if (c.previous_kept) {
            EXPECT_EQ(seen_at(old()), before) << step;
        } else {
            EXPECT_FALSE(fs::exists(old())) << step;
        }
    }
}

TEST_F(ReplaceExecutable, CopiesThePreviousOneWhereLinksAreRefused) {
    const Seen before = seen_at(exe());
    std::vector<SwapStep> steps;
    const SwapHook no_links = [&](SwapStep step) {
        steps.push_back(step);
        EXPECT_EQ(seen_at(exe()), before);
        // With the link refused, the previous release is copied instead.
        if (step == SwapStep::link_previous) return std::make_error_code(std::errc::operation_not_permitted);
        return std::error_code();
    };
    ASSERT_TRUE(replace_executable(exe(), fresh(), no_links).has_value());
    // The copy is put on disk before it takes the previous executable's name.
    EXPECT_EQ(steps, (std::vector<SwapStep>{SwapStep::link_previous, SwapStep::copy_previous,
                                            SwapStep::sync_previous, SwapStep::keep_previous, SwapStep::sync_new,
                                            SwapStep::place_new}));
    EXPECT_EQ(read_file(exe()), "new release");
    EXPECT_EQ(read_file(old()), "old release");
    // Unlike a link, the copy has its own inode, but it keeps mode 0755.
    EXPECT_NE(seen_at(old()).inode, before.inode);
    EXPECT_EQ(mode_of(old()), 0755u);
}

TEST_F(ReplaceExecutable, AFolderAtThePreviousPathChangesNothing) {
    // qiv.old is a folder with contents, and it must be neither removed nor replaced.
    write_file(old() / "inside", "not ours");
    const Seen before = seen_at(exe());
    const Result<void> replaced = replace_executable(exe(), fresh());
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error(), CliError::local("couldn't keep the previous release as " + old().string() +
                                                ": Is a directory; nothing was changed"));
    EXPECT_EQ(seen_at(exe()), before);
    EXPECT_EQ(read_file(old() / "inside"), "not ours");
    EXPECT_EQ(read_file(fresh()), "new release");
}

TEST_F(ReplaceExecutable, AMissingNewFileChangesNothing) {
    fs::remove(fresh());
    const Seen before = seen_at(exe());
    const Result<void> replaced = replace_executable(exe(), fresh());
    ASSERT_FALSE(replaced.has_value());
    // The error names the installed path, not the missing new file.
    EXPECT_EQ(replaced.error().message, "couldn't replace " + exe().string() + ": No such file or directory");
    EXPECT_EQ(seen_at(exe()), before);
}

TEST_F(ReplaceExecutable, TheSwapLockMakesOtherRunsWaitAWhileAndStopsOneWhoseQivWasSwapped) {
    // Here exe() plays the running program.
    std::optional<Result<SwapLock>> held(SwapLock::take(exe(), {}, exe()));
    ASSERT_TRUE(held->has_value()) << held->error().message;

    std::atomic<int> told{0};
    // Up to 10 s of waiting, with a callback counted each time the waiter is told to wait.
    const SwapLockWait wait{10s, [&] { ++told; }};
    std::atomic<bool> waited_out{false};
    std::optional<Result<SwapLock>> other;
    std::thread second([&] {
        other.emplace(SwapLock::take(exe(), wait, exe()));
        waited_out.store(true);
    });
    // After 300 ms the second thread must still be blocked.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(waited_out.load());
    // Releasing the first lock lets the second thread take it, and that waiter was told exactly
    // once.
    held.reset();
    second.join();
    ASSERT_TRUE(other->has_value()) << other->error().message;
    EXPECT_EQ(told.load(), 1);

    // Held past the limit: it gives up, told once.
    told = 0;
    const auto started = std::chrono::steady_clock::now();
    // other still holds the lock, so this take waits 300 ms and then gives up.
    const Result<SwapLock> late = SwapLock::take(exe(), {300ms, [&] { ++told; }}, exe());
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), CliError::local("another qiv upgrade is still running; nothing was changed"));
    EXPECT_FALSE(late.error().retryable);
    EXPECT_EQ(told.load(), 1);
    // Given up at the limit, not long after.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
    // Releases the lock so that the next take finds it free.
    other.reset();

    // A free lock is taken without a word.
    told = 0;
    EXPECT_TRUE(SwapLock::take(exe(), {300ms, [&] { ++told; }}, exe()).has_value());
    EXPECT_EQ(told.load(), 0);
    EXPECT_EQ(SwapLockWait().limit, 60s);

    // Another run has put its release in place: the running program is now
    // the previous executable.
    ASSERT_TRUE(replace_executable(exe(), fresh()).has_value());
    // After the replacement, exe is a new file and the old one sits at old(). Naming old() as the
    // running program makes the check see that the running binary was swapped.
    const Result<SwapLock> swapped = SwapLock::take(exe(), {}, old());
    ASSERT_FALSE(swapped.has_value());
    EXPECT_EQ(swapped.error(), CliError::local("qiv was updated by another run"));
    // The lock leaves nothing behind.
    EXPECT_EQ(names_in(root_.path()), (std::set<std::string>{"qiv", "qiv.old", "work"}));
}

TEST_F(ReplaceExecutable, ASwapLockThatCannotBeTakenOrCheckedChangesNothing) {
    const fs::path elsewhere = root_.path() / "missing" / "qiv";
    struct Case {
        fs::path executable;
        fs::path running;
        std::string message;
    };
    // A missing folder makes taking the lock fail. A running path that does not exist makes the
    // check that follows fail.
    const std::vector<Case> cases = {
        {elsewhere, exe(),
         "couldn't lock " + elsewhere.string() + " for the upgrade: No such file or directory; nothing was changed"},
        {exe(), root_.path() / "gone",
         "couldn't check " + exe().string() + ": No such file or directory; nothing was changed"},
    };
    for (const Case& c : cases) {
        const Result<SwapLock> lock = SwapLock::take(c.executable, {}, c.running);
        ASSERT_FALSE(lock.has_value()) << c.message;
        EXPECT_EQ(lock.error(), CliError::local(c.message));
    }
}

}  // namespace
}  // namespace qiv
