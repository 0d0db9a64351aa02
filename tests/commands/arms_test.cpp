// Every arm of the data commands against canned answers: the exact tools in
// order, their argument objects, and the result or the error.
#include <gtest/gtest.h>

#include <variant>

#include "commands/dispatcher.hpp"
#include "fake_world.hpp"
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::Json;
using test::refused;

// Runs each arm of the data commands through run_data_command against a FakeWorld whose tools give
// fixed answers (answer_of). Each case checks the exact sequence of tool calls with their argument
// objects, then either the expected CliError or that the result is the last call's answer
// unchanged. The cases trace how products and team members named by slug, name or email are
// resolved through whole-list walks, while a uuid is sent as it is. When no version is given, an
// update reads the record's version and asks for confirmation, and it is refused without a prompt.
// Values prefixed "@" are read from a file and "-" from standard input, which may be read once.
// Separate tests cover how open builds web links and browser launches, and how team list joins its
// pages.
constexpr const char* uuid = "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10";

// The arguments of each page of a whole-list walk (products or members).
const Json all_products = {{"limit", 200}};
// The member walk sends the same arguments as the product walk: a limit of 200 on each page.
const Json all_members = all_products;

// The server of these tests: one product called Acme App (slug acme-app),
// records with versions, and every other tool answering with its own name.
Json answer_of(const std::string& tool) {
    if (tool == "products_list") {
        return Json{{"data", {{{"id", "p-acme"}, {"slug", "acme-app"}, {"name", "Acme App"}}}}, {"next_cursor", nullptr}};
    }
    if (tool == "product_get") return Json{{"id", "p-acme"}, {"version", 12}};
    if (tool == "storyline_get") return Json{{"id", "s1"}, {"version", 4}};
    if (tool == "company_get") return Json{{"profile", {{"name", "Acme"}, {"version", 3}}}};
    if (tool == "dashboard_get") return Json::array({1, "two"});  // whatever a tool returns comes back unchanged
    if (tool == "context_search") return Json("a text");
    // The third member has a null id, so choosing that member must fail with an unavailable error
    // rather than send null. The emails make it possible to match a member by email as well as by
    // name.
    if (tool == "team_list") {
        return Json{{"data",
                     {{{"id", "m-ada"}, {"name", "Ada Obi"}, {"email", "ada@acme.test"}},
                      {{"id", "m-sam"}, {"name", "Sam Lee"}, {"email", "sam@acme.test"}},
                      {{"id", nullptr}, {"name", "Kim Roe"}}}},
                    {"next_cursor", nullptr}};
    }
    if (tool == "funding_get") return Json{{"id", "f1"}, {"version", 5}};
    if (tool == "obligation_get") return Json{{"id", "o1"}, {"version", 8}};
    if (tool == "application_get") return Json{{"id", "a1"}, {"version", 2}};
    // Every other tool answers with an object naming itself, which keeps each case's expected
    // result distinct.
    return Json{{"tool", tool}};
}

// Every tool the server of these tests knows ("tools/list" is the tool list).
constexpr const char* served_tools[] = {
    "products_list", "product_get", "product_create", "product_update", "product_archive", "storylines_list",
    "storyline_get", "storyline_create", "storyline_update", "storyline_delete", "timeline_list", "timeline_add",
    "timeline_delete", "company_get", "company_update", "context_get", "context_search", "dashboard_get", "team_list",
    "funding_list", "funding_get", "funding_add", "funding_update", "funding_check_fit", "funding_qualify",
    "obligations_list", "obligation_get", "obligation_add", "obligation_update", "obligation_resolve",
    "obligation_dismiss", "applications_list", "application_get", "application_start", "application_update",
    "application_export", "application_send_for_review", "questions_parse", "questions_save", "question_update",
    "question_delete", "questions_reorder", "answer_draft", "answer_write", "answer_edit", "reviews_list",
    "review_get", "review_comment", "memory_list", "memory_curate", "memory_apply", "memory_reject", "tools/list",
    "any_tool"};

// One scenario for run_data_command. error left empty means success, and then the result must
// equal answer_of for the last call's tool. interactive allows the confirmation prompt, and typed
// holds the answers given to it in order.
struct ArmCase {
    std::string name;
    Commands command;
    // The expected calls are compared as a whole, so an extra call, a missing call or a reordered
    // call all fail the case, including in error cases where the list is often empty.
    Calls calls;                            // every tool call, in order
    std::optional<CliError> error = std::nullopt;  // else the last call's answer is the result
    bool interactive = false;
    std::vector<std::string> typed = {};
    // The text that "-" and "@-" read; a case that reads standard input twice is refused before a
    // second read.
    std::string stdin_text = "";
};

// Each case gets a new FakeWorld, so recorded calls, typed answers and standard input never carry
// over from one case to the next.
void run_cases(const std::vector<ArmCase>& cases) {
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        // Every tool is registered before the case runs, so a wrong tool name shows up as a
        // difference in the recorded calls rather than as a missing answer.
        for (const char* tool : served_tools) world.answer(tool, answer_of(tool));
        world.typed = c.typed;
        world.stdin_text = c.stdin_text;
        DataContext cx = world.context(c.interactive);
        Result<CommandResult> result = run_data_command(cx, c.command);
        // The calls are compared before the result is, so a failing case also shows which tools
        // were reached before it stopped.
        EXPECT_EQ(world.calls, c.calls);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            // A success with no calls would leave nothing to compare the result against, so the
            // case must list at least one call.
            ASSERT_FALSE(c.calls.empty());
            EXPECT_EQ(result->value, answer_of(c.calls.back().tool));
        }
    }
}

// CliError is compared whole, so the hint pointing to the list command must match exactly, as well
// as the code and the message.
CliError not_found_product(const std::string& reference) {
    return error_from_code("NOT_FOUND", "no product called `" + reference + "`").with_hint("see `qiv products list`");
}

// all is set, yet the walk in the TeamList test sends a limit of 200 on each page rather than 5,
// so a whole-list walk ignores this limit.
Paging all_pages() {
    Paging p;
    p.all = true;
    p.limit = 5;
    return p;
}

using ArmsTest = test::FilesTest;

// Company updates combine --input with --set pairs. A --set pair replaces the input member of the
// same key, and a later pair replaces an earlier one, with spaces trimmed around the key and the
// value. Only founded_year and team_size, matched with exact case, are parsed as integers: +1999
// becomes 1999, while Team_Size=12 stays the string "12". Those two keys are never read from a
// file or standard input. With no version given, the version is read from company_get's profile
// and a confirmation is asked for.
TEST_F(ArmsTest, Company) {
    const std::string notes = file("notes.md", "We feed Lagos.\n");
    const std::string input_a = file("a.json", R"({"name": "A", "mission": "M"})");
    const std::string empty = file("empty.json", "{}");
    // The empty input object counts as nothing to change, exactly like giving no flags. Invalid
    // input and a reused standard input are both refused before any call.
    run_cases({
        {"get", CompanyCommand{CompanyGet{}}, {{"company_get", Json::object()}}},
        {"set beats input",
         CompanyCommand{CompanyUpdate{.input = input_a, .set = {"name=B"}, .version = 2}},
         {{"company_update", {{"patch", {{"name", "B"}, {"mission", "M"}}}, {"version", 2}}}}},
        {"the later set wins",
         CompanyCommand{CompanyUpdate{.set = {"name=A", " name = B "}, .version = 0}},
         {{"company_update", {{"patch", {{"name", "B"}}}, {"version", 0}}}}},
        {"integer fields",
         CompanyCommand{CompanyUpdate{.set = {"founded_year=+1999", "team_size=-3", "Team_Size=12"}, .version = 1}},
         {{"company_update", {{"patch", {{"founded_year", 1999}, {"team_size", -3}, {"Team_Size", "12"}}}, {"version", 1}}}}},
        {"text values",
         CompanyCommand{CompanyUpdate{.set = {"description=@" + notes, "name=-"}, .version = 1}},
         {{"company_update", {{"patch", {{"description", "We feed Lagos.\n"}, {"name", "Acme Ltd"}}}, {"version", 1}}}},
         std::nullopt, false, {}, "Acme Ltd"},
        {"not a number", CompanyCommand{CompanyUpdate{.set = {"founded_year=abc"}, .version = 1}}, {},
         CliError::usage("founded_year must be a number")},
        {"empty number", CompanyCommand{CompanyUpdate{.set = {"team_size="}, .version = 1}}, {},
         CliError::usage("team_size must be a number")},
        {"a number is never read from a file", CompanyCommand{CompanyUpdate{.set = {"team_size=@" + notes}, .version = 1}},
         {}, CliError::usage("team_size must be a number")},
        {"malformed set", CompanyCommand{CompanyUpdate{.set = {"=x"}}}, {}, CliError::usage("expected KEY=VALUE, got `=x`")},
        {"nothing to change", CompanyCommand{CompanyUpdate{}}, {},
         CliError::usage("nothing to change: pass --set FIELD=VALUE or --input")},
        {"empty input", CompanyCommand{CompanyUpdate{.input = empty}}, {},
         CliError::usage("nothing to change: pass --set FIELD=VALUE or --input")},
        {"bad input", CompanyCommand{CompanyUpdate{.input = missing(), .set = {"name=x"}}}, {}, cannot_read_missing()},
        {"stdin twice", CompanyCommand{CompanyUpdate{.input = "-", .set = {"name=-"}}}, {},
         CliError::usage("standard input can be read only once (already read for --input)"), false, {}, "{}"},
        {"version refused without a prompt", CompanyCommand{CompanyUpdate{.set = {"name=x"}}},
         {{"company_get", Json::object()}}, refused("3")},
        {"version confirmed", CompanyCommand{CompanyUpdate{.set = {"name=x"}}},
         {{"company_get", Json::object()}, {"company_update", {{"patch", {{"name", "x"}}}, {"version", 3}}}},
         std::nullopt, true, {"y"}},
    });
}

// A product reference is resolved by the product walk: the slug "ACME-APP" matches regardless of
// case, while a uuid skips the walk. The storyline is sent as given, spaces included. Search words
// are joined with single spaces, so one empty word sends an empty query, while no words at all is
// a usage error.
TEST_F(ArmsTest, ContextDashboardAndTeam) {
    Paging page;
    // A zero limit is still sent, which shows that a set value of 0 is not treated as unset.
    page.limit = 0;
    page.cursor = "c9";
    run_cases({
        {"get without flags", ContextCommand{ContextGet{}}, {{"context_get", Json::object()}}},
        {"get with both",
         ContextCommand{ContextGet{.product = "ACME-APP", .storyline = " s1 "}},
         {{"products_list", all_products}, {"context_get", {{"product_id", "p-acme"}, {"storyline_id", " s1 "}}}}},
        {"get with a uuid", ContextCommand{ContextGet{.product = uuid}}, {{"context_get", {{"product_id", uuid}}}}},
        {"get with an unknown product", ContextCommand{ContextGet{.product = "nope"}}, {{"products_list", all_products}},
         not_found_product("nope")},
        {"search", ContextCommand{ContextSearch{{"climate", "finance"}}}, {{"context_search", {{"q", "climate finance"}}}}},
        {"search one empty word", ContextCommand{ContextSearch{{""}}}, {{"context_search", {{"q", ""}}}}},
        {"search nothing", ContextCommand{ContextSearch{}}, {}, CliError::usage("give search terms")},
        {"dashboard", DashboardArgs{}, {{"dashboard_get", Json::object()}}},
        {"team list", TeamCommand{TeamList{}}, {{"team_list", Json::object()}}},
        {"team list page", TeamCommand{TeamList{page}}, {{"team_list", {{"limit", 0}, {"cursor", "c9"}}}}},
    });
}

// Product fields set by flags are laid over the --input object. On create, the input's id and
// version pass through, while on update the command's id and version replace them. The stage
// "early-growth" becomes "EARLY_GROWTH", while the name " B " keeps its spaces. The order of
// checks differs by case. An unknown product is reported before an invalid --input. A second read
// of standard input, counting "@-" as a read, is refused before any call.
TEST_F(ArmsTest, Products) {
    const std::string pitch = file("pitch.md", "Pitch\nwith lines\n");
    const std::string input = file("in.json", R"({"name": "A", "stage": "idea", "id": "other", "version": 99})");
    const std::string invalid = file("bad.json", "{nope");
    run_cases({
        {"list", ProductsCommand{ProductsList{}}, {{"products_list", Json::object()}}},
        {"get by uuid", ProductsCommand{ProductsGet{uuid}}, {{"product_get", {{"id", uuid}}}}},
        {"get by slug", ProductsCommand{ProductsGet{"acme-app"}},
         {{"products_list", all_products}, {"product_get", {{"id", "p-acme"}}}}},
        {"get unknown", ProductsCommand{ProductsGet{"nope"}}, {{"products_list", all_products}}, not_found_product("nope")},
        {"create empty", ProductsCommand{ProductsCreate{}}, {{"product_create", Json::object()}}},
        {"create with fields",
         ProductsCommand{ProductsCreate{ProductFields{.name = " B ", .description = "@" + pitch, .stage = "early-growth",
                                                      .target_market = "SMEs", .value_proposition = "cheap",
                                                      .business_model = "SaaS", .traction = "-", .technology = "C++",
                                                      .input = input}}},
         {{"product_create",
           {{"name", " B "}, {"description", "Pitch\nwith lines\n"}, {"stage", "EARLY_GROWTH"}, {"target_market", "SMEs"},
            {"value_proposition", "cheap"}, {"business_model", "SaaS"}, {"traction", "900 users"},
            {"technology", "C++"}, {"id", "other"}, {"version", 99}}}},
         std::nullopt, false, {}, "900 users"},
        {"input members stay as they are",
         ProductsCommand{ProductsCreate{ProductFields{.name = "B", .input = input}}},
         {{"product_create", {{"name", "B"}, {"stage", "idea"}, {"id", "other"}, {"version", 99}}}}},
        {"update with a version",
         ProductsCommand{ProductsUpdate{.product = "acme-app", .version = 7}},
         {{"products_list", all_products}, {"product_update", {{"id", "p-acme"}, {"version", 7}}}}},
        {"update: the id and version replace input members",
         ProductsCommand{ProductsUpdate{.product = uuid, .fields = ProductFields{.input = input}, .version = 0}},
         {{"product_update", {{"id", uuid}, {"version", 0}, {"name", "A"}, {"stage", "idea"}}}}},
        {"update reads the version and asks",
         ProductsCommand{ProductsUpdate{.product = "acme-app", .fields = ProductFields{.name = "N"}}},
         {{"products_list", all_products},
          {"product_get", {{"id", "p-acme"}}},
          {"product_update", {{"id", "p-acme"}, {"version", 12}, {"name", "N"}}}},
         std::nullopt, true, {"y"}},
        {"update refused without a prompt", ProductsCommand{ProductsUpdate{.product = "acme-app"}},
         {{"products_list", all_products}, {"product_get", {{"id", "p-acme"}}}}, refused("12")},
        {"update refused by the answer", ProductsCommand{ProductsUpdate{.product = uuid}},
         {{"product_get", {{"id", uuid}}}}, refused("12"), true, {"n"}},
        {"update: the lookup error comes before a bad input",
         ProductsCommand{ProductsUpdate{.product = "nope", .fields = ProductFields{.input = invalid}}},
         {{"products_list", all_products}}, not_found_product("nope")},
        {"update: a bad input after the lookup",
         ProductsCommand{ProductsUpdate{.product = "acme-app", .fields = ProductFields{.input = invalid}, .version = 1}},
         {{"products_list", all_products}},
         CliError::usage("--input is not valid JSON: key must be a string at line 1 column 2")},
        {"update: standard input twice fails before any call",
         ProductsCommand{ProductsUpdate{.product = "acme-app",
                                        .fields = ProductFields{.description = "-", .traction = "-"}, .version = 1}},
         {}, CliError::usage("standard input can be read only once (already read for --description)")},
        {"update: --input - and a text flag",
         ProductsCommand{ProductsUpdate{.product = "acme-app",
                                        .fields = ProductFields{.traction = "-", .input = "@-"}, .version = 1}},
         {}, CliError::usage("standard input can be read only once (already read for --input)")},
        {"create: standard input twice",
         ProductsCommand{ProductsCreate{ProductFields{.description = "-", .traction = "-"}}}, {},
         CliError::usage("standard input can be read only once (already read for --description)")},
        {"archive", ProductsCommand{ProductsArchive{"Acme App"}},
         {{"products_list", all_products}, {"product_archive", {{"id", "p-acme"}}}}},
    });
}

// The audience "social-impact" becomes "SOCIAL_IMPACT", and each --message stays one list entry,
// so "one, two" is not split. Without any --message, the input's key_messages are kept. create
// puts the resolved product_id over the input's own, while update keeps the input's product_id and
// replaces only id and version. An invalid input is reported before the product lookup, and the
// confirmation accepts " Y " with spaces and in capitals.
TEST_F(ArmsTest, Storylines) {
    const std::string angle = file("angle.md", "From the ground up\n");
    const std::string input = file("in.json", R"({"key_messages": ["kept"], "id": "x", "product_id": "y"})");
    const std::string invalid = file("bad.json", "[");
    run_cases({
        {"list", StorylinesCommand{StorylinesList{.product = "acme-app"}},
         {{"products_list", all_products}, {"storylines_list", {{"product_id", "p-acme"}}}}},
        {"list a page", StorylinesCommand{StorylinesList{.product = uuid, .paging = Paging{.limit = 5, .cursor = "c2"}}},
         {{"storylines_list", {{"product_id", uuid}, {"limit", 5}, {"cursor", "c2"}}}}},
        {"list with an unknown product", StorylinesCommand{StorylinesList{.product = "nope"}},
         {{"products_list", all_products}}, not_found_product("nope")},
        {"get", StorylinesCommand{StorylinesGet{"s1"}}, {{"storyline_get", {{"id", "s1"}}}}},
        {"create",
         StorylinesCommand{StorylinesCreate{
             .product = "acme-app",
             .fields = StorylineFields{.name = "Impact", .audience = "social-impact", .angle = "@" + angle,
                                       .target_audience = "funders", .messages = {"one, two", "three"}, .tone = "warm"}}},
         {{"products_list", all_products},
          {"storyline_create",
           {{"name", "Impact"}, {"audience", "SOCIAL_IMPACT"}, {"angle", "From the ground up\n"},
            {"target_audience", "funders"}, {"key_messages", {"one, two", "three"}}, {"tone", "warm"},
            {"product_id", "p-acme"}}}}},
        {"create: without --message the input's messages stay",
         StorylinesCommand{StorylinesCreate{.product = uuid, .fields = StorylineFields{.input = input}}},
         {{"storyline_create", {{"key_messages", {"kept"}}, {"id", "x"}, {"product_id", uuid}}}}},
        {"create: a bad input before the lookup",
         StorylinesCommand{StorylinesCreate{.product = "acme-app", .fields = StorylineFields{.input = invalid}}}, {},
         CliError::usage("--input is not valid JSON: EOF while parsing a list at line 1 column 1")},
        {"update with a version",
         StorylinesCommand{StorylinesUpdate{.id = "s1", .fields = StorylineFields{.input = input}, .version = 3}},
         {{"storyline_update", {{"key_messages", {"kept"}}, {"id", "s1"}, {"product_id", "y"}, {"version", 3}}}}},
        {"update reads the version",
         StorylinesCommand{StorylinesUpdate{.id = "s1", .fields = StorylineFields{.tone = "dry"}}},
         {{"storyline_get", {{"id", "s1"}}}, {"storyline_update", {{"tone", "dry"}, {"id", "s1"}, {"version", 4}}}},
         std::nullopt, true, {" Y "}},
        {"update: a missing angle file before the version",
         StorylinesCommand{StorylinesUpdate{.id = "s1", .fields = StorylineFields{.angle = "@" + missing()}}}, {},
         cannot_read_missing()},
        {"delete", StorylinesCommand{StorylinesDelete{"s1"}}, {{"storyline_delete", {{"id", "s1"}}}}, std::nullopt, true},
    });
}

// The category is trimmed and upper-cased with its hyphen kept, so " milestone\t" becomes
// "MILESTONE" and "product-launch" becomes "PRODUCT-LAUNCH". The title is not trimmed. Each metric
// splits into a label and a value, both trimmed, and metrics are always sent, as an empty array
// when none are given. A malformed metric stops the command before the product lookup, whereas
// unreadable content is found only after it.
TEST_F(ArmsTest, Timeline) {
    run_cases({
        {"list", TimelineCommand{TimelineList{.product = uuid}}, {{"timeline_list", {{"product_id", uuid}}}}},
        {"add with the defaults",
         TimelineCommand{TimelineAdd{.product = "acme-app", .category = "product-launch", .title = " T "}},
         {{"products_list", all_products},
          {"timeline_add",
           {{"product_id", "p-acme"}, {"category", "PRODUCT-LAUNCH"}, {"title", " T "}, {"occurred_on", "2024-02-29"},
            {"metrics", Json::array()}}}}},
        {"add with everything",
         TimelineCommand{TimelineAdd{.product = uuid, .category = " milestone\t", .title = "Launch", .content = "-",
                                     .date = "someday", .metrics = {"ARR=1.2M", " users = 40 "}, .storyline = "s9"}},
         {{"timeline_add",
           {{"product_id", uuid}, {"category", "MILESTONE"}, {"title", "Launch"}, {"occurred_on", "someday"},
            {"metrics", {{{"label", "ARR"}, {"value", "1.2M"}}, {{"label", "users"}, {"value", "40"}}}},
            {"content", "It went well.\n"}, {"storyline_id", "s9"}}}},
         std::nullopt, false, {}, "It went well.\n"},
        {"add: a malformed metric before any call",
         TimelineCommand{TimelineAdd{.product = "acme-app", .category = "x", .title = "t", .metrics = {"ok=1", "=5"}}},
         {}, CliError::usage("expected KEY=VALUE, got `=5`")},
        {"add: an unreadable content after the lookup",
         TimelineCommand{TimelineAdd{.product = "acme-app", .category = "x", .title = "t", .content = "@" + missing()}},
         {{"products_list", all_products}}, cannot_read_missing()},
        {"delete", TimelineCommand{TimelineDelete{"e1"}}, {{"timeline_delete", {{"id", "e1"}}}}, std::nullopt, true},
    });
}

// Commands that do not talk to the server fail as usage errors if they reach run_data_command, and
// make no call.
TEST_F(ArmsTest, CommandsThatAreNotDataCommands) {
    run_cases({
        {"version", VersionArgs{}, {}, CliError::usage("handled elsewhere")},
        {"remote", RemoteCommand{RemoteList{}}, {}, CliError::usage("handled elsewhere")},
        {"login", LoginArgs{}, {}, CliError::usage("handled elsewhere")},
    });
}

// This is the team counterpart of not_found_product: the same NOT_FOUND code, with a hint pointing
// to the team list.
CliError not_found_member(const std::string& reference) {
    return error_from_code("NOT_FOUND", "no team member called `" + reference + "`").with_hint("see `qiv team list`");
}

// Enum values are handled differently by field. The list's status " in-review" becomes
// "IN_REVIEW", and the list's types keep their hyphens ("EARLY-STAGE"), with "Debt, equity"
// staying one value. add's funding_type becomes "EARLY_STAGE", and the currency is upper-cased. A
// record id such as " f1" is sent untouched. qualify needs exactly one of --yes and --no, and a
// reason is sent only when given.
TEST_F(ArmsTest, Funding) {
    const std::string about = file("about.md", "Seed money\n");
    const std::string input = file("in.json", R"({"name": "A", "id": "other", "version": 99, "funding_type": "grant"})");
    run_cases({
        {"list without options", FundingCommand{FundingList{}}, {{"funding_list", Json::object()}}},
        {"list with every filter",
         FundingCommand{FundingList{.status = " in-review", .types = {"grant", " early-stage", "Debt, equity"},
                                    .q = " solar ", .paging = Paging{.limit = 5, .cursor = "c2"}}},
         {{"funding_list",
           {{"status", "IN_REVIEW"}, {"funding_type", {"GRANT", "EARLY-STAGE", "DEBT, EQUITY"}}, {"q", " solar "},
            {"limit", 5}, {"cursor", "c2"}}}}},
        {"get", FundingCommand{FundingGet{" f1"}}, {{"funding_get", {{"id", " f1"}}}}},
        {"add nothing", FundingCommand{FundingAdd{}}, {{"funding_add", Json::object()}}},
        {"add",
         FundingCommand{FundingAdd{OpportunityFields{.name = "Seed Fund", .description = "@" + about, .amount_min = 5000,
                                                     .amount_max = 25000, .currency = "ngn",
                                                     .funding_type = "early-stage"}}},
         {{"funding_add",
           {{"name", "Seed Fund"}, {"description", "Seed money\n"}, {"amount_min", 5000}, {"amount_max", 25000},
            {"currency", "NGN"}, {"funding_type", "EARLY_STAGE"}}}}},
        {"update: the id and version replace input members",
         FundingCommand{FundingUpdate{.id = "f1", .fields = OpportunityFields{.input = input}, .version = 7}},
         {{"funding_update", {{"name", "A"}, {"funding_type", "grant"}, {"id", "f1"}, {"version", 7}}}}},
        {"update reads the version and asks",
         FundingCommand{FundingUpdate{.id = "f1", .fields = OpportunityFields{.deadline = "2025-01-31"}}},
         {{"funding_get", {{"id", "f1"}}}, {"funding_update", {{"deadline", "2025-01-31"}, {"id", "f1"}, {"version", 5}}}},
         std::nullopt, true, {"y"}},
        {"update refused without a prompt", FundingCommand{FundingUpdate{.id = "f1"}}, {{"funding_get", {{"id", "f1"}}}},
         refused("5")},
        {"update: a bad input before the version",
         FundingCommand{FundingUpdate{.id = "f1", .fields = OpportunityFields{.input = missing()}}}, {},
         cannot_read_missing()},
        {"check-fit", FundingCommand{FundingCheckFit{.id = "f1"}}, {{"funding_check_fit", {{"id", "f1"}}}}},
        {"check-fit with a uuid", FundingCommand{FundingCheckFit{.id = "f1", .product = uuid}},
         {{"funding_check_fit", {{"id", "f1"}, {"product_id", uuid}}}}},
        {"check-fit by name", FundingCommand{FundingCheckFit{.id = "f1", .product = "acme app"}},
         {{"products_list", all_products}, {"funding_check_fit", {{"id", "f1"}, {"product_id", "p-acme"}}}}},
        {"check-fit with an unknown product", FundingCommand{FundingCheckFit{.id = "f1", .product = "nope"}},
         {{"products_list", all_products}}, not_found_product("nope")},
        {"qualify", FundingCommand{FundingQualify{.id = "f1", .yes = true}},
         {{"funding_qualify", {{"id", "f1"}, {"qualified", true}}}}},
        {"disqualify with a reason", FundingCommand{FundingQualify{.id = "f1", .no = true, .reason = "Too small"}},
         {{"funding_qualify", {{"id", "f1"}, {"qualified", false}, {"reason", "Too small"}}}}},
        {"qualify with neither flag", FundingCommand{FundingQualify{.id = "f1", .reason = "x"}}, {},
         CliError::usage("pass --yes to qualify or --no to disqualify")},
        {"qualify with both flags", FundingCommand{FundingQualify{.id = "f1", .yes = true, .no = true}}, {},
         CliError::usage("pass --yes to qualify or --no to disqualify")},
    });
}

// Each owner or watcher that is not a uuid costs one full member walk, matched by name or email
// regardless of case. For example, the add case has an owner and two named watchers, which makes
// three walks. A repeat of " none " is sent as a null recurrence, and due stays lowercase. On
// update, member lookups come before the version read, and --evidence-url replaces the input's
// evidence only when it is given.
TEST_F(ArmsTest, Obligations) {
    const std::string about = file("about.md", "File it\n");
    const std::string input =
        file("in.json", R"({"id": "x", "version": 99, "evidence_url": "https://old", "recurrence": "MONTHLY"})");
    run_cases({
        {"list without options", ObligationsCommand{ObligationsList{}}, {{"obligations_list", Json::object()}}},
        {"list with every filter",
         ObligationsCommand{ObligationsList{.status = {"open", " in-progress"}, .category = "tax-filing",
                                            .owner = "ADA@acme.test", .due = "week", .q = "vat",
                                            .paging = Paging{.limit = 1}}},
         {{"team_list", all_members},
          {"obligations_list",
           {{"status", {"OPEN", "IN_PROGRESS"}}, {"category", "TAX_FILING"}, {"owner_id", "m-ada"}, {"due", "week"},
            {"q", "vat"}, {"limit", 1}}}}},
        {"list: an owner by uuid needs no lookup", ObligationsCommand{ObligationsList{.owner = uuid}},
         {{"obligations_list", {{"owner_id", uuid}}}}},
        {"list with an unknown owner", ObligationsCommand{ObligationsList{.owner = "Nobody"}}, {{"team_list", all_members}},
         not_found_member("Nobody")},
        {"get", ObligationsCommand{ObligationsGet{"o1"}}, {{"obligation_get", {{"id", "o1"}}}}},
        {"add: the owner, then each watcher, one lookup each",
         ObligationsCommand{ObligationsAdd{ObligationFields{
             .title = "VAT return", .description = "@" + about, .category = "tax", .owner = "Ada Obi",
             .watchers = {uuid, "sam@acme.test", "ada obi"}, .due = "2025-01-21", .repeat = " none ",
             .remind = {7, 1}}}},
         {{"team_list", all_members},
          {"team_list", all_members},
          {"team_list", all_members},
          {"obligation_add",
           {{"title", "VAT return"}, {"description", "File it\n"}, {"category", "TAX"}, {"owner_id", "m-ada"},
            {"watcher_ids", {uuid, "m-sam", "m-ada"}}, {"due_date", "2025-01-21"}, {"recurrence", nullptr},
            {"remind_days", {7, 1}}}}}},
        {"add: a watcher not found stops it",
         ObligationsCommand{ObligationsAdd{ObligationFields{.title = "T", .owner = uuid, .watchers = {"Sam Lee", "Ben"}}}},
         {{"team_list", all_members}, {"team_list", all_members}}, not_found_member("Ben")},
        {"add: a watcher without an id stops it",
         ObligationsCommand{ObligationsAdd{ObligationFields{.title = "T", .owner = uuid, .watchers = {"kim roe"}}}},
         {{"team_list", all_members}},
         CliError::unavailable("unreadable response: the team member called `kim roe` has no id")},
        {"add: a missing description before any lookup",
         ObligationsCommand{ObligationsAdd{ObligationFields{.description = "@" + missing(), .owner = "Ada Obi"}}}, {},
         cannot_read_missing()},
        {"update: the id and version replace input members",
         ObligationsCommand{ObligationsUpdate{.id = "o1", .fields = ObligationFields{.input = input},
                                              .evidence_url = "https://new", .version = 3}},
         {{"obligation_update",
           {{"id", "o1"}, {"version", 3}, {"evidence_url", "https://new"}, {"recurrence", "MONTHLY"}}}}},
        {"update: the input's evidence stays without --evidence-url",
         ObligationsCommand{ObligationsUpdate{.id = "o1", .fields = ObligationFields{.input = input}, .version = 3}},
         {{"obligation_update",
           {{"id", "o1"}, {"version", 3}, {"evidence_url", "https://old"}, {"recurrence", "MONTHLY"}}}}},
        {"update: the members, then the version",
         ObligationsCommand{ObligationsUpdate{.id = "o1", .fields = ObligationFields{.owner = "sam lee"}}},
         {{"team_list", all_members},
          {"obligation_get", {{"id", "o1"}}},
          {"obligation_update", {{"id", "o1"}, {"version", 8}, {"owner_id", "m-sam"}}}},
         std::nullopt, true, {"y"}},
        {"update refused", ObligationsCommand{ObligationsUpdate{.id = "o1"}}, {{"obligation_get", {{"id", "o1"}}}},
         refused("8"), true, {"n"}},
        {"start reads the version and asks",
         ObligationsCommand{ObligationsStart{.id = "o1"}},
         {{"obligation_get", {{"id", "o1"}}},
          {"obligation_update", {{"id", "o1"}, {"status", "IN_PROGRESS"}, {"version", 8}}}},
         std::nullopt, true, {"Y"}},
        {"start with a version", ObligationsCommand{ObligationsStart{.id = "o1", .version = 3}},
         {{"obligation_update", {{"id", "o1"}, {"status", "IN_PROGRESS"}, {"version", 3}}}}},
        {"start refused without a prompt", ObligationsCommand{ObligationsStart{.id = "o1"}},
         {{"obligation_get", {{"id", "o1"}}}}, refused("8")},
        {"resolve", ObligationsCommand{ObligationsResolve{.id = "o1"}}, {{"obligation_resolve", {{"id", "o1"}}}}},
        {"resolve with everything",
         ObligationsCommand{ObligationsResolve{.id = "o1", .note = "Filed", .evidence_url = "https://e", .version = 0}},
         {{"obligation_resolve", {{"id", "o1"}, {"note", "Filed"}, {"evidence_url", "https://e"}, {"version", 0}}}}},
        {"dismiss", ObligationsCommand{ObligationsDismiss{.id = "o1", .reason = "Not ours"}},
         {{"obligation_dismiss", {{"id", "o1"}, {"reason", "Not ours"}}}}},
        {"dismiss the series",
         ObligationsCommand{ObligationsDismiss{.id = "o1", .reason = "", .end_series = true, .version = 4}},
         {{"obligation_dismiss", {{"id", "o1"}, {"reason", ""}, {"end_series", true}, {"version", 4}}}}},
    });
}

// Without ICU a value that needs Unicode upper-casing fails the command
// before anything is looked up or sent; ASCII values go out as ever.
TEST_F(ArmsTest, WithoutIcuNonAsciiEnumValuesSendNothing) {
    // The override makes ICU loading fail for this test's scope with the given reason. The
    // expected hint names the ICU major version this build was compiled against. An ASCII value is
    // still upper-cased without ICU, but a non-ASCII status fails before the owner walk would
    // start, so nothing is sent.
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
            .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM));
    run_cases({
        {"an ASCII stage", ProductsCommand{ProductsCreate{ProductFields{.stage = "early-growth"}}},
         {{"product_create", {{"stage", "EARLY_GROWTH"}}}}},
        {"a stage with an accent", ProductsCommand{ProductsCreate{ProductFields{.stage = "\xC3\xA9lan"}}}, {}, missing},
        {"a status before an owner lookup",
         ObligationsCommand{ObligationsList{.status = {"open", "\xC3\xA9"}, .owner = "Ada Obi"}}, {}, missing},
        {"a target type", MemoryCommand{MemoryCurate{.id = "a1", .content = "c", .target_type = "\xC3\xA9", .target_id = "t"}},
         {}, missing},
    });
}

// The status "in-review" becomes "IN_REVIEW", and a page given only a cursor sends no limit. An
// update with a version skips the read, while one without a version resolves the product first,
// then reads the version and asks for confirmation. Reviewers are resolved one walk per non-uuid
// entry, and repeats that resolve to the same member are both kept. No reviewers sends an empty
// array.
TEST_F(ArmsTest, Apps) {
    run_cases({
        {"list", AppsCommand{AppsList{}}, {{"applications_list", Json::object()}}},
        {"list by status", AppsCommand{AppsList{.status = "in-review", .paging = Paging{.cursor = "c3"}}},
         {{"applications_list", {{"status", "IN_REVIEW"}, {"cursor", "c3"}}}}},
        {"get", AppsCommand{AppsGet{"a1"}}, {{"application_get", {{"id", "a1"}}}}},
        {"start", AppsCommand{AppsStart{.opportunity = "f1"}}, {{"application_start", {{"opportunity_id", "f1"}}}}},
        {"start with a uuid product", AppsCommand{AppsStart{.opportunity = "f1", .product = uuid}},
         {{"application_start", {{"opportunity_id", "f1"}, {"product_id", uuid}}}}},
        {"start with everything",
         AppsCommand{AppsStart{.opportunity = "f1", .product = "acme-app", .storyline = "s1", .title = "Seed 2025"}},
         {{"products_list", all_products},
          {"application_start",
           {{"opportunity_id", "f1"}, {"product_id", "p-acme"}, {"storyline_id", "s1"}, {"title", "Seed 2025"}}}}},
        {"start with an unknown product", AppsCommand{AppsStart{.opportunity = "f1", .product = "nope"}},
         {{"products_list", all_products}}, not_found_product("nope")},
        {"update with only a version", AppsCommand{AppsUpdate{.id = "a1", .version = 4}},
         {{"application_update", {{"id", "a1"}, {"version", 4}}}}},
        {"update: the product, then the version",
         AppsCommand{AppsUpdate{.id = "a1", .title = "T", .product = "Acme App", .storyline = "s2"}},
         {{"products_list", all_products},
          {"application_get", {{"id", "a1"}}},
          {"application_update",
           {{"id", "a1"}, {"title", "T"}, {"product_id", "p-acme"}, {"storyline_id", "s2"}, {"version", 2}}}},
         std::nullopt, true, {"y"}},
        {"update refused without a prompt", AppsCommand{AppsUpdate{.id = "a1"}}, {{"application_get", {{"id", "a1"}}}},
         refused("2")},
        {"export", AppsCommand{AppsExport{"a1"}}, {{"application_export", {{"id", "a1"}}}}},
        {"send for review to nobody", AppsCommand{AppsSendForReview{.id = "a1"}},
         {{"application_send_for_review", {{"id", "a1"}, {"reviewer_ids", Json::array()}}}}},
        {"send for review: each reviewer in turn, repeats too",
         AppsCommand{AppsSendForReview{.id = "a1", .reviewers = {uuid, "SAM@acme.test", "sam lee"}}},
         {{"team_list", all_members},
          {"team_list", all_members},
          {"application_send_for_review", {{"id", "a1"}, {"reviewer_ids", {uuid, "m-sam", "m-sam"}}}}}},
        {"send for review: the second reviewer not found",
         AppsCommand{AppsSendForReview{.id = "a1", .reviewers = {"Ada Obi", "Ben"}}},
         {{"team_list", all_members}, {"team_list", all_members}}, not_found_member("Ben")},
    });
}

// save accepts either an array, or an object whose fields member is taken whatever its type, even
// text, with the object's other members dropped. An object without fields, a number, or null is
// refused. Standard input given as " [] \n" is accepted despite the surrounding whitespace. update
// sends max_chars 0 and required false, so set-but-false values still go out, while a bare update
// sends only the ids.
TEST_F(ArmsTest, Questions) {
    const std::string form = file("form.txt", "1. Who are you?\n");
    const std::string array = file("array.json", R"([{"label": "Who?"}])");
    const std::string object = file("object.json", R"({"fields": [{"label": "Why?"}], "title": "dropped"})");
    const std::string text_fields = file("text.json", R"({"fields": "see the form"})");
    const std::string no_fields = file("none.json", R"({"questions": []})");
    const std::string invalid = file("bad.json", "[1,");
    run_cases({
        {"parse", QuestionsCommand{QuestionsParse{.app = "a1", .text = "@" + form}},
         {{"questions_parse", {{"id", "a1"}, {"text", "1. Who are you?\n"}}}}},
        {"parse from standard input", QuestionsCommand{QuestionsParse{.app = "a1", .text = "-"}},
         {{"questions_parse", {{"id", "a1"}, {"text", "Pasted form"}}}}, std::nullopt, false, {}, "Pasted form"},
        {"parse an unreadable file", QuestionsCommand{QuestionsParse{.app = "a1", .text = "@" + missing()}}, {},
         cannot_read_missing()},
        {"save an array", QuestionsCommand{QuestionsSave{.app = "a1", .input = array}},
         {{"questions_save", {{"id", "a1"}, {"fields", {{{"label", "Who?"}}}}}}}},
        {"save the fields of an object", QuestionsCommand{QuestionsSave{.app = "a1", .input = "@" + object}},
         {{"questions_save", {{"id", "a1"}, {"fields", {{{"label", "Why?"}}}}}}}},
        {"save fields of any kind", QuestionsCommand{QuestionsSave{.app = "a1", .input = text_fields}},
         {{"questions_save", {{"id", "a1"}, {"fields", "see the form"}}}}},
        {"save from standard input", QuestionsCommand{QuestionsSave{.app = "a1", .input = "-"}},
         {{"questions_save", {{"id", "a1"}, {"fields", Json::array()}}}}, std::nullopt, false, {}, " [] \n"},
        {"save an object without fields", QuestionsCommand{QuestionsSave{.app = "a1", .input = no_fields}}, {},
         CliError::usage("--input needs a `fields` array")},
        {"save a number", QuestionsCommand{QuestionsSave{.app = "a1", .input = "-"}}, {},
         CliError::usage("--input must be an array of questions"), false, {}, "42"},
        {"save null", QuestionsCommand{QuestionsSave{.app = "a1", .input = "@-"}}, {},
         CliError::usage("--input must be an array of questions"), false, {}, "null"},
        {"save invalid JSON", QuestionsCommand{QuestionsSave{.app = "a1", .input = invalid}}, {},
         CliError::usage("--input is not valid JSON: EOF while parsing a value at line 1 column 3")},
        {"save a missing file", QuestionsCommand{QuestionsSave{.app = "a1", .input = missing()}}, {},
         cannot_read_missing()},
        {"update nothing", QuestionsCommand{QuestionsUpdate{.app = "a1", .field = "q1"}},
         {{"question_update", {{"id", "a1"}, {"field_id", "q1"}}}}},
        {"update everything",
         QuestionsCommand{QuestionsUpdate{.app = "a1", .field = "q1", .question = "@" + form, .help_text = "-",
                                          .field_type = "long-text", .max_words = 250, .max_chars = 0,
                                          .required = false}},
         {{"question_update",
           {{"id", "a1"}, {"field_id", "q1"}, {"question", "1. Who are you?\n"}, {"help_text", "Be brief"},
            {"field_type", "LONG_TEXT"}, {"max_words", 250}, {"max_chars", 0}, {"required", false}}}},
         std::nullopt, false, {}, "Be brief"},
        {"update: required", QuestionsCommand{QuestionsUpdate{.app = "a1", .field = "q1", .required = true}},
         {{"question_update", {{"id", "a1"}, {"field_id", "q1"}, {"required", true}}}}},
        {"update: standard input once",
         QuestionsCommand{QuestionsUpdate{.app = "a1", .field = "q1", .question = "-", .help_text = "-"}}, {},
         CliError::usage("standard input can be read only once (already read for --question)")},
        {"delete", QuestionsCommand{QuestionsDelete{.app = "a1", .field = "q1"}},
         {{"question_delete", {{"id", "a1"}, {"field_id", "q1"}}}}},
        {"reorder", QuestionsCommand{QuestionsReorder{.app = "a1", .fields = {"q3", "q1", "q2"}}},
         {{"questions_reorder", {{"id", "a1"}, {"field_ids", {"q3", "q1", "q2"}}}}}},
    });
}

// The draft mode defaults to DRAFT and is trimmed and upper-cased with its hyphen kept, and custom
// needs no instructions. A text without "@" or "-", such as "plain", is sent as it is. A memory
// target_type is trimmed and upper-cased, while target_id keeps its spaces. Every unreadable file
// stops its command before any call.
TEST_F(ArmsTest, AnswerReviewsAndMemory) {
    const std::string notes = file("notes.md", "Shorter, please.\n");
    run_cases({
        {"draft by default", AnswerCommand{AnswerDraft{.app = "a1", .field = "q1"}},
         {{"answer_draft", {{"id", "a1"}, {"field_id", "q1"}, {"mode", "DRAFT"}}}}},
        {"draft: the mode keeps its hyphen",
         AnswerCommand{AnswerDraft{.app = "a1", .field = "q1", .mode = " re-generate\n", .instructions = "@" + notes}},
         {{"answer_draft",
           {{"id", "a1"}, {"field_id", "q1"}, {"mode", "RE-GENERATE"}, {"instructions", "Shorter, please.\n"}}}}},
        {"draft custom without instructions", AnswerCommand{AnswerDraft{.app = "a1", .field = "q1", .mode = "custom"}},
         {{"answer_draft", {{"id", "a1"}, {"field_id", "q1"}, {"mode", "CUSTOM"}}}}},
        {"draft: unreadable instructions",
         AnswerCommand{AnswerDraft{.app = "a1", .field = "q1", .instructions = "@" + missing()}}, {},
         cannot_read_missing()},
        {"write", AnswerCommand{AnswerWrite{.app = "a1", .field = "q1", .text = "-"}},
         {{"answer_write", {{"id", "a1"}, {"field_id", "q1"}, {"text", "Our answer\n"}}}}, std::nullopt, false, {},
         "Our answer\n"},
        {"write an unreadable file", AnswerCommand{AnswerWrite{.app = "a1", .field = "q1", .text = "@" + missing()}},
         {}, cannot_read_missing()},
        {"edit", AnswerCommand{AnswerEdit{.app = "a1", .response = "r1", .text = "@" + notes}},
         {{"answer_edit", {{"id", "a1"}, {"response_id", "r1"}, {"text", "Shorter, please.\n"}}}}},
        {"edit with plain text", AnswerCommand{AnswerEdit{.app = "a1", .response = "r1", .text = "plain"}},
         {{"answer_edit", {{"id", "a1"}, {"response_id", "r1"}, {"text", "plain"}}}}},
        {"reviews", ReviewsCommand{ReviewsList{}}, {{"reviews_list", Json::object()}}},
        {"my reviews", ReviewsCommand{ReviewsList{.mine = true, .paging = Paging{.limit = 10}}},
         {{"reviews_list", {{"mine", true}, {"limit", 10}}}}},
        {"a review", ReviewsCommand{ReviewsGet{"r1"}}, {{"review_get", {{"id", "r1"}}}}},
        {"comment", ReviewsCommand{ReviewsComment{.id = "r1", .body = "hello"}},
         {{"review_comment", {{"id", "r1"}, {"body", "hello"}}}}},
        {"comment on a question", ReviewsCommand{ReviewsComment{.id = "r1", .body = "-", .field = "q1"}},
         {{"review_comment", {{"id", "r1"}, {"body", "Too long"}, {"field_id", "q1"}}}}, std::nullopt, false, {},
         "Too long"},
        {"comment: an unreadable body", ReviewsCommand{ReviewsComment{.id = "r1", .body = "@" + missing()}}, {},
         cannot_read_missing()},
        {"memory", MemoryCommand{MemoryList{}}, {{"memory_list", Json::object()}}},
        {"memory by status", MemoryCommand{MemoryList{.status = "pending"}}, {{"memory_list", {{"status", "PENDING"}}}}},
        {"curate",
         MemoryCommand{MemoryCurate{.id = "m1", .content = "@" + notes, .target_type = " product ", .target_id = " T "}},
         {{"memory_curate",
           {{"id", "m1"}, {"curated_content", "Shorter, please.\n"}, {"target_type", "PRODUCT"}, {"target_id", " T "}}}}},
        {"curate: the target type keeps its hyphen",
         MemoryCommand{MemoryCurate{.id = "m1", .content = "x", .target_type = "story-line", .target_id = "s1"}},
         {{"memory_curate", {{"id", "m1"}, {"curated_content", "x"}, {"target_type", "STORY-LINE"}, {"target_id", "s1"}}}}},
        {"curate: unreadable content",
         MemoryCommand{MemoryCurate{.id = "m1", .content = "@" + missing(), .target_type = "x", .target_id = "y"}}, {},
         cannot_read_missing()},
        {"apply", MemoryCommand{MemoryApply{"m1"}}, {{"memory_apply", {{"id", "m1"}}}}},
        {"reject", MemoryCommand{MemoryReject{.id = "m1"}}, {{"memory_reject", {{"id", "m1"}}}}},
        {"reject with a reason", MemoryCommand{MemoryReject{.id = "m1", .reason = "Stale"}},
         {{"memory_reject", {{"id", "m1"}, {"reason", "Stale"}}}}},
    });
}

// An --arg value becomes JSON only when it reads as JSON in full. 5, -7, true, null, arrays,
// objects and quoted strings are converted, and 1.5e3 becomes 1500.0. 007, 1.5.2, "1 2", and
// 1e400, which is out of double range, stay text, as do "@path" and "-", which are not read. Only
// the first "=" splits, so "a=b" is the value of eq. The 100000-level value is refused before any
// call, and later=x is never sent.
TEST_F(ArmsTest, Tool) {
    const std::string input = file("in.json", R"({"n": 1, "m": [2]})");
    const std::string array = file("array.json", "[1]");
    run_cases({
        {"list", ToolCommand{ToolList{}}, {{"tools/list", Json::object()}}},
        {"call with nothing", ToolCommand{ToolCall{.name = "any_tool"}}, {{"any_tool", Json::object()}}},
        {"call: values that are JSON are JSON",
         ToolCommand{ToolCall{.name = "any_tool",
                              .args = {"n=5", "s=abc", "e=", "neg=-7", "exp=1.5e3", "yes = true", "none=null",
                                       "list=[1, \"two\"]", R"(obj={"a": {"b": 1}})", R"(quoted="x y")"}}},
         {{"any_tool",
           {{"n", 5}, {"s", "abc"}, {"e", ""}, {"neg", -7}, {"exp", 1500.0}, {"yes", true}, {"none", nullptr},
            {"list", {1, "two"}}, {"obj", {{"a", {{"b", 1}}}}}, {"quoted", "x y"}}}}},
        {"call: anything else is a string",
         ToolCommand{ToolCall{.name = "any_tool",
                              .args = {"lead=007", "dots=1.5.2", "mixed=12abc", "two=1 2", "big=1e400", "file=@" + input,
                                       "dash=-", "eq=a=b"}}},
         {{"any_tool",
           {{"lead", "007"}, {"dots", "1.5.2"}, {"mixed", "12abc"}, {"two", "1 2"}, {"big", "1e400"},
            {"file", "@" + input}, {"dash", "-"}, {"eq", "a=b"}}}}},
        {"call: --arg beats --input, the later --arg the earlier",
         ToolCommand{ToolCall{.name = "any_tool", .input = input, .args = {"n=3", "k=1", "k=2"}}},
         {{"any_tool", {{"n", 3}, {"m", {2}}, {"k", 2}}}}},
        {"call with input from standard input", ToolCommand{ToolCall{.name = "any_tool", .input = "-"}},
         {{"any_tool", {{"q", "x"}}}}, std::nullopt, false, {}, R"({"q": "x"})"},
        {"call: the input must be an object", ToolCommand{ToolCall{.name = "any_tool", .input = array}}, {},
         CliError::usage("--input must be a JSON object")},
        {"call: a malformed --arg", ToolCommand{ToolCall{.name = "any_tool", .args = {"a=1", "novalue"}}}, {},
         CliError::usage("expected KEY=VALUE, got `novalue`")},
        {"call: --arg values nest at most 512 levels",
         ToolCommand{ToolCall{.name = "any_tool", .args = {"ok=" + std::string(512, '[') + std::string(512, ']')}}},
         {{"any_tool", {{"ok", Json::parse(std::string(512, '[') + std::string(512, ']'))}}}}},
        {"call: deeper is refused",
         ToolCommand{ToolCall{.name = "any_tool",
                              .args = {"deep=" + std::string(100000, '[') + std::string(100000, ']'), "later=x"}}},
         {}, CliError::usage("--arg deep nests too deeply (more than 512 levels)")},
        {"call: any name reaches the server", ToolCommand{ToolCall{.name = "unknown tool"}},
         {{"unknown tool", Json::object()}}, error_from_code("INTERNAL", "no answer for unknown tool")},
    });
}

// outcome holds either the expected address or the expected error, so one table covers both.
struct OpenCase {
    std::string kind;
    OptText id;
    std::variant<std::string, CliError> outcome;  // the address, or the error
};

// open builds the web address without any tool call and without starting a browser. Singular kinds
// need an id, which is appended as it is, so spaces and slashes are not encoded. Plural kinds,
// along with company, settings, team and keys, ignore any id. Kinds match exactly, so "App" and "
// app" are unknown. An unknown kind given no id gets the "without an id" message.
TEST(Open, WebLinks) {
    const std::string server = "https://qiv.test";
    const OpenCase cases[] = {
        {"app", "42", server + "/applications/42"},
        {"application", "a b/c", server + "/applications/a b/c"},  // the id as it is
        {"review", "r1", server + "/reviews/r1"},
        {"product", "p1", server + "/products/p1"},
        {"obligation", "o1", server + "/obligations/o1"},
        {"funding", std::nullopt, server + "/funding"},
        {"funding", "f1", server + "/funding/f1"},
        {"opportunity", "42", server + "/funding/42"},
        {"opportunity", std::nullopt, server + "/funding"},
        {"apps", "42", server + "/applications"},
        {"applications", std::nullopt, server + "/applications"},
        {"reviews", "r1", server + "/reviews"},
        {"products", std::nullopt, server + "/products"},
        {"obligations", std::nullopt, server + "/obligations"},
        {"memory", std::nullopt, server + "/memory"},
        {"company", "c1", server + "/company"},
        {"dashboard", std::nullopt, server + "/dashboard"},
        {"settings", std::nullopt, server + "/settings"},
        {"team", std::nullopt, server + "/settings"},
        {"keys", "k1", server + "/settings"},
        {"app", std::nullopt, CliError::usage("don't know how to open `app` without an id")},
        {"obligation", std::nullopt, CliError::usage("don't know how to open `obligation` without an id")},
        {"widget", "7", CliError::usage("don't know how to open `widget`")},
        {"widget", std::nullopt, CliError::usage("don't know how to open `widget` without an id")},
        {"App", "7", CliError::usage("don't know how to open `App`")},
        {" app", "7", CliError::usage("don't know how to open ` app`")},
        {"", std::nullopt, CliError::usage("don't know how to open `` without an id")},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.id.value_or("(none)"));
        FakeWorld world;
        // The third argument sets the server base URL that every link starts with.
        DataContext cx = world.context(true, {}, server);
        Result<CommandResult> result = run_data_command(cx, Commands{OpenArgs{.kind = c.kind, .id = c.id}});
        if (const auto* url = std::get_if<std::string>(&c.outcome)) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->value, Json({{"url", *url}}));
            EXPECT_EQ(result->style.listing, ListingValues::whole);  // a cut link would lead nowhere
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), std::get<CliError>(c.outcome));
            // Every refusal of open is a usage error, so the exit code must be 2.
            EXPECT_EQ(result.error().exit_code, 2);
        }
        EXPECT_TRUE(world.calls.empty());
        EXPECT_TRUE(world.opened.empty());  // without --browser nothing is started
    }
}

// A browser is started only when --browser is given and the session is interactive. The note goes
// to standard error only when the opener reports that it started and the output is neither JSON
// nor quiet. If the opener fails to start, the launch is still recorded but no note is printed.
// The returned address is the same in every case.
TEST(Open, BrowserOnlyWhenThePersonIsThere) {
    const struct {
        std::string name;
        bool browser, interactive, starts;
        Output output;
        bool opened;
        std::string note;
    } cases[] = {
        {"opened", true, true, true, {}, true, "Opened in your browser.\n"},
        {"the opener did not start", true, true, false, {}, true, ""},
        {"no prompting", true, false, true, {}, false, ""},
        {"without --browser", false, true, true, {}, false, ""},
        {"JSON output", true, true, true, {.json = true}, true, ""},
        {"quiet", true, true, true, {.quiet = true}, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.browser_starts = c.starts;
        DataContext cx = world.context(c.interactive, c.output, "http://127.0.0.1:8080");
        ::testing::internal::CaptureStderr();
        Result<CommandResult> result =
            run_data_command(cx, Commands{OpenArgs{.kind = "funding", .id = "f 1", .browser = c.browser}});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.note);
        ASSERT_TRUE(result);
        // The id "f 1" keeps its space in the address, as in the WebLinks cases.
        EXPECT_EQ(result->value, Json({{"url", "http://127.0.0.1:8080/funding/f 1"}}));
        EXPECT_EQ(world.opened, c.opened ? std::vector<std::string>{"http://127.0.0.1:8080/funding/f 1"}
                                         : std::vector<std::string>{});
    }
}

// A whole-list walk follows next_cursor until it is null and joins the pages' data into one
// result, with a null next_cursor and a total. Here two pages of one member each give a total of
// 2. Each page asks for 200 members, and the second also sends the cursor "c2" returned by the
// first.
TEST(TeamList, EveryPageIsOneResult) {
    FakeWorld world;
    world.answers("team_list", {Json{{"data", {{{"id", "m1"}}}}, {"next_cursor", "c2"}},
                                Json{{"data", {{{"id", "m2"}}}}, {"next_cursor", nullptr}}});
    DataContext cx = world.context();
    Result<CommandResult> all = run_data_command(cx, Commands{TeamCommand{TeamList{all_pages()}}});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->value, Json({{"data", {{{"id", "m1"}}, {{"id", "m2"}}}}, {"next_cursor", nullptr}, {"total", 2}}));
    EXPECT_EQ(world.calls, (Calls{{"team_list", {{"limit", 200}}}, {"team_list", {{"limit", 200}, {"cursor", "c2"}}}}));
}

}  // namespace
}  // namespace qiv
