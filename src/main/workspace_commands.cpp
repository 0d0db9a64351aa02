/*
 * Implements `workspace list` and `workspace use` over the stored configuration. Listing turns
 * each stored profile into one row, looks up the remote whose URL matches the profile's host, and
 * attaches a fixed column layout for text mode. Switching loads the store and resolves the slug as
 * a workspace argument. It then applies the switch inside store.change to a freshly read
 * configuration, so a profile removed by another run is caught there. The note is printed and the
 * result returned only after that change succeeds.
 */
#include "main/workspace_commands.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "config/addresses.hpp"
#include "api/session.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"

namespace qiv {
namespace {

// The table of `workspace list` at a terminal. Slugs are shown whole: a cut
// one would not name the workspace to `workspace use`.
constexpr std::array<std::string_view, 6> workspace_list_columns = {"name", "slug", "remote", "role", "scope", "current"};
// Both arrays have static storage because RenderStyle's spans only borrow them, and the returned
// CommandResult outlives this call.
constexpr std::array<std::string_view, 1> workspace_whole_columns = {"slug"};

}  // namespace

ContextRequest workspace_request(const GlobalOptions& cli, std::string_view slug) {
    ContextRequest request = context_request(cli);
    request.workspace = std::string(slug);
    request.workspace_is_argument = true;
    return request;
}

JsonValue workspace_list_row(const std::string& name, const Profile& profile, const Config& config) {
    const auto remote = find_remote_by_url(config, profile.host);
    JsonValue row = JsonValue::object();
    row["name"] = profile.workspace_name;
    row["slug"] = profile.workspace_slug;
    // Null when no remote's URL matches the profile's host; the table then shows "-" in that
    // column.
    row["remote"] = remote ? JsonValue(*remote) : JsonValue(nullptr);
    row["host"] = shown_host_of(profile.host);
    row["role"] = profile.role;
    row["scope"] = profile.scope;
    // True only for the profile whose key in config.profiles equals config.current, so the table
    // shows "yes" on at most one row.
    row["current"] = config.current == name;
    row["expires_at"] = profile.expires_at;
    return row;
}

std::vector<JsonValue> workspace_list_rows(const Config& config) {
    std::vector<JsonValue> rows;
    rows.reserve(config.profiles.size());
    for (const auto& [name, profile] : config.profiles) rows.push_back(workspace_list_row(name, profile, config));
    return rows;
}

Result<CommandResult> workspace_list(const Config& config) {
    JsonValue result = JsonValue::object();
    result["data"] = JsonValue(workspace_list_rows(config));
    return CommandResult(std::move(result), {.columns = workspace_list_columns, .whole_columns = workspace_whole_columns});
}

Result<JsonValue> workspace_use(const GlobalOptions& cli, ConfigStore& store, const Output& output,
                                std::string_view slug) {
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));
    const ContextRequest request = workspace_request(cli, slug);
    auto context = resolve_context(request, **config);
    if (!context) return fail(std::move(context.error()));
    // Computed before the branch so that both not-signed-in errors, here and inside the change,
    // name the same server.
    const std::optional<std::string> server = explicit_server(request);
    if (!context->profile) {
        // A resolution with a workspace always yields a profile; kept as a
        // plain error rather than an assumption.
        return fail(not_signed_in_to_workspace(slug, server));
    }
    const Profile& profile = *context->profile;
    // The profile's key in config.profiles; the change below checks it against the fresh
    // configuration and stores it as current.
    const std::string account = key_account(profile);

    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        Config& fresh = edit.config;
        // Logged out by another run since this one read the file.
        if (!fresh.profiles.contains(account)) return fail(not_signed_in_to_workspace(slug, server));
        fresh.current = account;
        // A remote is updated only when the context names one; if it vanished since the first
        // load, find misses and only `current` changes.
        if (context->remote) {
            auto remote = fresh.remotes.find(*context->remote);
            if (remote != fresh.remotes.end()) remote->second.last_profile = account;
        }
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));

    // Reached only after the change succeeded, so a failed or refused change prints no note.
    const Message host = Message::stored(shown_host_of(profile.host));
    print_note(output, "Now using " + Message::server(profile.workspace_name) + " on " + host + ".");
    JsonValue result = JsonValue::object();
    result["current"] = shown_account(profile);
    return result;
}

}  // namespace qiv
