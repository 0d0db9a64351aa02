// The process entry and the main task of one run.
#pragma once

#include <exception>
#include <functional>

#include "errors/cli_error.hpp"
#include "output/output.hpp"

namespace qiv {

// Runs one command for the process arguments; returns the exit code. An
// exception that escapes a command (running out of memory, say) ends the run
// with a LOCAL error, never an abort. The memory reserve it keeps for that
// (prepare_for_running_out_of_memory) is given back before it returns.
int run_main(int argc, char** argv);

// The LOCAL error that an escaped exception becomes: "out of memory" for an
// allocation failure, else "unexpected failure: {what}".
CliError exception_error(std::exception_ptr failure);

// Runs `body` (which returns the exit code and sets the output mode as soon
// as it knows it). An exception that escapes it is printed as the error of
// exception_error, in that output mode, and gives exit code 1.
int run_guarded(const std::function<int(Output&)>& body);

// Readies the process (run_main does it first) for running out of memory:
// a reserve that the unwinding after an allocation failure gets back, so
// that freeing the failed work has room and run_guarded prints the error;
// and, as the last resort, an allocation failure that escapes a destructor
// (a value freed just when memory ran out) ends the run with that same
// error and exit code 1 instead of an abort.
void prepare_for_running_out_of_memory();

}  // namespace qiv
