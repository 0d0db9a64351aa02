// Environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace qiv {

// The value of an environment variable; nothing when it is unset or its value
// is not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when the variable is set with any valid value, the empty one included
// (the presence switches CI, QIV_NO_INPUT, QIV_NO_KEYCHAIN, ...).
bool env_present(const char* name);

}  // namespace qiv
