// obligations, with the obligation field group.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

// Adds the obligation's field options to `cmd`. `add` and `update` both call it, so the two accept
// the same flags, and read_obligations_command reads them back through read_obligation_fields.
void obligation_fields_args(CommandDef& cmd) {
    cmd.arg(text_option("title", "title", "TITLE", "Title, e.g. \"VAT return\""));
    cmd.arg(text_option("description", "description", "DESCRIPTION",
                        "What to do (@file or - accepted)"));
    cmd.arg(text_option("category", "category", "CATEGORY",
                        "TAX, REGULATORY, LEGAL, FINANCE, HR, OPS or OTHER"));
    cmd.arg(text_option("owner", "owner", "OWNER", "Owner: member id, name or email (default you)"));
    cmd.arg(list_option("watchers", "watcher", "WATCHERS",
                        "Watcher: member id, name or email (repeatable)"));
    cmd.arg(text_option("due", "due", "DUE", "Due date (YYYY-MM-DD)"));
    cmd.arg(text_option("repeat", "repeat", "REPEAT",
                        "WEEKLY, MONTHLY, QUARTERLY, ANNUALLY, an RRULE, or \"none\""));
    // --remind is made as a list option, and its kind is changed to ArgKind::i32_list before
    // cmd.arg takes it. The change has to come first, because cmd.arg receives the moved
    // definition and a later edit would not reach the command.
    ArgDef remind = list_option("remind", "remind", "REMIND",
                                "Reminder lead time in days (repeatable; default 14, 7, 1, 0)");
    remind.kind = ArgKind::i32_list;
    cmd.arg(std::move(remind));
    cmd.arg(text_option("input", "input", "FILE|-",
                        "JSON object with any of the fields (file, @file or -)"));
}

namespace {

// One definition of the required ID positional, reused by every subcommand that names a single
// obligation (get, update, start, resolve, dismiss).
ArgDef obligation_id() { return positional("id", "ID", "Obligation id"); }

}  // namespace

// Builds the subcommands in the order list, get, add, update, start, resolve, dismiss. Each one is
// filled as a local and then moved into cmd.subcommands, so a local must not be used after its
// push_back.
void obligations_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "Open obligations, soonest first");
    // --status repeats, so it is a list option. read_obligations_command reads it with r.list,
    // while category, owner, due and q are read as single optional texts.
    list.arg(list_option("status", "status", "STATUS",
                         "Only these statuses (repeatable): OPEN, IN_PROGRESS, RESOLVED, DISMISSED"));
    list.arg(text_option("category", "category", "CATEGORY", "Only this category"));
    list.arg(text_option("owner", "owner", "OWNER", "Owned by this member (id, name or email)"));
    // --due is turned into a choice with exactly three allowed words, so the parser has the
    // accepted set instead of free text.
    ArgDef due = text_option("due", "due", "DUE", "overdue, week (due within 7 days) or month (within 30)");
    due.kind = ArgKind::choice;
    due.allowed = {"overdue", "week", "month"};
    list.arg(std::move(due));
    list.arg(text_option("q", "q", "Q", "Text search"));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One obligation with its history");
    get.arg(obligation_id());
    cmd.subcommands.push_back(std::move(get));

    CommandDef add = command("add", "Track a duty with an owner, a due date and an optional repeat");
    obligation_fields_args(add);
    cmd.subcommands.push_back(std::move(add));

    // update takes the id first, then every field `add` takes, plus --evidence-url and the version
    // option that read_obligations_command reads with r.i64.
    CommandDef update = command("update", "Change an obligation");
    update.arg(obligation_id());
    obligation_fields_args(update);
    update.arg(text_option("evidence_url", "evidence-url", "EVIDENCE_URL",
                           "Link to evidence, e.g. a filing receipt"));
    update.arg(version_option());
    cmd.subcommands.push_back(std::move(update));

    CommandDef start = command("start", "Mark it in progress");
    start.arg(obligation_id());
    start.arg(version_option());
    cmd.subcommands.push_back(std::move(start));

    // resolve takes an optional note and evidence link next to the id and version; none of them is
    // required at read time.
    CommandDef resolve = command("resolve", "Mark it done; a repeating one gets its next occurrence");
    resolve.arg(obligation_id());
    resolve.arg(text_option("note", "note", "NOTE", "What was done"));
    resolve.arg(text_option("evidence_url", "evidence-url", "EVIDENCE_URL",
                            "Link to the receipt or filing (agents need it for tax, legal and "
                            "regulatory items)"));
    resolve.arg(version_option());
    cmd.subcommands.push_back(std::move(resolve));

    CommandDef dismiss = command("dismiss", "Take it off the pile, with a reason");
    dismiss.arg(obligation_id());
    // The reason is read below with required_text, so dismiss gives no command without a reason.
    // --end-series is a plain flag read with r.flag.
    dismiss.arg(text_option("reason", "reason", "REASON", "Why it doesn't apply", true));
    dismiss.arg(flag_option("end_series", "end-series", "Stop repeating it"));
    dismiss.arg(version_option());
    cmd.subcommands.push_back(std::move(dismiss));
}

// Matches the chosen subcommand by name, fills the matching ObligationsCommand alternative field
// by field, and hands it to r.finish, which decides whether the read succeeded. A name no branch
// matches gives unrecognized_subcommand_message.
ArgsResult<ObligationsCommand> read_obligations_command(const ParsedCommand& sub,
                                                        const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        ObligationsList list;
        list.status = r.list("status");
        list.category = r.text("category");
        list.owner = r.text("owner");
        list.due = r.text("due");
        list.q = r.text("q");
        list.paging = read_paging(r);
        return r.finish(ObligationsCommand{std::move(list)});
    }
    // get needs only the required id, so its alternative is built inline.
    if (name == "get") return r.finish(ObligationsCommand{ObligationsGet{r.required_text("id")}});
    if (name == "add") {
        return r.finish(ObligationsCommand{ObligationsAdd{read_obligation_fields(r)}});
    }
    if (name == "update") {
        ObligationsUpdate update;
        update.id = r.required_text("id");
        update.fields = read_obligation_fields(r);
        update.evidence_url = r.text("evidence_url");
        update.version = r.i64("version");
        return r.finish(ObligationsCommand{std::move(update)});
    }
    if (name == "start") {
        ObligationsStart start;
        start.id = r.required_text("id");
        start.version = r.i64("version");
        return r.finish(ObligationsCommand{std::move(start)});
    }
    if (name == "resolve") {
        ObligationsResolve resolve;
        resolve.id = r.required_text("id");
        resolve.note = r.text("note");
        resolve.evidence_url = r.text("evidence_url");
        resolve.version = r.i64("version");
        return r.finish(ObligationsCommand{std::move(resolve)});
    }
    if (name == "dismiss") {
        ObligationsDismiss dismiss;
        dismiss.id = r.required_text("id");
        dismiss.reason = r.required_text("reason");
        dismiss.end_series = r.flag("end_series");
        dismiss.version = r.i64("version");
        return r.finish(ObligationsCommand{std::move(dismiss)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
