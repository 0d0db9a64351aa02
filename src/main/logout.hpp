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
// credentials.json that cannot be read or rewritten fails the command
// (KeyFile's error) and leaves everything as it was; so does a keyring that
// keeps the profile's key and is locked or out of reach (keyring_removal_error,
// the hint naming `qiv logout --local-only` with the run's --remote and -w),
// unless `local_only`: then the profile and any copy of its key in
// credentials.json are forgotten, and a note says that the key may remain in
// the keyring.
Result<JsonValue> logout_command(const GlobalOptions& cli, bool local_only, const Output& output, ConfigStore& store);

}  // namespace qiv
