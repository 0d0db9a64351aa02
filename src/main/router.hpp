// The command router and the post-command step.
#pragma once

#include "cli_args/cli.hpp"
#include "config/config_store.hpp"
#include "errors/cli_error.hpp"
#include "output/output.hpp"

namespace qiv {

// Runs the chosen command and returns its result (with the way the command
// shows it in text mode) or its error unchanged. `store` is the run's one
// configuration store: every command reads and changes the configuration
// through it.
Result<CommandResult> run_command(const Cli& cli, const Output& output, ConfigStore& store);

// After a successful command: may print the once-a-day update notice.
// Never fails and never prints an error.
void after_command(const Cli& cli, const Output& output, ConfigStore& store);

}  // namespace qiv
