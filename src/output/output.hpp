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

// True when --json was given, otherwise when standard output is no terminal
// (a closed standard output is no terminal either).
bool use_json_output(bool json_flag);

// A note on standard error, unless json or quiet.
void print_note(const Output& output, std::string_view text);

// "· {text}" on standard error when `verbose` is set (the HTTP client's flag),
// whatever json and quiet say.
void print_verbose(bool verbose, std::string_view text);

// The error envelope (JSON mode) or the "error:" and hint lines.
void print_error(const Output& output, const CliError& error);

// The text print_error writes, for tests and for callers that need it whole.
std::string error_text(const Output& output, const CliError& error);

// Writes the rendering of a result on standard output. A closed pipe is not
// reported (the reader has gone); any other failed write is a LOCAL error.
Result<void> render_output(const Output& output, const JsonValue& value);

// Writes all of `text` to `fd`, retrying after interruptions and short
// writes. Returns 0 or the errno of the failed write.
int write_to_fd(int fd, std::string_view text);

}  // namespace qiv
