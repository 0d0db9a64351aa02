// Texts the tests of widths and escapes share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qiv::test {

// `piece` written `n` times.
inline std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// U+2764 U+FE0F: a heart that the selector makes an emoji, two columns wide
// as one cluster, though its first character alone takes one.
inline const std::string red_heart = "\xE2\x9D\xA4\xEF\xB8\x8F";

}  // namespace qiv::test
