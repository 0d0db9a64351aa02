// Installing a downloaded release: the private work folder beside the
// executable, unpacking the new executable out of the archive, its self-test
// and the swap of the two executables.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/cli_error.hpp"
#include "platform/shell_words.hpp"

namespace qiv {

// The name of the executable inside a release archive.
inline constexpr std::string_view release_executable_name = program_name();

// A private folder (mode 0700) that one run creates afresh beside the
// executable, named after the process id and a random part, so that it
// never reuses a folder or link that is already there. It is removed with
// everything in it when the value ends (a failure to remove is ignored).
//
// While it exists, a signal that would end the program by its default
// action (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// signals and the like; not the faults of the program's own code, and not
// one that is ignored or handled by someone else at the time) stops the
// program that unpacking or the self-test is running, removes the folder,
// and ends this program as if the signal had killed it; one that comes while
// the folder is being made waits until it is looked after. One folder of a
// process at a time is looked after this way: the first that is created.
class WorkFolder {
public:
    // Creates it in `folder`. LOCAL "can't write to {folder}: {reason}",
    // with the reinstall hint, when it cannot be created.
    static Result<WorkFolder> create(const std::filesystem::path& folder);

    ~WorkFolder();
    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Removes the work folders that earlier runs left in `folder` when their
// process is gone: only folders (never a link) owned by this user, named
// ".qiv-upgrade-{pid}-{six letters or digits}" as WorkFolder names them.
// Failures are ignored.
void remove_stale_work_folders(const std::filesystem::path& folder);

// Writes `bytes` to a new file `path` (owner-only; never through a link, never
// over a file that is there). LOCAL with the system's description alone.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// The largest executable a release archive may unpack to: 256 MiB.
inline constexpr std::uint64_t release_member_max_bytes = 256 * 1024 * 1024;
// How long each run of `tar` may take.
inline constexpr std::chrono::milliseconds tar_time_limit{30'000};

struct UnpackLimits {
    std::uint64_t member_max_bytes = release_member_max_bytes;
    std::chrono::milliseconds time_limit = tar_time_limit;
};

// Takes the executable out of the archive file with `tar` into `folder` and
// returns its path. The archive is a gzip-compressed tar.
// Only the one member `qiv` (or "./qiv") is unpacked, without the archive's
// owner and permission bits, and it ends with mode 0755. Its size is read
// from tar's listing before anything is unpacked. Each run of tar is killed
// with its process group after the time limit. Errors, all LOCAL:
// "can't run tar to unpack the update: {}"; "the update archive couldn't be
// unpacked" (tar failed, or there is no `qiv`); "tar didn't finish unpacking
// the update within {} seconds" (hint "nothing was changed"); an archive
// whose `qiv` is a link or anything but a plain file, is larger than the
// limit, is stored twice, or that names any member with an absolute path or
// ".." is refused ("the update archive is unsafe: ...", hint "nothing was
// changed").
Result<std::filesystem::path> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                             const UnpackLimits& limits = {});

// Runs the new executable with "--version": standard input from the null
// device, its output read (the first few KiB kept), without QIV_API_KEY in
// its environment, killed after `time_limit`. It passes when it ended in
// time and its standard output contains `latest` (without leading "v"s);
// else LOCAL "the downloaded qiv didn't start correctly (said: {})" with
// what it said, trimmed, and the hint "nothing was changed".
Result<void> self_test_release(const std::filesystem::path& executable, std::string_view latest,
                               std::chrono::milliseconds time_limit);

// Where the previous executable is kept: "qiv" gives "qiv.old" (an extension
// stays last: "qiv.bin" gives "qiv.old.bin").
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// The steps of replace_executable, in their order.
enum class SwapStep {
    link_previous,  // a second name of the executable, beside `fresh`
    copy_previous,  // a copy instead, only where the file system refuses the link
    sync_previous,  // the copy's bytes put on disk (only after copy_previous)
    keep_previous,  // that name moved over the previous executable's path
    sync_new,       // the new file's bytes and mode put on disk
    place_new,      // the one rename of the new file over the executable
};
// Called before each step; an error fails the step with it.
using SwapHook = std::function<std::error_code(SwapStep)>;

// How long a run waits while another one swaps: 60 seconds.
inline constexpr std::chrono::milliseconds swap_lock_wait_limit{60'000};

struct SwapLockWait {
    std::chrono::milliseconds limit = swap_lock_wait_limit;
    // Called once, before waiting, when another run holds the lock.
    std::function<void()> on_wait;
};

// Held by the run that swaps the executable, for the whole swap: an
// exclusive lock on the executable's folder, opened read-only, so that
// nothing is left behind. Where the folder cannot be opened (it may be
// written but not read), the executable itself is locked instead: every run
// that may swap it runs that very file. Given back when the value ends.
class SwapLock {
public:
    // Takes the lock of `executable`, and then checks that `executable` is
    // still the file of `running` (same device and inode): LOCAL "qiv was
    // updated by another run" when another run has swapped it meanwhile.
    // While another run holds the lock, `wait.on_wait` is called and the
    // lock is tried again every few milliseconds; when it is still held
    // after `wait.limit`: LOCAL "another qiv upgrade is still running;
    // nothing was changed". A lock that cannot be taken: LOCAL "couldn't
    // lock {path} for the upgrade: {reason}; nothing was changed"; an
    // executable that cannot be looked at: LOCAL "couldn't check
    // {executable}: {reason}; nothing was changed".
    static Result<SwapLock> take(const std::filesystem::path& executable, const SwapLockWait& wait = {},
                                 const std::filesystem::path& running = "/proc/self/exe");

    ~SwapLock();
    SwapLock(SwapLock&& other) noexcept;
    SwapLock& operator=(SwapLock&&) = delete;
    SwapLock(const SwapLock&) = delete;
    SwapLock& operator=(const SwapLock&) = delete;

private:
    explicit SwapLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Puts `fresh` (in a work folder beside the executable) in the place of
// `executable` and keeps the old one as its previous executable, replacing
// a stale one. At every moment `executable` is the whole old file or the
// whole new one: the new file goes in place with a single rename, and a
// failure before or at that rename leaves the executable as it was (its
// previous executable may then be a second name of it). When the old one
// cannot be linked, copied or synced beside the new one, or put at its
// previous executable's path (a folder stands there), nothing has changed:
// LOCAL "couldn't keep the previous release as {}: {}; nothing was changed",
// without a hint. Later steps fail with LOCAL "couldn't replace {}: {}" and
// the reinstall hint.
// Runs that may overlap hold the SwapLock around it.
Result<void> replace_executable(const std::filesystem::path& executable, const std::filesystem::path& fresh,
                                const SwapHook& before_step = {});

// The hint of failures that may have left the installation broken:
// "reinstall with the install command from your qiv server's /cli page".
std::string reinstall_hint();

}  // namespace qiv
