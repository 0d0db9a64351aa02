/*
 * Holds a Message as a list of parts and renders it. add keeps the program's words merged and
 * drops empty ones, as_sent joins the parts and frames only server_framed ones, and in_frame sets
 * a text off in marks the text itself does not contain.
 */
#include "errors/message.hpp"

#include <array>

namespace qiv {

void Message::add(Kind kind, std::string text) {
    if (kind == Kind::words) {
        if (text.empty()) return;
        // Adding "a " then "b" gives one part "a b", so equal sentences compare equal however they
        // were split.
        if (!parts_.empty() && parts_.back().kind == Kind::words) {
            parts_.back().text += text;
            return;
        }
    }
    parts_.push_back(Part{kind, std::move(text)});
}

std::string Message::as_sent() const {
    std::string text;
    for (const Part& part : parts_) text += part.kind == Kind::server_framed ? in_frame(part.text) : part.text;
    return text;
}

std::optional<std::string> in_a_frame(std::string_view text) {
    struct Frame {
        std::string_view open;
        std::string_view close;
    };
    static constexpr std::array<Frame, 4> frames = {{
        {"`", "`"},
        {"\"", "\""},
        {"\xC2\xAB", "\xC2\xBB"},          // « »
        {"\xE2\x80\xB9", "\xE2\x80\xBA"},  // ‹ ›
    }};
    for (const Frame& frame : frames) {
        // A pair is used only if neither of its marks occurs in the text, so the first free pair
        // in order wins: a text that holds a backquote but no double quote gets double quotes.
        if (text.find(frame.open) == std::string_view::npos && text.find(frame.close) == std::string_view::npos) {
            return std::string(frame.open) + std::string(text) + std::string(frame.close);
        }
    }
    return std::nullopt;
}

std::string in_frame(std::string_view text) {
    if (std::optional<std::string> framed = in_a_frame(text)) return std::move(*framed);
    // Every mark is in it: its backquotes are written as escapes, so that
    // nothing in it reads as a command the program names.
    std::string escaped = "`";
    for (const char c : text) {
        if (c == '`') {
            escaped += "\\u0060";
        } else {
            escaped += c;
        }
    }
    return escaped + "`";
}

std::ostream& operator<<(std::ostream& out, const Message& message) { return out << message.as_sent(); }

}  // namespace qiv
