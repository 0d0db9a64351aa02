#include "platform/install_hints.hpp"

#include <unistd.h>

#include <array>

#include "platform/build_info.hpp"
#include "platform/decimal.hpp"
#include "platform/urls.hpp"

namespace qiv {
namespace {

// A plain decimal number; 0 for anything else (also beyond 64 bits).
std::uint64_t read_part(std::string_view piece) { return parse_decimal<std::uint64_t>(piece).value_or(0); }

std::optional<std::string> executable_path() {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

std::string_view program_version() { return build::version; }

std::vector<std::uint64_t> version_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    while (parts.size() < 3) {
        const std::size_t end = text.find_first_of(".-+", start);
        if (end == std::string_view::npos) {
            parts.push_back(read_part(text.substr(start)));
            break;
        }
        parts.push_back(read_part(text.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

std::string_view version_without_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

bool version_less_than(std::string_view a, std::string_view b) {
    const std::vector<std::uint64_t> left = version_parts(version_without_v(a));
    const std::vector<std::uint64_t> right = version_parts(version_without_v(b));
    const std::size_t common = std::min(left.size(), right.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (left[i] != right[i]) return left[i] < right[i];
    }
    return left.size() < right.size();
}

bool is_homebrew_install(std::string_view path) {
    return path.find("/Cellar/") != std::string_view::npos || path.find("/homebrew/") != std::string_view::npos;
}

std::string upgrade_hint_for(const std::optional<std::string>& path) {
    if (path && is_homebrew_install(*path)) return "upgrade with: brew upgrade qiv";
    return "upgrade with: curl -fsSL " + builtin_server() + "/install.sh | sh";
}

std::string upgrade_hint() { return upgrade_hint_for(executable_path()); }

}  // namespace qiv
