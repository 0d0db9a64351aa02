// The program's JSON value and its writer.
//
// Values are nlohmann::json, whose objects are std::map and so keep their
// members in ascending byte order of the keys. The writer is our own: numbers
// follow the program's rules (shortest round-trip text, 1.5e-6, 1000.0) and
// invalid UTF-8 in strings never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qiv {

using JsonValue = nlohmann::json;

// Appends the compact JSON text of `value` to `out`.
void write_json_compact(std::string& out, const JsonValue& value);
// Appends the pretty JSON text (two blanks per level, no final line break).
void write_json_pretty(std::string& out, const JsonValue& value);

std::string to_json_compact(const JsonValue& value);
std::string to_json_pretty(const JsonValue& value);

// Appends a JSON string literal (with quotes) for `text`.
void write_json_string(std::string& out, std::string_view text);
// Appends the JSON text of a float by the program's number rules.
void write_json_double(std::string& out, double value);

}  // namespace qiv
