// UTF-8 text measures used by the JSON writer and the text renderer.
//
// Ill-formed bytes never stop these helpers: each maximal ill-formed
// subsequence counts as one character (the one a decoder would replace
// with U+FFFD), so widths stay sensible and cuts never split a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qiv {

// One step of UTF-8 decoding at `pos`: a well-formed sequence gives its code
// point and length; an ill-formed one gives `valid == false` and the length
// of its maximal subpart (at least one byte).
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 1;
    bool valid = false;
};
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// The number of characters (Unicode scalar values) in `text`.
std::size_t char_count(std::string_view text);

// The byte offset just after the first `chars` characters of `text` (the
// whole size when it has fewer).
std::size_t char_offset(std::string_view text, std::size_t chars);

// `text` without the Unicode white space at its end.
std::string_view trim_end_white_space(std::string_view text);

// Full Unicode upper-casing in the root locale ("straße" -> "STRASSE").
std::string to_upper(std::string_view text);

}  // namespace qiv
