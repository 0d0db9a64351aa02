// `logout`: revoke the workspace's key on the server and forget it here.
#pragma once

#include "config/config_store.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

struct GlobalOptions;

// {"logged_out": false} when the context has no profile; otherwise
// {"logged_out": true, "profile": account, "revoked": bool}. Server failures
// become notes; the key and profile are forgotten either way, in one change
// of the store. With `local_only` the server is not contacted. A
// credentials.json that cannot be read or rewritten, or a keyring out of
// reach that holds the profile's key, fails the command (delete_api_key's
// error) and leaves everything as it was.
Result<JsonValue> logout_command(const GlobalOptions& cli, bool local_only, const Output& output, ConfigStore& store);

}  // namespace qiv
