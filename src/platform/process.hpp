// Starting other programs with an argument list (never through a shell).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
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
    // The time limit ran out and the program was killed.
    bool timed_out = false;
    // A stream said more than the kept bytes; the rest was read and dropped.
    bool cut = false;
};

struct CaptureOptions {
    // Standard error is collected; when false the program writes to ours.
    bool capture_err = true;
    // Bytes kept of each collected stream.
    std::size_t keep_bytes = std::numeric_limits<std::size_t>::max();
    // When set, the program runs in a process group of its own, which is
    // killed when the limit runs out; reading stops then, even if a
    // descendant still holds the streams open, and a program that closed
    // its streams but runs on is killed at the limit too.
    std::optional<std::chrono::milliseconds> time_limit;
    // When set, the program runs in a process group of its own, whose id
    // this holds from the start until the program has ended (0 before and
    // after), so that a signal handler can stop the group. No signal is
    // handled between the start and the moment the id is here.
    std::atomic<pid_t>* running_group = nullptr;
    // Environment variables the program does not get.
    std::vector<std::string> unset_env;
};

// Runs argv[0] (searched on PATH) with the arguments argv[1..], standard input
// from the null device, and waits for it while collecting its standard output
// and standard error. Fails with LOCAL "cannot run `{}`: {}" when the program
// cannot be started; a non-zero exit is not a failure here.
Result<ProcessOutput> run_capture(const std::vector<std::string>& argv, const CaptureOptions& options = {});

// The same run, failing with the system's error number instead, for callers
// that word the failure themselves.
std::expected<ProcessOutput, int> capture_output(const std::vector<std::string>& argv,
                                                 const CaptureOptions& options = {});

// Waits until the child `pid` has ended, without reaping it: its id stays
// taken until it is. Only async-signal-safe calls, so a signal handler may
// wait with it.
void wait_for_end(pid_t pid);

// Starts argv[0] (searched on PATH) in a new session with the arguments
// argv[1..] and its three standard streams on the null device, and does not
// wait for it: the program runs on as an orphan, so no zombie is left behind.
// True when the program was started (its executable was loaded).
bool spawn_detached(const std::vector<std::string>& argv);

}  // namespace qiv
