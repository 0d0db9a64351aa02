// The `workspace list` and `workspace use` commands (no server needed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli_args/cli.hpp"
#include "config/config_store.hpp"
#include "config/context.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

// {"data": [one row per profile, in name order]}. Needs no server or key.
// At a terminal its table shows the whole slug that `workspace use` takes,
// the remote, and which workspace is current.
Result<CommandResult> workspace_list(const Config& config);

// Makes the workspace named by `slug` current (narrowed by --remote when
// given) and its remote's last profile, in one change of the store, and
// prints a note. Returns {"current": profile name}.
Result<JsonValue> workspace_use(const GlobalOptions& cli, ConfigStore& store, const Output& output,
                                std::string_view slug);


// The context `workspace use` resolves: the command line's remote, the slug
// in place of -w.
ContextRequest workspace_request(const GlobalOptions& cli, std::string_view slug);

std::vector<JsonValue> workspace_list_rows(const Config& config);
JsonValue workspace_list_row(const std::string& name, const Profile& profile, const Config& config);

}  // namespace qiv
