// This build's version, and how version texts compare (used by the server
// check, the update notice and self-update alike).
#pragma once

#include <cstdint>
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

// Whether a version text from a server is plain enough to name a folder and a
// file, or to stand in a sentence as a version: an optional "v", a digit,
// digits and dots, and an optional pre-release part ("-" and letters,
// digits, dots and hyphens); at most 64 characters.
bool is_plain_version(std::string_view text);

// Whether version `a` is older than `b` (leading lower-case "v"s ignored; an
// equal but shorter list of parts is older).
bool version_less_than(std::string_view a, std::string_view b);

}  // namespace qiv
