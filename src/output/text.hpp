// UTF-8 text measures used by the JSON writer and the text renderer.
//
// Ill-formed bytes never stop these helpers: each maximal ill-formed
// subsequence counts as one character (the one a decoder would replace
// with U+FFFD), so widths stay sensible and cuts never split a sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/cli_error.hpp"
#include "platform/utf8.hpp"

namespace qiv {

// The number of characters (Unicode scalar values) in `text`.
std::size_t char_count(std::string_view text);

// The byte offset just after the first `chars` characters of `text` (the
// whole size when it has fewer).
std::size_t char_offset(std::string_view text, std::size_t chars);

// Full Unicode upper-casing in the root locale ("straße" -> "STRASSE").
// ASCII text is mapped without ICU; other text loads ICU on first need and
// fails with LOCAL "can't load ICU: …" when it is not installed.
Result<std::string> to_upper(std::string_view text);

// Full Unicode lower-casing in the root locale ("İ" -> "i̇", "ΟΔΟΣ" -> "οδος"),
// with the failures of to_upper.
Result<std::string> to_lower(std::string_view text);

}  // namespace qiv
