// context, company, products, storylines and timeline, with the paging
// options and the product and storyline field groups.
#include "cli_args/definition.hpp"
#include "cli_args/matches.hpp"

namespace qiv {

// Adds the limit, cursor and all options. Every list command that calls this has a reader that
// calls read_paging(r), which reads them back.
void paging_args(CommandDef& cmd) {
    ArgDef limit = text_option("limit", "limit", "LIMIT", "Page size (1 to 200)");
    // limit starts as a text option, and its kind is then changed to u32 so the value is read as
    // an unsigned 32-bit number. The 1 to 200 range appears here only in the help.
    limit.kind = ArgKind::u32;
    cmd.arg(std::move(limit));
    // cursor takes the next_cursor value printed with a previous page.
    cmd.arg(text_option("cursor", "cursor", "CURSOR", "`next_cursor` from the previous page"));
    // all is a plain flag; the 10,000 item cap is given only in the help.
    cmd.arg(flag_option("all", "all", "Follow every page (up to 10,000 items)"));
}

// Adds the product field group used by products create and update, which the reader reads back
// with read_product_fields.
void product_fields_args(CommandDef& cmd) {
    cmd.arg(text_option("name", "name", "NAME", "Name"));
    cmd.arg(text_option("description", "description", "DESCRIPTION",
                        "What it is (@file or - accepted)"));
    cmd.arg(text_option("stage", "stage", "STAGE", "Stage, e.g. IDEA, MVP, GROWTH"));
    cmd.arg(text_option("target_market", "target-market", "TARGET_MARKET", "Who it is for"));
    cmd.arg(text_option("value_proposition", "value-proposition", "VALUE_PROPOSITION",
                        "Why they choose it"));
    cmd.arg(text_option("business_model", "business-model", "BUSINESS_MODEL",
                        "How it makes money"));
    cmd.arg(text_option("traction", "traction", "TRACTION", "Traction so far"));
    cmd.arg(text_option("technology", "technology", "TECHNOLOGY", "How it works"));
    cmd.arg(text_option("input", "input", "FILE|-",
                        "JSON object with any of the fields (file, @file or -)"));
}

// Adds the storyline field group used by storylines create and update, which the reader reads back
// with read_storyline_fields.
void storyline_fields_args(CommandDef& cmd) {
    cmd.arg(text_option("name", "name", "NAME", "Name"));
    cmd.arg(text_option("audience", "audience", "AUDIENCE",
                        "Audience kind, e.g. SOCIAL_IMPACT, TECH_INNOVATION"));
    cmd.arg(text_option("angle", "angle", "ANGLE", "Narrative angle"));
    cmd.arg(text_option("target_audience", "target-audience", "TARGET_AUDIENCE",
                        "Who this framing is for"));
    // messages is repeatable; its key is plural while its second name is message.
    cmd.arg(list_option("messages", "message", "MESSAGES", "A key message (repeatable)"));
    cmd.arg(text_option("tone", "tone", "TONE", "Tone of voice"));
    cmd.arg(text_option("input", "input", "FILE|-",
                        "JSON object with any of the fields (file, @file or -)"));
}

namespace {

// The required argument is passed through as text_option's trailing flag. context get passes
// false, while storylines and timeline pass true, which matches text versus required_text in their
// readers.
ArgDef product_ref_option(bool required) {
    return text_option("product", "product", "PRODUCT", "Product id, slug or name", required);
}

}  // namespace

// Both context subcommands take only optional arguments.
void context_subcommands(CommandDef& cmd) {
    CommandDef get = command("get", "The full resolved context, with each field's source layer");
    get.arg(product_ref_option(false));
    get.arg(text_option("storyline", "storyline", "STORYLINE", "Storyline id"));
    cmd.subcommands.push_back(std::move(get));

    CommandDef search = command("search", "Full-text search across the knowledge");
    // query has no trailing true, so it is optional, and the reader collects it with
    // r.list("query").
    search.arg(positional_list("query", "QUERY", "Search terms"));
    cmd.subcommands.push_back(std::move(search));
}

void company_subcommands(CommandDef& cmd) {
    // company get has no arguments, so the command is pushed straight in.
    cmd.subcommands.push_back(command("get", "The company profile"));
    CommandDef update = command("update", "Change profile fields");
    update.arg(text_option("input", "input", "FILE|-",
                           "JSON object of fields to change (file, @file or - for stdin)"));
    // Each --set value stays one FIELD=VALUE string in CompanyUpdate::set; nothing in this file
    // splits it.
    update.arg(list_option("set", "set", "FIELD=VALUE",
                           "A field to change: --set mission=\"We feed Lagos\" (repeatable)"));
    // This is the only call that gives version_option its own help text.
    update.arg(version_option("The version you read (see `qiv company get`)"));
    cmd.subcommands.push_back(std::move(update));
}

void products_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "List products");
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One product");
    // Products are addressed by a positional keyed "product" that accepts an id, slug or name.
    get.arg(positional("product", "PRODUCT", "Id, slug or name"));
    cmd.subcommands.push_back(std::move(get));

    CommandDef create = command("create", "Add a product");
    product_fields_args(create);
    cmd.subcommands.push_back(std::move(create));

    CommandDef update = command("update", "Change a product");
    update.arg(positional("product", "PRODUCT", "Id, slug or name"));
    product_fields_args(update);
    update.arg(version_option());
    cmd.subcommands.push_back(std::move(update));

    CommandDef archive = command("archive", "Archive a product (recoverable)");
    archive.arg(positional("product", "PRODUCT", "Id, slug or name"));
    cmd.subcommands.push_back(std::move(archive));
}

void storylines_subcommands(CommandDef& cmd) {
    CommandDef list = command("list", "A product's storylines");
    // Listing storylines requires a product reference, so the reader uses
    // required_text("product").
    list.arg(product_ref_option(true));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef get = command("get", "One storyline");
    get.arg(positional("id", "ID", "Storyline id"));
    cmd.subcommands.push_back(std::move(get));

    CommandDef create = command("create", "Add a storyline to a product");
    create.arg(product_ref_option(true));
    storyline_fields_args(create);
    cmd.subcommands.push_back(std::move(create));

    CommandDef update = command("update", "Change a storyline");
    // update and delete address a storyline by its own id, not by product.
    update.arg(positional("id", "ID", "Storyline id"));
    storyline_fields_args(update);
    update.arg(version_option());
    cmd.subcommands.push_back(std::move(update));

    CommandDef del = command("delete", "Delete a storyline (recoverable)");
    del.arg(positional("id", "ID", "Storyline id"));
    cmd.subcommands.push_back(std::move(del));
}

void timeline_subcommands(CommandDef& cmd) {
    // Timeline list requires a product reference and adds paging.
    CommandDef list = command("list", "A product's timeline, newest first");
    list.arg(product_ref_option(true));
    paging_args(list);
    cmd.subcommands.push_back(std::move(list));

    CommandDef add = command("add", "Log an event");
    add.arg(product_ref_option(true));
    add.arg(text_option("category", "category", "CATEGORY",
                        "Kind, e.g. MILESTONE, METRIC, LAUNCH, FUNDING, PIVOT", true));
    add.arg(text_option("title", "title", "TITLE", "Short title", true));
    add.arg(text_option("content", "content", "CONTENT", "What happened (@file or - accepted)"));
    // The default of today is stated only in the help; the reader uses text, so a missing date
    // stays unset here.
    add.arg(text_option("date", "date", "DATE", "When (YYYY-MM-DD, default today)"));
    // Each repeated metric value is kept as one LABEL=VALUE string, such as "Orders=12,400", in
    // the metrics list.
    add.arg(list_option("metrics", "metric", "LABEL=VALUE",
                        "A number: --metric \"Orders=12,400\" (repeatable)"));
    add.arg(text_option("storyline", "storyline", "STORYLINE", "Tie it to a storyline"));
    cmd.subcommands.push_back(std::move(add));

    CommandDef del = command("delete", "Remove an event (recoverable)");
    del.arg(positional("id", "ID", "Event id"));
    cmd.subcommands.push_back(std::move(del));
}

// ---- readers ----

ArgsResult<ContextCommand> read_context_command(const ParsedCommand& sub, const GlobalOptions& g) {
    // Reads the context subcommands. get reads product and storyline with text, because neither
    // option is required.
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "get") {
        ContextGet get;
        get.product = r.text("product");
        get.storyline = r.text("storyline");
        return r.finish(ContextCommand{std::move(get)});
    }
    if (name == "search") return r.finish(ContextCommand{ContextSearch{r.list("query")}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<CompanyCommand> read_company_command(const ParsedCommand& sub, const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    // company get reads nothing and finishes with an empty CompanyGet.
    if (name == "get") return r.finish(CompanyCommand{CompanyGet{}});
    if (name == "update") {
        CompanyUpdate update;
        update.input = r.text("input");
        // The reader takes input and set as given and requires neither of them; version is read as
        // an i64.
        update.set = r.list("set");
        update.version = r.i64("version");
        return r.finish(CompanyCommand{std::move(update)});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<ProductsCommand> read_products_command(const ParsedCommand& sub,
                                                  const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    // The list branch builds ProductsList from read_paging alone.
    if (name == "list") return r.finish(ProductsCommand{ProductsList{read_paging(r)}});
    if (name == "get") return r.finish(ProductsCommand{ProductsGet{r.required_text("product")}});
    if (name == "create") return r.finish(ProductsCommand{ProductsCreate{read_product_fields(r)}});
    if (name == "update") {
        ProductsUpdate update;
        update.product = r.required_text("product");
        // The product positional is read first, then the shared field group, then version.
        update.fields = read_product_fields(r);
        update.version = r.i64("version");
        return r.finish(ProductsCommand{std::move(update)});
    }
    if (name == "archive") {
        return r.finish(ProductsCommand{ProductsArchive{r.required_text("product")}});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<StorylinesCommand> read_storylines_command(const ParsedCommand& sub,
                                                      const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        StorylinesList list;
        // list reads the required product before paging.
        list.product = r.required_text("product");
        list.paging = read_paging(r);
        return r.finish(StorylinesCommand{std::move(list)});
    }
    if (name == "get") return r.finish(StorylinesCommand{StorylinesGet{r.required_text("id")}});
    if (name == "create") {
        StorylinesCreate create;
        create.product = r.required_text("product");
        // create reads its product reference before the shared storyline field group.
        create.fields = read_storyline_fields(r);
        return r.finish(StorylinesCommand{std::move(create)});
    }
    if (name == "update") {
        StorylinesUpdate update;
        update.id = r.required_text("id");
        update.fields = read_storyline_fields(r);
        update.version = r.i64("version");
        return r.finish(StorylinesCommand{std::move(update)});
    }
    if (name == "delete") {
        return r.finish(StorylinesCommand{StorylinesDelete{r.required_text("id")}});
    }
    return std::unexpected(unrecognized_subcommand_message(name));
}

ArgsResult<TimelineCommand> read_timeline_command(const ParsedCommand& sub,
                                                  const GlobalOptions& g) {
    ArgReader r(sub, g);
    const std::string_view name = r.name();
    if (name == "list") {
        TimelineList list;
        list.product = r.required_text("product");
        list.paging = read_paging(r);
        return r.finish(TimelineCommand{std::move(list)});
    }
    if (name == "add") {
        TimelineAdd add;
        add.product = r.required_text("product");
        add.category = r.required_text("category");
        add.title = r.required_text("title");
        add.content = r.text("content");
        add.date = r.text("date");
        // The repeated metric values are read under the key metrics, not the second name metric.
        add.metrics = r.list("metrics");
        add.storyline = r.text("storyline");
        return r.finish(TimelineCommand{std::move(add)});
    }
    // Timeline events are deleted by their own id and need no product.
    if (name == "delete") return r.finish(TimelineCommand{TimelineDelete{r.required_text("id")}});
    return std::unexpected(unrecognized_subcommand_message(name));
}

}  // namespace qiv
