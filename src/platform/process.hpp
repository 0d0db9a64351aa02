// Starting other programs with an argument list (never through a shell).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/cli_error.hpp"

namespace qiv {

// The full path of a program as the shell's PATH search would find it: a name
// holding a "/" is taken as it is; otherwise the first executable file of that
// name in a PATH folder (an empty entry is the working folder).
std::optional<std::string> find_program(std::string_view name);

struct ProcessOutput {
    // The exit status; -1 when the program ended by a signal.
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] (searched on PATH) with the arguments argv[1..], standard input
// from the null device, and waits for it while collecting its standard output
// and standard error. Fails with LOCAL "cannot run `{}`: {}" when the program
// cannot be started; a non-zero exit is not a failure here.
Result<ProcessOutput> run_capture(const std::vector<std::string>& argv);

// Starts argv[0] (searched on PATH) in a new session with the arguments
// argv[1..] and its three standard streams on the null device, and does not
// wait for it: the program runs on as an orphan, so no zombie is left behind.
// True when the program was started (its executable was loaded).
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace qiv
