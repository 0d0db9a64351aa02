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

// The byte offset just after the last whole grapheme cluster within the
// first `chars` characters of `text`: char_offset(text, chars) when that
// falls between two clusters, else the start of the cluster it would split
// (0 when that cluster is the first), so a cut there never parts an emoji
// from its modifier, selector or joined partner, or a letter from its marks.
// Each ill-formed part is a character (as U+FFFD); where ICU can't be loaded
// every character is a cluster. A cut between two characters for which
// is_narrow_alone holds (ASCII text among them) needs no ICU.
std::size_t whole_clusters_offset(std::string_view text, std::size_t chars);

// The columns a terminal gives `text`, which holds no control characters
// (terminal_safe_text has made them escapes). Each grapheme cluster (a
// character with the marks, selectors and joiners that go with it, as ICU's
// character break iterator finds them) is measured as one:
// - two when it is shown as an emoji: a character of emoji presentation, or
//   an emoji followed by U+FE0F (keycaps among them), a skin-tone modifier
//   or U+200D and another character (a joined sequence);
// - otherwise the sum of the columns of its characters, by char_width: the
//   spacing vowel signs of Devanagari, Bengali or Tamil and Thai's U+0E33
//   take a column each, as terminals draw them, while the nonspacing marks
//   and the conjoining Hangul vowels and finals take none (हिन्दी is five
//   columns, a leading consonant, vowel and final two).
// Each ill-formed part is one character of one column (it is shown as
// U+FFFD). Characters for which is_narrow_alone holds are measured without
// ICU, so ASCII text never loads it; where ICU can't be loaded every
// character takes one column.
std::size_t display_width(std::string_view text);

// Whether `c` is one of the characters that display_width measures without
// ICU: Latin and the spacing modifier letters below the combining marks
// (U+0300), and the dashes, quotation marks and bullets of U+2010 to U+2027,
// among them the ellipsis that ends every cut cell. Each is a cluster of its
// own unless a character outside them stands next to it (or it is a carriage
// return before a line feed), so a text of these alone takes a column a
// character.
inline bool is_narrow_alone(char32_t c) { return c < 0x300 || (c >= 0x2010 && c <= 0x2027); }

// The columns of the one well-formed character `c` on its own:
// - two for an East Asian Wide or Fullwidth character (CJK, most emoji);
// - none for a default-ignorable code point (the Hangul fillers, the
//   variation selectors, ...), a combining mark (Mn, Me), a format character
//   (Cf: the zero-width space and joiners, the direction marks, the word
//   joiner, the byte order mark, ...), the line and paragraph separators and
//   a conjoining Hangul vowel or final consonant (U+1160 to U+11FF, U+D7B0
//   to U+D7FF), which join the character before them; the soft hyphen takes
//   one, as terminals show it;
// - one for every other character, a spacing mark (Mc) among them.
std::size_t char_width(char32_t c);

// Full Unicode upper-casing in the root locale ("straße" -> "STRASSE").
// ASCII text is mapped without ICU; other text loads ICU on first need and
// fails with LOCAL "can't load ICU: …" when it is not installed, the hint
// naming its package (library_load_error).
Result<std::string> to_upper(std::string_view text);

// Full Unicode lower-casing in the root locale ("İ" -> "i̇", "ΟΔΟΣ" -> "οδος"),
// with the failures of to_upper.
Result<std::string> to_lower(std::string_view text);

}  // namespace qiv
