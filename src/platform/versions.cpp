/*
 * Reads version texts as up to three numbers and orders them. version_less_than strips leading
 * "v"s with version_without_v, splits both texts with version_parts and compares the numbers in
 * turn. is_plain_version checks a text's shape by itself and does not parse its numbers.
 */
#include "platform/versions.hpp"

#include <algorithm>

#include "platform/build_info.hpp"
#include "platform/decimal.hpp"

namespace qiv {
namespace {

// A plain decimal number; 0 for anything else (also beyond 64 bits).
std::uint64_t read_part(std::string_view piece) { return parse_decimal<std::uint64_t>(piece).value_or(0); }

}  // namespace

std::string_view program_version() { return build::version; }

std::vector<std::uint64_t> version_parts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    // Reading stops after three numbers, so anything after the third separator is never read:
    // "1.2.3-rc1" gives 1, 2, 3, and "1..2" gives 1, 0, 2.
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
    // All shared numbers are equal here, so the shorter list is the older one: "1.2" is older than
    // "1.2.0". "1.2.3-rc1" and "1.2.3" both give 1, 2, 3, so neither is older.
    return left.size() < right.size();
}

bool is_plain_version(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_alnum = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // The limit counts the "v" too, because it is tested before the "v" comes off.
    if (text.size() > 64) return false;
    if (text.starts_with('v')) text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front())) return false;
    std::size_t pos = 0;
    while (pos < text.size() && (is_digit(text[pos]) || text[pos] == '.')) ++pos;
    if (pos == text.size()) return true;
    // A trailing "+" part or an empty pre-release is refused: "1.2-" and "1.2+x" both fail, and
    // "v1.2-beta.1" passes.
    if (text[pos] != '-' || pos + 1 == text.size()) return false;
    for (const char c : text.substr(pos + 1)) {
        if (!is_alnum(c) && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace qiv
