// apps and questions.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

namespace {

// apps commands name the application with the key "id", while the questions commands below use
// app_positional's "app". Each reader asks for the key that its own definitions use.
ArgDef app_id() { return positional("id", "ID", "Application id"); }
ArgDef app_positional() { return positional("app", "APP", "Application id"); }
// The question positional is keyed "field", which read_questions_command looks up for update and
// delete.
ArgDef question_positional() { return positional("field", "FIELD", "Question id"); }

}  // namespace

// Adds the apps subcommands. Every key given here must match the one read_apps_command reads; for
// example, the start options are read back as opportunity, product, storyline and title.
void apps_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "List applications");
    list.arg(text_option("status", "status", "STATUS",
                         "Only this status, e.g. DRAFT, COMPOSING, IN_REVIEW, APPROVED"));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One application with questions, answers and reviews");
    get.arg(app_id());
    cmd.subcommands.push_back(std::move(get));

    CommandDef start = command("start", "Start an application for a QUALIFIED opportunity");
    // opportunity is the only required option of start. product, storyline and title may be left
    // out and are read with text.
    start.arg(text_option("opportunity", "opportunity", "OPPORTUNITY", "Opportunity id", true));
    start.arg(text_option("product", "product", "PRODUCT", "Product id, slug or name"));
    start.arg(text_option("storyline", "storyline", "STORYLINE", "Storyline id"));
    start.arg(text_option("title", "title", "TITLE", "Title"));
    cmd.subcommands.push_back(std::move(start));

    CommandDef update = command("update", "Change title, product or storyline");
    update.arg(app_id());
    update.arg(text_option("title", "title", "TITLE", "Title"));
    update.arg(text_option("product", "product", "PRODUCT", "Product id, slug or name"));
    update.arg(text_option("storyline", "storyline", "STORYLINE", "Storyline id"));
    // version_option adds the option that read_apps_command reads as r.i64("version").
    update.arg(version_option());
    cmd.subcommands.push_back(std::move(update));

    CommandDef exp =
        command("export", "The whole application as text, ready to paste into the funder's form");
    exp.arg(app_id());
    cmd.subcommands.push_back(std::move(exp));

    CommandDef send = command("send-for-review", "Send to reviewers (only people can approve)");
    send.arg(app_id());
    // The key reviewers differs from the second name reviewer. The option is repeatable and
    // required, and r.list("reviewers") collects every given value.
    send.arg(list_option("reviewers", "reviewer", "REVIEWERS",
                         "Reviewer id, name or email (repeatable)", true));
    cmd.subcommands.push_back(std::move(send));
}

void questions_subcommands(CommandDef& cmd) {
    // parse only splits the text into questions, so it takes the form text and not the JSON input
    // that save takes.
    CommandDef parse = command("parse", "Split pasted form text into questions (saves nothing)");
    parse.arg(app_positional());
    parse.arg(text_option("text", "text", "TEXT", "The form's text (@file or - accepted)", true));
    cmd.subcommands.push_back(std::move(parse));

    CommandDef save = command("save", "Replace the questions (JSON array or {\"fields\": [...]})");
    save.arg(app_positional());
    // save takes a required input whose help allows a file path, @file or -.
    save.arg(text_option("input", "input", "FILE|-", "File, @file or -", true));
    cmd.subcommands.push_back(std::move(save));

    CommandDef update = command("update", "Change one question");
    update.arg(app_positional());
    update.arg(question_positional());
    update.arg(text_option("question", "question", "QUESTION", "Question text"));
    update.arg(text_option("help_text", "help-text", "HELP_TEXT", "Funder's guidance"));
    // The key field_type differs from the second name type, and the reader looks up field_type.
    update.arg(text_option("field_type", "type", "FIELD_TYPE", "Answer type, e.g. LONG_TEXT"));
    // max_words and max_chars are i64 options, read back with r.i64 and both optional.
    update.arg(i64_option("max_words", "max-words", "MAX_WORDS", "Word limit"));
    update.arg(i64_option("max_chars", "max-chars", "MAX_CHARS", "Character limit"));
    ArgDef required = text_option("required", "required", "REQUIRED", "Required by the funder");
    // Setting kind to truth and allowed to only "true" and "false" turns this text option into a
    // two-value option, which the reader fetches with r.truth. A value such as yes is outside the
    // allowed set.
    required.kind = ArgKind::truth;
    required.allowed = {"true", "false"};
    update.arg(std::move(required));
    cmd.subcommands.push_back(std::move(update));

    CommandDef del = command("delete", "Remove a question and its answers");
    del.arg(app_positional());
    del.arg(question_positional());
    cmd.subcommands.push_back(std::move(del));

    CommandDef reorder = command("reorder", "Set the order (every question id)");
    reorder.arg(app_positional());
    // The question ids are a required positional list. The reader's r.list("fields") keeps them in
    // the given order, so f3 f1 f2 becomes {"f3", "f1", "f2"}.
    reorder.arg(positional_list("fields", "FIELDS", "Question ids in order", true));
    cmd.subcommands.push_back(std::move(reorder));
}

// Compares the matched name against each subcommand defined in apps_subcommands and builds the
// matching struct; unknown names fall through to the error at the end.
ArgsResult<AppsCommand> read_apps_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        AppsList list;
        list.status = r.text("status");
        list.paging = read_paging(r);
        return r.finish(AppsCommand{std::move(list)});
    }
    if (name == "get") return r.finish(AppsCommand{AppsGet{r.required_text("id")}});
    if (name == "start") {
        AppsStart start;
        start.opportunity = r.required_text("opportunity");
        start.product = r.text("product");
        start.storyline = r.text("storyline");
        start.title = r.text("title");
        return r.finish(AppsCommand{std::move(start)});
    }
    if (name == "update") {
        AppsUpdate update;
        update.id = r.required_text("id");
        update.title = r.text("title");
        update.product = r.text("product");
        update.storyline = r.text("storyline");
        update.version = r.i64("version");
        return r.finish(AppsCommand{std::move(update)});
    }
    if (name == "export") return r.finish(AppsCommand{AppsExport{r.required_text("id")}});
    // This compares against the hyphenated string exactly as it is written in apps_subcommands, so
    // the two must be spelled alike.
    if (name == "send-for-review") {
        SendForReview send;
        send.id = r.required_text("id");
        send.reviewers = r.list("reviewers");
        return r.finish(AppsCommand{std::move(send)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

// Reads the questions subcommands by the same keys questions_subcommands defines, including
// field_type and help_text rather than their second names.
ArgsResult<QuestionsCommand> read_questions_command(const ParsedCommand& sub,
                                                    const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "parse") {
        QuestionsParse parse;
        parse.app = r.required_text("app");
        parse.text = r.required_text("text");
        return r.finish(QuestionsCommand{std::move(parse)});
    }
    if (name == "save") {
        QuestionsSave save;
        save.app = r.required_text("app");
        save.input = r.required_text("input");
        return r.finish(QuestionsCommand{std::move(save)});
    }
    if (name == "update") {
        QuestionsUpdate update;
        update.app = r.required_text("app");
        update.field = r.required_text("field");
        update.question = r.text("question");
        update.help_text = r.text("help_text");
        update.field_type = r.text("field_type");
        update.max_words = r.i64("max_words");
        update.max_chars = r.i64("max_chars");
        // required comes from r.truth, matching the ArgKind::truth set on the definition.
        update.required = r.truth("required");
        return r.finish(QuestionsCommand{std::move(update)});
    }
    if (name == "delete") {
        QuestionsDelete del;
        del.app = r.required_text("app");
        del.field = r.required_text("field");
        return r.finish(QuestionsCommand{std::move(del)});
    }
    if (name == "reorder") {
        QuestionsReorder reorder;
        reorder.app = r.required_text("app");
        reorder.fields = r.list("fields");
        return r.finish(QuestionsCommand{std::move(reorder)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
