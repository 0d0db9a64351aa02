#include "update/release_install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "output/output.hpp"
#include "platform/install_hints.hpp"
#include "platform/process.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;

// The longest listing of an archive's members that is read.
constexpr std::size_t listing_max_bytes = 16 * 1024 * 1024;
// What is kept of the self-test's answer.
constexpr std::size_t self_test_kept_bytes = 4096;

CliError unpack_failed() { return CliError::local("the update archive couldn't be unpacked"); }

CliError unsafe_archive(std::string_view why) {
    return CliError::local("the update archive is unsafe: " + std::string(why)).with_hint("nothing was changed");
}

// Runs tar with `args`; its own messages go to our standard error. The exit
// status, or the error of a tar that cannot be started.
Result<ProcessOutput> run_tar(std::vector<std::string> args, std::size_t keep_bytes) {
    args.insert(args.begin(), "tar");
    CaptureOptions options;
    options.capture_err = false;
    options.keep_bytes = keep_bytes;
    std::expected<ProcessOutput, int> run = capture_output(args, options);
    if (!run) {
        return fail(CliError::local("can't run tar to unpack the update: " + std::string(std::strerror(run.error()))));
    }
    return std::move(*run);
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
        const std::size_t end = listing.find('\n');
        const std::string_view name = listing.substr(0, end);
        listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
        if (escapes_folder(name)) return fail(unsafe_archive("a member has an absolute path or \"..\""));

        std::string_view bare = name;
        if (bare.starts_with("./")) bare.remove_prefix(2);
        const bool folder = bare.ends_with('/');
        while (bare.ends_with('/')) bare.remove_suffix(1);
        if (bare != release_executable_name) continue;
        if (found) return fail(unsafe_archive("it holds `qiv` more than once"));
        if (folder) return fail(unsafe_archive("`qiv` in it is not a regular file"));
        found = std::string(name);
    }
    if (!found) return fail(unpack_failed());
    return *found;
}

}  // namespace

Result<WorkFolder> WorkFolder::create(const fs::path& folder) {
    std::string pattern = (folder / (".qiv-upgrade-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp makes a new folder of mode 0700 under a name nobody else has.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(CliError::local("can't write to " + folder.string() + ": " + std::strerror(errno))
                        .with_hint(std::string(reinstall_hint)));
    }
    return WorkFolder(fs::path(pattern));
}

WorkFolder::~WorkFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);  // never follows a link inside
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(CliError::local(std::strerror(errno)));
    int err = write_to_fd(fd, bytes);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return fail(CliError::local(std::strerror(err)));
    return {};
}

Result<fs::path> unpack_release(const fs::path& archive, const fs::path& folder, bool zip) {
    Result<ProcessOutput> listing = run_tar({zip ? "-tf" : "-tzf", archive.string()}, listing_max_bytes);
    if (!listing) return fail(listing.error());
    if (listing->exit_code != 0 || listing->cut) return fail(unpack_failed());
    Result<std::string> member = executable_member(listing->out);
    if (!member) return fail(member.error());

    // Only that member; owned by the user who runs this, with no set-id bits.
    Result<ProcessOutput> unpacked =
        run_tar({"--no-same-owner", "--no-same-permissions", zip ? "-xf" : "-xzf", archive.string(), "-C",
                 folder.string(), *member},
                0);
    if (!unpacked) return fail(unpacked.error());
    if (unpacked->exit_code != 0) return fail(unpack_failed());

    const fs::path executable = folder / release_executable_name;
    struct stat link_info {};
    if (::lstat(executable.c_str(), &link_info) != 0) return fail(unpack_failed());
    // A hard link shows as a second name of one file.
    if (!S_ISREG(link_info.st_mode) || link_info.st_nlink != 1) {
        return fail(unsafe_archive("`qiv` in it is not a regular file"));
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
    const Result<ProcessOutput> run = run_capture({executable.string(), "--version"}, options);
    // A program that cannot start said nothing.
    const std::string said = run ? to_valid_utf8(run->out) : std::string();
    // A release prints its version without the "v" a server may put before
    // it (v0.6.0 names the release that says qiv 0.6.0).
    if (run && !run->timed_out && said.find(version_without_v(latest)) != std::string::npos) return {};
    return fail(CliError::local("the downloaded qiv didn't start correctly (said: " +
                                std::string(trim_white_space(said)) + ")")
                    .with_hint("nothing was changed"));
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    return error;
}

fs::path previous_executable_path(const fs::path& executable) {
    return executable.parent_path() /
           (executable.stem().string() + ".old" + executable.extension().string());
}

Result<void> replace_executable(const fs::path& executable, const fs::path& fresh, const RenameFile& rename) {
    const auto replace_error = [&](const std::error_code& failure) {
        return CliError::local("couldn't replace " + executable.string() + ": " + failure.message())
            .with_hint(std::string(reinstall_hint));
    };
    const fs::path previous = previous_executable_path(executable);
    std::error_code ignored;
    fs::remove(previous, ignored);  // usually there is none
    if (const std::error_code moved = rename(executable, previous)) return fail(replace_error(moved));
    if (const std::error_code placed = rename(fresh, executable)) {
        (void)rename(previous, executable);  // nothing more can be done when this fails too
        return fail(replace_error(placed));
    }
    return {};
}

}  // namespace qiv
