// The advice on how to upgrade this install (used by the server check, the
// tool client and self-update alike), and on what to install when a system
// library is missing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/cli_error.hpp"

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

// The Debian 12 package that installs a library file (its name, or a path
// ending in it): those qiv opens ("libcurl.so.4": libcurl4; the keyring's
// "libsecret-1.so.0": libsecret-1-0, "libglib-2.0.so.0", "libgobject-2.0.so.0"
// and "libgio-2.0.so.0": libglib2.0-0; "libicuuc.so.N": libicuN), and the
// OpenSSL libraries that libcurl loads ("libcrypto.so.3", "libssl.so.3":
// libssl3). Nothing for any other file.
std::optional<std::string> library_package(std::string_view file);

// The LOCAL error of a library that can't be loaded: "can't load {what}:
// {reason}", `reason` being the loader's message. Its hint "install it with:
// apt install {package}" names the package of the file that the message
// names first (before its first ": "): the library that is missing, which
// may be one that `library` (the file opened) loads in turn, as
// "libcrypto.so.3: cannot open shared object file: ..." is for libcurl;
// where the message names no file, the package of `library`. No hint where
// the package is not known.
CliError library_load_error(std::string_view what, std::string_view library, std::string_view reason);

}  // namespace qiv
