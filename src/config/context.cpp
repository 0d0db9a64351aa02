#include "config/context.hpp"

#include <array>

#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "platform/env.hpp"
#include "platform/utf8.hpp"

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

// Which values a printed command may carry: printable ASCII alone, which
// a reader sees and types as it is (and which needs no lookup), or any
// value that can be typed as shown (can_be_typed). Values of the first kind
// are offered first.
enum class Alphabet { ascii, typable };
constexpr std::array<Alphabet, 2> alphabets = {Alphabet::ascii, Alphabet::typable};

bool fits(std::string_view value, Alphabet alphabet) {
    return alphabet == Alphabet::ascii ? printable_ascii_prefix(value) == value.size() : can_be_typed(value);
}

bool fits(const ContextRequest& selectors, Alphabet alphabet) {
    return (!selectors.remote || fits(*selectors.remote, alphabet)) &&
           (!selectors.workspace || fits(*selectors.workspace, alphabet));
}

// The argument of `workspace use` that picks `profile` alone where no server
// is named: "{remote}/{slug}", else its shown name, else its workspace id.
std::optional<std::string> workspace_use_argument(const Config& config, const Profile& profile) {
    std::vector<std::string> candidates;
    if (std::optional<std::string> remote = find_remote_by_url(config, profile.host)) {
        const std::string slug(profile.workspace_slug.sent());
        candidates.push_back(*remote + "/" + slug);
    }
    candidates.push_back(shown_name(profile));
    candidates.push_back(std::string(profile.workspace_id.sent()));
    for (const Alphabet alphabet : alphabets) {
        for (const std::string& candidate : candidates) {
            if (candidate.empty() || !fits(candidate, alphabet)) continue;  // no word on a command line
            const WorkspaceMatch match = match_workspace(config, candidate);
            if (match.profiles.size() == 1 && match.profiles.front() == profile) return candidate;
        }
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
    // A value that can't be typed (a slug a script read from a listing,
    // holding a line feed, say) is shown escaped, with the note that says
    // so: written raw, its line break would end the hint's line.
    std::optional<std::string> untyped;
    const auto shown = [&untyped](std::string_view text, std::string words) {
        if (can_be_typed(text)) return words;
        if (!untyped) untyped = std::string(text);
        return escape_untypable(words);
    };
    for (const Profile& profile : profiles) {
        std::optional<std::string> remote = find_remote_by_url(config, profile.host);
        // A name that can't be typed (as an older release or a hand edit
        // may have stored one) is not offered.
        if (remote && !can_be_typed(*remote)) remote.reset();
        if (remote && !remote->starts_with('-')) {
            if (!remotes.empty()) remotes += ", ";
            remotes += shell_quote(*remote);
            continue;
        }
        const std::string workspace = remote ? *remote + "/" + std::string(value) : shown_name(profile);
        const WorkspaceMatch match = match_workspace(config, workspace);
        if (match.remote != remote || match.profiles.size() != 1 || match.profiles.front() != profile) continue;
        if (!others.empty()) others += " or ";
        others += shown(workspace, workspace_option_words(workspace));
    }
    std::string hint = "pick one with ";
    if (!remotes.empty() || others.empty()) {
        hint += "-w <remote>/" + shown(value, shell_quote(value)) + " or --remote: " + remotes;
        if (!others.empty()) hint += ", or with ";
    }
    hint += others;
    if (untyped) hint += " (" + cannot_be_typed("the workspace", *untyped) + ")";
    return hint;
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
            return CliError::usage("the address of remote " + framed(name) + " " + what + "; remove the remote with " +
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

// Whether `printed`, given on a command line where none of the selection's
// variables is set, picks what `target` is: its server, and, for a command
// that acts on a profile, its profile (or, for a target without one, none).
bool picks(const Config& config, const ContextRequest& printed, const Context& target, ActsOn acts_on) {
    const Result<Context> picked = resolve_context(printed, config);
    if (!picked || picked->server != target.server) return false;
    if (acts_on == ActsOn::server) return true;
    if (!picked->profile || !target.profile) return !picked->profile && !target.profile;
    return picked->profile->host == target.profile->host &&
           key_account(*picked->profile) == key_account(*target.profile);
}

// picks, and also where the variables in force now are set (the options
// win over them).
bool picks_in_either_shell(const Config& config, const ContextRequest& printed, const Context& target,
                           ActsOn acts_on) {
    if (!picks(config, printed, target, acts_on)) return false;
    ContextRequest in_environment = environment_selection();
    if (printed.remote) in_environment.remote = printed.remote;
    if (printed.workspace) in_environment.workspace = printed.workspace;
    return picks(config, in_environment, target, acts_on);
}

// The selectors that may pick `profile`, plainest first: -w with its slug,
// "{remote}/{slug}", its workspace id, its shown name (shown_account_of);
// where the environment names a server, each with --remote naming the
// profile's (its remote, else its address); and --remote alone naming it.
std::vector<ContextRequest> profile_candidates(const Config& config, const Profile& profile) {
    const std::optional<std::string> remote = find_remote_by_url(config, profile.host);
    const std::string slug(profile.workspace_slug.sent());
    std::vector<std::string> workspaces = {slug};
    if (remote) workspaces.push_back(*remote + "/" + slug);
    workspaces.push_back(std::string(profile.workspace_id.sent()));
    workspaces.push_back(shown_name(profile));
    std::optional<std::string> server = remote;
    if (const Result<std::string> address = server_address(profile.host);
        !server && address && *address == profile.host) {
        server = profile.host;
    }
    std::vector<std::optional<std::string>> remotes = {std::nullopt};
    if (server && explicit_server(environment_selection())) remotes.push_back(server);
    std::vector<ContextRequest> candidates;
    for (const std::optional<std::string>& named : remotes) {
        for (const std::string& workspace : workspaces) {
            if (!workspace.empty()) candidates.push_back(ContextRequest{named, workspace});  // no word to type
        }
    }
    if (server) candidates.push_back(ContextRequest{server, std::nullopt});
    return candidates;
}

// The first of `candidates` whose values are of `alphabet` and that picks
// `target` in either shell.
std::optional<ContextRequest> first_picking(const Config& config, const std::vector<ContextRequest>& candidates,
                                            const Context& target, ActsOn acts_on, Alphabet alphabet) {
    for (const ContextRequest& candidate : candidates) {
        if (fits(candidate, alphabet) && picks_in_either_shell(config, candidate, target, acts_on)) return candidate;
    }
    return std::nullopt;
}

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

ContextRequest printed_selectors(const ContextRequest& request, const Context& context, const Config& config,
                                 ActsOn acts_on) {
    const ContextRequest own{remote_option(request), request.workspace};
    std::vector<ContextRequest> candidates;
    if (context.profile) {
        candidates = profile_candidates(config, *context.profile);
    } else if (context.remote) {
        candidates.push_back(ContextRequest{context.remote, std::nullopt});
    }
    for (const Alphabet alphabet : alphabets) {
        // The run's own carry every variable it read as options: in a shell
        // with those variables they are read as here.
        if (fits(own, alphabet) && picks(config, own, context, acts_on)) return own;
        if (std::optional<ContextRequest> picking = first_picking(config, candidates, context, acts_on, alphabet)) {
            return *picking;
        }
    }
    // Nothing that can be typed picks it: the run's own, which a message
    // shows escaped and says can't be typed.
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
    const std::vector<ContextRequest> candidates = profile_candidates(config, profile);
    const Context target = profile_context(config, profile);
    for (const Alphabet alphabet : alphabets) {
        if (std::optional<ContextRequest> picking =
                first_picking(config, candidates, target, ActsOn::profile, alphabet)) {
            return picking;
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
