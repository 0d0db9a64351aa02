#include "output/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/icu_api.hpp"

namespace qiv {

namespace {

bool in_range(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Unicode white space beyond ASCII; without ICU nothing counts.
bool is_unicode_white_space(char32_t c) {
    const ApiLoad<IcuApi>& icu = icu_api();
    return icu && (*icu)->is_u_white_space(static_cast<UChar32>(c)) != 0;
}

// Runs an ICU call that writes at most `capacity` units into `out` and
// returns the length it needs; once more with room when it did not fit.
template <typename Unit, typename Call>
bool fill_buffer(std::vector<Unit>& out, Call call) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const std::size_t room = std::min<std::size_t>(out.size(), INT32_MAX);
        const std::int32_t needed = call(out.data(), static_cast<std::int32_t>(room), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && needed > 0) {
            out.resize(static_cast<std::size_t>(needed));
            continue;
        }
        if (U_FAILURE(status) || needed < 0) return false;
        out.resize(static_cast<std::size_t>(needed));
        return true;
    }
    return false;
}

// Full upper-casing in the root locale through ICU; nothing when ICU is
// missing or refuses the text. `text` is at most 2^31 - 1 bytes.
std::optional<std::string> icu_upper(std::string_view text) {
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return std::nullopt;
    const IcuApi& icu = **loaded;
    const auto size = static_cast<std::int32_t>(text.size());

    // Never more UTF-16 units than UTF-8 bytes; ill-formed bytes become U+FFFD.
    std::vector<UChar> wide(text.size());
    if (!fill_buffer(wide, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
            std::int32_t length = 0;
            icu.str_from_utf8_with_sub(dest, capacity, &length, text.data(), size, 0xFFFD, nullptr, status);
            return length;
        })) {
        return std::nullopt;
    }
    std::vector<UChar> upper(wide.size());
    if (!fill_buffer(upper, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
            return icu.str_to_upper(dest, capacity, wide.data(), static_cast<std::int32_t>(wide.size()), "", status);
        })) {
        return std::nullopt;
    }
    std::vector<char> narrow(upper.size() * 3);
    if (!fill_buffer(narrow, [&](char* dest, std::int32_t capacity, UErrorCode* status) {
            std::int32_t length = 0;
            icu.str_to_utf8_with_sub(dest, capacity, &length, upper.data(), static_cast<std::int32_t>(upper.size()),
                                     0xFFFD, nullptr, status);
            return length;
        })) {
        return std::nullopt;
    }
    return std::string(narrow.begin(), narrow.end());
}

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
        if (!is_unicode_white_space(step.code_point)) break;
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
    // ICU measures in 32-bit lengths; anything larger, and any text when ICU
    // cannot be loaded, only gets ASCII casing.
    if (!ascii && text.size() <= 0x7FFFFFFF) {
        if (std::optional<std::string> upper = icu_upper(text)) return std::move(*upper);
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return out;
}

}  // namespace qiv
