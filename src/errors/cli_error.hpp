// The error record every failure after parsing becomes, and the code table.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "errors/message.hpp"

namespace qiv {

// The process exit codes. `exit_code_meanings` is their one table: the
// constructors and the code table below use these names, and `schema`
// publishes the table.
namespace exit_code {
inline constexpr std::uint8_t success = 0;
inline constexpr std::uint8_t local = 1;
inline constexpr std::uint8_t usage = 2;
inline constexpr std::uint8_t unauthenticated = 3;
inline constexpr std::uint8_t forbidden = 4;
inline constexpr std::uint8_t not_found = 5;
inline constexpr std::uint8_t conflict = 6;
inline constexpr std::uint8_t rate_limited = 7;
inline constexpr std::uint8_t unavailable = 8;
inline constexpr std::uint8_t cli_too_old = 9;
inline constexpr std::uint8_t validation = 10;
}  // namespace exit_code

struct ExitCodeMeaning {
    std::uint8_t exit_code;
    std::string_view meaning;
};

inline constexpr std::array<ExitCodeMeaning, 11> exit_code_meanings{{
    {exit_code::success, "success"},
    {exit_code::local, "unexpected error"},
    {exit_code::usage, "usage error (bad flags, or a value is missing and prompting is off)"},
    {exit_code::unauthenticated, "not signed in, or the key is invalid, expired or revoked"},
    {exit_code::forbidden, "not allowed (role, key scope, or an action only a person can take)"},
    {exit_code::not_found, "not found"},
    {exit_code::conflict, "conflict: stale version or the record is in the wrong state"},
    {exit_code::rate_limited, "rate or AI quota limit (retryable)"},
    {exit_code::unavailable, "server or network unavailable (retryable)"},
    {exit_code::cli_too_old, "this CLI is too old for the server"},
    {exit_code::validation, "validation failed"},
}};

// The code texts of the program and the exit code each carries.
namespace error_code {
inline constexpr std::string_view local = "LOCAL";
inline constexpr std::string_view usage = "USAGE";
inline constexpr std::string_view unauthenticated = "UNAUTHENTICATED";
inline constexpr std::string_view forbidden = "FORBIDDEN";
inline constexpr std::string_view not_found = "NOT_FOUND";
inline constexpr std::string_view conflict = "CONFLICT";
inline constexpr std::string_view invalid_transition = "INVALID_TRANSITION";
inline constexpr std::string_view rate_limited = "RATE_LIMITED";
inline constexpr std::string_view ai_unavailable = "AI_UNAVAILABLE";
inline constexpr std::string_view storage_unavailable = "STORAGE_UNAVAILABLE";
inline constexpr std::string_view internal = "INTERNAL";
inline constexpr std::string_view unavailable = "UNAVAILABLE";
inline constexpr std::string_view cli_too_old = "CLI_TOO_OLD";
inline constexpr std::string_view validation = "VALIDATION";
}  // namespace error_code

// The message and the hint are Messages: where they hold a server's text
// (a tool's error, a name), the error envelope carries it as it was sent,
// while the text output shows it as the server's words.
struct CliError {
    std::string code;
    Message message;
    std::optional<Message> hint;
    bool retryable = false;
    std::optional<std::uint64_t> retry_after_ms;
    std::uint8_t exit_code = exit_code::local;

    // `new` is a keyword, so the general constructor is `make`.
    static CliError make(std::string code, std::uint8_t exit_code, Message message);
    static CliError local(Message message);
    static CliError usage(Message message);
    static CliError unauthenticated(Message message);
    static CliError unavailable(Message message);
    static CliError cli_too_old(Message message);

    // Returns the record with its hint replaced.
    [[nodiscard]] CliError with_hint(Message hint) &&;
    [[nodiscard]] CliError with_hint(Message hint) const&;
    // Returns the record marked as not retryable: what failed (a server's
    // answer that breaks a bound, a file that reads the same) comes back
    // the same on a retry.
    [[nodiscard]] CliError not_retryable() &&;

    friend bool operator==(const CliError&, const CliError&) = default;
};

// Turns a code text (usually a server's) into a record; unknown codes exit 1.
CliError error_from_code(std::string code, Message message);

// The exit code of a code text by the server table; 1 for anything else.
std::uint8_t exit_code_for(std::string_view code);

template <typename T>
using Result = std::expected<T, CliError>;

inline std::unexpected<CliError> fail(CliError e) { return std::unexpected(std::move(e)); }

}  // namespace qiv
