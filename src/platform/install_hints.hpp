// The advice on how to upgrade this install (used by the server check, the
// tool client and self-update alike).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// True when the path contains "/Cellar/" or "/homebrew/" (case-sensitive).
bool is_homebrew_install(std::string_view path);

// The advice for `path` of the executable (nothing when it is unknown).
std::string upgrade_hint_for(const std::optional<std::string>& executable_path);

// The advice for the running executable: "upgrade with: brew upgrade qiv"
// for a Homebrew install, else the install script of the default server.
std::string upgrade_hint();

}  // namespace qiv
