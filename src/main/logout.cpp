#include "main/logout.hpp"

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

// Asks the server to revoke `key`; true when it confirmed. Failures are told
// in a note.
bool revoke_key(bool verbose, ConfigStore& store, const Profile& profile, const std::string& key,
                const Output& output) {
    HttpClient http = build_http_client(verbose);
    Result<Discovery> discovery = check_server(profile.host, http, store, false);
    if (!discovery) {
        print_note(output, "Couldn't reach " + mask_user_information(profile.host) + ": " + discovery.error().message);
        return false;
    }
    const std::string url = discovery->api_url + "/oauth/revoke";
    // The key is in the body: never let a redirect carry it elsewhere.
    auto answer = send_post(http, url, "application/x-www-form-urlencoded", "token=" + form_encode(key), false);

    const std::optional<std::uint16_t> status = answered_status(answer);
    if (status == 200 || status == 204) return true;
    const std::string reason = status ? "revoke failed (HTTP " + std::to_string(*status) + ")"
                                      : network_error(answer.error(), url).message;
    print_note(output, "Couldn't revoke the key on the server: " + reason);
    return false;
}

}  // namespace

Result<JsonValue> logout_command(const GlobalOptions& cli, bool local_only, const Output& output, ConfigStore& store) {
    Result<Context> context = command_context(cli, store);
    if (!context) return fail(std::move(context.error()));
    if (!context->profile) return JsonValue{{"logged_out", false}};

    const Profile profile = *context->profile;
    const std::string account = key_account(profile);
    // What is shown of it: never a password an older release stored with
    // the address.
    const std::string shown = shown_account_of(profile.host, profile.workspace_slug);
    bool revoked = false;
    if (!local_only) {
        // Without a usable stored key there is nothing to revoke.
        if (const Result<std::string> key = stored_api_key(*context, false)) {
            revoked = revoke_key(cli.verbose, store, profile, *key, output);
        }
    }

    // The key first: when it cannot be removed, the profile stays too,
    // unless only this machine is to forget it. When the profile was
    // current, the first one left in name order takes its place.
    const OnKeyringFailure on_failure = local_only ? OnKeyringFailure::go_on : OnKeyringFailure::keep;
    std::optional<KeyringFailure> left;
    Result<void> forgotten = store.change([&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        const bool was_current = config.current == account;
        Result<KeyRemoval> removal = forget_profile(edit, account, on_failure);
        if (!removal) return fail(std::move(removal.error()));
        left = removal->keyring_failure;
        if (left && on_failure == OnKeyringFailure::keep) {
            return fail(keyring_removal_error(*left, ", or sign out on this machine only with `" +
                                                         qiv_command(context_request(cli), "logout --local-only") +
                                                         "`"));
        }
        if (was_current && !config.profiles.empty()) config.current = config.profiles.begin()->first;
        return {};
    });
    if (!forgotten) return fail(std::move(forgotten.error()));

    if (revoked) {
        print_note(output, "Logged out of " + profile.workspace_name + ". The key is revoked.");
    } else {
        print_note(output, "Logged out of " + profile.workspace_name +
                               " on this machine. The key wasn't revoked on the server; revoke it in Settings › "
                               "Agents & CLI.");
    }
    if (left) print_note(output, key_may_remain_note("The key of " + shown));
    return JsonValue{{"logged_out", true}, {"profile", shown}, {"revoked", revoked}};
}

}  // namespace qiv
