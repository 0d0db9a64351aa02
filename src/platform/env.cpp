/*
 * Reads environment variables as text, treating a value that is not valid UTF-8 as if the variable
 * were unset.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace qiv {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool env_present(const char* name) { return env_text(name).has_value(); }

}  // namespace qiv
