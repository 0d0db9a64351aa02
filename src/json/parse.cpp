#include "json/parse.hpp"

#include <optional>
#include <utility>

#include "json/fast_reader.hpp"
#include "json/strict_reader.hpp"

namespace qiv {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Whether nlohmann/json would build more from `text` than `bounds` allow,
// judged before it builds anything: too deep when the brackets outside
// strings open deeper than the bound, too large when the text holds more
// values. The values of well-formed JSON are the top-level one, one after
// each comma and the first of each container that is not empty; whatever
// the count says of other texts, the reader refuses them anyway.
std::optional<JsonFault> bound_passed(std::string_view text, JsonBounds bounds) {
    JsonNesting nesting(bounds.max_depth);
    std::size_t values = 1;
    bool in_string = false;
    bool just_opened = false;  // the last bracket opened a container
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (just_opened && c != ']' && c != '}') ++values;
        just_opened = false;
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (!nesting.open()) return JsonFault::too_deep;
            just_opened = true;
        } else if ((c == ']' || c == '}') && nesting.depth() > 0) {
            nesting.close();
        } else if (c == ',') {
            ++values;
        }
        if (values > bounds.max_values) return JsonFault::too_large;
    }
    return std::nullopt;
}

}  // namespace

std::expected<JsonValue, JsonFault> parse_json(std::string_view text, JsonBounds bounds) {
    FastRead fast = read_json_fast(text, bounds);
    if (fast) return std::move(*fast);
    if (fast.error() == FastReadStop::too_many_values) return std::unexpected(JsonFault::too_large);
    // Refused by the fast reader: nlohmann/json decides, as it always has,
    // except that it takes a NUL byte for the end of the text.
    if (holds_nul(text)) return std::unexpected(JsonFault::not_json);
    if (const std::optional<JsonFault> passed = bound_passed(text, bounds)) return std::unexpected(*passed);
    JsonValue value = JsonValue::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(JsonFault::not_json);
    return value;
}

JsonSyntax judge_json_syntax(std::string_view text) {
    // The strict reader places the fault; what it lets pass, nlohmann/json
    // may still refuse. The byte-order mark is nlohmann/json's to pass over;
    // the strict reader's places then count from after it.
    // The form alone is placed; what else nlohmann/json refuses (a lone
    // surrogate, a number out of range) it refuses without a place.
    JsonReader reader(text.starts_with(byte_order_mark) ? text.substr(byte_order_mark.size()) : text, SIZE_MAX,
                      JsonReader::SkipCheck::form_only);
    ReadResult<void> read = reader.skip_value();
    if (read) read = reader.finish();
    if (!read) return {.is_json = false, .detail = std::move(read.error())};
    return {.is_json = !holds_nul(text) && JsonValue::accept(text), .detail = {}};
}

std::string_view describe_answer_fault(JsonFault fault) {
    switch (fault) {
        case JsonFault::too_deep: return "the answer is nested too deeply";
        case JsonFault::too_large: return "the answer is unexpectedly large";
        case JsonFault::not_json: break;
    }
    return "the answer is not JSON";
}

}  // namespace qiv
