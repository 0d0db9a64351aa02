#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qiv {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t left = text.size() - pos;
    const unsigned char c = p[0];
    if (c < 0x80) return {c, 1, true};

    // The allowed range of the second byte depends on the lead byte; the
    // later ones are always 80..BF.
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    char32_t cp = 0;
    if (in_range(c, 0xC2, 0xDF)) {
        len = 2;
        cp = c & 0x1F;
    } else if (in_range(c, 0xE0, 0xEF)) {
        len = 3;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (in_range(c, 0xF0, 0xF4)) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return {0xFFFD, 1, false};
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (i >= left) return {0xFFFD, i, false};
        const unsigned char b = p[i];
        if (i == 1 ? !in_range(b, lo, hi) : !in_range(b, 0x80, 0xBF)) return {0xFFFD, i, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, len, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_default_ignorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
           c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

namespace {

// `text` without the characters at its end that `trimmed` takes.
template <typename Trimmed>
std::string_view trim_end(std::string_view text, Trimmed trimmed) {
    std::size_t end = text.size();
    while (end > 0) {
        // Find where the last character starts: back over at most three
        // continuation bytes, then check that one sequence spans to `end`.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const Utf8Step step = decode_utf8(text.substr(0, end), start);
        if (!step.valid || start + step.length != end || !trimmed(step.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

// `text` without the characters at either end that `trimmed` takes.
template <typename Trimmed>
std::string_view trim_both(std::string_view text, Trimmed trimmed) {
    std::size_t start = 0;
    while (start < text.size()) {
        const Utf8Step step = decode_utf8(text, start);
        if (!step.valid || !trimmed(step.code_point)) break;
        start += step.length;
    }
    return trim_end(text.substr(start), trimmed);
}

bool is_white_space_or_ignorable(char32_t c) { return is_white_space(c) || is_default_ignorable(c); }

}  // namespace

std::string_view trim_end_white_space(std::string_view text) { return trim_end(text, is_white_space); }

std::string_view trim_white_space(std::string_view text) { return trim_both(text, is_white_space); }

std::string_view trim_white_space_and_ignorable(std::string_view text) {
    return trim_both(text, is_white_space_or_ignorable);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time while there are eight.
        std::uint64_t block = 0;
        if (text.size() - pos >= sizeof block) {
            std::memcpy(&block, text.data() + pos, sizeof block);
            if ((block & 0x8080808080808080u) == 0) {
                pos += sizeof block;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid) {
            out.append(text.substr(pos, step.length));
        } else {
            out += replacement_character;
        }
        pos += step.length;
    }
    return out;
}

bool is_shown_as_it_is(char32_t c, KeptControls kept) {
    if (kept == KeptControls::line_feed_and_tab && (c == '\n' || c == '\t')) return true;
    return !is_control(c) && !is_bidi_control(c);
}

std::string terminal_safe_text(std::string_view text, KeptControls kept) {
    return escaped_text(text, [kept](char32_t c) { return is_shown_as_it_is(c, kept); });
}

}  // namespace qiv
