// Reading JSON text that came from outside the program.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "json/value.hpp"

namespace qiv {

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
