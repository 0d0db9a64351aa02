// answer, reviews, memory and team.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

// Adds the draft, write and edit subcommands to cmd. The first string given to positional or
// text_option is the key that read_answer_command later looks up, so renaming a key on only one
// side breaks the lookup.
void answer_subcommands(CommandDef& cmd) {
    CommandDef draft =
        command("draft", "Have qiv draft or revise an answer from verified context (uses AI)");
    draft.arg(positional("app", "APP", "Application id"));
    draft.arg(positional("field", "FIELD", "Question id"));
    ArgDef mode = text_option("mode", "mode", "MODE", "draft, regenerate, shorten, expand or custom");
    // read_answer_command fetches mode with required_text even though this option is not marked
    // required. Leaving out the option therefore relies on this default, so mode becomes "draft".
    mode.default_value = "draft";
    draft.arg(std::move(mode));
    // instructions is optional and is read with text. Its help ties it to mode custom, but no code
    // here checks the two together.
    draft.arg(text_option("instructions", "instructions", "INSTRUCTIONS", "For custom: how to revise"));
    cmd.subcommands.push_back(std::move(draft));

    CommandDef write =
        command("write", "Save your own answer (labelled as written through the CLI/agent)");
    write.arg(positional("app", "APP", "Application id"));
    write.arg(positional("field", "FIELD", "Question id"));
    // The trailing true marks text as required, which matches the required_text call in the
    // reader. The @file and - forms named in the help are not handled in this file.
    write.arg(text_option("text", "text", "TEXT", "The answer (@file or - accepted)", true));
    cmd.subcommands.push_back(std::move(write));

    CommandDef edit = command("edit", "Edit the current version of an answer");
    edit.arg(positional("app", "APP", "Application id"));
    // edit names a response id, not the question id that draft and write take, and the reader
    // stores it in AnswerEdit::response.
    edit.arg(positional("response", "RESPONSE", "Current response id"));
    edit.arg(text_option("text", "text", "TEXT", "The new text (@file or - accepted)", true));
    cmd.subcommands.push_back(std::move(edit));
}

void reviews_subcommands(CommandDef& cmd) {
    // reviews list gets the shared paging options from paging_args, and read_reviews_command reads
    // them back with read_paging. The two calls stay paired for every list command.
    CommandDef list = command("list", "List reviews");
    list.arg(flag_option("mine", "mine", "Only reviews assigned to you"));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One review with comments");
    get.arg(positional("id", "ID", "Review id"));
    cmd.subcommands.push_back(std::move(get));

    CommandDef comment =
        command("comment", "Comment on a review (approving is for people in the web app)");
    comment.arg(positional("id", "ID", "Review id"));
    comment.arg(text_option("body", "body", "BODY", "The comment (@file or - accepted)", true));
    // body is required but field is not, so the reader uses required_text for one and text for the
    // other.
    comment.arg(text_option("field", "field", "FIELD", "The question it is about"));
    cmd.subcommands.push_back(std::move(comment));
}

void memory_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "Inbox items");
    // The status values in the help are only examples; no allowed set is attached here, unlike the
    // truth option in the questions update.
    list.arg(text_option("status", "status", "STATUS", "Only this status, e.g. PENDING, CURATED"));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef curate = command("curate", "Edit an item and choose where it lands");
    curate.arg(positional("id", "ID", "Item id"));
    curate.arg(text_option("content", "content", "CONTENT",
                           "What to remember (@file or - accepted)", true));
    // The key target_type differs from the second name target-type. read_memory_command looks up
    // the underscore key.
    curate.arg(text_option("target_type", "target-type", "TARGET_TYPE",
                           "COMPANY, PRODUCT or STORYLINE", true));
    curate.arg(text_option("target_id", "target-id", "TARGET_ID",
                           "Company, product or storyline id", true));
    cmd.subcommands.push_back(std::move(curate));

    CommandDef apply = command("apply", "Merge a curated item into context");
    apply.arg(positional("id", "ID", "Item id"));
    cmd.subcommands.push_back(std::move(apply));

    CommandDef reject = command("reject", "Drop an item");
    reject.arg(positional("id", "ID", "Item id"));
    reject.arg(text_option("reason", "reason", "REASON", "Why"));
    cmd.subcommands.push_back(std::move(reject));
}

void team_subcommands(CommandDef& cmd) {
    // team has only list, so read_team_command has a single branch.
    CommandDef list = command("list", "Members and roles");
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));
}

// Chooses a branch by the subcommand name, fills the matching struct with values read by the keys
// defined in answer_subcommands, and returns whatever r.finish makes of the wrapped AnswerCommand.
// For example, draft with no mode yields AnswerDraft with mode "draft" and instructions left as
// text returned.
ArgsResult<AnswerCommand> read_answer_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "draft") {
        AnswerDraft draft;
        draft.app = r.required_text("app");
        draft.field = r.required_text("field");
        draft.mode = r.required_text("mode");
        draft.instructions = r.text("instructions");
        return r.finish(AnswerCommand{std::move(draft)});
    }
    if (name == "write") {
        AnswerWrite write;
        write.app = r.required_text("app");
        write.field = r.required_text("field");
        write.text = r.required_text("text");
        return r.finish(AnswerCommand{std::move(write)});
    }
    if (name == "edit") {
        AnswerEdit edit;
        edit.app = r.required_text("app");
        edit.response = r.required_text("response");
        edit.text = r.required_text("text");
        return r.finish(AnswerCommand{std::move(edit)});
    }
    // Any name without a branch above, such as a subcommand added in answer_subcommands but not
    // handled here, ends in this unexpected result.
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<ReviewsCommand> read_reviews_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        ReviewsList list;
        // mine is read as a flag, so it carries no value of its own.
        list.mine = r.flag("mine");
        list.paging = read_paging(r);
        return r.finish(ReviewsCommand{std::move(list)});
    }
    // get needs only the id, so the variant is built inline in the finish call.
    if (name == "get") return r.finish(ReviewsCommand{ReviewsGet{r.required_text("id")}});
    if (name == "comment") {
        ReviewsComment comment;
        comment.id = r.required_text("id");
        comment.body = r.required_text("body");
        comment.field = r.text("field");
        return r.finish(ReviewsCommand{std::move(comment)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

// Follows the same pattern as the answer reader. list reads an optional status plus paging; curate
// requires all four of its values; reject keeps an optional reason.
ArgsResult<MemoryCommand> read_memory_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        MemoryList list;
        list.status = r.text("status");
        list.paging = read_paging(r);
        return r.finish(MemoryCommand{std::move(list)});
    }
    if (name == "curate") {
        MemoryCurate curate;
        curate.id = r.required_text("id");
        curate.content = r.required_text("content");
        curate.target_type = r.required_text("target_type");
        curate.target_id = r.required_text("target_id");
        return r.finish(MemoryCommand{std::move(curate)});
    }
    // apply needs only the item id; the content and target were set earlier by curate.
    if (name == "apply") return r.finish(MemoryCommand{MemoryApply{r.required_text("id")}});
    if (name == "reject") {
        MemoryReject reject;
        reject.id = r.required_text("id");
        reject.reason = r.text("reason");
        return r.finish(MemoryCommand{std::move(reject)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

// read_paging is called inside the TeamList initializer, so it runs before r.finish.
ArgsResult<TeamCommand> read_team_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") return r.finish(TeamCommand{TeamList{read_paging(r)}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
