#include "errors/cli_error.hpp"

#include <array>
#include <utility>

namespace qiv {

CliError CliError::make(std::string code, std::uint8_t exit_code, std::string message) {
    CliError e;
    e.code = std::move(code);
    e.message = std::move(message);
    e.exit_code = exit_code;
    return e;
}

CliError CliError::local(std::string message) { return make(std::string(error_code::local), 1, std::move(message)); }
CliError CliError::usage(std::string message) { return make(std::string(error_code::usage), 2, std::move(message)); }
CliError CliError::unauthenticated(std::string message) {
    return make(std::string(error_code::unauthenticated), 3, std::move(message));
}
CliError CliError::unavailable(std::string message) {
    CliError e = make(std::string(error_code::unavailable), 8, std::move(message));
    e.retryable = true;
    return e;
}
CliError CliError::cli_too_old(std::string message) {
    return make(std::string(error_code::cli_too_old), 9, std::move(message));
}

CliError CliError::with_hint(std::string hint) && {
    this->hint = std::move(hint);
    return std::move(*this);
}

CliError CliError::with_hint(std::string hint) const& {
    CliError copy = *this;
    copy.hint = std::move(hint);
    return copy;
}

std::uint8_t exit_code_for(std::string_view code) {
    struct Row {
        std::string_view code;
        std::uint8_t exit_code;
    };
    static constexpr std::array<Row, 11> table{{
        {error_code::unauthenticated, 3},
        {error_code::forbidden, 4},
        {error_code::not_found, 5},
        {error_code::conflict, 6},
        {error_code::invalid_transition, 6},
        {error_code::rate_limited, 7},
        {error_code::ai_unavailable, 8},
        {error_code::storage_unavailable, 8},
        {error_code::internal, 8},
        {error_code::unavailable, 8},
        {error_code::validation, 10},
    }};
    for (const Row& row : table) {
        if (row.code == code) return row.exit_code;
    }
    return 1;
}

CliError error_from_code(std::string code, std::string message) {
    const std::uint8_t exit = exit_code_for(code);
    CliError e = CliError::make(std::move(code), exit, std::move(message));
    e.retryable = exit == 7 || exit == 8;
    return e;
}

}  // namespace qiv
