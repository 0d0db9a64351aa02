// `remote list` and `remote show`: the remotes as rows and as one listing.
#include <array>
#include <string_view>
#include <utility>

#include "api/http_client.hpp"
#include "api/server_check.hpp"
#include "api/session.hpp"
#include "config/context.hpp"
#include "config/profiles.hpp"
#include "main/remote_commands.hpp"
#include "platform/urls.hpp"

namespace qiv {
namespace {

// The table of `remote list` at a terminal. Addresses are shown whole: two
// remotes may differ only at the end of theirs.
constexpr std::array<std::string_view, 4> remote_list_columns = {"name", "url", "default", "current"};
constexpr std::array<std::string_view, 1> remote_whole_columns = {"url"};

// The slugs of the profiles on `url`, in profile-name order.
JsonValue remote_workspace_slugs(const Config& config, std::string_view url) {
    JsonValue slugs = JsonValue::array();
    for (const auto& [name, profile] : profiles_on(config, url)) slugs.push_back(profile.workspace_slug);
    return slugs;
}

// One row of `remote list`. "default" is true only for the remote named as the default. "current"
// compares this remote's stored address with the server of this run's context, so when no context
// resolved (nullopt) every row gets false. "builtin" marks the remote whose address is
// builtin_server's.
JsonValue remote_list_row(const std::string& name, const Remote& remote, const Config& config,
                          const std::optional<std::string>& current_server) {
    JsonValue row = JsonValue::object();
    row["name"] = name;
    // Only the shown address is masked. The comparisons below use the stored address, so masking
    // never changes which row is current or builtin.
    row["url"] = mask_user_information(remote.url);
    row["default"] = config.default_remote == name;
    row["current"] = current_server == remote.url;
    row["workspaces"] = remote_workspace_slugs(config, remote.url);
    row["builtin"] = remote.url == builtin_server();
    return row;
}

}  // namespace

std::vector<JsonValue> remote_list_rows(const Config& config, const std::optional<std::string>& current_server) {
    std::vector<JsonValue> rows;
    rows.reserve(config.remotes.size());
    // Rows follow the map's order of names, so the table and the JSON list remotes the same way.
    for (const auto& [name, remote] : config.remotes) rows.push_back(remote_list_row(name, remote, config, current_server));
    return rows;
}

std::vector<JsonValue> remote_show_workspace_rows(const Config& config, std::string_view url) {
    std::vector<JsonValue> rows;
    for (const auto& [name, profile] : profiles_on(config, url)) {
        JsonValue row = JsonValue::object();
        row["slug"] = profile.workspace_slug;
        row["name"] = profile.workspace_name;
        row["role"] = profile.role;
        row["scope"] = profile.scope;
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<CommandResult> remote_list(const GlobalOptions& cli, ConfigStore& store) {
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));
    // A context that cannot be resolved only means no remote is current.
    std::optional<std::string> current;
    // A failed resolve_context is dropped here rather than failing the command. `current` then
    // stays empty and no row is current.
    if (Result<Context> context = resolve_context(context_request(cli), **config)) current = std::move(context->server);
    JsonValue result = JsonValue::object();
    result["data"] = JsonValue(remote_list_rows(**config, current));
    // The row keys beyond these four columns, such as "workspaces" and "builtin", are not among
    // the table's columns.
    return CommandResult(std::move(result), {.columns = remote_list_columns, .whole_columns = remote_whole_columns});
}

Result<JsonValue> remote_show(const GlobalOptions& cli, const RemoteShow& show, ConfigStore& store) {
    Result<const Config*> loaded = store.load();
    if (!loaded) return fail(std::move(loaded.error()));
    std::string name;
    std::string url;
    // A named remote must exist in the configuration. Without a name, the remote of the resolved
    // context is shown, and there a context that fails to resolve does fail the command, unlike in
    // remote_list.
    if (show.name) {
        auto it = (*loaded)->remotes.find(*show.name);
        if (it == (*loaded)->remotes.end()) return fail(no_remote_error(*show.name));
        name = *show.name;
        url = it->second.url;
    } else {
        Result<Context> context = resolve_context(context_request(cli), **loaded);
        if (!context) return fail(std::move(context.error()));
        // A context with no remote name leaves `name` empty, which keeps "default" false below.
        name = context->remote.value_or("");
        url = std::move(context->server);
    }

    HttpClient http = build_http_client(cli.verbose);
    // Any failure of the server check fails the command before any part of the result is built.
    Result<Discovery> discovery = check_server(url, http, store, false);
    if (!discovery) return fail(std::move(discovery.error()));
    // The check may have cached the document: read the configuration again.
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));

    JsonValue result = JsonValue::object();
    result["name"] = name;
    result["url"] = url;
    result["api_url"] = discovery->api_url;
    result["mcp_url"] = discovery->mcp_url;
    result["cli"] = JsonValue{{"min_version", discovery->cli.min_version},
                              {"latest_version", discovery->cli.latest_version}};
    // For example, showing "prod" while default_remote is "prod" gives true; an empty name gives
    // false whatever the default is.
    result["default"] = !name.empty() && (*config)->default_remote == name;
    // The workspaces come from the configuration read after the check, on the same address as
    // "url".
    result["workspaces"] = JsonValue(remote_show_workspace_rows(**config, url));
    return result;
}

}  // namespace qiv
