// Version comparison and the advice on how to upgrade this install (used by
// the server check, the tool client and self-update alike).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv {

// The version of this build, "0.5.0".
std::string_view program_version();

// Up to three numbers read from a version text: split at ".", "-" and "+",
// empty pieces kept; a piece that is not a plain decimal number reads as 0.
std::vector<std::uint64_t> version_parts(std::string_view text);

// The version without its leading lower-case "v"s ("v0.6.0" -> "0.6.0").
std::string_view version_without_v(std::string_view text);

// Whether version `a` is older than `b` (leading lower-case "v"s ignored; an
// equal but shorter list of parts is older).
bool version_less_than(std::string_view a, std::string_view b);

// True when the path contains "/Cellar/" or "/homebrew/" (case-sensitive).
bool is_homebrew_install(std::string_view path);

// The advice for `path` of the executable (nothing when it is unknown).
std::string upgrade_hint_for(const std::optional<std::string>& executable_path);

// The advice for the running executable: "upgrade with: brew upgrade qiv"
// for a Homebrew install, else the install script of the default server.
std::string upgrade_hint();

}  // namespace qiv
