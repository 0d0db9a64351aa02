// Help pages, usage lines and the parser's error texts. Plain text, never
// coloured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli_args/definition.hpp"

namespace qiv {

// The commands from `qiv` down to the one concerned.
using CommandPath = std::vector<const CommandDef*>;

// "qiv products list".
std::string command_title(const CommandPath& path);

// The global options that reach the last command of the path (a command that
// declares an argument of a global option's id does not receive it).
std::vector<const ArgDef*> inherited_globals(const CommandPath& path);

// How an argument is named in usage lines and messages: "--limit <LIMIT>",
// "--json", "<PRODUCT>", "[ID]", "[QUERY]...", "[NAME] <URL>".
std::string arg_display(const ArgDef& arg);

// "[possible values: overdue, week, month]".
std::string possible_values_note(const std::vector<std::string_view>& allowed);

// "Usage: qiv products get [OPTIONS] <PRODUCT>".
std::string usage_line(const CommandPath& path);

// The help page of the last command of the path; `long_help` for --help.
std::string render_help(const CommandPath& path, bool long_help);

// The parser's error text: "error: {message}", the usage line and a pointer
// to --help.
std::string render_error(const CommandPath& path, std::string_view message);

}  // namespace qiv
