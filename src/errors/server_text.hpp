// A text as a server sent it: a name, a slug, an id, an address, a version,
// a code, a message, a hint, a header.
//
// From where it is read to where it is shown it stays this type. It turns
// into no std::string and has no `+` with one, so it cannot be joined into a
// sentence: a sentence takes it only as a part of a Message (errors/message.hpp),
// whose one renderer makes it safe for a terminal, frames it where it could
// be read as the program's own words, and cuts it (output/output.hpp).
//
// `sent()` gives the text as it was sent for what is no sentence: comparing
// it, keeping it in config.json, sending it back to the server, building an
// account or a request from it, carrying it in JSON output (which keeps the
// value exactly; to_json does that without sent()).
#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace qiv {

class ServerText {
public:
    ServerText() = default;
    // Marking a text as the server's is always safe, so it is implicit.
    ServerText(std::string text) noexcept : text_(std::move(text)) {}
    ServerText(const char* text) : text_(text) {}
    explicit ServerText(std::string_view text) : text_(text) {}

    // The text exactly as the server sent it (see above: never a sentence).
    [[nodiscard]] std::string_view sent() const noexcept { return text_; }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return text_.size(); }

    // The server's text followed by the program's (a path after an address
    // the server named) is still the server's.
    [[nodiscard]] ServerText followed_by(std::string_view own) const { return ServerText(text_ + std::string(own)); }

    friend bool operator==(const ServerText&, const ServerText&) = default;
    friend std::strong_ordering operator<=>(const ServerText&, const ServerText&) = default;
    // Against any text, without making a ServerText of it first.
    template <typename T>
        requires(!std::same_as<std::remove_cvref_t<T>, ServerText> && std::convertible_to<const T&, std::string_view>)
    friend bool operator==(const ServerText& a, const T& b) {
        return std::string_view(a.text_) == std::string_view(b);
    }

private:
    std::string text_;
};

// JSON output carries the text exactly as sent.
void to_json(nlohmann::json& json, const ServerText& text);

}  // namespace qiv
