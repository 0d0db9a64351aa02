// Release archives for the upgrade tests, made with the system's tar, and
// the SHA-256 digest of their bytes from the system's sha256sum.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qiv::test {

// The bytes of a gzip-compressed tar archive of `members`, named relative to
// `dir` (tar -C); `flags` come first (e.g. "-P" to keep absolute names and
// ".."). Reports a failure to GoogleTest and gives the empty text when tar
// fails.
std::string make_tar_gz(const std::filesystem::path& dir, const std::vector<std::string>& members,
                        const std::vector<std::string>& flags = {});

// A shell script that answers `--version` with "qiv {version}".
std::string release_script(const std::string& version);

// Writes an executable file (mode 0755).
void write_executable(const std::filesystem::path& path, const std::string& text);

// The SHA-256 digest of `bytes` in 64 lowercase hexadecimal digits.
std::string sha256_of(const std::string& bytes);

}  // namespace qiv::test
