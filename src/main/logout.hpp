// `logout`: revoke the workspace's key on the server and forget it here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

struct GlobalOptions;

// The note of a profile signed out without its key being revoked: "Logged
// out of {workspace} on this machine. The key wasn't revoked on the server;
// revoke it in Settings › Agents & CLI.", the workspace's name as the
// server's words (server_words).
Message logged_out_here_note(const ServerText& workspace_name);

// The note on a profile kept because a newer sign-in replaced it after the
// command read it (KeyringAnswers::take_out_newer_sign_ins): "The key
// revoked was the one a newer sign-in to {workspace} replaced; the newer
// sign-in is kept." where the command revoked the key it read, else "Kept a
// newer sign-in to {workspace}, made since this command read it.", the
// workspace's name as the server's words (server_words).
Message newer_sign_in_kept_note(const ServerText& workspace_name, bool revoked);

// Tells of keys that may remain in the system keyring: for each account (as
// listings show it), the note "{whose} {account} may remain in the system
// keyring; remove it there." ("The key of", "The previous key of"), and in
// JSON the accounts in the result's member "keys_left_in_keyring" (absent
// when there are none), where notes are not shown.
void tell_keys_left(const Output& output, JsonValue& result, std::string_view whose,
                    const std::vector<ServerText>& accounts);

// {"logged_out": false} when the context has no profile; otherwise
// {"logged_out": true, "profile": account, "revoked": bool}. Server failures
// become notes; the key and profile are forgotten either way, in one change
// of the store (forget_profiles), unless a newer sign-in replaced the profile
// after the command read it (KeyringAnswers::take_out_newer_sign_ins): that
// sign-in is kept, the note says so (newer_sign_in_kept_note) and the result
// is {"logged_out": false, "profile": account, "revoked": bool}, whether the
// key read was revoked. With `local_only` the server is not
// contacted. A credentials.json that cannot be read or rewritten, or a
// config.json that cannot be written, fails the command and leaves both as
// they were; so does a keyring that keeps the profile's key and is locked or
// out of reach (keyring_removal_error, the hint naming `qiv logout
// --local-only` with the run's --remote and -w), unless `local_only`: then
// the profile and any copy of its key in credentials.json are forgotten. A
// note says when the key may remain in the keyring (and, in JSON,
// tell_keys_left's member). The keyring is asked before the change
// (KeyringAnswers). A key is revoked only once the configuration could be
// changed (ConfigStore::check_writable), whose error ends the command before
// the revoke otherwise. When the server revoked the key and it could not be
// forgotten here all the same (another run took the lock meanwhile, say),
// the error says so: "The key is revoked on the server, but couldn't be
// forgotten here: {error}; run `qiv logout` again", the logout named with
// the run's --remote and -w; when a file stops it that a second run would
// meet as well (ConfigStore::file_at_fault), "…; fix {file}, then run `qiv
// logout` again". The check before the revoke writes every file the
// forgetting will replace anew as it is, credentials.json when it holds
// the key among them; the forgetting then waits for the lock as long as a
// run's first change may (ConfigStore::note_changed_elsewhere).
Result<JsonValue> logout_command(const GlobalOptions& cli, bool local_only, const Output& output, ConfigStore& store);

}  // namespace qiv
