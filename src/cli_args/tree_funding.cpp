// funding, with the opportunity field group.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

// Adds the opportunity field group. funding add and update both call this, and
// read_funding_command reads the group back through read_opportunity_fields, so an option added
// here needs a matching read there.
void opportunity_fields_args(CommandDef& cmd) {
    cmd.arg(text_option("name", "name", "NAME", "Name"));
    cmd.arg(text_option("funder", "funder", "FUNDER", "Funder"));
    cmd.arg(text_option("url", "url", "URL", "Link"));
    cmd.arg(text_option("description", "description", "DESCRIPTION",
                        "Description (@file or - accepted)"));
    // The deadline's YYYY-MM-DD format is stated in the help only.
    cmd.arg(text_option("deadline", "deadline", "DEADLINE", "Deadline (YYYY-MM-DD)"));
    cmd.arg(i64_option("amount_min", "amount-min", "AMOUNT_MIN", "Minimum amount"));
    cmd.arg(i64_option("amount_max", "amount-max", "AMOUNT_MAX", "Maximum amount"));
    cmd.arg(text_option("currency", "currency", "CURRENCY", "Currency (ISO), e.g. USD, NGN"));
    // The key funding_type has the second name type. The list subcommand's types filter also uses
    // type, but in a different subcommand.
    cmd.arg(text_option("funding_type", "type", "FUNDING_TYPE",
                        "Kind, e.g. GRANT, ACCELERATOR, EQUITY, DEBT"));
    // input is an optional JSON object that may carry any of the fields listed above, alongside
    // the individual options.
    cmd.arg(text_option("input", "input", "FILE|-",
                        "JSON object with any of the fields (file, @file or -)"));
}

namespace {

ArgDef opportunity_id() { return positional("id", "ID", "Opportunity id"); }

}  // namespace

void funding_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "List opportunities");
    list.arg(text_option("status", "status", "STATUS", "Only this status"));
    // types is repeatable and is read as a list. Its key is plural while its second name is type.
    list.arg(list_option("types", "type", "TYPES", "Only these kinds (repeatable)"));
    list.arg(text_option("q", "q", "Q", "Text search"));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One opportunity");
    get.arg(opportunity_id());
    cmd.subcommands.push_back(std::move(get));

    CommandDef add = command("add", "Track a new opportunity");
    // add has no positional, and every option in the field group is optional.
    opportunity_fields_args(add);
    cmd.subcommands.push_back(std::move(add));

    CommandDef update = command("update", "Change an opportunity");
    update.arg(opportunity_id());
    opportunity_fields_args(update);
    // update appends version_option after the field group, and the reader reads it as
    // r.i64("version").
    update.arg(version_option());
    cmd.subcommands.push_back(std::move(update));

    CommandDef check = command("check-fit", "Evaluate the organisation's fit (uses AI)");
    check.arg(opportunity_id());
    check.arg(text_option("product", "product", "PRODUCT", "For this product (id, slug or name)"));
    cmd.subcommands.push_back(std::move(check));

    CommandDef qualify = command("qualify", "Mark qualified (--yes) or disqualified (--no)");
    qualify.arg(opportunity_id());
    ArgDef yes = flag_option("yes", "yes", "Qualify");
    // The conflict is declared only on yes, naming the key of the no flag that is added next.
    yes.conflicts_with = "no";
    qualify.arg(std::move(yes));
    qualify.arg(flag_option("no", "no", "Disqualify"));
    qualify.arg(text_option("reason", "reason", "REASON", "Why"));
    cmd.subcommands.push_back(std::move(qualify));
}

// Dispatches on the funding subcommand name. add and update share read_opportunity_fields, and
// update also reads the id and version.
ArgsResult<FundingCommand> read_funding_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        FundingList list;
        list.status = r.text("status");
        list.types = r.list("types");
        list.q = r.text("q");
        list.paging = read_paging(r);
        return r.finish(FundingCommand{std::move(list)});
    }
    if (name == "get") return r.finish(FundingCommand{FundingGet{r.required_text("id")}});
    if (name == "add") return r.finish(FundingCommand{FundingAdd{read_opportunity_fields(r)}});
    if (name == "update") {
        FundingUpdate update;
        update.id = r.required_text("id");
        update.fields = read_opportunity_fields(r);
        update.version = r.i64("version");
        return r.finish(FundingCommand{std::move(update)});
    }
    if (name == "check-fit") {
        CheckFit check;
        check.id = r.required_text("id");
        check.product = r.text("product");
        return r.finish(FundingCommand{std::move(check)});
    }
    if (name == "qualify") {
        FundingQualify qualify;
        qualify.id = r.required_text("id");
        // Both flags are read independently into FundingQualify, which receives both booleans.
        qualify.yes = r.flag("yes");
        qualify.no = r.flag("no");
        qualify.reason = r.text("reason");
        return r.finish(FundingCommand{std::move(qualify)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
