#include "update/release_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/decimal.hpp"
#include "platform/files.hpp"
#include "platform/signals.hpp"
#include "platform/versions.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// The longest listing of an archive's members that is read.
constexpr std::size_t listing_max_bytes = 16 * 1024 * 1024;
// What is kept of the self-test's answer.
constexpr std::size_t self_test_kept_bytes = 4096;

// The start of a work folder's name: ".qiv-upgrade-".
std::string work_folder_prefix() { return "." + std::string(program_name()) + "-upgrade-"; }

// The process group of the program that unpacking or the self-test runs, or
// 0; the signal handler stops it.
std::atomic<pid_t> running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

CliError unpack_failed() { return CliError::local("the update archive couldn't be unpacked"); }

CliError unsafe_archive(std::string_view why) {
    return CliError::local("the update archive is unsafe: " + std::string(why)).with_hint("nothing was changed");
}

// Runs tar with `args`, killed with its process group after `time_limit`;
// its own messages go to our standard error. The exit status, or the error
// of a tar that cannot be started or that ran out of time.
Result<ProcessOutput> run_tar(std::vector<std::string> args, std::size_t keep_bytes,
                              std::chrono::milliseconds time_limit) {
    args.insert(args.begin(), "tar");
    CaptureOptions options;
    options.capture_err = false;
    options.keep_bytes = keep_bytes;
    options.time_limit = time_limit;
    options.running_group = &running_child;
    std::expected<ProcessOutput, int> run = capture_output(args, options);
    if (!run) {
        return fail(CliError::local("can't run tar to unpack the update: " + std::string(std::strerror(run.error()))));
    }
    if (run->timed_out) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(time_limit).count();
        return fail(CliError::local("tar didn't finish unpacking the update within " + std::to_string(seconds) +
                                    (seconds == 1 ? " second" : " seconds"))
                        .with_hint("nothing was changed"));
    }
    return std::move(*run);
}

// Takes the first line (without its line break) off `text`.
std::string_view next_line(std::string_view& text) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

// What tar lists with `args`; a listing that failed or was cut short cannot
// be trusted.
Result<std::string> tar_listing(std::vector<std::string> args, std::chrono::milliseconds time_limit) {
    Result<ProcessOutput> listing = run_tar(std::move(args), listing_max_bytes, time_limit);
    if (!listing) return fail(listing.error());
    if (listing->exit_code != 0 || listing->cut) return fail(unpack_failed());
    return std::move(listing->out);
}

// Whether a member name (as tar lists it) leads out of the folder it is
// unpacked into.
bool escapes_folder(std::string_view name) {
    if (name.starts_with('/')) return true;
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

// The member that holds the executable, from tar's listing (one name a line;
// tar escapes line breaks inside names).
Result<std::string> executable_member(std::string_view listing) {
    std::optional<std::string> found;
    while (!listing.empty()) {
        const std::string_view name = next_line(listing);
        if (escapes_folder(name)) return fail(unsafe_archive("a member has an absolute path or \"..\""));

        std::string_view bare = name;
        if (bare.starts_with("./")) bare.remove_prefix(2);
        const bool folder = bare.ends_with('/');
        while (bare.ends_with('/')) bare.remove_suffix(1);
        if (bare != release_executable_name) continue;
        if (found) return fail(unsafe_archive("it holds " + framed(release_executable_name) + " more than once"));
        if (folder) return fail(unsafe_archive(framed(release_executable_name) + " in it is not a regular file"));
        found = std::string(name);
    }
    if (!found) return fail(unpack_failed());
    return *found;
}

// The bytes that unpacking the listed members writes, from tar's verbose
// listing with numeric owners: a line per member, "{mode} {uid}/{gid}
// {size} {date} {time} {name}" (a device shows "{major},{minor}" and
// writes nothing). A listing of any other shape cannot be trusted.
Result<std::uint64_t> listed_size(std::string_view listing) {
    std::uint64_t total = 0;
    while (!listing.empty()) {
        std::string_view line = next_line(listing);
        std::array<std::string_view, 3> fields;
        for (std::string_view& field : fields) {
            while (line.starts_with(' ')) line.remove_prefix(1);
            field = line.substr(0, line.find(' '));
            line.remove_prefix(field.size());
        }
        const auto& [mode, owner, size] = fields;
        if (mode.empty() || owner.find('/') == std::string_view::npos) return fail(unpack_failed());
        const std::optional<std::uint64_t> bytes = parse_decimal<std::uint64_t>(size);
        if (!bytes) {
            if (mode.front() == 'c' || mode.front() == 'b') continue;
            return fail(unpack_failed());
        }
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        if (*bytes > most - total) return most;
        total += *bytes;
    }
    return total;
}

// Whether `name` is one WorkFolder gives: the prefix, a process id, "-" and
// six letters or digits; the process id when it is.
std::optional<pid_t> work_folder_pid(std::string_view name) {
    const std::string prefix = work_folder_prefix();
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name.front() == '0') return std::nullopt;
    const std::string_view random = name.substr(dash + 1);
    if (random.size() != 6) return std::nullopt;
    // mkdtemp's letters and digits.
    for (const char c : random) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
    }
    // A process id as to_string writes it: digits (the first dash ends
    // them, so there is no sign), no leading 0.
    return parse_decimal<pid_t>(name.substr(0, dash));
}

// What the signal handler needs, made ready before it is installed: it may
// only make async-signal-safe calls. Indexed by signal number.
struct InterruptCleanup {
    char folder[PATH_MAX] = {};
    std::atomic<bool> armed{false};
    std::array<bool, NSIG> installed{};
    std::array<struct sigaction, NSIG> previous{};
};
InterruptCleanup interrupt_cleanup;

// Empties the folder at `path` (one level: a work folder holds only files)
// and removes it, never following a link.
void remove_folder_in_handler(const char* path) {
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char entries[4096];
        // Entries are read again after each round of removals until a round
        // removes nothing; the bound only guards against a folder that keeps
        // filling up.
        for (int round = 0; round < 16; ++round) {
            bool removed = false;
            ::lseek(dir, 0, SEEK_SET);
            ssize_t got = 0;
            while ((got = ::getdents64(dir, entries, sizeof entries)) > 0) {
                for (ssize_t at = 0; at < got;) {
                    unsigned short length = 0;
                    std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen), sizeof length);
                    const char* name = entries + at + offsetof(struct dirent64, d_name);
                    at += length;
                    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                    if (::unlinkat(dir, name, 0) == 0 || ::unlinkat(dir, name, AT_REMOVEDIR) == 0) removed = true;
                }
            }
            if (!removed) break;
        }
        ::close(dir);
    }
    ::rmdir(path);
}

void stop_and_clean_up(int signal) {
    const pid_t group = running_child.load();
    if (group > 0) {
        ::kill(-group, SIGKILL);
        // Once it has ended it writes nothing more into the folder.
        wait_for_end(group);
    }
    if (interrupt_cleanup.armed.load()) remove_folder_in_handler(interrupt_cleanup.folder);
    // End as the signal would have ended us.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    ::sigemptyset(&just_this);
    ::sigaddset(&just_this, signal);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Has the handler remove `path`, unless another folder is looked after.
void guard_against_signals(const fs::path& path) {
    const std::string& text = path.native();
    if (interrupt_cleanup.armed.load() || text.size() >= sizeof interrupt_cleanup.folder) return;
    std::memcpy(interrupt_cleanup.folder, text.c_str(), text.size() + 1);
    interrupt_cleanup.armed.store(true);
    struct sigaction handler {};
    handler.sa_handler = stop_and_clean_up;
    // A second signal waits while the first one cleans up.
    ::sigfillset(&handler.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (!ends_the_run(signal)) continue;
        struct sigaction& previous = interrupt_cleanup.previous[signal];
        // A signal that is ignored (nohup, a background job, SIGPIPE for
        // qiv) stays ignored, and one that has a handler is someone else's.
        const bool by_default = ::sigaction(signal, nullptr, &previous) == 0 &&
                                (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        interrupt_cleanup.installed[signal] = by_default && ::sigaction(signal, &handler, nullptr) == 0;
    }
}

// Gives the signals back when `path` is the folder looked after.
void stop_guarding(const fs::path& path) {
    if (!interrupt_cleanup.armed.load() || path.native() != interrupt_cleanup.folder) return;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (interrupt_cleanup.installed[signal]) ::sigaction(signal, &interrupt_cleanup.previous[signal], nullptr);
        interrupt_cleanup.installed[signal] = false;
    }
    interrupt_cleanup.armed.store(false);
}

std::error_code last_error() { return {errno, std::system_category()}; }

// Puts the file's bytes and mode on disk.
std::error_code sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return {synced, std::system_category()};
}

std::error_code system_error_of(int result) { return result == 0 ? std::error_code() : last_error(); }

CliError replace_error(const fs::path& executable, const std::error_code& failure) {
    return CliError::local("couldn't replace " + executable.string() + ": " + failure.message())
        .with_hint(reinstall_hint());
}

// A failure that came before anything outside the work folder was changed:
// "{what}: {reason}; nothing was changed", without a hint.
CliError unchanged_error(const std::string& what, const std::error_code& failure) {
    return CliError::local(what + ": " + failure.message() + "; nothing was changed");
}

// The previous executable could not be made beside the new one, or the
// rename onto its path failed (a folder stands there, say): neither the
// executable nor that path has changed.
CliError keep_previous_error(const fs::path& previous, const std::error_code& failure) {
    return unchanged_error("couldn't keep the previous release as " + previous.string(), failure);
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const fs::path& folder) {
    std::string pattern =
        (folder / (work_folder_prefix() + std::to_string(::getpid()) + "-XXXXXX")).string();
    // A signal that comes before the handler is in place waits for it, so
    // that the folder never outlives the run.
    const SignalHold hold(every_signal);
    // mkdtemp makes a new folder of mode 0700 under a name nobody else has.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(CliError::local("can't write to " + folder.string() + ": " + std::strerror(errno))
                        .with_hint(reinstall_hint()));
    }
    WorkFolder work{fs::path(pattern)};
    guard_against_signals(work.path_);
    return work;
}

WorkFolder::~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);  // never follows a link inside
    stop_guarding(path_);
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

void remove_stale_work_folders(const fs::path& folder) {
    std::vector<fs::path> stale;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::optional<pid_t> pid = work_folder_pid(path.filename().native());
        if (!pid || *pid == ::getpid()) continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // A process that still exists, whoever's, may still be using it.
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;
        stale.push_back(path);
    }
    for (const fs::path& path : stale) {
        std::error_code ignored;
        fs::remove_all(path, ignored);  // never follows a link inside
    }
}

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(CliError::local(std::strerror(errno)));
    int err = write_to_fd(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return fail(CliError::local(std::strerror(err)));
    return {};
}

Result<fs::path> unpack_release(const fs::path& archive, const fs::path& folder, const UnpackLimits& limits) {
    const Result<std::string> listing = tar_listing({"-tzf", archive.string()}, limits.time_limit);
    if (!listing) return fail(listing.error());
    Result<std::string> member = executable_member(*listing);
    if (!member) return fail(member.error());

    // What unpacking it would write, before anything is written: a small
    // archive may expand to gigabytes. Numeric owners keep the owner's
    // names, which the archive chooses, out of the line.
    const Result<std::string> details =
        tar_listing({"--numeric-owner", "-tvzf", archive.string(), *member}, limits.time_limit);
    if (!details) return fail(details.error());
    const Result<std::uint64_t> size = listed_size(*details);
    if (!size) return fail(size.error());
    if (*size > limits.member_max_bytes) return fail(unsafe_archive(framed(release_executable_name) + " is too large"));

    // Only that member; owned by the user who runs this, with no set-id bits.
    Result<ProcessOutput> unpacked =
        run_tar({"--no-same-owner", "--no-same-permissions", "-xzf", archive.string(), "-C", folder.string(), *member},
                0, limits.time_limit);
    if (!unpacked) return fail(unpacked.error());
    if (unpacked->exit_code != 0) return fail(unpack_failed());

    const fs::path executable = folder / release_executable_name;
    struct stat link_info {};
    if (::lstat(executable.c_str(), &link_info) != 0) return fail(unpack_failed());
    // A hard link shows as a second name of one file.
    if (!S_ISREG(link_info.st_mode) || link_info.st_nlink != 1) {
        return fail(unsafe_archive(framed(release_executable_name) + " in it is not a regular file"));
    }
    const int fd = ::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat file_info {};
    const bool same = fd >= 0 && ::fstat(fd, &file_info) == 0 && file_info.st_dev == link_info.st_dev &&
                      file_info.st_ino == link_info.st_ino && S_ISREG(file_info.st_mode);
    const bool made_executable = same && ::fchmod(fd, 0755) == 0;
    if (fd >= 0) ::close(fd);
    if (!made_executable) return fail(unpack_failed());
    return executable;
}

Result<void> self_test_release(const fs::path& executable, std::string_view latest,
                               std::chrono::milliseconds time_limit) {
    CaptureOptions options;
    options.keep_bytes = self_test_kept_bytes;
    options.time_limit = time_limit;
    options.unset_env = {"QIV_API_KEY"};
    options.running_group = &running_child;
    const Result<ProcessOutput> run = run_capture({executable.string(), "--version"}, options);
    // A program that cannot start said nothing.
    const std::string said = run ? to_valid_utf8(run->out) : std::string();
    // A release prints its version without the "v" a server may put before
    // it (v0.6.0 names the release that says qiv 0.6.0).
    if (run && !run->timed_out && said.find(version_without_v(latest)) != std::string::npos) return {};
    return fail(CliError::local("the downloaded " + std::string(program_name()) + " didn't start correctly (said: " +
                                std::string(trim_white_space(said)) + ")")
                    .with_hint("nothing was changed"));
}

fs::path previous_executable_path(const fs::path& executable) {
    return executable.parent_path() /
           (executable.stem().string() + ".old" + executable.extension().string());
}

SwapLock::~SwapLock() {
    if (fd_ >= 0) ::close(fd_);  // gives the lock back
}

SwapLock::SwapLock(SwapLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Result<SwapLock> SwapLock::take(const fs::path& executable, const SwapLockWait& wait, const fs::path& running) {
    const fs::path folder = executable.parent_path();
    fs::path locked = folder;
    SwapLock lock{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (lock.fd_ < 0) {
        // A folder that can be written but not read: every run that may
        // swap runs the executable, and can open it.
        locked = executable;
        lock.fd_ = ::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    const auto lock_failed = [&](const std::error_code& failure) {
        return fail(unchanged_error("couldn't lock " + locked.string() + " for the upgrade", failure));
    };
    if (lock.fd_ < 0) return lock_failed(last_error());

    if (const int err = lock_file_within(lock.fd_, wait.limit, wait.on_wait); err != 0) {
        if (err == EWOULDBLOCK) {
            return fail(CliError::local("another " + std::string(program_name()) +
                                        " upgrade is still running; nothing was changed"));
        }
        return lock_failed({err, std::system_category()});
    }

    struct stat installed {};
    struct stat ours {};
    struct stat held {};
    if (::stat(executable.c_str(), &installed) != 0 || ::stat(running.c_str(), &ours) != 0 ||
        ::fstat(lock.fd_, &held) != 0) {
        return fail(unchanged_error("couldn't check " + executable.string(), last_error()));
    }
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    // Another run swapped first: this one would keep that run's release as
    // the previous one and drop the release that ran before. Where the
    // executable is locked, the file locked must be the one that runs too.
    if (!same(installed, ours) || (locked == executable && !same(held, ours))) {
        return fail(CliError::local(std::string(program_name()) + " was updated by another run"));
    }
    return lock;
}

Result<void> replace_executable(const fs::path& executable, const fs::path& fresh, const SwapHook& before_step) {
    const auto step = [&](SwapStep which, const auto& work) -> std::error_code {
        if (before_step) {
            if (const std::error_code injected = before_step(which)) return injected;
        }
        return work();
    };
    const fs::path previous = previous_executable_path(executable);
    // Made beside the new file, so that only a whole second name ever
    // appears at the previous executable's path.
    const fs::path second_name = fresh.parent_path() / previous.filename();

    std::error_code failure = step(SwapStep::link_previous, [&] {
        return system_error_of(::link(executable.c_str(), second_name.c_str()));
    });
    if (failure) {
        failure = step(SwapStep::copy_previous, [&] {
            std::error_code copied;
            fs::copy_file(executable, second_name, copied);
            return copied;
        });
        // A copy is new bytes: on disk before its name is.
        if (!failure) failure = step(SwapStep::sync_previous, [&] { return sync_file(second_name); });
    }
    // Until the rename below, only the work folder has changed.
    if (!failure) {
        failure = step(SwapStep::keep_previous, [&] {
            return system_error_of(::rename(second_name.c_str(), previous.c_str()));
        });
    }
    if (failure) return fail(keep_previous_error(previous, failure));

    failure = step(SwapStep::sync_new, [&] { return sync_file(fresh); });
    if (!failure) {
        failure = step(SwapStep::place_new, [&] {
            return system_error_of(::rename(fresh.c_str(), executable.c_str()));
        });
    }
    if (failure) return fail(replace_error(executable, failure));
    sync_folder(executable.parent_path());
    return {};
}

std::string reinstall_hint() {
    return "reinstall with the install command from your " + std::string(program_name()) + " server's /cli page";
}

}  // namespace qiv
