/*
 * Builds advice text: an upgrade command chosen by where the running executable lives, and an apt
 * package for a library the loader could not open. library_load_error takes the file name from the
 * loader's message and asks library_package for its package.
 */
#include "platform/install_hints.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/shell_words.hpp"

namespace qiv {
namespace {

std::optional<std::string> executable_path() {
    std::array<char, 4096> buffer{};
    // readlink writes no terminator; its count gives the length, and a count of zero or less means
    // the path is unknown.
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

bool is_homebrew_install(std::string_view path) {
    return path.find("/Cellar/") != std::string_view::npos || path.find("/homebrew/") != std::string_view::npos;
}

std::string upgrade_hint_for(const std::optional<std::string>& path, std::string_view server) {
    if (path && is_homebrew_install(*path)) return "upgrade with: brew upgrade qiv";
    return "upgrade with: curl -fsSL " + shell_quote(std::string(server) + "/install.sh") + " | sh";
}

std::string upgrade_hint(std::string_view server) { return upgrade_hint_for(executable_path(), server); }

std::optional<std::string> library_package(std::string_view file) {
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so nothing is removed;
    // "/usr/lib/libcurl.so.4" keeps "libcurl.so.4".
    file.remove_prefix(std::min(file.rfind('/') + 1, file.size()));
    // ICU's package carries its release: libicuuc.so.72 is in libicu72.
    for (const std::string_view icu : {std::string_view("libicuuc.so."), std::string_view("libicudata.so."),
                                       std::string_view("libicui18n.so.")}) {
        if (!file.starts_with(icu)) continue;
        const std::string_view major = file.substr(icu.size());
        // A suffix that is not all digits, as in "libicuuc.so.72.1", leaves the ICU branch and
        // then matches nothing in the table below.
        if (major.empty() || !std::ranges::all_of(major, [](char c) { return c >= '0' && c <= '9'; })) break;
        // "libicudata.so.72" and "libicui18n.so.72" give libicu72 as well.
        return "libicu" + std::string(major);
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> packages = {{
        {"libcurl.so.4", "libcurl4"},
        {"libcrypto.so.3", "libssl3"},
        {"libssl.so.3", "libssl3"},
        {"libsecret-1.so.0", "libsecret-1-0"},
        {"libglib-2.0.so.0", "libglib2.0-0"},
        {"libgobject-2.0.so.0", "libglib2.0-0"},
        {"libgio-2.0.so.0", "libglib2.0-0"},
    }};
    for (const auto& [name, package] : packages) {
        // Matching is exact, so a versioned file such as "libcurl.so.4.8.0" gives nothing.
        if (file == name) return std::string(package);
    }
    return std::nullopt;
}

CliError library_load_error(std::string_view what, std::string_view library, std::string_view reason) {
    CliError error = CliError::local("can't load " + std::string(what) + ": " + std::string(reason));
    // A message such as "/usr/lib/x/libssl.so.3: undefined symbol ..." yields a path, which
    // library_package cuts to its file name, giving libssl3.
    const std::size_t named = reason.find(": ");
    const std::optional<std::string> package =
        library_package(named != std::string_view::npos ? reason.substr(0, named) : library);
    // Without a known package the error keeps no install hint.
    if (package) error.hint = "install it with: apt install " + *package;
    return error;
}

}  // namespace qiv
