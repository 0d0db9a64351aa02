// The parse entry: the process arguments in, the `Cli` record (or the text
// to print and the exit code) out.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli_args/cli.hpp"

namespace qiv {

// The run ends inside parsing: print `text` on standard output (help,
// version) or standard error (usage errors, the help of a command given
// nothing), then exit with `exit_code` (0 or 2). Never an error envelope.
struct ParseExit {
    std::string text;
    bool to_stdout = false;
    int exit_code = 2;
};

// Parses the arguments after the program name. Reads QIV_REMOTE and
// QIV_WORKSPACE (invalid UTF-8 or empty counts as unset) as fall-backs of
// --remote and --workspace; depends on nothing else.
std::variant<Cli, ParseExit> parse_cli(const std::vector<std::string>& args);

// The same for the process's own argv.
std::variant<Cli, ParseExit> parse_cli(int argc, char** argv);

}  // namespace qiv
