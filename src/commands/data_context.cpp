/*
 * Builds DataContext and the ports of a real run. Standard input may be read only once per
 * command. Tool calls that succeed on non-read-only tools are recorded as changes. Prompts go to
 * standard error and answers are read one line at a time. text_of_read turns a raw read into UTF-8
 * text or a usage error, and session_context wires every port to the session.
 */
#include "commands/data_context.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "api/session.hpp"
#include "api/tool_client.hpp"
#include "platform/browser.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// One line of standard input, read byte by byte so that nothing after the
// line is taken from a shared input.
std::optional<std::string> read_stdin_line() {
    std::string line;
    for (;;) {
        char c = 0;
        // Reads one byte per call. An interrupted read (EINTR) is retried, and any other error
        // gives nothing.
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) {
            // At end of input, a partial last line without a line break is still returned, while
            // nothing read at all gives nothing. A bare line break returns an empty string, so an
            // empty answer and end of input stay distinct.
            if (line.empty()) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(c);
    }
}

}  // namespace

CliError stdin_already_read(std::string_view flag) {
    return CliError::usage("standard input can be read only once (already read for --" + std::string(flag) + ")");
}

Result<std::string> text_of_read(std::string_view source, ReadAll bytes, std::string_view too_large) {
    const auto failure = [&](std::string_view reason) {
        return fail(CliError::usage("cannot read " + std::string(source) + ": " + std::string(reason)));
    };
    // EFBIG means the read passed max_input_bytes and gives `too_large`. Any other errno gives the
    // system's description from strerror.
    if (!bytes) return failure(bytes.error() == EFBIG ? too_large : std::strerror(bytes.error()));
    if (!is_valid_utf8(*bytes)) return failure("stream did not contain valid UTF-8");
    return std::move(*bytes);
}

DataContext::DataContext(DataPorts ports, std::string server, Output output, bool interactive,
                         ContextRequest selectors)
    : ports_(std::move(ports)),
      server_(std::move(server)),
      output_(output),
      interactive_(interactive),
      selectors_(std::move(selectors)) {}

Result<std::string> DataContext::read_stdin(std::string_view flag) {
    // The flag is recorded before reading, so a failed read still counts as the single read of
    // standard input.
    if (stdin_read_for_) return fail(stdin_already_read(*stdin_read_for_));
    stdin_read_for_ = std::string(flag);
    return text_of_read("stdin", ports_.read_stdin(), "standard input is too large");
}

Result<JsonValue> DataContext::call_tool(std::string_view tool, const JsonValue& arguments, JsonBounds bounds) const {
    Result<JsonValue> answer = ports_.call_tool(tool, arguments, bounds);
    // Only successful calls of tools that are not read-only update changed_by_. It is mutable
    // because call_tool is const.
    if (answer && !is_read_only_tool(tool)) changed_by_ = std::string(tool);
    return answer;
}

DataContext session_context(const Session& session) {
    DataPorts ports{
        .call_tool = [&session](std::string_view tool, const JsonValue& arguments, JsonBounds bounds) {
            return qiv::call_tool(session, tool, arguments, bounds);
        },
        .list_tools = [&session] { return qiv::list_tools(session); },
        .read_stdin = [] { return read_fd_to_end(STDIN_FILENO, max_input_bytes); },
        .ask = [](std::string_view prompt) {
            (void)write_to_fd(STDERR_FILENO, prompt);
            return read_stdin_line();
        },
        .now = unix_now,
        .open_browser = open_in_browser,
    };
    return DataContext(std::move(ports), session.server, session.output, session.interactive, session.selectors);
}

}  // namespace qiv
