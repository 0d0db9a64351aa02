/*
 * Builds upgrade-test fixtures with the system's tar and sha256sum, each run through /usr/bin/env
 * with the test's PATH so env can find them. The archive and the digest input are written inside a
 * fresh TempDir, and results come back as plain bytes or text. Failures are reported to GoogleTest
 * and give the empty text.
 */
#include "support/release_archive.hpp"

#include <gtest/gtest.h>

#include "support/e2e.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

namespace fs = std::filesystem;

std::string make_tar_gz(const fs::path& dir, const std::vector<std::string>& members,
                        const std::vector<std::string>& flags) {
    TempDir out("qiv-archive");
    const fs::path archive = out.path() / "release.tar.gz";
    // Flags go before "-czf" so they apply to the whole run. For example, flags {"-P"} and members
    // {"qiv"} give: env tar -P -czf <tmp>/release.tar.gz -C dir qiv.
    std::vector<std::string> args = {"tar"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.insert(args.end(), {"-czf", archive.string(), "-C", dir.string()});
    args.insert(args.end(), members.begin(), members.end());
    RunOptions opts;
    opts.env["PATH"] = outer_path();
    const RunResult made = run_program("/usr/bin/env", args, opts);
    if (made.exit_code != 0) {
        ADD_FAILURE() << "tar failed: " << made.err;
        return {};
    }
    // The archive is read while `out` is still in scope; an unreadable file gives the empty text.
    return read_file(archive).value_or("");
}

std::string release_script(const std::string& version) {
    return "#!/bin/sh\necho \"qiv " + version + "\"\n";
}

void write_executable(const fs::path& path, const std::string& text) {
    write_file(path, text);
    // This is mode 0755.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string sha256_of(const std::string& bytes) {
    TempDir dir("qiv-digest");
    const fs::path file = dir.path() / "bytes";
    write_file(file, bytes);
    RunOptions opts;
    opts.env["PATH"] = outer_path();
    const RunResult sum = run_program("/usr/bin/env", {"sha256sum", file.string()}, opts);
    // A sha256sum line starts with the 64 hex digits, then the file name. The size check keeps
    // substr within the output.
    if (sum.exit_code != 0 || sum.out.size() < 64) {
        ADD_FAILURE() << "sha256sum failed: " << sum.err;
        return {};
    }
    return sum.out.substr(0, 64);
}

}  // namespace qiv::test
