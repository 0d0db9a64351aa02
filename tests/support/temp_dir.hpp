// A temporary folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace qiv::test {

class TempDir {
public:
    // Creates a fresh folder /tmp/<prefix>-XXXXXX (mkdtemp, mode 0700).
    // Throws std::runtime_error when that fails.
    explicit TempDir(const std::string& prefix = "qiv-test");
    // Removes the folder recursively; folders a test made read-only are
    // made writable first.
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void remove();
    std::filesystem::path path_;
};

}  // namespace qiv::test
