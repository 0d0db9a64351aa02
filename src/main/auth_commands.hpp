// `auth status`, `auth mcp-headers` and `workspace show`.
#pragma once

#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "output/json.hpp"
#include "output/output.hpp"

namespace qiv {

struct Cli;

// The server's `workspace_get` record with `host` (the session's server) and
// `via` ("QIV_API_KEY" or "profile") set on it.
Result<JsonValue> auth_status(const Cli& cli, const Output& output);

// The server's `workspace_get` record unchanged. `config` is the one the
// router loaded (so a broken configuration fails before anything else).
Result<JsonValue> workspace_show(const Cli& cli, const Config& config, const Output& output);

// Writes {"Authorization":"Bearer <key>"} and a line feed to standard output
// for an MCP client; refuses a terminal unless `force`. No network. Returns
// null (the command prints its own output).
Result<JsonValue> print_mcp_headers(const Cli& cli, bool force);

}  // namespace qiv
