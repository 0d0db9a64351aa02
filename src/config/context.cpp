#include "config/context.hpp"

#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "platform/env.hpp"

namespace qiv {
namespace {

// The profile of that name, or null when the name is unset or unknown.
const Profile* profile_named(const Config& config, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    auto it = config.profiles.find(*name);
    return it == config.profiles.end() ? nullptr : &it->second;
}

// The profile to use on an explicitly named server.
Result<std::optional<Profile>> profile_on_server(const Config& config, const ServerRef& server,
                                                 const std::optional<std::string>& workspace) {
    auto on_server = profiles_on(config, server.url);
    if (workspace) {
        for (const auto& [name, p] : on_server) {
            if (profile_matches(p, *workspace)) return std::optional<Profile>(p);
        }
        return fail(not_signed_in_to_workspace(*workspace));
    }
    if (const Profile* current = profile_named(config, config.current); current && current->host == server.url) {
        return std::optional<Profile>(*current);
    }
    if (server.remote) {
        // The remote's last-used profile serves only when it is on this same
        // server: a stale or edited entry must not send one server's key to
        // another.
        auto remote = config.remotes.find(*server.remote);
        if (remote != config.remotes.end()) {
            const Profile* last = profile_named(config, remote->second.last_profile);
            if (last && last->host == server.url) return std::optional<Profile>(*last);
        }
    }
    if (!on_server.empty()) return std::optional<Profile>(on_server.begin()->second);
    return std::optional<Profile>();
}

Context profile_context(const Config& config, const Profile& profile) {
    return Context{profile.host, find_remote_by_url(config, profile.host), profile};
}

// The -w value that picks `profile` alone: its slug, else its workspace id
// (else the slug all the same).
std::string workspace_picking(const Config& config, const Profile& profile) {
    for (const std::string* value : {&profile.workspace_slug, &profile.workspace_id}) {
        const WorkspaceMatch match = match_workspace(config, *value);
        if (match.profiles.size() == 1 && key_account(match.profiles.front()) == key_account(profile)) return *value;
    }
    return profile.workspace_slug;
}

CliError stored_address_error(const Config& config, std::string_view server, const AddressFault& fault) {
    const std::string what =
        fault.user_information ? "holds a user name or password" : "is not a valid server address: " + fault.reason;
    const std::string without = fault.user_information ? " without" : "";
    for (const auto& [name, remote] : config.remotes) {
        if (remote.url == server) {
            return CliError::usage("the address of remote `" + name + "` " + what +
                                   "; remove the remote with `qiv remote remove " + name + "` and add it again" +
                                   without);
        }
    }
    auto on_server = profiles_on(config, server);
    if (!on_server.empty()) {
        const Profile* current = profile_named(config, config.current);
        const Profile& profile = current && current->host == server ? *current : on_server.begin()->second;
        return CliError::usage("the address of workspace `" + profile.workspace_slug + "` " + what +
                               "; log out of it with `qiv logout --local-only -w " +
                               workspace_picking(config, profile) + "` and sign in again" + without);
    }
    return address_error(server, fault);
}

}  // namespace

CliError not_signed_in_to_workspace(std::string_view value) {
    return CliError::unauthenticated("not signed in to workspace `" + std::string(value) + "`")
        .with_hint("run `qiv login`, or `qiv workspace list` to see your workspaces");
}

std::optional<std::string> explicit_server(const ContextRequest& request) {
    std::optional<std::string> value = request.remote ? request.remote : env_text("QIV_HOST");
    if (!value || trim_white_space(*value).empty()) return std::nullopt;
    return value;
}

bool profile_matches(const Profile& profile, std::string_view value) {
    return value == profile.workspace_slug || value == key_account(profile) || value == profile.workspace_id;
}

std::vector<Profile> profiles_matching(const Config& config, std::string_view value) {
    std::vector<Profile> out;
    for (const auto& [name, profile] : config.profiles) {
        if (profile_matches(profile, value)) out.push_back(profile);
    }
    return out;
}

std::vector<std::string> remote_names_for_profiles(const Config& config, const std::vector<Profile>& profiles) {
    std::vector<std::string> names;
    for (const Profile& p : profiles) {
        if (auto name = find_remote_by_url(config, p.host)) names.push_back(std::move(*name));
    }
    return names;
}

WorkspaceMatch match_workspace(const Config& config, std::string_view value) {
    if (const std::size_t slash = value.find('/'); slash != std::string_view::npos) {
        auto remote = config.remotes.find(std::string(value.substr(0, slash)));
        if (remote != config.remotes.end()) {
            WorkspaceMatch match{remote->first, {}};
            for (const auto& [name, p] : profiles_on(config, remote->second.url)) {
                if (profile_matches(p, value.substr(slash + 1))) match.profiles.push_back(p);
            }
            return match;
        }
    }
    return WorkspaceMatch{std::nullopt, profiles_matching(config, value)};
}

Result<void> check_stored_server(const Config& config, std::string_view server) {
    if (const std::optional<AddressFault> fault = server_address_fault(server)) {
        return fail(stored_address_error(config, server, *fault));
    }
    return {};
}

Result<Context> resolve_context(const ContextRequest& request, const Config& config) {
    const std::optional<std::string>& workspace = request.workspace;

    // 1. A server named on the command line or in the environment.
    if (auto named = explicit_server(request)) {
        auto server = find_remote(config, *named);
        if (!server) return fail(std::move(server.error()));
        auto profile = profile_on_server(config, *server, workspace);
        if (!profile) return fail(std::move(profile.error()));
        return Context{server->url, server->remote, std::move(*profile)};
    }

    // 2. A workspace alone: "remote/slug", or a slug, id or profile name.
    if (workspace) {
        const std::string& value = *workspace;
        const WorkspaceMatch match = match_workspace(config, value);
        if (match.profiles.empty()) return fail(not_signed_in_to_workspace(value));
        const Profile& first = match.profiles.front();
        if (match.remote) return Context{first.host, match.remote, first};
        if (match.profiles.size() == 1) return profile_context(config, first);
        std::string names;
        for (const std::string& name : remote_names_for_profiles(config, match.profiles)) {
            if (!names.empty()) names += ", ";
            names += name;
        }
        return fail(CliError::usage("`" + value + "` is a workspace on several remotes")
                        .with_hint("pick one with -w <remote>/" + value + " or --remote: " + names));
    }

    // 3. The current profile.
    if (const Profile* current = profile_named(config, config.current)) return profile_context(config, *current);

    // 4. The default remote, without a profile.
    if (config.default_remote) {
        auto remote = config.remotes.find(*config.default_remote);
        if (remote != config.remotes.end()) return Context{remote->second.url, remote->first, std::nullopt};
    }

    // 5. The built-in server.
    const std::string& builtin = builtin_server();
    return Context{builtin, find_remote_by_url(config, builtin), std::nullopt};
}

}  // namespace qiv
