#include "main/main_task.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <variant>

#include "cli_args/parse_cli.hpp"
#include "config/config_store.hpp"
#include "json/bounds.hpp"
#include "main/router.hpp"
#include "output/output.hpp"
#include "output/text.hpp"
#include "platform/files.hpp"
#include "platform/keyring.hpp"
#include "platform/memory_reserve.hpp"
#include "platform/shell_words.hpp"
#include "platform/signals.hpp"

namespace qiv {
namespace {

// The output mode of the run in progress (run_guarded), for the last resort
// below.
const Output* running_output = nullptr;

// Prints the error of an exception that ended the run. The run is over, so
// the memory reserve serves the message; should even that fail, one line
// without allocating.
void report_escaped_exception(const Output& output, std::exception_ptr failure) {
    give_back_memory_reserve();
    try {
        print_error(output, exception_error(std::move(failure)));
    } catch (...) {
        (void)write_to_fd(STDERR_FILENO, "error: out of memory\n");
    }
}

// Keeps the result of the run alive until the process ends. Freeing a large
// result entry by entry takes milliseconds (10,000 records: about 6 ms),
// right before the process ends and the system takes all its memory back at
// once. The value stays reachable, so leak checkers do not count it.
void keep_until_exit(JsonValue&& result) {
    static JsonValue* const kept = new JsonValue();
    *kept = std::move(result);
}

// A message the keyring's libraries logged or printed, as a verbose line: on
// one line and cut at a few hundred characters, whatever a daemon put into
// it.
void show_keyring_log(std::string_view line) {
    constexpr std::size_t shown_chars = 500;
    print_verbose(true, terminal_safe_text(line.substr(0, char_offset(line, shown_chars)), KeptControls::none));
}

// The run once the output mode is known; `output` is set as soon as it is.
int run_parsed(int argc, char** argv, Output& output) {
    auto parsed = parse_cli(argc, argv);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        const int err = write_text_output(exit->to_stdout ? STDOUT_FILENO : STDERR_FILENO, exit->text);
        if (exit->to_stdout) {
            // Help or the version that could not be written is no success.
            if (Result<void> written = stdout_write_result(err); !written) {
                print_error(output, written.error());
                return written.error().exit_code;
            }
        }
        return exit->exit_code;
    }
    const Cli& cli = std::get<Cli>(parsed);

    output.json = use_json_output(cli.json);
    output.quiet = cli.quiet;
    // What the keyring's libraries log or print is shown with --verbose only.
    if (cli.verbose) route_keyring_log(show_keyring_log);

    // The one configuration store of the run, handed to every command.
    ConfigStore store;
    store.on_lock_wait([&output] {
        print_note(output, "Waiting for another " + std::string(program_name()) + " command to finish\u2026");
    });
    Result<CommandResult> outcome = run_command(cli, output, store);
    if (outcome && !outcome->value.is_null()) {
        Result<void> written = render_output(output, outcome->value, outcome->style);
        if (!written) outcome = fail(output_failed_after(written.error(), outcome->effect));
    }
    if (!outcome) print_error(output, outcome.error());
    // A signal held back until the output told what a change did acts now.
    release_signals_held_for_output();
    if (!outcome) return outcome.error().exit_code;
    after_command(cli, output, store);
    keep_until_exit(std::move(outcome->value));
    return exit_code::success;
}

}  // namespace

CliError exception_error(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::bad_alloc&) {
        return CliError::local("out of memory");
    } catch (const std::exception& e) {
        return CliError::local(std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return CliError::local("unexpected failure");
    }
}

int run_guarded(const std::function<int(Output&)>& body) {
    Output output;  // text until the command line says otherwise
    struct Running {
        explicit Running(const Output* output) { running_output = output; }
        ~Running() { running_output = nullptr; }
    } running(&output);
    try {
        return body(output);
    } catch (...) {
        // The failed work has been unwound, so its memory is free again.
        report_escaped_exception(output, std::current_exception());
        return exit_code::local;
    }
}

namespace {

std::terminate_handler previous_terminate = nullptr;

// The terminate handler: an allocation failure that escaped a destructor (a
// value freed just when memory ran out, outside any unwinding) ends the run
// as the boundary of run_guarded would; anything else goes on to the handler
// this one replaced.
[[noreturn]] void end_after_escaped_allocation_failure() {
    const std::exception_ptr failure = std::current_exception();
    bool allocation_failure = false;
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        allocation_failure = true;
    } catch (...) {
    }
    if (!allocation_failure) {
        if (previous_terminate != nullptr) previous_terminate();
        std::abort();
    }
    report_escaped_exception(running_output != nullptr ? *running_output : Output{}, failure);
    std::_Exit(exit_code::local);
}

}  // namespace

void prepare_for_running_out_of_memory() {
    keep_memory_reserve(json_freeing_reserve_bytes);
    if (std::get_terminate() != end_after_escaped_allocation_failure) {
        previous_terminate = std::set_terminate(end_after_escaped_allocation_failure);
    }
}

int run_main(int argc, char** argv) {
    occupy_closed_standard_streams();
    // A closed pipe shows up as EPIPE on write instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // A parent may leave SIGCHLD ignored, and the kernel would then reap
    // every child itself: no exit status could be read, and the id of a
    // child that is still looked after could be taken by another process.
    std::signal(SIGCHLD, SIG_DFL);
    prepare_for_running_out_of_memory();
    const int code = run_guarded([&](Output& output) { return run_parsed(argc, argv, output); });
    // The run is over, whichever way it ended, and nothing is left to unwind:
    // the reserve goes back now, so that what runs at exit (the leak check
    // of a sanitizer build reads every block still held) does not go
    // through it.
    give_back_memory_reserve();
    return code;
}

}  // namespace qiv
