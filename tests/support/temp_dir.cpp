/*
 * Creates a private scratch folder under /tmp with mkdtemp and removes it, with everything in it,
 * when its TempDir is destroyed or move-assigned over. A moved-from TempDir holds an empty path
 * and so removes nothing. When the first recursive removal fails, make_writable gives owner rights
 * back down the tree before one more attempt.
 */
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace qiv::test {

namespace fs = std::filesystem;

namespace {

// Adds owner read, write and search rights to dir, then recurses into each subfolder that is not a
// symlink. Errors are swallowed so that removal can still be tried, and a folder that cannot be
// listed ends its branch.
void make_writable(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            make_writable(it->path());
        }
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the six X's in place, so it needs a writable, null-terminated copy rather
    // than the string's own buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + templ + ": " + std::strerror(errno));
    }
    path_ = buf.data();
}

TempDir::~TempDir() { remove(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDir::remove() {
    if (path_.empty()) {
        return;
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) {
        // A test may have taken away write or search rights; give them back
        // to every folder (symlinks are not followed) and try again.
        make_writable(path_);
        ec.clear();
        fs::remove_all(path_, ec);
    }
    // The path is cleared even if the second removal also failed, so neither the destructor nor a
    // later move-assignment tries again.
    path_.clear();
}

}  // namespace qiv::test
