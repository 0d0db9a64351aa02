// The one way in for JSON text from outside the program: a server's answers,
// what the user gives.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/bounds.hpp"
#include "json/value.hpp"

namespace qiv {

enum class JsonFault { not_json, too_deep, too_large };

// The value of `text`, or why there is none. The value is the one
// nlohmann/json reads from it (a byte-order mark before the text is passed
// over); the text is refused when that reader refuses it, when it holds a
// raw NUL byte, or when it goes past `bounds`. The fault is too_deep or
// too_large when the text goes past its bounds, as its brackets and commas
// outside strings count, whatever else is wrong with it; not_json otherwise.
// A raw NUL byte anywhere makes it not_json before anything else.
std::expected<JsonValue, JsonFault> parse_json(std::string_view text, JsonBounds bounds);

// More of a text that parse_json refused: a text may be over its bounds and
// no JSON besides.
struct JsonSyntax {
    // Whether the text is JSON, bounds aside: never when it was refused as
    // not_json.
    bool is_json = false;
    // Where a text that is no JSON stops being JSON, as the strict reader
    // finds it: a description and " at line {} column {}" (line from 1,
    // column in bytes within the line, counted after a byte-order mark).
    // Empty when the text is JSON, and when only nlohmann/json's closer look
    // refuses it (a lone surrogate escape, a number beyond a float's range,
    // ill-formed UTF-8 in a string).
    std::string detail;
};

// Reads `text` again, for the messages that say more of a fault of
// parse_json than its kind.
JsonSyntax judge_json_syntax(std::string_view text);

// "the answer is not JSON", "the answer is nested too deeply" or "the answer
// is unexpectedly large".
std::string_view describe_answer_fault(JsonFault fault);

}  // namespace qiv
