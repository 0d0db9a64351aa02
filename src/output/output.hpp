// Output mode, notes, verbose lines and the error output.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "errors/cli_error.hpp"
#include "errors/message.hpp"
#include "errors/server_text.hpp"
#include "json/value.hpp"
#include "json/write.hpp"
#include "platform/shell_words.hpp"
#include "platform/utf8.hpp"

namespace qiv {

struct Output {
    bool json = false;
    bool quiet = false;
};

// True when --json was given, otherwise when standard output is no terminal
// (a closed standard output is no terminal either).
bool use_json_output(bool json_flag);

// A note on standard error, unless json or quiet (message_text).
void print_note(const Output& output, const Message& text);

// "· {text}" on standard error when `verbose` is set (the HTTP client's flag),
// whatever json and quiet say (message_text).
void print_verbose(bool verbose, const Message& text);

// The error envelope (JSON mode) or the "error:" and hint lines.
void print_error(const Output& output, const CliError& error);

// The text print_error writes, for tests and for callers that need it whole;
// `escapes` are those of the envelope's strings.
std::string error_text(const Output& output, const CliError& error,
                       JsonEscapes escapes = JsonEscapes::standard);

// Whether a key/value listing in text mode cuts long values (as every table
// cell is cut) or shows them whole.
enum class ListingValues { cut, whole };

// Which pages a result with a next cursor holds: the one page asked for, or
// every page up to the bound of --all, where the walk stopped.
enum class PagesShown { one, every };

// How a command's result is shown in text mode; JSON mode takes no notice.
// The spans borrow the column names they view and own nothing: what they view
// must outlive the style and every copy of it (a CommandResult carries its
// style out of the command), so commands name arrays of static storage.
struct RenderStyle {
    ListingValues listing = ListingValues::cut;
    // The columns of a "data" table, in order, for a command that names its
    // own; empty for the columns the renderer picks itself.
    std::span<const std::string_view> columns = {};
    // The columns whose cells are shown whole, however long; every other
    // table cell is cut.
    std::span<const std::string_view> whole_columns = {};
    // What the line under a "data" table with a next cursor offers: the
    // next page, or, after --all, the walk going on from where it stopped.
    PagesShown pages = PagesShown::one;
    // The options that picked the run's server and workspace, which that
    // line carries with its own so that the cursor goes back to the
    // workspace that gave it (a CommandLine of them alone); none when
    // nothing but the current profile picked it.
    CommandLine selectors = {};
};

// What a command gives the main task: its result, how text mode shows it,
// and what the command did that stands whatever becomes of its output
// (`effect`, "signed in to `…`", say): a result that cannot be written is
// an error that says so, lest a script run the command again.
struct CommandResult {
    CommandResult(JsonValue value, RenderStyle style = {}) : value(std::move(value)), style(style) {}

    JsonValue value;
    RenderStyle style;
    std::optional<std::string> effect;
};

// The error of a result that could not be written, once the command's
// effect happened: "{error}; {effect} all the same".
CliError output_failed_after(CliError error, const std::optional<std::string>& effect);

// Writes the rendering of a result on standard output. A closed pipe is not
// reported (the reader has gone); any other failed write is a LOCAL error.
Result<void> render_output(const Output& output, const JsonValue& value, RenderStyle style = {});

// What a write to standard output that ended with `err` (0 or an errno)
// means for the run: success, also for a closed pipe; else LOCAL "can't
// write the result to standard output: {reason}".
Result<void> stdout_write_result(int err);

// The escapes of JSON text written to `fd`: those for a terminal when it is
// one (DEL and the C1 controls escaped too), else the standard ones, so that
// piped JSON stays byte for byte the same.
JsonEscapes json_escapes_for(int fd);

// Writes `value` as compact JSON text and a line break to `fd`, with the
// escapes of json_escapes_for. Returns 0 or the errno of the failed write.
int write_json_line(int fd, const JsonValue& value);

// KeptControls, terminal_safe_text and is_shown_as_it_is, the text made
// safe for a terminal, stand in platform/utf8.hpp.

// The most characters of a server's text that a sentence shows; a longer
// text is cut there as a table cell is cut (whole grapheme clusters, then
// "…"). JSON output carries it whole.
inline constexpr std::size_t server_words_max_chars = 1000;

// A text a server sent (a name, a code, an address, a message, a hint) as it
// stands in a sentence the program writes for a person, the one way such a
// text reaches a person: cut past server_words_max_chars, escaped as a table
// cell is (terminal_safe_text without kept controls, so that no line break,
// tab, control or bidirectional control gets through as itself), and framed
// (framed) when that changed it, it holds a backquote (the mark of the
// commands the program names) or a character that can't be typed as shown
// (can_be_typed), so that it never reads as the program's own words or
// begins a line of its own. A text without any of them is written as it is.
std::string server_words(const ServerText& text);

// A server's value that does not fit the slot of the sentence it stands in
// (Message::server_framed): as server_words, but always framed.
std::string server_value_framed(const ServerText& text);

// The message for a person: the program's words as they are, each of the
// server's texts as server_words (or server_value_framed) shows it. Notes,
// verbose lines, and errors and hints in text mode are written so.
std::string message_text(const Message& message);

// The message as the error envelope of JSON output carries it: the
// server's texts exactly as they were sent (neither cut nor escaped; the
// JSON writer escapes what a JSON string must), each in the frame that
// message_text would give it, so that the sentence around it reads the same.
// A message that is the server's words alone is them alone.
std::string message_json(const Message& message);

// The one writer of text meant for a person (results in text mode, notes,
// error lines and hints, verbose lines, the update notice, the command-line
// parser's messages): made terminal-safe when `fd` is a terminal, written
// unchanged otherwise. JSON output does not come here: its writer escapes
// control characters itself (json_escapes_for). Returns 0 or the errno of
// the failed write.
int write_text_output(int fd, std::string_view text);

}  // namespace qiv
