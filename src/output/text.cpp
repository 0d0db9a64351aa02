#include "output/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/icu_api.hpp"
#include "platform/install_hints.hpp"

namespace qiv {

namespace {

// ICU's character break iterator, opened on a thread's first need and kept
// for its later texts (opening one reads its rules).
class ClusterBreaks {
public:
    ClusterBreaks() = default;
    ClusterBreaks(const ClusterBreaks&) = delete;
    ClusterBreaks& operator=(const ClusterBreaks&) = delete;
    ~ClusterBreaks() {
        if (iterator_ != nullptr) close_(iterator_);
    }

    // The iterator of `icu` at the start of `units`; null when ICU can't
    // give one, or the text is too long for it. It keeps `units` until the
    // next call.
    UBreakIterator* over(const IcuApi& icu, std::span<const UChar> units) {
        if (units.size() > INT32_MAX) return nullptr;
        // Another table from the same library is served by the same iterator.
        if (close_ != icu.break_close) {
            if (iterator_ != nullptr) close_(iterator_);
            UErrorCode status = U_ZERO_ERROR;
            iterator_ = icu.break_open(UBRK_CHARACTER, "", nullptr, 0, &status);
            if (U_FAILURE(status) && iterator_ != nullptr) {
                icu.break_close(iterator_);
                iterator_ = nullptr;
            }
            close_ = iterator_ != nullptr ? icu.break_close : nullptr;
        }
        if (iterator_ == nullptr) return nullptr;
        UErrorCode status = U_ZERO_ERROR;
        icu.break_set_text(iterator_, units.data(), static_cast<std::int32_t>(units.size()), &status);
        if (U_FAILURE(status)) return nullptr;
        icu.break_first(iterator_);
        return iterator_;
    }

private:
    UBreakIterator* iterator_ = nullptr;
    decltype(IcuApi::break_close) close_ = nullptr;
};

bool has_property(const IcuApi& icu, char32_t c, UProperty property) {
    return icu.get_int_property_value(static_cast<UChar32>(c), property) != 0;
}

// Whether terminals draw the grapheme cluster `cluster` as an emoji: a
// character of emoji presentation, or an emoji made one by U+FE0F (a keycap
// among them), by a skin-tone modifier or by U+200D and what it joins.
bool shown_as_emoji(const IcuApi& icu, std::span<const char32_t> cluster) {
    const char32_t first = cluster.front();
    if (has_property(icu, first, UCHAR_EMOJI_PRESENTATION)) return true;
    if (cluster.size() == 1 || !has_property(icu, first, UCHAR_EMOJI)) return false;
    for (std::size_t i = 1; i < cluster.size(); ++i) {
        const char32_t c = cluster[i];
        if (c == 0xFE0F || (c == 0x200D && i + 1 < cluster.size()) || has_property(icu, c, UCHAR_EMOJI_MODIFIER)) {
            return true;
        }
    }
    return false;
}

// The columns of one grapheme cluster: two for an emoji, else the sum of
// those of its characters, so a spacing vowel sign (Devanagari, Bengali,
// Tamil, Thai's U+0E33) takes its own column while the marks, selectors and
// joiners take none.
std::size_t cluster_width(const IcuApi& icu, std::span<const char32_t> cluster) {
    if (cluster.size() == 1 && is_narrow_alone(cluster.front())) return 1;
    if (shown_as_emoji(icu, cluster)) return 2;
    std::size_t width = 0;
    for (const char32_t c : cluster) width += char_width(c);
    return width;
}

void append_utf16(std::vector<UChar>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<UChar>(c));
        return;
    }
    c -= 0x10000;
    out.push_back(static_cast<UChar>(0xD800 + (c >> 10)));
    out.push_back(static_cast<UChar>(0xDC00 + (c & 0x3FF)));
}

// Calls `on_cluster(cluster, end)` for each grapheme cluster of the first
// `max_chars` characters of `text` (each ill-formed part as U+FFFD), with
// its characters and the count of characters up to its end, in order, until
// it returns false. Without a break iterator each character is a cluster of
// its own. A boundary depends only on the characters before it and the one
// after it, so each boundary before the last character looked at is one of
// the whole text; the last cluster may go on past `max_chars`.
template <typename OnCluster>
void each_cluster(const IcuApi& icu, std::string_view text, std::size_t max_chars, OnCluster on_cluster) {
    std::vector<char32_t> chars;
    std::vector<UChar> units;
    for (std::size_t pos = 0; pos < text.size() && chars.size() < max_chars;) {
        const Utf8Step step = decode_utf8(text, pos);
        chars.push_back(step.valid ? step.code_point : 0xFFFD);
        append_utf16(units, chars.back());
        pos += step.length;
    }
    thread_local ClusterBreaks breaks;
    UBreakIterator* const iterator = breaks.over(icu, units);
    std::size_t unit = 0;
    for (std::size_t first = 0; first < chars.size();) {
        const std::int32_t next = iterator != nullptr ? icu.break_next(iterator) : UBRK_DONE;
        const std::size_t end = next > 0 ? static_cast<std::size_t>(next) : units.size();
        std::size_t last = first;
        do {
            unit += chars[last] > 0xFFFF ? 2 : 1;
            ++last;
        } while (last < chars.size() && unit < end && iterator != nullptr);
        if (!on_cluster(std::span<const char32_t>(chars).subspan(first, last - first), last)) return;
        first = last;
    }
}

// The columns of `text` measured a grapheme cluster at a time, each
// ill-formed part as U+FFFD; one a character without ICU.
std::size_t clusters_width(std::string_view text) {
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return char_count(text);
    const IcuApi& icu = **loaded;
    std::size_t width = 0;
    each_cluster(icu, text, SIZE_MAX, [&](std::span<const char32_t> cluster, std::size_t) {
        width += cluster_width(icu, cluster);
        return true;
    });
    return width;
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

// ICU's full case mappings (u_strToUpper, u_strToLower) share one signature.
using CaseMapping = decltype(IcuApi::str_to_upper);
static_assert(std::is_same_v<CaseMapping, decltype(IcuApi::str_to_lower)>);

// Full case mapping in the root locale through ICU. `text` is at most
// 2^31 - 1 bytes.
Result<std::string> icu_case_map(std::string_view text, CaseMapping IcuApi::*mapping) {
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return fail(library_load_error("ICU", icu_library_name(U_ICU_VERSION_MAJOR_NUM), loaded.error()));
    const IcuApi& icu = **loaded;
    const auto size = static_cast<std::int32_t>(text.size());
    const auto refused = [] { return fail(CliError::local("ICU could not change the case of a text")); };

    // Never more UTF-16 units than UTF-8 bytes; ill-formed bytes become U+FFFD.
    std::vector<UChar> wide(text.size());
    if (!fill_buffer(wide, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
            std::int32_t length = 0;
            icu.str_from_utf8_with_sub(dest, capacity, &length, text.data(), size, 0xFFFD, nullptr, status);
            return length;
        })) {
        return refused();
    }
    std::vector<UChar> mapped(wide.size());
    if (!fill_buffer(mapped, [&](UChar* dest, std::int32_t capacity, UErrorCode* status) {
            return (icu.*mapping)(dest, capacity, wide.data(), static_cast<std::int32_t>(wide.size()), "", status);
        })) {
        return refused();
    }
    std::vector<char> narrow(mapped.size() * 3);
    if (!fill_buffer(narrow, [&](char* dest, std::int32_t capacity, UErrorCode* status) {
            std::int32_t length = 0;
            icu.str_to_utf8_with_sub(dest, capacity, &length, mapped.data(), static_cast<std::int32_t>(mapped.size()),
                                     0xFFFD, nullptr, status);
            return length;
        })) {
        return refused();
    }
    return std::string(narrow.begin(), narrow.end());
}

// ASCII text is mapped here, without loading ICU; anything else through ICU,
// never by the ASCII rule alone.
Result<std::string> map_case(std::string_view text, CaseMapping IcuApi::*mapping, char from, char to) {
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        if (text.size() > 0x7FFFFFFF) return fail(CliError::local("the text is too long to change its case"));
        return icu_case_map(text, mapping);
    }
    std::string out;
    out.reserve(text.size());
    for (const char c : text) out.push_back(c >= from && c <= from + 25 ? static_cast<char>(c - from + to) : c);
    return out;
}

}  // namespace

std::size_t char_width(char32_t c) {
    if (is_narrow_alone(c)) return 1;
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return 1;
    const IcuApi& icu = **loaded;
    const auto cp = static_cast<UChar32>(c);
    // The Hangul fillers are wide letters that terminals show as nothing.
    if (has_property(icu, c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return 0;
    switch (icu.char_type(cp)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_FORMAT_CHAR:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return 0;
        default:
            break;
    }
    const std::int32_t east_asian = icu.get_int_property_value(cp, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    // Where the character before `pos` starts.
    std::size_t previous = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        if (const std::size_t plain = printable_ascii_prefix(text.substr(pos)); plain > 0) {
            width += plain;
            previous = pos + plain - 1;
            pos += plain;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (step.valid && !is_narrow_alone(step.code_point)) {
            // The character before may begin this one's cluster: from there
            // on the clusters are measured through ICU.
            if (pos == 0) return clusters_width(text);
            return width - 1 + clusters_width(text.substr(previous));
        }
        ++width;
        previous = pos;
        pos += step.length;
    }
    return width;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    for (; pos < text.size(); ++count) pos += char_length_at(text, pos);
    return count;
}

std::size_t char_offset(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) {
        pos += char_length_at(text, pos);
    }
    return pos;
}

std::size_t whole_clusters_offset(std::string_view text, std::size_t chars) {
    // Where the character before the cut starts, and the cut.
    std::size_t before = 0;
    std::size_t cut = 0;
    for (std::size_t n = 0; n < chars && cut < text.size(); ++n) {
        before = cut;
        cut += char_length_at(text, cut);
    }
    if (cut == 0 || cut == text.size()) return cut;
    // Between two of these characters there is always a boundary, but
    // between a carriage return and a line feed.
    const Utf8Step left = decode_utf8(text, before);
    const Utf8Step right = decode_utf8(text, cut);
    if (left.valid && right.valid && is_narrow_alone(left.code_point) && is_narrow_alone(right.code_point) &&
        !(left.code_point == '\r' && right.code_point == '\n')) {
        return cut;
    }
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return cut;
    // The boundary at the cut is decided by the character after it: the
    // iterator sees no more.
    std::size_t whole = 0;
    each_cluster(**loaded, text, chars + 1, [&](std::span<const char32_t>, std::size_t end) {
        if (end > chars) return false;
        whole = end;
        return true;
    });
    return char_offset(text, whole);
}

Result<std::string> to_upper(std::string_view text) { return map_case(text, &IcuApi::str_to_upper, 'a', 'A'); }

Result<std::string> to_lower(std::string_view text) { return map_case(text, &IcuApi::str_to_lower, 'A', 'a'); }

}  // namespace qiv
