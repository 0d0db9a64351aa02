// Running a program (normally the built qiv) as a user would, for end-to-end
// tests: plain pipes, or a pseudo-terminal for the streams that should look
// like a terminal.
//
// The child never sees the outer environment: it
// gets PATH, LANG=C.UTF-8, the sanitizer option variables when set, and the
// overrides of RunOptions::env. run_qiv/run_qiv_tty additionally make sure
// HOME and QIV_CONFIG_DIR point into a private temporary folder when the
// overrides name neither, so a test can never touch the real home.
//
// Output is read concurrently from every stream (poll), so programs that
// write megabytes to both stdout and stderr never deadlock; a run that
// outlives its timeout is killed (with its whole process group) and
// reported as timed out. The test process ignores SIGPIPE from the first
// run on (a child that stops reading its input must not kill the test); the
// child gets the default disposition back.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiv::test {

// The path of the built qiv executable.
std::string qiv_binary();

// The test process's PATH, or a standard one when it has none.
std::string outer_path();

struct RunOptions {
    // Environment overrides: a value sets the variable, nullopt removes it
    // (also one that the base environment would set).
    std::map<std::string, std::optional<std::string>> env;
    // Text fed to standard input, which is then closed. nullopt: standard
    // input is /dev/null (plain runs), or the terminal (tty runs whose
    // stdin is the terminal; see TtyOptions::input).
    std::optional<std::string> stdin_text;
    // The run is killed after this long and `timed_out` is set: a bound for
    // a run that hangs, which a run of qiv on a busy machine stays far from.
    std::chrono::milliseconds timeout{60000};
    // Working directory of the child; empty keeps the test's own.
    std::string cwd;
    // Standard streams (0, 1 or 2) the child starts with closed, as `<&-`,
    // `>&-` and `2>&-` leave them. Plain runs only.
    std::vector<int> closed_streams;
};

struct RunResult {
    std::string out;  // standard output when it was a pipe
    std::string err;  // standard error when it was a pipe
    std::string tty;  // tty runs: everything the terminal showed, "\r\n" and all
    int exit_code = -1;  // the exit status; 128 + signal when killed by one
    int term_signal = 0;  // the signal that ended the child, 0 when it exited
    bool timed_out = false;
};

// One text typed into the terminal: once the terminal output (after the
// previous step's match) contains `wait_for`, `text` is typed. An empty
// `wait_for` types at once. Type "\x04" at the start of a line for EOF.
struct TtyInput {
    std::string wait_for;
    std::string text;
};

struct TtyOptions {
    // Which standard streams are the terminal; the others are pipes
    // (stdin: RunOptions::stdin_text or /dev/null). The terminal is the
    // child's controlling terminal either way.
    bool tty_stdin = true;
    bool tty_stdout = true;
    bool tty_stderr = true;
    unsigned short cols = 80;
    unsigned short rows = 24;
    // Typed in order, as their prompts appear.
    std::vector<TtyInput> input;
};

// Runs `path` (an absolute path; PATH is not searched) with `args`
// (argv[1..]); argv[0] is `path`.
RunResult run_program(const std::string& path, const std::vector<std::string>& args,
                      const RunOptions& opts = {});
RunResult run_program_tty(const std::string& path, const std::vector<std::string>& args,
                          const RunOptions& opts = {}, const TtyOptions& tty = {});

// The same for the built qiv, with the private HOME/QIV_CONFIG_DIR fallback.
RunResult run_qiv(const std::vector<std::string>& args, const RunOptions& opts = {});
RunResult run_qiv_tty(const std::vector<std::string>& args, const RunOptions& opts = {},
                      const TtyOptions& tty = {});

// Terminal output with every "\r\n" turned into "\n".
std::string normalize_newlines(std::string_view text);

}  // namespace qiv::test
