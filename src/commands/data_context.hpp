// What a data command reaches outside itself, in one place: the server's
// tools, standard input, the person at the terminal, the wall clock and the
// desktop's browser. A run builds it from the command's Session; tests build
// it from canned answers and record what the command asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/context.hpp"
#include "errors/cli_error.hpp"
#include "json/bounds.hpp"
#include "json/value.hpp"
#include "output/output.hpp"
#include "platform/files.hpp"

namespace qiv {

struct Session;

// The outside world, one function each.
struct DataPorts {
    // `tools/call` of one tool with its arguments object, its answer read
    // within the bounds given, and `tools/list`.
    std::function<Result<JsonValue>(std::string_view tool, const JsonValue& arguments, JsonBounds bounds)> call_tool;
    std::function<Result<JsonValue>()> list_tools;
    // The whole of standard input as bytes, or the errno of the failure
    // (EFBIG past max_input_bytes).
    std::function<ReadAll()> read_stdin;
    // Writes `prompt` on standard error, then reads one line of standard
    // input (without its line break); nothing at the end of input or when the
    // read fails.
    std::function<std::optional<std::string>(std::string_view prompt)> ask;
    // Whole seconds since 1970-01-01T00:00:00 UTC by the wall clock.
    std::function<std::int64_t()> now;
    // Starts the desktop's opener for a web address; true when it started.
    std::function<bool(std::string_view url)> open_browser;
};

// USAGE "standard input can be read only once (already read for --{flag})".
CliError stdin_already_read(std::string_view flag);

// The most bytes read from a file the user names or from standard input
// (keys from standard input have a bound of their own): `@/dev/zero` or an
// endless pipe must not fill the memory.
inline constexpr std::size_t max_input_bytes = std::size_t{64} << 20;

// The bytes of a whole read of `source` (a path, or "stdin") as UTF-8 text.
// Errors: USAGE "cannot read {source}: {}", with the system's description of
// the failure, `too_large` when the read passed max_input_bytes, or "stream
// did not contain valid UTF-8".
Result<std::string> text_of_read(std::string_view source, ReadAll bytes, std::string_view too_large);

class DataContext {
public:
    // `selectors` are the --remote and -w of the run (none by default).
    DataContext(DataPorts ports, std::string server, Output output, bool interactive,
                ContextRequest selectors = {});

    // The answer is read within `bounds`: one of more values than they allow
    // fails with answer_too_large.
    Result<JsonValue> call_tool(std::string_view tool, const JsonValue& arguments,
                                JsonBounds bounds = answer_json_bounds) const;
    // The last tool that may change the server's data (not is_read_only_tool)
    // and was called with success; nothing when none was.
    const std::optional<std::string>& changed_by() const { return changed_by_; }
    // Whether the command's result is a walk of every page (--all), told by
    // the walk (note_every_page).
    bool every_page() const { return every_page_; }
    void note_every_page() { every_page_ = true; }
    Result<JsonValue> list_tools() const { return ports_.list_tools(); }

    // The whole of standard input as UTF-8 text, asked for by the flag
    // `flag` (its long name without dashes). One command reads standard input
    // at most once: every later request fails with stdin_already_read naming
    // the flag that read it. Errors: USAGE "cannot read stdin: {}".
    Result<std::string> read_stdin(std::string_view flag);

    std::optional<std::string> ask(std::string_view prompt) const { return ports_.ask(prompt); }
    std::int64_t now() const { return ports_.now(); }
    bool open_browser(std::string_view url) const { return ports_.open_browser(url); }

    // The server address in normal form (no trailing slash).
    const std::string& server() const { return server_; }
    const Output& output() const { return output_; }
    // Whether the command may prompt or open a browser.
    bool interactive() const { return interactive_; }
    // A command line for the same server and workspace: begun with the run's
    // selectors (qiv_command).
    CommandLine command() const { return qiv_command(selectors_); }

private:
    DataPorts ports_;
    std::string server_;
    Output output_;
    bool interactive_;
    ContextRequest selectors_;
    std::optional<std::string> stdin_read_for_;
    mutable std::optional<std::string> changed_by_;
    bool every_page_ = false;
};

// The context of a command run against `session`, which must outlive it:
// the session's tools, the process's standard input and standard error, the
// system clock and xdg-open.
DataContext session_context(const Session& session);

}  // namespace qiv
