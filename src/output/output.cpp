#include "output/output.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "output/render.hpp"
#include "platform/files.hpp"
#include "platform/shell_words.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace qiv {

std::string server_words(std::string_view text) {
    if (can_be_typed(text) && text.find('`') == std::string_view::npos) return std::string(text);
    return framed(text);
}

int write_text_output(int fd, std::string_view text) {
    if (!is_terminal(fd)) return write_to_fd(fd, text);
    return write_to_fd(fd, terminal_safe_text(text));
}

JsonEscapes json_escapes_for(int fd) {
    return is_terminal(fd) ? JsonEscapes::for_terminal : JsonEscapes::standard;
}

int write_json_line(int fd, const JsonValue& value) {
    std::string text;
    write_json_compact(text, value, json_escapes_for(fd));
    text += '\n';
    return write_to_fd(fd, text);
}

bool use_json_output(bool json_flag) { return json_flag || !stdout_is_terminal(); }

void print_note(const Output& output, std::string_view text) {
    if (output.json || output.quiet) return;
    std::string line(text);
    line += '\n';
    // Nothing can be reported about standard error itself.
    (void)write_text_output(STDERR_FILENO, line);
}

void print_verbose(bool verbose, std::string_view text) {
    if (!verbose) return;
    std::string line = "\xC2\xB7 ";
    line += text;
    line += '\n';
    (void)write_text_output(STDERR_FILENO, line);
}

std::string error_text(const Output& output, const CliError& error, JsonEscapes escapes) {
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
        write_json_compact(text, envelope, escapes);
        text += '\n';
        return text;
    }
    text = "error: ";
    text += error.message_from_server ? server_words(error.message) : error.message;
    text += '\n';
    if (error.hint) {
        text += "  ";
        text += error.hint_from_server ? server_words(*error.hint) : *error.hint;
        text += '\n';
    }
    return text;
}

void print_error(const Output& output, const CliError& error) {
    const std::string text = error_text(output, error, json_escapes_for(STDERR_FILENO));
    (void)(output.json ? write_to_fd(STDERR_FILENO, text) : write_text_output(STDERR_FILENO, text));
}

Result<void> stdout_write_result(int err) {
    // A reader that has gone away (`qiv ... | head -1`) wants no more; that
    // is not a failure of the command.
    if (err == 0 || err == EPIPE) return {};
    return fail(CliError::local(std::string("can't write the result to standard output: ") + std::strerror(err)));
}

Result<void> render_output(const Output& output, const JsonValue& value, RenderStyle style) {
    if (output.json) {
        // Pretty JSON goes out in pieces as it is written, so a large result
        // never has all of its text in memory; a small one is written at once.
        constexpr std::size_t piece_bytes = std::size_t{64} << 10;
        std::string text;
        int err = 0;
        const bool whole = write_json_pretty_in_pieces(
            text, value, piece_bytes,
            [&err](std::string_view piece) {
                err = write_to_fd(STDOUT_FILENO, piece);
                return err == 0;
            },
            json_escapes_for(STDOUT_FILENO));
        if (whole) {
            text += '\n';
            err = write_to_fd(STDOUT_FILENO, text);
        }
        return stdout_write_result(err);
    }
    const Result<std::string> text = render_text(output, value, style);
    if (!text) return fail(text.error());
    if (text->empty()) return {};
    return stdout_write_result(write_text_output(STDOUT_FILENO, *text));
}

CliError output_failed_after(CliError error, const std::optional<std::string>& effect) {
    if (effect) error.message += "; " + *effect + " all the same";
    return error;
}

}  // namespace qiv
