#include "platform/install_hints.hpp"

#include <unistd.h>

#include <array>

#include "platform/shell_words.hpp"

namespace qiv {
namespace {

std::optional<std::string> executable_path() {
    std::array<char, 4096> buffer{};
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

std::string library_install_hint(std::string_view package) {
    return "install it with: apt install " + std::string(package);
}

}  // namespace qiv
