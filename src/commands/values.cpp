/*
 * Turns raw flag text into the values of a tool call. Text flags go through read_text_value, which
 * picks standard input, a file or the literal text. --input goes through read_input_json and then
 * require_json_object, and each --arg pair goes through split_key_value and then arg_value. Both
 * JSON paths parse within user_json_bounds; when that parse fails they ask judge_json_syntax
 * whether the text is JSON at all, so a document that only nests too deeply gets its own message
 * instead of a syntax one. The enum and casing helpers share map_texts, which stops at the first
 * text that fails.
 */
#include "commands/values.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "json/parse.hpp"
#include "output/text.hpp"
#include "platform/decimal.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// The whole file at `path` as UTF-8 text, up to max_input_bytes.
Result<std::string> read_text_file(std::string_view path) {
    return text_of_read(path, read_file_to_end(std::filesystem::path(path), max_input_bytes), "the file is too large");
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view text) {
    // A hyphenated UUID is 36 characters, 32 hex digits plus 4 hyphens, with the hyphens at
    // indexes 8, 13, 18 and 23.
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

// "{what} nests too deeply (more than 512 levels)".
CliError nests_too_deeply(std::string_view what) {
    return CliError::usage(std::string(what) + " nests too deeply (more than " +
                           std::to_string(user_json_bounds.max_depth) + " levels)");
}

// `map` of every text, or its first failure.
Result<Texts> map_texts(const Texts& texts, Result<std::string> (*map)(std::string_view)) {
    Texts out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        // A failure returns only the error; the texts mapped before it are dropped.
        Result<std::string> value = map(text);
        if (!value) return fail(std::move(value.error()));
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace

Result<std::string> read_text_value(DataContext& cx, std::string_view flag, std::string_view text) {
    // Only exactly "-" reads standard input, so "@-" reaches read_text_file with the path "-",
    // unlike read_input_json.
    if (text == "-") return cx.read_stdin(flag);
    if (text.starts_with('@')) return read_text_file(text.substr(1));
    return std::string(text);
}

bool text_reads_stdin(const OptText& text) { return text == "-"; }

// This agrees with read_input_json, which strips one leading "@" before it compares with "-".
bool input_reads_stdin(const OptText& input) { return input == "-" || input == "@-"; }

Result<JsonValue> read_input_json(DataContext& cx, std::string_view input) {
    // The leading "@" is optional here, so "@data.json" and "data.json" name the same file and
    // "@-" becomes "-".
    if (input.starts_with('@')) input.remove_prefix(1);
    Result<std::string> text = input == "-" ? cx.read_stdin("input") : read_text_file(input);
    if (!text) return fail(std::move(text.error()));
    // JSON text has no byte-order mark; the reader's "expected value at line
    // 1 column 1" would point at something no editor shows.
    if (text->starts_with("\xEF\xBB\xBF")) return fail(CliError::usage("--input starts with a byte-order mark"));

    std::expected<JsonValue, JsonFault> value = parse_json(*text, user_json_bounds);
    if (value) return std::move(*value);
    // A text that is no JSON is refused as such however deep it nests (the
    // bounds hold no count of values, so only the depth can be passed).
    const JsonSyntax syntax = judge_json_syntax(*text);
    if (syntax.is_json) return fail(nests_too_deeply("--input"));
    // When the judge gives no detail, the message names no place in the text.
    if (syntax.detail.empty()) return fail(CliError::usage("--input is not valid JSON"));
    return fail(CliError::usage("--input is not valid JSON: " + syntax.detail));
}

Result<ToolArguments> require_json_object(DataContext& cx, const OptText& input) {
    // A missing --input yields an empty arguments object and reads nothing from standard input.
    if (!input) return JsonValue::object();
    Result<JsonValue> value = read_input_json(cx, *input);
    if (!value) return fail(std::move(value.error()));
    // An array, string or number is refused here even though it parsed as JSON.
    if (!value->is_object()) return fail(CliError::usage("--input must be a JSON object"));
    return std::move(*value);
}

Result<KeyValue> split_key_value(std::string_view text) {
    const std::size_t eq = text.find('=');
    const std::string_view key = trim_white_space(text.substr(0, eq));
    // For example, "a = b=c" gives key "a" and value "b=c", while "x" fails for the missing "="
    // and "=x" fails for its empty key.
    if (eq == std::string_view::npos || key.empty()) {
        return fail(CliError::usage("expected KEY=VALUE, got " + framed(text)));
    }
    return KeyValue{std::string(key), std::string(trim_white_space(text.substr(eq + 1)))};
}

Result<JsonValue> arg_value(const KeyValue& arg) {
    std::expected<JsonValue, JsonFault> parsed = parse_json(arg.value, user_json_bounds);
    if (parsed) return std::move(*parsed);
    // Text that is not JSON travels as a string: "n=5" gives the number 5, "n=true" the boolean
    // and "n=hello" the string "hello".
    if (!judge_json_syntax(arg.value).is_json) return JsonValue(arg.value);
    return fail(nests_too_deeply("--arg " + arg.key));
}

Result<std::string> upper_case_value(std::string_view text) { return to_upper(trim_white_space(text)); }

Result<std::string> normalize_enum(std::string_view text) {
    Result<std::string> value = upper_case_value(text);
    // Hyphens are replaced only on success; a failed upper-casing passes its error through
    // unchanged.
    if (value) std::replace(value->begin(), value->end(), '-', '_');
    return value;
}

Result<ArgValue> normalize_enum_value(const OptText& text) {
    // An absent flag stays absent, with no key at all, rather than becoming a JSON null.
    if (!text) return ArgValue();
    Result<std::string> value = normalize_enum(*text);
    if (!value) return fail(std::move(value.error()));
    return ArgValue(JsonValue(std::move(*value)));
}

Result<Texts> normalize_enum_list(const Texts& texts) { return map_texts(texts, &normalize_enum); }

Result<Texts> upper_case_list(const Texts& texts) { return map_texts(texts, &upper_case_value); }

ArgValue optional_string_value(const OptText& text) {
    if (!text) return std::nullopt;
    return JsonValue(*text);
}

ArgValue optional_integer_value(const std::optional<std::int64_t>& number) {
    if (!number) return std::nullopt;
    return JsonValue(*number);
}

Result<ArgValue> optional_text_value(DataContext& cx, std::string_view flag, const OptText& text) {
    if (!text) return ArgValue();
    Result<std::string> value = read_text_value(cx, flag, *text);
    if (!value) return fail(std::move(value.error()));
    return ArgValue(JsonValue(std::move(*value)));
}

void insert_if_present(ToolArguments& arguments, std::string_view key, ArgValue value) {
    if (value) arguments[std::string(key)] = std::move(*value);
}

std::string utc_date(std::int64_t unix_seconds) {
    // Days to the proleptic Gregorian calendar, counting in 400-year eras
    // that start on 1 March (so the leap day ends a year).
    const std::int64_t days = std::max<std::int64_t>(unix_seconds, 0) / 86400 + 719468;
    // 146097 is the number of days in 400 years. Trace for 0 seconds: days is 719468, era 4,
    // day_of_era 135080, year_of_era 369, day_of_year 306 and shifted_month 10, which gives day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    const std::int64_t era = days / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 is March
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    // Shifted months 10 and 11 are January and February, which fall in the next calendar year;
    // that is why the year gains 1 below.
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                                static_cast<long long>(month), static_cast<long long>(day));
    return std::string(text, static_cast<std::size_t>(n));
}

std::string today_date(const DataContext& cx) { return utc_date(cx.now()); }

bool looks_like_uuid(std::string_view text) {
    // A 32-character text is accepted only as bare hex digits, with no hyphens or braces.
    if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_hex);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
    constexpr std::string_view urn = "urn:uuid:";
    // Once the prefix matches, the rest must be the hyphenated form; the text never falls through
    // to the plain test.
    if (text.size() > urn.size() && equals_ascii_ignoring_case(text.substr(0, urn.size()), urn)) {
        return is_hyphenated_uuid(text.substr(urn.size()));
    }
    return is_hyphenated_uuid(text);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+" must be followed by digits.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // A "-" after the "+" is refused, so "+-5" is not read as -5, while "+5" goes on as "5".
        if (text.starts_with('-')) return std::nullopt;
    }
    return parse_decimal<std::int64_t>(text);
}

}  // namespace qiv
