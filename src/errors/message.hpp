// A sentence the program writes for a person (an error, its hint, a note, a
// verbose line), built of parts: the program's own words, and the words or
// values of a server (ServerText), which reach no output but through the one
// renderer of messages (output/output.hpp: message_text for a person, the
// error envelope for JSON, which carries the server's text as it was sent).
//
//   Message("Logged in to ") + Message::server(name) + " as " + Message::server(member) + "."
//
// The program's words are plain text (a value the program frames itself,
// framed(), a command, CommandLine::framed(), are its words too). Nothing
// turns a ServerText into words: a Message takes std::string and literals,
// never a std::string_view, which is all that ServerText::sent() gives.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/server_text.hpp"

namespace qiv {

class Message {
public:
    enum class Kind : std::uint8_t {
        words,          // the program's own
        server,         // the server's words, set off where they could pass for the program's
        server_framed,  // a server's value standing where it does not fit: always set off
    };
    struct Part {
        Kind kind = Kind::words;
        std::string text;
        friend bool operator==(const Part&, const Part&) = default;
    };

    Message() = default;
    Message(std::string words) { add(Kind::words, std::move(words)); }
    Message(const char* words) : Message(std::string(words)) {}

    // The server's words (a whole message or hint of its own, a name in the
    // program's sentence): shown as they are where nothing in them could be
    // taken for the program's own words, else set off from them.
    static Message server(const ServerText& text) {
        Message m;
        m.add(Kind::server, std::string(text.sent()));
        return m;
    }
    // A remote's name or an address read from the configuration, which a
    // hand edit or an older release may have made anything (a line break,
    // a backquoted command): shown as the server's words are, as it is
    // where nothing in it could be taken for the program's own words.
    static Message stored(std::string text) { return server(ServerText(std::move(text))); }
    // A server's value standing in a slot of the program's sentence that it
    // does not fit (an address that does not read as one): always set off.
    static Message server_framed(const ServerText& text) {
        Message m;
        m.add(Kind::server_framed, std::string(text.sent()));
        return m;
    }

    Message& operator+=(const Message& more) {
        for (const Part& part : more.parts_) add(part.kind, part.text);
        return *this;
    }
    friend Message operator+(Message a, const Message& b) { return a += b; }

    [[nodiscard]] const std::vector<Part>& parts() const noexcept { return parts_; }
    [[nodiscard]] bool empty() const noexcept { return parts_.empty(); }
    // Whether the whole message is the server's own words.
    [[nodiscard]] bool from_server() const noexcept { return parts_.size() == 1 && parts_.front().kind != Kind::words; }

    // The message with the server's text as it was sent, uncut and
    // unescaped (a value that does not fit its slot in its frame, in_frame):
    // what the error envelope of JSON output carries. Never for a terminal.
    [[nodiscard]] std::string as_sent() const;

    // Messages are equal when they say the same (as_sent), however built.
    friend bool operator==(const Message& a, const Message& b) { return a.as_sent() == b.as_sent(); }
    template <typename T>
        requires(!std::same_as<std::remove_cvref_t<T>, Message> && std::convertible_to<const T&, std::string_view>)
    friend bool operator==(const Message& m, const T& text) {
        return m.as_sent() == std::string_view(text);
    }

private:
    // Neighbouring words join (and empty ones go), so that a message
    // compares equal however it was built up; each server text stays a
    // part of its own.
    void add(Kind kind, std::string text);
    std::vector<Part> parts_;
};

// For test failure output.
std::ostream& operator<<(std::ostream& out, const Message& message);

// A text set off in a message: in backquotes, or, when it holds a
// backquote, in the first of "…", «…» and ‹…› whose marks it does not hold;
// nothing when it holds them all.
std::optional<std::string> in_a_frame(std::string_view text);

// in_a_frame, or, when the text holds every mark, in backquotes with each of
// its own written as the escape \u0060: never bare. (framed() makes a text
// safe for a terminal first.)
std::string in_frame(std::string_view text);

}  // namespace qiv
