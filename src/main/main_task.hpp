// The process entry and the main task of one run.
#pragma once

#include <exception>

#include "errors/cli_error.hpp"

namespace qiv {

// Runs one command for the process arguments; returns the exit code. An
// exception that escapes a command (running out of memory, say) ends the run
// with a LOCAL error, never an abort.
int run_main(int argc, char** argv);

// The LOCAL error that an escaped exception becomes: "out of memory" for an
// allocation failure, else "unexpected failure: {what}".
CliError exception_error(std::exception_ptr failure);

}  // namespace qiv
