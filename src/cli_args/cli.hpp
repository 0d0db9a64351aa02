// The parsed command line.
#pragma once

#include <optional>
#include <string>

#include "cli_args/commands.hpp"

namespace qiv {

struct Cli {
    std::optional<std::string> remote;
    std::optional<std::string> workspace;
    bool json = false;
    bool no_input = false;
    bool quiet = false;
    bool verbose = false;
    Commands command;
};

}  // namespace qiv
