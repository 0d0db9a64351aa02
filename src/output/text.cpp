#include "output/text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/icu_api.hpp"

namespace qiv {

namespace {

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
    if (!loaded) return fail(CliError::local("can't load ICU: " + loaded.error()));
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
    // Latin and the spacing modifier letters, up to the combining marks; the
    // dashes, quotation marks and bullets of U+2010 to U+2027, among them the
    // ellipsis that ends every cut cell.
    if (c < 0x300 || (c >= 0x2010 && c <= 0x2027)) return 1;
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded) return 1;
    const IcuApi& icu = **loaded;
    const auto cp = static_cast<UChar32>(c);
    switch (icu.char_type(cp)) {
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_FORMAT_CHAR:
            return 0;
        default:
            break;
    }
    const std::int32_t east_asian = icu.get_int_property_value(cp, UCHAR_EAST_ASIAN_WIDTH);
    return east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH ? 2 : 1;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t plain = printable_ascii_prefix(text.substr(pos));
        width += plain;
        pos += plain;
        if (pos == text.size()) break;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++width;
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        pos += step.length;
        width += step.valid ? char_width(step.code_point) : 1;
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

Result<std::string> to_upper(std::string_view text) { return map_case(text, &IcuApi::str_to_upper, 'a', 'A'); }

Result<std::string> to_lower(std::string_view text) { return map_case(text, &IcuApi::str_to_lower, 'A', 'a'); }

}  // namespace qiv
