#include "json/parse.hpp"

#include <optional>

#include "json/fast_reader.hpp"

namespace qiv {

namespace {

// What the complete reader would build from `text`, judged before it builds
// anything: too deep when the brackets outside strings open deeper than
// max_json_depth, too large when the text holds more than `max_values`
// values. The values of well-formed JSON are the top-level one, one after
// each comma and the first of each container that is not empty; whatever
// the count says of other texts, the reader refuses them anyway.
std::optional<JsonFault> shape_fault(std::string_view text, std::size_t max_values) {
    std::size_t depth = 0;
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
            if (++depth > max_json_depth) return JsonFault::too_deep;
            just_opened = true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values > max_values) return JsonFault::too_large;
    }
    return std::nullopt;
}

}  // namespace

std::expected<JsonValue, JsonFault> parse_outside_json(std::string_view text, std::size_t max_values) {
    FastRead fast = read_json_fast(text, max_values);
    if (fast) return std::move(*fast);
    if (fast.error() == FastReadStop::too_many_values) return std::unexpected(JsonFault::too_large);
    // Refused by the fast reader: nlohmann/json decides, as it always has,
    // except that it takes a NUL byte for the end of the text.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonFault::not_json);
    if (const std::optional<JsonFault> fault = shape_fault(text, max_values)) return std::unexpected(*fault);
    JsonValue value = JsonValue::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(JsonFault::not_json);
    return value;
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
