// The program's JSON value and its writer.
//
// Values are nlohmann::json, whose objects are std::map and so keep their
// members in ascending byte order of the keys. The writer is our own: numbers
// follow the program's rules (shortest round-trip text, 1.5e-6, 1000.0) and
// invalid UTF-8 in strings never throws: each ill-formed sequence is written
// as U+FFFD, so the output is always valid UTF-8.
//
// Values that JSON text cannot hold are written as null: NaN and the
// infinities (a parser never makes them), binary values and discarded values.
// Deeply nested values are written without recursion.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qiv {

using JsonValue = nlohmann::json;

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

// The deepest nesting of arrays and objects accepted in JSON from outside the
// program (a server's answers, its discovery document): a small answer
// nested thousands deep would otherwise print as gigabytes of indentation.
inline constexpr std::size_t max_json_depth = 128;

// The most values (scalars, arrays and objects, each counted once) that one
// JSON text from outside the program may hold, counted while it is read. An
// answer under the 64 MiB cap of bodies could otherwise hold twenty million
// tiny values and take gigabytes once read.
inline constexpr std::size_t max_json_values = 2'000'000;

// The most memory that freeing a value read from outside may allocate: the
// JSON library frees a container through a list of its items that grows by
// doubling, at worst three items' room for each value (the old list and the
// new one while it grows). The program keeps this much in reserve for the
// way out of an allocation failure.
inline constexpr std::size_t json_freeing_reserve_bytes = 3 * sizeof(JsonValue) * max_json_values;

enum class JsonFault { not_json, too_deep, too_large };

// Reads JSON text that came from outside the program: refused when it is not
// JSON (a raw NUL byte anywhere makes it none), when it nests arrays and
// objects deeper than max_json_depth, or when it holds more than
// `max_values` values (another bound than max_json_values is for tests).
std::expected<JsonValue, JsonFault> parse_outside_json(std::string_view text,
                                                       std::size_t max_values = max_json_values);

// "the answer is not JSON", "the answer is nested too deeply" or "the answer
// is unexpectedly large".
std::string_view describe_answer_fault(JsonFault fault);

}  // namespace qiv
