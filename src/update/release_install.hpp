// Installing a downloaded release: the private work folder beside the
// executable, unpacking the new executable out of the archive, its self-test
// and the swap of the two executables.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "errors/cli_error.hpp"

namespace qiv {

// The name of the executable inside a release archive.
inline constexpr std::string_view release_executable_name = "qiv";

// A private folder (mode 0700) that one run creates afresh beside the
// executable, named after the process id and a random part, so that it
// never reuses a folder or link that is already there. It is removed with
// everything in it when the value ends (a failure to remove is ignored).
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

// Writes `bytes` to a new file `path` (owner-only; never through a link, never
// over a file that is there). LOCAL with the system's description alone.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Takes the executable out of the archive file with `tar` into `folder` and
// returns its path. `zip` selects a zip archive, else a gzip-compressed tar.
// Only the one member `qiv` (or "./qiv") is unpacked, without the archive's
// owner and permission bits, and it ends with mode 0755. Errors, all LOCAL:
// "can't run tar to unpack the update: {}"; "the update archive couldn't be
// unpacked" (tar failed, or there is no `qiv`); an archive whose `qiv` is a
// link or anything but a plain file, that holds `qiv` twice, or that names
// any member with an absolute path or ".." is refused ("the update archive
// is unsafe: ...", hint "nothing was changed").
Result<std::filesystem::path> unpack_release(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                             bool zip);

// Runs the new executable with "--version": standard input from the null
// device, its output read (the first few KiB kept), without QIV_API_KEY in
// its environment, killed after `time_limit`. It passes when it ended in
// time and its standard output contains `latest` (without leading "v"s);
// else LOCAL "the downloaded qiv didn't start correctly (said: {})" with
// what it said, trimmed, and the hint "nothing was changed".
Result<void> self_test_release(const std::filesystem::path& executable, std::string_view latest,
                               std::chrono::milliseconds time_limit);

// Renames a file over another; the system's error, or none.
using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Where the previous executable is kept: "qiv" gives "qiv.old" (an extension
// stays last: "qiv.bin" gives "qiv.old.bin").
std::filesystem::path previous_executable_path(const std::filesystem::path& executable);

// Puts `fresh` in the place of `executable` and keeps the old one as its
// previous executable (a stale one is removed first). When the second rename
// fails, the old executable is moved back. LOCAL "couldn't replace {}: {}"
// with the reinstall hint.
Result<void> replace_executable(const std::filesystem::path& executable, const std::filesystem::path& fresh,
                                const RenameFile& rename = rename_file);

// The hint of failures that may have left the installation broken.
inline constexpr std::string_view reinstall_hint =
    "reinstall with the install command from your qiv server's /cli page";

}  // namespace qiv
