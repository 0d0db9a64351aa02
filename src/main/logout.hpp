// `logout`: revoke the workspace's key on the server and forget it here.
#pragma once

#include "errors/cli_error.hpp"
#include "output/json.hpp"
#include "output/output.hpp"

namespace qiv {

struct Cli;

// {"logged_out": false} when the context has no profile; otherwise
// {"logged_out": true, "profile": account, "revoked": bool}. Server failures
// become notes; the key and profile are forgotten either way. With
// `local_only` the server is not contacted.
Result<JsonValue> logout_command(const Cli& cli, bool local_only, const Output& output);

}  // namespace qiv
