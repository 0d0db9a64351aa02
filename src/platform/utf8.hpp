// UTF-8 decoding, shared by the checks of outside text and the renderer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The code point (at most U+10FFFF) in UTF-8, after `out`.
void append_utf8(std::string& out, char32_t cp);

// The length of the character at `pos` (an ill-formed part counts as one),
// with ASCII decided inline.
inline std::size_t char_length_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8(text, pos).length;
}

// U+FFFD in UTF-8: what stands in for an ill-formed part.
inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

namespace utf8_detail {

// Eight bytes with the same value in each.
constexpr std::uint64_t each_byte(unsigned char b) { return 0x0101010101010101ULL * b; }

// The top bit of each byte of `word` that is no printable ASCII: at or above
// 0x80, below 0x20, or 0x7F (which plus one reaches 0x80). Carries and
// borrows only run from a flagged byte to those after it, so the first
// flagged byte is the first such byte.
constexpr std::uint64_t not_printable_ascii(std::uint64_t word) {
    const std::uint64_t below_blank = (word - each_byte(0x20)) & ~word;
    const std::uint64_t del = word + each_byte(0x01);
    return (word | below_blank | del) & each_byte(0x80);
}

// The place in its word of the first byte that `flags` marks.
constexpr std::size_t first_flagged(std::uint64_t flags) {
    if constexpr (std::endian::native == std::endian::little) return std::countr_zero(flags) / 8;
    return std::countl_zero(flags) / 8;
}

// `flags` without the marks of the first `n` bytes of its word (n < 8).
constexpr std::uint64_t without_first_bytes(std::uint64_t flags, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) return flags & (~std::uint64_t{0} << (8 * n));
    return flags & (~std::uint64_t{0} >> (8 * n));
}

inline std::uint64_t word_at(std::string_view text, std::size_t pos) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    return word;
}

inline std::uint64_t half_word_at(std::string_view text, std::size_t pos) {
    std::uint32_t half = 0;
    std::memcpy(&half, text.data() + pos, sizeof half);
    return half;
}

}  // namespace utf8_detail

// The length of the run of printable ASCII (U+0020 to U+007E) that `text`
// starts with, looked at eight bytes at a time (the renderer asks it of
// every cell).
inline std::size_t printable_ascii_prefix(std::string_view text) {
    using namespace utf8_detail;
    constexpr std::size_t step = sizeof(std::uint64_t);
    const std::size_t size = text.size();
    std::size_t pos = 0;
    if (size >= step) {
        for (; pos + step <= size; pos += step) {
            if (const std::uint64_t flags = not_printable_ascii(word_at(text, pos)); flags != 0) {
                return pos + first_flagged(flags);
            }
        }
        if (pos == size) return size;
        // The last eight bytes, the first of them looked at already.
        const std::size_t last = size - step;
        const std::uint64_t flags = without_first_bytes(not_printable_ascii(word_at(text, last)), pos - last);
        return flags != 0 ? last + first_flagged(flags) : size;
    }
    // A shorter text: its first four bytes and its last four, overlapping,
    // tell at once whether it is all printable.
    if (size >= 4 && not_printable_ascii(half_word_at(text, 0) | half_word_at(text, size - 4) << 32) == 0) return size;
    while (pos < size && text[pos] >= 0x20 && text[pos] < 0x7F) ++pos;
    return pos;
}

// A control character (general category Cc): C0, DEL or C1.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The characters of the Unicode Bidi_Control property: the Arabic letter
// mark, the left-to-right and right-to-left marks, and the explicit
// embeddings, overrides and isolates. Each turns the direction in which the
// text around it is shown.
inline bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The control characters that terminal_safe_text leaves as they are: line
// feed and tab in running text; none in text that must stay on one line and
// whose width is measured (a table cell, a line of a listing).
enum class KeptControls { line_feed_and_tab, none };

// `text` with each well-formed character for which `shown(c)` is false
// written as a visible escape (\u001b, or \U000e0041 past U+FFFF) and each
// ill-formed UTF-8 sequence as U+FFFD; printable ASCII is kept without
// asking `shown`.
template <typename Shown>
std::string escaped_text(std::string_view text, Shown&& shown) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t plain = printable_ascii_prefix(text.substr(pos)); plain > 0) {
            out.append(text.substr(pos, plain));
            pos += plain;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        const char32_t c = step.code_point;
        if (!step.valid) {
            out += replacement_character;
        } else if (shown(c)) {
            out.append(text.substr(pos, step.length));
        } else {
            const int digits = c > 0xFFFF ? 8 : 4;
            out += c > 0xFFFF ? "\\U" : "\\u";
            for (int i = digits - 1; i >= 0; --i) out += hex[(c >> (4 * i)) & 0xF];
        }
        pos += step.length;
    }
    return out;
}

// Text made safe for a terminal: every control character (C0, DEL and C1)
// but those kept, and every bidirectional control (the marks U+061C, U+200E
// and U+200F, the embeddings and overrides U+202A to U+202E, the isolates
// U+2066 to U+2069), becomes a visible escape such as \u001b or \u202e,
// and each ill-formed UTF-8 sequence becomes U+FFFD, so that no text from a
// server, a file or the command line can clear the screen, retitle the
// window, hide text, plant a link or make one name read as another.
std::string terminal_safe_text(std::string_view text, KeptControls kept = KeptControls::line_feed_and_tab);

// Whether terminal_safe_text writes the well-formed character `c` as it is.
bool is_shown_as_it_is(char32_t c, KeptControls kept);

// The Unicode White_Space property (tab to carriage return, blank, NEL,
// no-break space, the typographic spaces, line and paragraph separators, ...).
bool is_white_space(char32_t c);

// `text` without the white space at its ends, or at its end only.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_end_white_space(std::string_view text);

// The Unicode Default_Ignorable_Code_Point property: characters shown as
// nothing (the soft hyphen, the zero-width space and joiners, the
// bidirectional marks, the word joiner, the variation selectors, the
// byte-order mark U+FEFF, the tags, ...).
bool is_default_ignorable(char32_t c);

// `text` without the white space and the default-ignorable characters at its
// ends: a pasted value as a terminal shows it, without the byte-order mark
// an editor may put at its start.
std::string_view trim_white_space_and_ignorable(std::string_view text);

// Equal when ASCII letters are compared without their case (header names,
// URL schemes).
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed part replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace qiv
