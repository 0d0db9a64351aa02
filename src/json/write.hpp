// The writer of JSON text.
//
// Numbers follow the program's rules (shortest round-trip text, 1.5e-6,
// 1000.0) and invalid UTF-8 in strings never throws: each ill-formed sequence
// is written as U+FFFD, so the output is always valid UTF-8.
//
// Values that JSON text cannot hold are written as null: NaN and the
// infinities (a parser never makes them), binary values and discarded values.
// Deeply nested values are written without recursion.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace qiv {

// Which characters the strings of JSON text escape. Always the quotation
// mark, the backslash and the control characters below U+0020; in text bound
// for a terminal also DEL and the C1 controls (U+007F to U+009F), which a
// terminal would act upon. Either way the text reads as the same value.
enum class JsonEscapes { standard, for_terminal };

// Appends the compact JSON text of `value` to `out`.
void write_json_compact(std::string& out, const JsonValue& value, JsonEscapes escapes = JsonEscapes::standard);
// Appends the pretty JSON text (two blanks per level, no final line break).
void write_json_pretty(std::string& out, const JsonValue& value);
// Appends the pretty text of `value` to `out` as write_json_pretty does, but
// whenever `out` holds `piece_bytes` or more, hands it to `put` and empties
// it, so that a large text never stands in memory whole; what is left at the
// end stays in `out`. Stops early and gives false when `put` refuses a piece.
bool write_json_pretty_in_pieces(std::string& out, const JsonValue& value, std::size_t piece_bytes,
                                 const std::function<bool(std::string_view)>& put,
                                 JsonEscapes escapes = JsonEscapes::standard);
// Appends two blanks per level.
void write_json_indent(std::string& out, std::size_t depth);

std::string to_json_compact(const JsonValue& value);
std::string to_json_pretty(const JsonValue& value);

// Appends a JSON string literal (with quotes) for `text`.
void write_json_string(std::string& out, std::string_view text, JsonEscapes escapes = JsonEscapes::standard);
// Appends the JSON text of a float by the program's number rules.
void write_json_double(std::string& out, double value);

}  // namespace qiv
