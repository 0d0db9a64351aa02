/*
 * Builds CliError records. Each named constructor goes through make, which sets the code text,
 * message and exit code, and only unavailable also marks the record retryable. error_from_code
 * takes an exit code from the server code table and derives retryable from it.
 */
#include "errors/cli_error.hpp"

#include <array>
#include <utility>

namespace qiv {

CliError CliError::make(std::string code, std::uint8_t exit_code, Message message) {
    CliError e;
    e.code = std::move(code);
    e.message = std::move(message);
    e.exit_code = exit_code;
    return e;
}

CliError CliError::local(Message message) {
    return make(std::string(error_code::local), exit_code::local, std::move(message));
}
CliError CliError::usage(Message message) {
    return make(std::string(error_code::usage), exit_code::usage, std::move(message));
}
CliError CliError::unauthenticated(Message message) {
    return make(std::string(error_code::unauthenticated), exit_code::unauthenticated, std::move(message));
}
CliError CliError::unavailable(Message message) {
    CliError e = make(std::string(error_code::unavailable), exit_code::unavailable, std::move(message));
    e.retryable = true;
    return e;
}
CliError CliError::cli_too_old(Message message) {
    return make(std::string(error_code::cli_too_old), exit_code::cli_too_old, std::move(message));
}

// On an rvalue the hint is moved into this record and the record is moved out, so nothing is
// copied; the const& overload below copies first.
CliError CliError::with_hint(Message hint) && {
    this->hint = std::move(hint);
    return std::move(*this);
}

CliError CliError::with_hint(Message hint) const& {
    CliError copy = *this;
    copy.hint = std::move(hint);
    return copy;
}

CliError CliError::not_retryable() && {
    retryable = false;
    return std::move(*this);
}

std::uint8_t exit_code_for(std::string_view code) {
    struct Row {
        std::string_view code;
        std::uint8_t exit_code;
    };
    // Matched by a linear scan over exact texts, and several codes share one exit code. For
    // example, INVALID_TRANSITION gives 6, and INTERNAL gives 8. A text not listed, such as
    // "USAGE" here, falls through to 1.
    static constexpr std::array<Row, 11> table{{
        {error_code::unauthenticated, exit_code::unauthenticated},
        {error_code::forbidden, exit_code::forbidden},
        {error_code::not_found, exit_code::not_found},
        {error_code::conflict, exit_code::conflict},
        {error_code::invalid_transition, exit_code::conflict},
        {error_code::rate_limited, exit_code::rate_limited},
        {error_code::ai_unavailable, exit_code::unavailable},
        {error_code::storage_unavailable, exit_code::unavailable},
        {error_code::internal, exit_code::unavailable},
        {error_code::unavailable, exit_code::unavailable},
        {error_code::validation, exit_code::validation},
    }};
    for (const Row& row : table) {
        if (row.code == code) return row.exit_code;
    }
    return exit_code::local;
}

CliError error_from_code(std::string code, Message message) {
    const std::uint8_t exit = exit_code_for(code);
    CliError e = CliError::make(std::move(code), exit, std::move(message));
    // Retryability follows the exit code, not the text: "STORAGE_UNAVAILABLE" maps to 8 and is
    // retryable, while "NOT_FOUND" maps to 5 and is not.
    e.retryable = exit == exit_code::rate_limited || exit == exit_code::unavailable;
    return e;
}

}  // namespace qiv
