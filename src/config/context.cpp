#include "config/context.hpp"

#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "platform/env.hpp"

namespace qiv {
namespace {

// The profile's name as messages and listings show it.
std::string shown_name(const Profile& profile) { return shown_account_of(profile.host, profile.workspace_slug.sent()); }

// The one profile whose name is shown masked (for the password in its
// address) as the value; null when none is or several are. The masked name
// is a selector as listings show it, and never needs the password.
const Profile* only_masked_match(const Config& config, std::string_view value) {
    if (value.find("***") == std::string_view::npos) return nullptr;
    const Profile* found = nullptr;
    for (const auto& [name, p] : config.profiles) {
        if (const std::string shown = shown_name(p); shown == value && shown != name) {
            if (found != nullptr) return nullptr;
            found = &p;
        }
    }
    return found;
}

// The profile to use on an explicitly named server; `named` is how it was
// named (explicit_server).
Result<std::optional<Profile>> profile_on_server(const Config& config, const ServerRef& server,
                                                 const std::optional<std::string>& workspace,
                                                 const std::string& named) {
    auto on_server = profiles_on(config, server.url);
    if (workspace) {
        const Profile* masked = only_masked_match(config, *workspace);
        for (const auto& [name, p] : on_server) {
            if (profile_matches(p, *workspace) || &p == masked) return std::optional<Profile>(p);
        }
        return fail(not_signed_in_to_workspace(*workspace, named));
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

// The argument of `workspace use` that picks `profile` alone where no server
// is named: "{remote}/{slug}", else its shown name, else its workspace id.
std::optional<std::string> workspace_use_argument(const Config& config, const Profile& profile) {
    std::vector<std::string> candidates;
    if (std::optional<std::string> remote = find_remote_by_url(config, profile.host)) {
        candidates.push_back(*remote + "/" + std::string(profile.workspace_slug.sent()));
    }
    candidates.push_back(shown_name(profile));
    candidates.push_back(std::string(profile.workspace_id.sent()));
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || !can_be_typed(candidate)) continue;  // no word on a command line
        const WorkspaceMatch match = match_workspace(config, candidate);
        if (match.profiles.size() == 1 && match.profiles.front() == profile) return candidate;
    }
    return std::nullopt;
}

// The hint of a workspace value that several profiles match: the remotes of
// their addresses, and for each profile whose address has no remote, or
// whose remote's name a parser would read as an option, the -w that picks
// it alone (its shown name, or "{remote}/{value}" joined to the long option).
std::string several_remotes_hint(const Config& config, std::string_view value, const std::vector<Profile>& profiles) {
    std::string remotes;
    std::string others;
    for (const Profile& profile : profiles) {
        const std::optional<std::string> remote = find_remote_by_url(config, profile.host);
        if (remote && !remote->starts_with('-')) {
            if (!remotes.empty()) remotes += ", ";
            remotes += *remote;
            continue;
        }
        const std::string workspace = remote ? *remote + "/" + std::string(value) : shown_name(profile);
        const WorkspaceMatch match = match_workspace(config, workspace);
        if (match.remote != remote || match.profiles.size() != 1 || match.profiles.front() != profile) continue;
        if (!others.empty()) others += " or ";
        others += workspace_option_words(workspace);
    }
    std::string hint = "pick one with ";
    if (!remotes.empty() || others.empty()) {
        hint += "-w <remote>/" + shell_quote(value) + " or --remote: " + remotes;
        if (!others.empty()) hint += ", or with ";
    }
    return hint + others;
}

// The hint for `workspace use`, which takes the workspace as its argument:
// the command that picks each profile.
std::optional<std::string> several_remotes_use_hint(const Config& config, const std::vector<Profile>& profiles) {
    std::string commands;
    for (const Profile& profile : profiles) {
        const std::optional<std::string> argument = workspace_use_argument(config, profile);
        if (!argument) continue;
        if (!commands.empty()) commands += " or ";
        commands += CommandLine().word("workspace use").value(*argument).framed();
    }
    if (commands.empty()) return std::nullopt;
    return "pick one with " + commands;
}

CliError stored_address_error(const Config& config, std::string_view server, const AddressFault& fault) {
    const std::string what =
        fault.user_information ? "holds a user name or password" : "is not a valid server address: " + fault.reason;
    const std::string without = fault.user_information ? " without" : "";
    for (const auto& [name, remote] : config.remotes) {
        if (remote.url == server) {
            // Added again under its name where a name can be given.
            std::string again;
            if (fault.same_server) {
                CommandLine add = CommandLine().word("remote add");
                if (is_valid_remote_name(name)) add.value(name);
                again = " with " + add.value(*fault.same_server).framed();
            }
            return CliError::usage("the address of remote `" + name + "` " + what + "; remove the remote with " +
                                   CommandLine().word("remote remove").value(name).word("--logout").framed() +
                                   " and add it again" + without + again);
        }
    }
    auto on_server = profiles_on(config, server);
    if (!on_server.empty()) {
        const Profile* current = profile_named(config, config.current);
        const Profile& profile = current && current->host == server ? *current : on_server.begin()->second;
        const std::string again =
            fault.same_server ? " with " + CommandLine().word("login").value(*fault.same_server).framed() : "";
        return CliError::usage("the address of workspace " + Message::server_framed(profile.workspace_slug) + " " + what +
                               "; log out of it with " + local_sign_out_command(config, profile).framed() +
                               " and sign in again" + without + again);
    }
    return address_error(server, fault);
}

}  // namespace

namespace {

// The --remote a printed command carries: the remote asked for, else the
// host, unless that is blank (then nothing named the server).
std::optional<std::string> remote_option(const ContextRequest& selectors) {
    if (selectors.remote) return selectors.remote;
    if (selectors.host && !trim_white_space(*selectors.host).empty()) return selectors.host;
    return std::nullopt;
}

bool typeable(const std::optional<std::string>& value) { return !value || can_be_typed(*value); }

}  // namespace

ContextRequest environment_selection() {
    const auto set = [](const char* name) {
        std::optional<std::string> value = env_text(name);
        if (value && value->empty()) value.reset();
        return value;
    };
    return ContextRequest{set("QIV_REMOTE"), set("QIV_WORKSPACE"), false, env_text("QIV_HOST")};
}

CommandLine qiv_command(const ContextRequest& selectors) {
    return CommandLine().with_selectors(remote_option(selectors), selectors.workspace);
}

ContextRequest printed_selectors(const ContextRequest& request, const Context& context, const Config& config) {
    const ContextRequest own{remote_option(request), request.workspace};
    if (typeable(own.remote) && typeable(own.workspace)) return own;
    if (context.profile) {
        if (std::optional<ContextRequest> picking = selectors_picking(config, *context.profile)) return *picking;
    }
    if (context.remote && can_be_typed(*context.remote)) return ContextRequest{context.remote, std::nullopt};
    return own;
}

CliError not_signed_in_to_workspace(std::string_view value, const std::optional<std::string>& server) {
    return CliError::unauthenticated("not signed in to workspace " + framed(value))
        .with_hint("run " + qiv_command(ContextRequest{server, std::nullopt}).word("login").framed() + ", or " +
                   CommandLine().word("workspace list").framed() + " to see your workspaces");
}

CliError several_workspaces_error(const Config& config, std::string_view value, const std::vector<Profile>& profiles,
                                  bool as_workspace_use) {
    std::optional<std::string> hint;
    if (as_workspace_use) hint = several_remotes_use_hint(config, profiles);
    if (!hint) hint = several_remotes_hint(config, value, profiles);
    return CliError::usage(framed(value) + " is a workspace on several remotes").with_hint(std::move(*hint));
}

std::optional<std::string> explicit_server(const ContextRequest& request) {
    std::optional<std::string> value = request.remote ? request.remote : request.host;
    if (!value || trim_white_space(*value).empty()) return std::nullopt;
    return value;
}

bool profile_matches(const Profile& profile, std::string_view value) {
    return value == profile.workspace_slug || value == key_account(profile) || value == profile.workspace_id;
}

std::vector<Profile> profiles_matching(const Config& config, std::string_view value) {
    std::vector<Profile> out;
    const Profile* masked = only_masked_match(config, value);
    for (const auto& [name, profile] : config.profiles) {
        if (profile_matches(profile, value) || &profile == masked) out.push_back(profile);
    }
    return out;
}

std::optional<ContextRequest> selectors_picking(const Config& config, const Profile& profile) {
    const ContextRequest environment = environment_selection();
    std::vector<std::string> workspaces = {std::string(profile.workspace_slug.sent())};
    if (std::optional<std::string> remote = find_remote_by_url(config, profile.host)) {
        workspaces.push_back(*remote + "/" + std::string(profile.workspace_slug.sent()));
    }
    workspaces.push_back(std::string(profile.workspace_id.sent()));
    workspaces.push_back(shown_name(profile));
    // Where the environment names a server, --remote names the profile's.
    std::vector<std::optional<std::string>> remotes = {std::nullopt};
    if (explicit_server(environment)) {
        if (std::optional<std::string> remote = find_remote_by_url(config, profile.host)) {
            remotes.push_back(std::move(remote));
        } else if (const Result<std::string> address = server_address(profile.host);
                   address && *address == profile.host) {
            remotes.push_back(profile.host);
        }
    }
    const auto picks = [&](const ContextRequest& request) {
        const Result<Context> picked = resolve_context(request, config);
        return picked && picked->profile && picked->profile->host == profile.host &&
               key_account(*picked->profile) == key_account(profile);
    };
    for (const std::optional<std::string>& remote : remotes) {
        if (!typeable(remote)) continue;
        for (const std::string& workspace : workspaces) {
            if (workspace.empty() || !can_be_typed(workspace)) continue;  // no word to type
            // Typed where the selection's variables are unset, and where
            // they are still in force (the options win over them).
            const ContextRequest printed{remote, workspace};
            ContextRequest in_environment = environment;
            in_environment.workspace = workspace;
            if (remote) in_environment.remote = remote;
            if (picks(printed) && picks(in_environment)) return printed;
        }
    }
    return std::nullopt;
}

CommandLine local_sign_out_command(const Config& config, const Profile& profile) {
    const ContextRequest selectors =
        selectors_picking(config, profile).value_or(ContextRequest{std::nullopt, shown_name(profile)});
    return qiv_command(selectors).word("logout --local-only");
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
        auto profile = profile_on_server(config, *server, workspace, *named);
        if (!profile) return fail(std::move(profile.error()));
        return Context{server->url, server->remote, std::move(*profile)};
    }

    // 2. A workspace alone: "remote/slug", or a slug, id or profile name.
    if (workspace) {
        const std::string& value = *workspace;
        const WorkspaceMatch match = match_workspace(config, value);
        if (match.profiles.empty()) return fail(not_signed_in_to_workspace(value, match.remote));
        const Profile& first = match.profiles.front();
        if (match.remote) return Context{first.host, match.remote, first};
        if (match.profiles.size() == 1) return profile_context(config, first);
        return fail(several_workspaces_error(config, value, match.profiles, request.workspace_is_argument));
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
