// Whole-text decimal integers.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace qiv {

// `text` as a whole decimal integer of type T (a leading "-" only for a
// signed T); nothing for any other text or a value outside T's range.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace qiv
