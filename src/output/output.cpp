#include "output/output.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "output/render.hpp"
#include "platform/terminal.hpp"

namespace qiv {

int write_to_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // A stream left non-blocking by whoever started us: wait until
            // the reader has made room instead of giving up half-way.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return errno;
        }
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool use_json_output(bool json_flag) { return json_flag || !stdout_is_terminal(); }

void print_note(const Output& output, std::string_view text) {
    if (output.json || output.quiet) return;
    std::string line(text);
    line += '\n';
    // Nothing can be reported about standard error itself.
    (void)write_to_fd(STDERR_FILENO, line);
}

void print_verbose(bool verbose, std::string_view text) {
    if (!verbose) return;
    std::string line = "\xC2\xB7 ";
    line += text;
    line += '\n';
    (void)write_to_fd(STDERR_FILENO, line);
}

std::string error_text(const Output& output, const CliError& error) {
    std::string text;
    if (output.json) {
        JsonValue record = JsonValue::object();
        record["code"] = error.code;
        record["message"] = error.message;
        record["hint"] = error.hint ? JsonValue(*error.hint) : JsonValue(nullptr);
        record["retryable"] = error.retryable;
        record["retry_after_ms"] = error.retry_after_ms ? JsonValue(*error.retry_after_ms) : JsonValue(nullptr);
        record["exit_code"] = error.exit_code;
        JsonValue envelope = JsonValue::object();
        envelope["error"] = std::move(record);
        write_json_compact(text, envelope);
        text += '\n';
        return text;
    }
    text = "error: ";
    text += error.message;
    text += '\n';
    if (error.hint) {
        text += "  ";
        text += *error.hint;
        text += '\n';
    }
    return text;
}

void print_error(const Output& output, const CliError& error) {
    (void)write_to_fd(STDERR_FILENO, error_text(output, error));
}

Result<void> render_output(const Output& output, const JsonValue& value) {
    const std::string text = render_text(output, value);
    if (text.empty()) return {};
    const int err = write_to_fd(STDOUT_FILENO, text);
    // A reader that has gone away (`qiv ... | head -1`) wants no more; that
    // is not a failure of the command.
    if (err == 0 || err == EPIPE) return {};
    return fail(CliError::local(std::string("can't write the result to standard output: ") + std::strerror(err)));
}

}  // namespace qiv
