// login, logout, auth, workspace and remote.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"
#include "platform/urls.hpp"

namespace qiv {

// The REMOTE positional has the same id as the global remote option, so merge_globals takes a
// REMOTE given here as the run's remote. When --remote is not accepted after login, run's
// unknown-option message points to this argument.
CommandDef login_command() {
    CommandDef c = command("login", "Sign in through the browser (or --with-token for CI)");
    c.arg(positional("remote", "REMOTE",
                     "Server to sign in to: a remote name or a web address (added as a remote "
                     "automatically). Default: the default remote",
                     false));
    c.arg(flag_option("no_browser", "no-browser", "Print the link instead of opening a browser"));
    c.arg(flag_option("with_token", "with-token",
                      "Read an API key (qiv_\u2026) from stdin instead of the browser flow"));
    return c;
}

CommandDef logout_command() {
    CommandDef c =
        command("logout", "Sign out: revoke this workspace's key on the server and forget it here");
    c.arg(flag_option("local_only", "local-only",
                      "Only forget the key on this machine (it stays valid until revoked or "
                      "expired)"));
    return c;
}

// These are only leaves, so the auth command itself needs a subcommand: `qiv auth` with nothing
// after it prints help.
void auth_subcommands(CommandDef& cmd) {
    cmd.subcommands.push_back(command("status", "Workspace, role, key scope and server"));
    const std::string short_about =
        "Print `{\"Authorization\":\"Bearer \u2026\"}` for an MCP client's headersHelper, using "
        "the stored key. No network; refuses to print to a terminal";
    CommandDef headers = command("mcp-headers", short_about);
    // long_about is the short text plus an example MCP registration, for the long help.
    headers.long_about = short_about +
                         ".\n\nclaude mcp add-json qiv "
                         "'{\"type\":\"http\",\"url\":\"<api>/mcp\",\"headersHelper\":\"qiv auth "
                         "mcp-headers\"}'";
    headers.arg(flag_option("force", "force", "Print even when stdout is a terminal"));
    cmd.subcommands.push_back(std::move(headers));
}

void workspace_subcommands(CommandDef& cmd) {
    cmd.subcommands.push_back(command("show", "The workspace in use"));
    cmd.subcommands.push_back(command("list", "Workspaces you are signed in to on this machine"));
    CommandDef use = command("use", "Make a signed-in workspace the default");
    use.arg(positional("slug", "SLUG", "Workspace slug"));
    cmd.subcommands.push_back(std::move(use));
}

void remote_subcommands(CommandDef& cmd) {
    cmd.subcommands.push_back(
        command("list", "Servers you have added, and which one is the default"));

    // builtin_server() is joined into the about text when the definition is built.
    CommandDef add = command("add", "Add a server: `qiv remote add brindlow " + builtin_server() +
                                        "` (the name is optional and derived from the address when left out)");
    // One list positional stands for [NAME] URL and takes at most two words, the second shown as
    // URL. A third word is refused by the parser as unexpected.
    ArgDef args = positional_list("args", "NAME", "`[NAME] URL`", true);
    args.value_name2 = "URL";
    args.max_values = 2;
    add.arg(std::move(args));
    add.arg(flag_option("default", "default", "Make it the default remote"));
    add.arg(flag_option("if_missing", "if-missing",
                        "Do nothing (and succeed) if this address is already a remote"));
    ArgDef unused = flag_option("default_if_unused", "default-if-unused",
                                "Make it the default only if you are not signed in anywhere yet");
    // The argument is still accepted by the parser and read into RemoteAdd below; only the hidden
    // mark sets it apart.
    unused.hidden = true;
    add.arg(std::move(unused));
    add.arg(flag_option("no_verify", "no-verify", "Skip checking that the address is an qiv server"));
    cmd.subcommands.push_back(std::move(add));

    CommandDef remove =
        command("remove", "Remove a server (its workspaces stay signed in unless --logout)");
    // The reader compares the definition's name, so a subcommand chosen through this alias is read
    // as remove.
    remove.alias = "rm";
    remove.arg(positional("name", "NAME", "Remote name"));
    remove.arg(flag_option("logout", "logout", "Also forget the keys of every workspace on it"));
    cmd.subcommands.push_back(std::move(remove));

    CommandDef rename = command("rename", "Rename a server");
    rename.arg(positional("old", "OLD", "Current name"));
    rename.arg(positional("new", "NEW", "New name"));
    cmd.subcommands.push_back(std::move(rename));

    CommandDef use = command("use", "Make a server the default and switch to its last-used workspace");
    use.arg(positional("name", "NAME", "Remote name"));
    cmd.subcommands.push_back(std::move(use));

    CommandDef show =
        command("show", "Address, discovery details and signed-in workspaces of a server");
    // The trailing false makes NAME optional, and the reader takes it with text, so leaving it out
    // gives an empty OptText.
    show.arg(positional("name", "NAME", "Remote name (default: the current one)", false));
    cmd.subcommands.push_back(std::move(show));
}

// ---- readers ----

ArgsResult<LoginArgs> read_login_args(const ParsedCommand& cmd, const GlobalOptions& g) {
    // Each read goes through one ArgReader. The first failing read is kept, and finish returns it
    // instead of the record, so the fields need no check after each read.
    ArgReader r(cmd, g);
    LoginArgs out;
    out.remote = r.text("remote");
    out.no_browser = r.flag("no_browser");
    out.with_token = r.flag("with_token");
    return r.finish(std::move(out));
}

ArgsResult<LogoutArgs> read_logout_args(const ParsedCommand& cmd, const GlobalOptions& g) {
    ArgReader r(cmd, g);
    // The record is built in one step, because the reader's error is only consulted by finish.
    LogoutArgs out{r.flag("local_only")};
    return r.finish(out);
}

ArgsResult<AuthCommand> read_auth_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    // Each branch reads its own fields and finishes on the same reader. A name that matches no
    // branch returns the unrecognized-subcommand text without consulting the reader.
    if (name == "status") return r.finish(AuthCommand{AuthStatus{}});
    if (name == "mcp-headers") return r.finish(AuthCommand{McpHeaders{r.flag("force")}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<WorkspaceCommand> read_workspace_command(const ParsedCommand& sub,
                                                    const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "show") return r.finish(WorkspaceCommand{WorkspaceShow{}});
    if (name == "list") return r.finish(WorkspaceCommand{WorkspaceList{}});
    // required_text records a missing-argument failure that finish then returns.
    if (name == "use") return r.finish(WorkspaceCommand{WorkspaceUse{r.required_text("slug")}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<RemoteCommand> read_remote_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") return r.finish(RemoteCommand{RemoteList{}});
    if (name == "add") {
        RemoteAdd add;
        // The one or two words are kept as given, in order; nothing here tells NAME from URL.
        add.args = r.list("args");
        add.default_ = r.flag("default");
        add.if_missing = r.flag("if_missing");
        add.default_if_unused = r.flag("default_if_unused");
        add.no_verify = r.flag("no_verify");
        return r.finish(RemoteCommand{std::move(add)});
    }
    if (name == "remove") {
        RemoteRemove remove;
        remove.name = r.required_text("name");
        remove.logout = r.flag("logout");
        return r.finish(RemoteCommand{std::move(remove)});
    }
    if (name == "rename") {
        RemoteRename rename;
        // Both reads run before finish, so when both are missing only the first failure, for old,
        // is reported.
        rename.old = r.required_text("old");
        rename.new_ = r.required_text("new");
        return r.finish(RemoteCommand{std::move(rename)});
    }
    if (name == "use") return r.finish(RemoteCommand{RemoteUse{r.required_text("name")}});
    // text leaves the name unset when it is not given; the command then works on the current
    // remote.
    if (name == "show") return r.finish(RemoteCommand{RemoteShow{r.text("name")}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
