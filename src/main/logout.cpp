#include "main/logout.hpp"

#include <filesystem>
#include <optional>

#include "api/device_login.hpp"
#include "api/http_client.hpp"
#include "api/server_check.hpp"
#include "api/session.hpp"
#include "cli_args/cli.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "platform/urls.hpp"

namespace qiv {
namespace {

// The note on a step of the revoke that failed: "{step}: {message}". A
// LOCAL error here is one of this machine, which the next request would meet
// too (a library that can't be loaded): its hint follows on a line of its
// own, as under an error.
void note_failure(const Output& output, const Message& step, const CliError& error) {
    Message note = step + ": " + error.message;
    if (error.code == error_code::local && error.hint) note += "\n  " + *error.hint;
    print_note(output, note);
}

// Asks the server to revoke `key`; true when it confirmed. Failures are told
// in a note.
bool revoke_key(bool verbose, ConfigStore& store, const Profile& profile, const std::string& key,
                const Output& output) {
    HttpClient http = build_http_client(verbose);
    Result<Discovery> discovery = check_server(profile.host, http, store, false);
    if (!discovery) {
        note_failure(output, "Couldn't reach " + Message::stored(mask_user_information(profile.host)), discovery.error());
        return false;
    }
    const Result<void> revoked = revoke_api_key(http, discovery->api_url, key);
    if (!revoked) note_failure(output, "Couldn't revoke the key on the server", revoked.error());
    return revoked.has_value();
}

}  // namespace

Message logged_out_here_note(const ServerText& workspace_name) {
    return "Logged out of " + Message::server(workspace_name) +
           " on this machine. The key wasn't revoked on the server; revoke it in Settings › Agents & CLI.";
}

Message newer_sign_in_kept_note(const ServerText& workspace_name, bool revoked) {
    const Message newer = "a newer sign-in to " + Message::server(workspace_name);
    if (revoked) return "The key revoked was the one " + newer + " replaced; the newer sign-in is kept.";
    return "Kept " + newer + ", made since this command read it.";
}

void tell_keys_left(const Output& output, JsonValue& result, std::string_view whose,
                    const std::vector<ServerText>& accounts) {
    if (accounts.empty()) return;
    JsonValue left = JsonValue::array();
    for (const ServerText& account : accounts) {
        print_note(output, key_may_remain_note(std::string(whose) + " " + Message::server(account)));
        left.push_back(account);
    }
    result["keys_left_in_keyring"] = std::move(left);
}

Result<JsonValue> logout_command(const GlobalOptions& cli, bool local_only, const Output& output, ConfigStore& store) {
    Result<Context> context = command_context(cli, store);
    if (!context) return fail(std::move(context.error()));
    if (!context->profile) return JsonValue{{"logged_out", false}};

    const Profile profile = *context->profile;
    const std::string account = key_account(profile);
    // What is shown of it: never a password an older release stored with
    // the address.
    const ServerText shown = shown_account(profile);
    // The keyring is asked before the change, which must not wait on it.
    Result<const Config*> loaded = store.load();
    if (!loaded) return fail(std::move(loaded.error()));
    KeyringAnswers answers = KeyringAnswers::ask(**loaded, {account});
    // The logout the messages name picks this profile again.
    const ContextRequest selectors = run_selectors(cli, *context, store);
    bool revoked = false;
    if (!local_only) {
        // Without a usable stored key there is nothing to revoke.
        if (const Result<std::string> key = stored_api_key(*context, false)) {
            // A key revoked on the server must be forgotten here: what would
            // stop that now (another run holding the configuration, a file
            // that cannot be written) stops the logout before the revoke.
            if (Result<void> writable = store.check_writable({account}); !writable) {
                return fail(std::move(writable.error()));
            }
            revoked = revoke_key(cli.verbose, store, profile, *key, output);
            if (revoked) {
                store.note_changed_elsewhere();
                answers.revoked(account, *key);
            }
        }
    }

    // The key and the profile together: when the keyring keeps the key and
    // cannot be asked, both stay, unless only this machine is to forget
    // them. When the profile was current, the first one left in name order
    // takes its place. A profile that a newer sign-in replaced meanwhile
    // stays, with that sign-in's key.
    const OnKeyringFailure on_failure = local_only ? OnKeyringFailure::go_on : OnKeyringFailure::keep;
    std::vector<std::string> left;
    bool replaced = false;
    Result<void> forgotten = store.change([&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        left.clear();
        std::vector<std::string> names = {account};
        replaced = !answers.take_out_newer_sign_ins(config, names).empty();
        if (replaced) {
            // What became of the key read is told all the same.
            edit.output_follows();
            return {};
        }
        const bool was_current = config.current == account;
        const KeyringWayOut way_out = [&](const std::string&) {
            return ", or sign out on this machine only with " +
                   qiv_command(selectors).word("logout --local-only").framed();
        };
        Result<void> done = forget_profiles(edit, names, answers, on_failure, way_out, left);
        if (!done) return done;
        if (was_current && !config.profiles.empty()) config.current = config.profiles.begin()->first;
        return {};
    });
    if (!forgotten) {
        CliError error = std::move(forgotten.error());
        // The server has let go of the key already: a second run finishes
        // the work, and must not be told otherwise; where a file stops it,
        // which a second run would meet as well, that file is to be fixed
        // first.
        if (revoked) {
            const std::string again = qiv_command(selectors).word("logout").framed();
            const std::optional<std::filesystem::path> at_fault = store.file_at_fault({account});
            error.message = "The key is revoked on the server, but couldn't be forgotten here: " + error.message +
                            (at_fault ? "; fix " + at_fault->string() + ", then run " : "; run ") + again + " again";
        }
        return fail(std::move(error));
    }

    if (replaced) {
        print_note(output, newer_sign_in_kept_note(profile.workspace_name, revoked));
        return JsonValue{{"logged_out", false}, {"profile", shown}, {"revoked", revoked}};
    }
    if (revoked) {
        print_note(output, "Logged out of " + Message::server(profile.workspace_name) + ". The key is revoked.");
    } else {
        print_note(output, logged_out_here_note(profile.workspace_name));
    }
    JsonValue result{{"logged_out", true}, {"profile", shown}, {"revoked", revoked}};
    tell_keys_left(output, result, "The key of", left.empty() ? std::vector<ServerText>{} : std::vector{shown});
    return result;
}

}  // namespace qiv
