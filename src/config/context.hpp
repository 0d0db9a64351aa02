// The command context: which server, remote and signed-in workspace a
// command uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "platform/shell_words.hpp"

namespace qiv {

struct Context {
    std::string server;  // address in normal form
    std::optional<std::string> remote;
    std::optional<Profile> profile;

    friend bool operator==(const Context&, const Context&) = default;
};

// What picked the run's server and workspace, options and variables
// together: --remote (or QIV_REMOTE), QIV_HOST (which counts only without
// them), and -w/--workspace (or QIV_WORKSPACE), or the workspace as the
// argument of `workspace use` (`workspace_is_argument`), which is how hints
// name the pick of one. Read once per run (context_request); what a command
// prints for the user to run carries all of it as options (qiv_command).
struct ContextRequest {
    std::optional<std::string> remote;
    std::optional<std::string> workspace;
    bool workspace_is_argument = false;
    std::optional<std::string> host = std::nullopt;  // QIV_HOST
};

// The selection the environment makes where a printed command is run:
// QIV_REMOTE and QIV_WORKSPACE (an empty value counts as unset, as the
// command line reads them) and QIV_HOST.
ContextRequest environment_selection();

// The server asked for on this run: the requested remote, else the host;
// nothing when that value is blank. Returned untrimmed.
std::optional<std::string> explicit_server(const ContextRequest& request);

// Decides the context from the request, the environment and the
// configuration. Reads only; never saves.
Result<Context> resolve_context(const ContextRequest& request, const Config& config);

// A command line that a message names for the user to run, begun with the
// --remote and -w of `selectors` (CommandLine::with_selectors): --remote
// with the remote asked for, else with the host (QIV_HOST, read as --remote
// reads it), so that it picks the same server and workspace in a shell
// without the selection's variables.
CommandLine qiv_command(const ContextRequest& selectors);

// What a printed command acts on: the context's profile (a way out, a
// retry, a listing), or only its server (a sign-in).
enum class ActsOn { profile, server };

// The selectors the commands a run prints carry to act on its context
// again, each proven before it is taken: given on a command line where none
// of the selection's variables is set, resolve_context over `config` picks
// with them the context's server and, acting on a profile, that very
// profile (or none, for a context without one). Taken in this order, first
// those whose values are all printable ASCII, then those that can be typed
// as shown (can_be_typed): the run's own (as qiv_command prints them), then
// those of the context's profile (as selectors_picking takes them, --remote
// with its remote alone last), or, for a context without a profile,
// --remote with its remote. Where none is, the run's own, which a message
// shows escaped with cannot_be_typed's sentence (CommandLine::framed). The
// result has no host: it is folded into the remote.
ContextRequest printed_selectors(const ContextRequest& request, const Context& context, const Config& config,
                                 ActsOn acts_on = ActsOn::profile);

// UNAUTHENTICATED "not signed in to workspace `{value}`", with the hint
// "run `qiv login`, or `qiv workspace list` to see your workspaces"; the
// sign-in carries `--remote {server}` when a server was asked for (a remote
// or QIV_HOST, explicit_server), so that it goes to that server.
CliError not_signed_in_to_workspace(std::string_view value, const std::optional<std::string>& server);

// The USAGE error of a workspace value that several profiles match, and no
// server was named: "`{value}` is a workspace on several remotes", its hint
// naming how to pick each: with -w and --remote ("pick one with -w
// <remote>/{value} or --remote: {remotes}", each name quoted for the shell
// as a command carries it, and the -w that picks each profile whose address
// has no remote, or whose remote's name a parser would read as an option,
// "--workspace=-x/{value}", or can't be typed), or, for `workspace
// use` (`as_workspace_use`), as that command's argument, where that picks
// them ("pick one with `qiv workspace use {remote}/{slug}` or …").
CliError several_workspaces_error(const Config& config, std::string_view value, const std::vector<Profile>& profiles,
                                  bool as_workspace_use);

// The value is the profile's workspace slug, profile name or workspace id.
bool profile_matches(const Profile& profile, std::string_view value);

// Profiles that profile_matches the value, in name order; and the profile
// whose name with its password masked (shown_account_of, as listings show
// it) is the value, when no other profile is shown so.
std::vector<Profile> profiles_matching(const Config& config, std::string_view value);

// The profiles a workspace value picks when no server is named: for
// "{remote}/{rest}" where a remote has that name, the profiles on its server
// that match the rest (and `remote` is that name); otherwise
// profiles_matching the whole value.
struct WorkspaceMatch {
    std::optional<std::string> remote;
    std::vector<Profile> profiles;
};
WorkspaceMatch match_workspace(const Config& config, std::string_view value);

// The selectors that pick `profile` alone when a command line gives them,
// as resolve_context finds both in a shell without the selection's
// variables and under the QIV_REMOTE, QIV_HOST and QIV_WORKSPACE in force
// (environment_selection): -w with the profile's slug, else with
// "{remote}/{slug}", else with its workspace id, else with its shown name
// (shown_account_of), as listings show it; where the environment names a
// server, with --remote naming the profile's (its remote, else its
// address); else --remote alone naming it. Only values that can be typed as
// shown (can_be_typed) are taken, and those of printable ASCII alone
// before any other. Nothing when none of them picks it.
std::optional<ContextRequest> selectors_picking(const Config& config, const Profile& profile);

// The command line that signs `profile` out on this machine only:
// "qiv {selectors_picking} logout --local-only", or with -w and its shown
// name where no selectors pick it alone.
CommandLine local_sign_out_command(const Config& config, const Profile& profile);

// Refuses a server address read from the configuration (a remote's url, a
// profile's host) that server_address would refuse: a request there would
// send a user name or password, or reach a server that the address doesn't
// name. The USAGE error names the remote of that address, else the
// workspace signed in there (the current one when it is, else the first),
// and how to remove it:
//   "the address of remote `{name}` holds a user name or password; remove
//   the remote with `qiv remote remove {name} --logout` and add it again
//   without"
//   "the address of workspace `{slug}` holds a user name or password; log
//   out of it with `{local_sign_out_command}` and sign in again without"
// (for another fault "is not a valid server address: {reason}" in place of
// "holds a user name or password", and no "without"; where the fault names
// an address that reaches the same server, "add it again with `qiv remote
// add {name} {address}`" or "sign in again with `qiv login {address}`"). An
// address that no remote or profile holds gets address_error.
Result<void> check_stored_server(const Config& config, std::string_view server);

// The remote name of each profile's host, where it has one (repeats kept).
std::vector<std::string> remote_names_for_profiles(const Config& config, const std::vector<Profile>& profiles);

}  // namespace qiv
