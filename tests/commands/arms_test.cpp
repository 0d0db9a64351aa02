// Every arm of the data commands against canned answers: the exact tools in
// order, their argument objects, and the result or the error.
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "fake_world.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::Json;

constexpr const char* uuid = "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10";

const Json all_products = {{"limit", 200}};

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
    return Json{{"tool", tool}};
}

struct ArmCase {
    std::string name;
    Commands command;
    Calls calls;                            // every tool call, in order
    std::optional<CliError> error = std::nullopt;  // else the last call's answer is the result
    bool interactive = false;
    std::vector<std::string> typed = {};
    std::string stdin_text = "";
};

void run_cases(const std::vector<ArmCase>& cases) {
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        for (const char* tool : {"products_list", "product_get", "product_create", "product_update", "product_archive",
                                 "storylines_list", "storyline_get", "storyline_create", "storyline_update",
                                 "storyline_delete", "timeline_list", "timeline_add", "timeline_delete", "company_get",
                                 "company_update", "context_get", "context_search", "dashboard_get", "team_list"}) {
            world.answer(tool, answer_of(tool));
        }
        world.typed = c.typed;
        world.stdin_text = c.stdin_text;
        DataContext cx = world.context(c.interactive);
        Result<Json> result = run_data_command(cx, c.command);
        EXPECT_EQ(world.calls, c.calls);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            ASSERT_FALSE(c.calls.empty());
            EXPECT_EQ(*result, answer_of(c.calls.back().tool));
        }
    }
}

CliError not_found_product(const std::string& reference) {
    return error_from_code("NOT_FOUND", "no product called `" + reference + "`").with_hint("see `qiv products list`");
}

CliError refused(const std::string& version) {
    return CliError::usage("pass --version (the current version is " + version + ")")
        .with_hint("versions stop you overwriting someone else's edit");
}

Paging all_pages() {
    Paging p;
    p.all = true;
    p.limit = 5;
    return p;
}

using ArmsTest = test::FilesTest;

TEST_F(ArmsTest, Company) {
    const std::string notes = file("notes.md", "We feed Lagos.\n");
    const std::string input_a = file("a.json", R"({"name": "A", "mission": "M"})");
    const std::string empty = file("empty.json", "{}");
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

TEST_F(ArmsTest, ContextDashboardAndTeam) {
    Paging page;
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

TEST_F(ArmsTest, FamiliesOfLaterBuildsAndOtherCommands) {
    run_cases({
        {"funding", FundingCommand{FundingList{}}, {}, CliError::local("`funding list` is not available yet")},
        {"open", OpenArgs{.kind = "app", .id = "1"}, {}, CliError::local("`open` is not available yet")},
        {"tool", ToolCommand{ToolList{}}, {}, CliError::local("`tool list` is not available yet")},
        {"memory", MemoryCommand{MemoryApply{"m1"}}, {}, CliError::local("`memory apply` is not available yet")},
        {"version", VersionArgs{}, {}, CliError::usage("handled elsewhere")},
        {"remote", RemoteCommand{RemoteList{}}, {}, CliError::usage("handled elsewhere")},
    });
}

TEST(TeamList, EveryPageIsOneResult) {
    FakeWorld world;
    world.answers("team_list", {Json{{"data", {{{"id", "m1"}}}}, {"next_cursor", "c2"}},
                                Json{{"data", {{{"id", "m2"}}}}, {"next_cursor", nullptr}}});
    DataContext cx = world.context();
    Result<Json> all = run_data_command(cx, Commands{TeamCommand{TeamList{all_pages()}}});
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, Json({{"data", {{{"id", "m1"}}, {{"id", "m2"}}}}, {"next_cursor", nullptr}, {"total", 2}}));
    EXPECT_EQ(world.calls, (Calls{{"team_list", {{"limit", 200}}}, {"team_list", {{"limit", 200}, {"cursor", "c2"}}}}));
}

}  // namespace
}  // namespace qiv
