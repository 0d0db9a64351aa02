// UTF-8 decoding, shared by the checks of outside text and the renderer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qiv {

// One step of UTF-8 decoding at `pos`: a well-formed sequence gives its code
// point and length; an ill-formed one gives `valid == false` and the length
// of its maximal subpart (at least one byte), the part a decoder replaces
// with one U+FFFD.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// The length of the character at `pos` (an ill-formed part counts as one),
// with ASCII decided inline.
inline std::size_t char_length_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8(text, pos).length;
}

// U+FFFD in UTF-8: what stands in for an ill-formed part.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// A control character (general category Cc): C0, DEL or C1.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The Unicode White_Space property (tab to carriage return, blank, NEL,
// no-break space, the typographic spaces, line and paragraph separators, ...).
bool is_white_space(char32_t c);

// `text` without the white space at its ends, or at its end only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// Equal when ASCII letters are compared without their case (header names,
// URL schemes).
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed part replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace qiv
