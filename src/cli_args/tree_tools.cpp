// open, tool and upgrade; the reader of the chosen top-level command.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

// open reads its values from the top-level command itself, since it has no subcommands. KIND is
// required. ID is declared with `false` and read with r.text, so kinds that need no id can leave
// it out.
CommandDef open_command() {
    CommandDef c = command(
        "open", "Print (or open) the web link for something; used for steps only a person can take");
    c.arg(positional("kind", "KIND",
                     "app, review, opportunity, obligation, product, company, memory, settings, "
                     "dashboard, reviews, apps, funding, obligations"));
    c.arg(positional("id", "ID", "Id, when the kind needs one", false));
    c.arg(flag_option("browser", "browser", "Open it in the browser"));
    return c;
}

// `tool list` has no arguments. `tool call` takes the tool's name, an optional --input JSON object
// and repeatable --arg KEY=VALUE pairs, which read_tool_command reads as a list.
void tool_subcommands(CommandDef& cmd) {
    cmd.subcommands.push_back(command("list", "Tools this key can use, with their argument schemas"));
    CommandDef call = command("call", "Call any tool with JSON arguments");
    call.arg(positional("name", "NAME", "Tool name"));
    call.arg(text_option("input", "input", "FILE|-", "JSON object of arguments (file, @file or -)"));
    call.arg(list_option("args", "arg", "KEY=VALUE",
                         "One argument: --arg id=\u2026 (repeatable; values that parse as JSON are "
                         "JSON)"));
    cmd.subcommands.push_back(std::move(call));
}

CommandDef upgrade_command() {
    // upgrade has only --check, the single value that read_upgrade_args puts into UpgradeArgs.
    CommandDef c = command("upgrade", "Update qiv to the latest release from your qiv server");
    c.arg(flag_option("check", "check", "Only check; don't download or install"));
    return c;
}

ArgsResult<OpenArgs> read_open_args(const ParsedCommand& cmd, const GlobalOptions& g) {
    ArgReader r(cmd, g);
    OpenArgs out;
    out.kind = r.required_text("kind");
    out.id = r.text("id");
    out.browser = r.flag("browser");
    return r.finish(std::move(out));
}

// Like the other family readers, it dispatches on the subcommand's name. `list` finishes with an
// empty ToolList, and any other name except `call` gives unrecognized_subcommand_message.
ArgsResult<ToolCommand> read_tool_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") return r.finish(ToolCommand{ToolList{}});
    if (name == "call") {
        ToolCall call;
        call.name = r.required_text("name");
        call.input = r.text("input");
        call.args = r.list("args");
        return r.finish(ToolCommand{std::move(call)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<UpgradeArgs> read_upgrade_args(const ParsedCommand& cmd, const GlobalOptions& g) {
    ArgReader r(cmd, g);
    // UpgradeArgs is built from the one flag, and r.finish still runs so the reader's own checks
    // apply.
    UpgradeArgs out{r.flag("check")};
    return r.finish(out);
}

namespace {

// Lifts one family's result into the Commands variant and passes an error through unchanged, so
// each branch of read_commands stays one line.
template <typename T>
ArgsResult<Commands> wrap(ArgsResult<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    return Commands{std::move(*r)};
}

}  // namespace

// Chooses the reader by the top-level command's name. Commands without subcommands (login, logout,
// open, upgrade) are read from `top`, and families from `sub`.
ArgsResult<Commands> read_commands(const ParsedCommand* top, const ParsedCommand* sub,
                                   const GlobalOptions& g) {
    // A family is read with its chosen subcommand.
    if (top == nullptr || (!top->command->subcommands.empty() && sub == nullptr)) {
        return std::unexpected(missing_subcommand_message());
    }
    const std::string_view name = top->command->name;
    if (name == "login") return wrap(read_login_args(*top, g));
    if (name == "logout") return wrap(read_logout_args(*top, g));
    if (name == "auth") return wrap(read_auth_command(*sub, g));
    if (name == "workspace") return wrap(read_workspace_command(*sub, g));
    if (name == "remote") return wrap(read_remote_command(*sub, g));
    if (name == "context") return wrap(read_context_command(*sub, g));
    if (name == "company") return wrap(read_company_command(*sub, g));
    if (name == "products") return wrap(read_products_command(*sub, g));
    if (name == "storylines") return wrap(read_storylines_command(*sub, g));
    if (name == "timeline") return wrap(read_timeline_command(*sub, g));
    if (name == "funding") return wrap(read_funding_command(*sub, g));
    if (name == "obligations") return wrap(read_obligations_command(*sub, g));
    if (name == "apps") return wrap(read_apps_command(*sub, g));
    if (name == "questions") return wrap(read_questions_command(*sub, g));
    if (name == "answer") return wrap(read_answer_command(*sub, g));
    if (name == "reviews") return wrap(read_reviews_command(*sub, g));
    if (name == "memory") return wrap(read_memory_command(*sub, g));
    if (name == "team") return wrap(read_team_command(*sub, g));
    // dashboard, schema and version carry no values, so their alternative is built directly
    // without an ArgReader or finish.
    if (name == "dashboard") return Commands{DashboardArgs{}};
    if (name == "open") return wrap(read_open_args(*top, g));
    if (name == "tool") return wrap(read_tool_command(*sub, g));
    if (name == "schema") return Commands{SchemaArgs{}};
    if (name == "version") return Commands{VersionArgs{}};
    if (name == "upgrade") return wrap(read_upgrade_args(*top, g));
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
