#include "main/main_task.hpp"

#include <unistd.h>

#include <csignal>
#include <variant>

#include "cli_args/parse_cli.hpp"
#include "main/router.hpp"
#include "output/output.hpp"

namespace qiv {

int run_main(int argc, char** argv) {
    // A closed pipe shows up as EPIPE on write instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto parsed = parse_cli(argc, argv);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        (void)write_to_fd(exit->to_stdout ? STDOUT_FILENO : STDERR_FILENO, exit->text);
        return exit->exit_code;
    }
    const Cli& cli = std::get<Cli>(parsed);

    Output output;
    output.json = use_json_output(cli.json);
    output.quiet = cli.quiet;

    Result<JsonValue> outcome = run_command(cli, output);
    if (outcome && !outcome->is_null()) {
        if (Result<void> written = render_output(output, *outcome); !written) outcome = fail(written.error());
    }
    if (!outcome) {
        print_error(output, outcome.error());
        return outcome.error().exit_code;
    }
    after_command(cli, output);
    return 0;
}

}  // namespace qiv
