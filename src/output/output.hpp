// Output mode, notes, verbose lines and the error output.
#pragma once

#include <string_view>

#include "errors/cli_error.hpp"
#include "output/json.hpp"

namespace qiv {

struct Output {
    bool json = false;
    bool quiet = false;
};

// True when --json was given, otherwise when standard output is no terminal.
bool use_json_output(bool json_flag);

// A note on standard error, unless json or quiet.
void print_note(const Output& output, std::string_view text);

// "· {text}" on standard error when `verbose` is set (the HTTP client's flag).
void print_verbose(bool verbose, std::string_view text);

// The error envelope (JSON mode) or the "error:" and hint lines.
void print_error(const Output& output, const CliError& error);

// Writes the rendering of a result on standard output. A failed write other
// than a closed pipe is reported as a LOCAL error.
Result<void> render_output(const Output& output, const JsonValue& value);

}  // namespace qiv
