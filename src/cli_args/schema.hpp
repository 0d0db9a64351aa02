// The `schema` document and the command-to-tool table.
#pragma once

#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace qiv {

// The JSON description of every command, argument and exit code. Reads
// neither the configuration nor the network; never fails.
JsonValue build_schema();

// The server tool behind a command path such as "products list" or
// "qiv products list" (the program name may lead, even repeated); nothing
// for commands that call no fixed tool.
std::optional<std::string_view> tool_for_command(std::string_view path);
}  // namespace qiv
