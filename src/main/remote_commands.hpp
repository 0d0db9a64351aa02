// `remote add|remove|rename|use|list|show`: the named servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args/cli.hpp"
#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

// The subcommands. Each one that changes the configuration does so in one
// change of the store, its checks made again on the configuration read
// under the lock; only `add` (unless --no-verify) and `show` reach the
// network, through the server check. Notes go through print_note.

// {"name", "url", "added", "default" (only when added)}.
Result<JsonValue> remote_add(const GlobalOptions& cli, const RemoteAdd& add, const Output& output, ConfigStore& store);
// {"removed", "logged_out": the profiles signed out with --logout, and
// "keys_left_in_keyring" (tell_keys_left) where any key may remain there}.
// With --logout the keyring is asked about each of their keys before the
// change (KeyringAnswers); one that keeps a key and is locked or out of
// reach fails the command with nothing changed (forget_profiles), its hint
// naming the way out of each profile. A keyring entry that would not go
// after the writes is told of in a note. A profile that a newer sign-in made
// or replaced after the command read them is kept, as without --logout, and
// a note says so (newer_sign_in_kept_note); "logged_out" does not name it.
Result<JsonValue> remote_remove(const RemoteRemove& remove, const Output& output, ConfigStore& store);
// {"renamed", "to"}; prints nothing.
Result<JsonValue> remote_rename(const RemoteRename& rename, ConfigStore& store);
// {"default", "current": the profile switched to; else the current profile
// elsewhere, which commands keep using until a sign-in on the remote (the
// note says so); else null}.
Result<JsonValue> remote_use(const RemoteUse& use, const Output& output, ConfigStore& store);
// {"data": one row per remote}; never fails once the configuration is read.
// At a terminal its table shows each remote's whole address and which one
// is the default and which one commands use now.
Result<CommandResult> remote_list(const GlobalOptions& cli, ConfigStore& store);
// The remote's address, its discovery document and its workspaces.
Result<JsonValue> remote_show(const GlobalOptions& cli, const RemoteShow& show, ConfigStore& store);

// USAGE "no remote named `{name}`", hint "see `qiv remote list`".
CliError no_remote_error(std::string_view name);

// The rows of `remote list`, one per remote in name order; `current_server`
// is the server of this run's context, when it could be resolved.
std::vector<JsonValue> remote_list_rows(const Config& config, const std::optional<std::string>& current_server);

// The workspaces of `remote show`: {slug, name, role, scope} of every
// profile on `url`, in name order.
std::vector<JsonValue> remote_show_workspace_rows(const Config& config, std::string_view url);

}  // namespace qiv
