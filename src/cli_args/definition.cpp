/*
 * Builds the single declarative tree that describes the whole command line and answers lookups in
 * it. Every argument builder starts from text_option, which fills the shared fields, and each
 * variant then overwrites only the kind or the names. command creates a node, the family functions
 * fill it with subcommands, and command_tree attaches them under the root in the order help later
 * lists them. cli_command builds the root on first call and hands out the same const reference
 * afterwards.
 */
#include "cli_args/definition.hpp"
#include "platform/urls.hpp"

namespace qiv {

// Returns the first subcommand, in declaration order, whose name or non-empty alias equals the
// word. The empty-alias check keeps an empty word from matching through a command that has no
// alias. The pointer points into the subcommands vector.
const CommandDef* CommandDef::find_subcommand(std::string_view word) const {
    for (const CommandDef& sub : subcommands) {
        if (sub.name == word || (!sub.alias.empty() && sub.alias == word)) return &sub;
    }
    return nullptr;
}

// Matches by id only, never by long name or alias. With duplicate ids the first declared argument
// wins. nullptr means the command does not declare the id.
const ArgDef* CommandDef::find_arg(std::string_view id) const {
    for (const ArgDef& a : args) {
        if (a.id == id) return &a;
    }
    return nullptr;
}

// The other builders all derive from this one, so a field set here reaches every kind. The
// string_views are stored as given, so the texts passed in must outlive the tree; string literals,
// as used here, do.
ArgDef text_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                   std::string_view help, bool required) {
    ArgDef a;
    a.id = id;
    a.long_name = long_name;
    a.value_name = value_name;
    a.kind = ArgKind::text;
    a.required = required;
    a.help = help;
    return a;
}

// A flag gets no value name, so usage and help show only its long name.
ArgDef flag_option(std::string_view id, std::string_view long_name, std::string_view help) {
    ArgDef a = text_option(id, long_name, {}, help);
    a.kind = ArgKind::flag;
    return a;
}

ArgDef list_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                   std::string_view help, bool required) {
    // The reader's list() accepts only this kind, so an id built here must be read through list.
    ArgDef a = text_option(id, long_name, value_name, help, required);
    a.kind = ArgKind::list;
    return a;
}

// Options built here are never required.
ArgDef i64_option(std::string_view id, std::string_view long_name, std::string_view value_name,
                  std::string_view help) {
    ArgDef a = text_option(id, long_name, value_name, help);
    a.kind = ArgKind::i64;
    return a;
}

// Leaving both the long and short name empty is what makes ArgDef::positional() true. Help then
// shows it as <VALUE> when required and [VALUE] otherwise.
ArgDef positional(std::string_view id, std::string_view value_name, std::string_view help,
                  bool required) {
    // A positional is an argument without an option name.
    return text_option(id, {}, value_name, help, required);
}

// Unlike positional, this defaults to optional, and usage shows it with a trailing "...".
ArgDef positional_list(std::string_view id, std::string_view value_name, std::string_view help,
                       bool required) {
    ArgDef a = positional(id, value_name, help, required);
    a.kind = ArgKind::list;
    return a;
}

// Always id and long name "version", value name VERSION, kind i64, so commands read it through
// ArgReader::i64("version"). It has no short name; the root's -V row comes from render_help
// instead.
ArgDef version_option(std::string_view help) {
    return i64_option("version", "version", "VERSION", help);
}

// Reserving 12 only avoids early reallocations; more arguments can still be added. about is taken
// by value and moved, so callers can pass a string built with +.
CommandDef command(std::string_view name, std::string about) {
    CommandDef c;
    c.name = name;
    c.about = std::move(about);
    c.args.reserve(12);
    return c;
}

namespace {

// Adds the 24 top-level commands.
void command_tree(CommandDef& root) {
    // The fill function works on a local node, and only the finished node is moved into the root's
    // vector.
    auto add_family = [&root](std::string_view name, void (*fill)(CommandDef&), std::string about) {
        CommandDef c = command(name, std::move(about));
        fill(c);
        root.subcommands.push_back(std::move(c));
    };
    root.subcommands.push_back(login_command());
    root.subcommands.push_back(logout_command());
    add_family("auth", auth_subcommands, "Who you are signed in as");
    add_family("workspace", workspace_subcommands, "Switch between signed-in workspaces");
    // This about text is built at run time by concatenation, which is why CommandDef::about is a
    // std::string and not a string_view.
    add_family("remote", remote_subcommands,
               "Named qiv servers, like git remotes (e.g. a private instance and " +
                   host_of(builtin_server()) + ")");
    add_family("context", context_subcommands, "Read the organisation's resolved knowledge");
    add_family("company", company_subcommands, "The company profile");
    add_family("products", products_subcommands, "Products");
    add_family("storylines", storylines_subcommands,
               "Storylines (how a product is framed for an audience)");
    add_family("timeline", timeline_subcommands,
               "A product's timeline of milestones, metrics and events");
    add_family("funding", funding_subcommands,
               "Funding opportunities: grants, accelerators, equity, debt");
    add_family("obligations", obligations_subcommands,
               "Company obligations: tax filings, annual returns, remittances, renewals");
    add_family("apps", apps_subcommands, "Applications");
    add_family("questions", questions_subcommands, "An application's questions");
    add_family("answer", answer_subcommands, "Answers to questions");
    add_family("reviews", reviews_subcommands, "Reviews");
    add_family("memory", memory_subcommands,
               "The memory inbox (approved answers waiting to join context)");
    add_family("team", team_subcommands, "Team members and roles");
    // Commands without a family get a bare node with no arguments or subcommands.
    root.subcommands.push_back(command("dashboard", "Deadlines, status counts and next actions"));
    root.subcommands.push_back(open_command());
    add_family("tool", tool_subcommands, "Raw tool access: list tools or call any tool by name");
    root.subcommands.push_back(
        command("schema", "Every command, argument and exit code as JSON (for agents)"));
    root.subcommands.push_back(command("version", "CLI version"));
    root.subcommands.push_back(upgrade_command());
}

CommandDef build_cli_command() {
    CommandDef root = command("qiv");
    // Matches the 24 commands command_tree adds, so its pushes do not reallocate.
    root.subcommands.reserve(24);

    // The globals are declared only on the root with global set. Help shows them under each
    // subcommand unless that subcommand declares an argument with the same id.
    ArgDef remote = text_option(
        "remote", "remote", "REMOTE|URL",
        "qiv server to use: a remote name (`qiv remote list`) or a web address. Default: the "
        "server of the current workspace");
    // The alias lets --host name the same argument. env makes help print the variable's name with
    // its current value.
    remote.alias = "host";
    remote.env = "QIV_REMOTE";
    remote.global = true;
    root.arg(std::move(remote));

    ArgDef workspace =
        text_option("workspace", "workspace", "SLUG",
                    "Workspace slug (or `remote/slug`), when you are logged in to several");
    workspace.short_name = 'w';
    workspace.env = "QIV_WORKSPACE";
    workspace.global = true;
    root.arg(std::move(workspace));

    ArgDef json = flag_option("json", "json", "JSON output (the default when stdout is not a terminal)");
    json.global = true;
    root.arg(std::move(json));

    ArgDef no_input =
        flag_option("no_input", "no-input", "Never prompt; fail with exit 2 when a value is missing");
    no_input.global = true;
    root.arg(std::move(no_input));

    ArgDef quiet = flag_option("quiet", "quiet", "No hints or progress on stderr");
    quiet.short_name = 'q';
    quiet.global = true;
    root.arg(std::move(quiet));

    ArgDef verbose = flag_option("verbose", "verbose", "Log requests (never the key) to stderr");
    verbose.short_name = 'v';
    verbose.global = true;
    root.arg(std::move(verbose));

    command_tree(root);

    root.about =
        "qiv from the terminal: your organisation's knowledge and funding applications.\n"
        "For people and AI agents. Output is JSON when piped (or with --json); exit codes are "
        "stable (see `qiv schema`). Agents: set QIV_API_KEY.";
    // render_help prints this verbatim after the option tables.
    root.after_help =
        "Examples:\n"
        "  qiv login\n"
        "  qiv context get --product brindlow-app\n"
        "  qiv timeline add --product brindlow-app --category MILESTONE --title \"Shipped group "
        "orders\"\n"
        "  qiv apps get <id> --json\n"
        "  qiv answer draft <app-id> <question-id>\n"
        "  qiv schema";
    return root;
}

}  // namespace

// A function-local static is initialised once, thread-safely under C++11 rules, and lives until
// exit. The returned reference, and pointers into the tree from find_subcommand or find_arg, stay
// valid for the whole process.
const CommandDef& cli_command() {
    static const CommandDef root = build_cli_command();
    return root;
}

}  // namespace qiv
