#include "output/output.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "output/render.hpp"
#include "output/text.hpp"
#include "platform/files.hpp"
#include "platform/shell_words.hpp"
#include "platform/terminal.hpp"
#include "platform/utf8.hpp"

namespace qiv {

namespace {

// Whether a server's text stands in a sentence as it is: it fits its slot,
// can be typed as shown and holds no backquote.
bool stands_unframed(std::string_view text, bool always_framed) {
    return !always_framed && can_be_typed(text) && text.find('`') == std::string_view::npos;
}

// A server's text for a sentence: cut, then shown as it is where it can be,
// else framed (escaped within its frame).
std::string shown_server_text(std::string_view sent, bool always_framed) {
    const std::size_t kept = whole_clusters_offset(sent, server_words_max_chars);
    std::string text(sent.substr(0, kept));
    if (kept < sent.size()) text += "\xE2\x80\xA6";  // …
    if (stands_unframed(text, always_framed)) return text;
    return framed(text);
}

}  // namespace

std::string server_words(const ServerText& text) { return shown_server_text(text.sent(), false); }

std::string server_value_framed(const ServerText& text) { return shown_server_text(text.sent(), true); }

std::string message_json(const Message& message) {
    if (message.from_server() && message.parts().front().kind == Message::Kind::server) {
        return message.parts().front().text;
    }
    std::string text;
    for (const Message::Part& part : message.parts()) {
        const bool framed = part.kind != Message::Kind::words &&
                            !stands_unframed(part.text, part.kind == Message::Kind::server_framed);
        text += framed ? in_frame(part.text) : part.text;
    }
    return text;
}

std::string message_text(const Message& message) {
    std::string text;
    for (const Message::Part& part : message.parts()) {
        switch (part.kind) {
            case Message::Kind::words: text += part.text; break;
            case Message::Kind::server: text += shown_server_text(part.text, false); break;
            case Message::Kind::server_framed: text += shown_server_text(part.text, true); break;
        }
    }
    return text;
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

void print_note(const Output& output, const Message& text) {
    if (output.json || output.quiet) return;
    std::string line = message_text(text);
    line += '\n';
    // Nothing can be reported about standard error itself.
    (void)write_text_output(STDERR_FILENO, line);
}

void print_verbose(bool verbose, const Message& text) {
    if (!verbose) return;
    std::string line = "\xC2\xB7 ";
    line += message_text(text);
    line += '\n';
    (void)write_text_output(STDERR_FILENO, line);
}

std::string error_text(const Output& output, const CliError& error, JsonEscapes escapes) {
    std::string text;
    if (output.json) {
        JsonValue record = JsonValue::object();
        record["code"] = error.code;
        // JSON output carries the server's words exactly as they were sent.
        record["message"] = message_json(error.message);
        record["hint"] = error.hint ? JsonValue(message_json(*error.hint)) : JsonValue(nullptr);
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
    text += message_text(error.message);
    text += '\n';
    if (error.hint) {
        text += "  ";
        text += message_text(*error.hint);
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
