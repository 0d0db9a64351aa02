// The parsed command line.
#pragma once

#include <optional>
#include <string>

#include "cli_args/commands.hpp"

namespace qiv {

// The six global options, accepted at every level of the command line.
struct GlobalOptions {
    std::optional<std::string> remote;
    std::optional<std::string> workspace;
    bool json = false;
    bool no_input = false;
    bool quiet = false;
    bool verbose = false;
};

struct Cli : GlobalOptions {
    Commands command;
};

}  // namespace qiv
