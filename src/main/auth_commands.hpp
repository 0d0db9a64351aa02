// `auth status`, `auth mcp-headers` and `workspace show`.
#pragma once

#include "config/config_store.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

struct GlobalOptions;

// The server's `workspace_get` record with `host` (the session's server) and
// `via` ("QIV_API_KEY" or "profile") set on it.
Result<JsonValue> auth_status(const GlobalOptions& cli, const Output& output, ConfigStore& store);

// The server's `workspace_get` record unchanged.
Result<JsonValue> workspace_show(const GlobalOptions& cli, ConfigStore& store, const Output& output);

// Writes {"Authorization":"Bearer <key>"} and a line feed to standard output
// for an MCP client; refuses a terminal unless `force`. No network. Returns
// null (the command prints its own output); a failed write is a LOCAL error
// unless the reader has gone.
Result<JsonValue> print_mcp_headers(const GlobalOptions& cli, bool force, ConfigStore& store);

}  // namespace qiv
