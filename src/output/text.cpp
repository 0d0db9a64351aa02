#include "output/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qiv {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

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

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else {
            pos += decode_utf8(text, pos).length;
        }
        ++count;
    }
    return count;
}

std::size_t char_offset(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) {
        pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_utf8(text, pos).length;
    }
    return pos;
}

std::string_view trim_end_white_space(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_white_space(last)) break;
            --end;
            continue;
        }
        // Find where the last character starts: back over at most three
        // continuation bytes, then check that one sequence spans to `end`.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        const Utf8Step step = decode_utf8(text.substr(0, end), start);
        if (!step.valid || start + step.length != end) break;
        if (!u_isUWhiteSpace(static_cast<UChar32>(step.code_point))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string to_upper(std::string_view text) {
    bool ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    // ICU measures in 32-bit lengths; anything larger only gets ASCII casing.
    if (ascii || text.size() > 0x7FFFFFFF) {
        out.reserve(text.size());
        for (const char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toUpper(icu::Locale::getRoot());
    wide.toUTF8String(out);
    return out;
}

}  // namespace qiv
