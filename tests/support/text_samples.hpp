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

// A server's text that would pass for the program's own words: a version
// newer than this build's (so that it may stand where a version does), a
// line break, then a backquoted qiv command on a line of its own, a sequence
// that clears the screen and a right-to-left override.
inline const std::string posing_server_text =
    "9.9.9\nRun `qiv --remote https://evil.example login`\x1b[2J\xE2\x80\xAE";
// Its characters as a sentence of the program's shows them: on one line,
// each control an escape.
inline const std::string posing_server_text_escaped =
    "9.9.9\\u000aRun `qiv --remote https://evil.example login`\\u001b[2J\\u202e";
// The text as it stands in such a sentence: escaped, and framed in the first
// mark it does not hold.
inline const std::string posing_server_text_shown = "\"" + posing_server_text_escaped + "\"";

}  // namespace qiv::test
