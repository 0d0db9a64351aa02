// The rules that turn flag values into the values of a tool call: text from
// a file or standard input, --input as JSON, KEY=VALUE pairs and the values
// of --arg, enum-like values, optional arguments, today's date and the test
// for an id.
//
// Trimming removes Unicode White_Space at both ends; casing is the full
// Unicode mapping. Every failure here is a USAGE error without a hint, but
// for the case of non-ASCII text when ICU is missing (LOCAL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli_args/commands.hpp"
#include "commands/data_context.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"

namespace qiv {

// The arguments object of one tool call (always a JSON object).
using ToolArguments = JsonValue;

// An argument that is absent (no key at all) or a value.
using ArgValue = std::optional<JsonValue>;

// The value of a text flag named `flag`: "-" is the whole of standard input,
// "@path" the whole file at path ("@-" is the file named "-"), anything else
// itself. Nothing is trimmed; reads stop at max_input_bytes. Errors: "cannot
// read stdin: {}", "cannot read {path}: {}" ("standard input is too large",
// "the file is too large" past that bound), and the second read of standard
// input (DataContext).
Result<std::string> read_text_value(DataContext& cx, std::string_view flag, std::string_view text);

// True when read_text_value of `text` reads standard input.
bool text_reads_stdin(const OptText& text);
// True when read_input_json of `input` reads standard input ("-" or "@-").
bool input_reads_stdin(const OptText& input);

// The JSON document named by --input: a file path with or without a leading
// "@", or "-" (also "@-") for standard input, read within user_json_bounds
// (json/bounds.hpp). Errors: those of reading, "--input starts with a
// byte-order mark", "--input is not valid JSON: {}" (or without the place
// when only the complete reader can tell), and for a document that is JSON
// but nests more than 512 levels deep "--input nests too deeply (more than
// 512 levels)".
Result<JsonValue> read_input_json(DataContext& cx, std::string_view input);

// read_input_json of --input, which must be an object; the empty object when
// --input is absent. Error: "--input must be a JSON object".
Result<ToolArguments> require_json_object(DataContext& cx, const OptText& input);

struct KeyValue {
    std::string key;
    std::string value;
};
// Splits at the first "=", trimming both parts; the key must not be empty.
// Error: "expected KEY=VALUE, got `{text}`".
Result<KeyValue> split_key_value(std::string_view text);

// The value of one --arg: the value's text read as JSON within
// user_json_bounds when it is JSON, else the text itself as a string (never
// the content of a file). Error: USAGE "--arg {key} nests too deeply (more
// than 512 levels)".
Result<JsonValue> arg_value(const KeyValue& arg);

// Trimmed and upper-cased ("-" kept): " early-stage" -> "EARLY-STAGE".
// Non-ASCII text needs ICU: the LOCAL error of to_upper without it.
Result<std::string> upper_case_value(std::string_view text);
// Trimmed, upper-cased, every "-" turned into "_": "in-progress" -> "IN_PROGRESS".
Result<std::string> normalize_enum(std::string_view text);

Result<ArgValue> normalize_enum_value(const OptText& text);
Result<Texts> normalize_enum_list(const Texts& texts);
Result<Texts> upper_case_list(const Texts& texts);

// The text exactly as typed, as a JSON string.
ArgValue optional_string_value(const OptText& text);
// A given number as a JSON integer.
ArgValue optional_integer_value(const std::optional<std::int64_t>& number);
// read_text_value of a given flag, as a JSON string.
Result<ArgValue> optional_text_value(DataContext& cx, std::string_view flag, const OptText& text);

// Stores a present value under `key`, replacing what was there; an absent
// value leaves the object as it was.
void insert_if_present(ToolArguments& arguments, std::string_view key, ArgValue value);

// The UTC date of a moment as "YYYY-MM-DD"; moments before 1970 count as 1970-01-01.
std::string utc_date(std::int64_t unix_seconds);
// Today's UTC date by the context's clock.
std::string today_date(const DataContext& cx);

// True for a UUID in any of its four text forms, untrimmed: 32 hex digits,
// 8-4-4-4-12, that form in braces, or after "urn:uuid:" (in any case).
bool looks_like_uuid(std::string_view text);

// A signed 64-bit decimal integer: an optional "+" or "-", then digits only.
std::optional<std::int64_t> parse_i64(std::string_view text);

}  // namespace qiv
