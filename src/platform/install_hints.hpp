// The advice on how to upgrade this install (used by the server check, the
// tool client and self-update alike), and on what to install when a system
// library is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qiv {

// True when the path contains "/Cellar/" or "/homebrew/" (case-sensitive).
bool is_homebrew_install(std::string_view path);

// The advice for `path` of the executable (nothing when it is unknown) when
// `server` (an address in normal form) asks for a newer release: "upgrade
// with: brew upgrade qiv" for a Homebrew install, else "upgrade with: curl
// -fsSL {server}/install.sh | sh", the install script of that server, its
// address quoted for the shell where it needs to be.
std::string upgrade_hint_for(const std::optional<std::string>& executable_path, std::string_view server);

// upgrade_hint_for the running executable.
std::string upgrade_hint(std::string_view server);

// The advice when a library that `package` (Debian's name) provides can't
// be loaded: "install it with: apt install {package}".
std::string library_install_hint(std::string_view package);

}  // namespace qiv
