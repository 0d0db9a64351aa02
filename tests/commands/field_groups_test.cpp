/*
 * Tests the builders that turn a command's field flags into tool arguments, run in-process against
 * a FakeWorld. Each case fills a fields struct, hands it with a builder to `build`, and compares
 * the finished arguments and, where team members are looked up, the record of team_list calls. The
 * cases cover how flags are normalised while --input members are not, the repeat rule, lookups
 * that stop at the first failure, and which product flags read standard input.
 */
#include "commands/field_groups.hpp"

#include <gtest/gtest.h>

#include "fake_world.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::Json;

// An owner given as a uuid is sent as it is, with no team_list lookup.
constexpr const char* owner_uuid = "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10";

const Json team = {{"data",
                    {{{"id", "m1"}, {"name", "Ada"}, {"email", "ada@example.com"}},
                     {{"id", "m2"}, {"name", "Grace"}, {"email", "grace@example.com"}}}},
                   {"next_cursor", nullptr}};

// A fresh context and Arguments are made for each build, while the world and its record of calls
// are shared by every build of a test.
template <typename Fields>
Result<ToolArguments> build(FakeWorld& world, void (*builder)(Arguments&, const Fields&), const Fields& fields) {
    DataContext cx = world.context();
    Arguments args(cx);
    builder(args, fields);
    return args.finish();
}

class FieldGroupsTest : public test::FilesTest {
protected:
    FakeWorld world;
};

TEST_F(FieldGroupsTest, Opportunity) {
    // Flags override --input members ("A" becomes "B", "ngn" becomes "USD") and the members no
    // flag names, such as "extra", stay.
    const std::string input = file("in.json", R"({"name": "A", "currency": "ngn", "extra": [1]})");
    const OpportunityFields fields{.name = "B", .funder = "Fund", .url = "https://x", .description = "-",
                                   .deadline = "soon", .amount_min = 5000, .amount_max = -25000,
                                   .currency = " usd", .funding_type = "grant", .input = input};
    // Read because the description flag is "-".
    world.stdin_text = "About it";
    EXPECT_EQ(build(world, opportunity_fields_json, fields),
              Json({{"name", "B"}, {"funder", "Fund"}, {"url", "https://x"}, {"description", "About it"},
                    {"deadline", "soon"}, {"amount_min", 5000}, {"amount_max", -25000}, {"currency", "USD"},
                    {"funding_type", "GRANT"}, {"extra", {1}}}));

    // An --input member is not normalised; only a flag would be.
    EXPECT_EQ(build(world, opportunity_fields_json, OpportunityFields{.input = input}),
              Json({{"name", "A"}, {"currency", "ngn"}, {"extra", {1}}}));
}

TEST_F(FieldGroupsTest, ObligationRepeatRule) {
    // Repeat values meaning no repetition (none, once, blank, in any case) send a null recurrence;
    // any other value is trimmed and sent as it is.
    const struct {
        std::string repeat;
        Json recurrence;
    } cases[] = {
        {"none", nullptr}, {"NONE", nullptr}, {"once", nullptr}, {"", nullptr}, {" \t ", nullptr},
        {" weekly ", "weekly"}, {"FREQ=MONTHLY;BYDAY=MO", "FREQ=MONTHLY;BYDAY=MO"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(world, obligation_fields_json, ObligationFields{.repeat = c.repeat}),
                  Json({{"recurrence", c.recurrence}}))
            << c.repeat;
    }
    // Without --repeat an --input recurrence stays.
    const std::string input = file("in.json", R"({"recurrence": "DAILY"})");
    EXPECT_EQ(build(world, obligation_fields_json, ObligationFields{.input = input}), Json({{"recurrence", "DAILY"}}));
}

TEST_F(FieldGroupsTest, ObligationMembersAndLists) {
    world.answer("team_list", team);
    const ObligationFields fields{.title = "File taxes", .category = "tax-filing", .owner = owner_uuid,
                                  .watchers = {"ADA", "grace@example.com"}, .due = "2024-04-30",
                                  .remind = {7, 1}};
    EXPECT_EQ(build(world, obligation_fields_json, fields),
              Json({{"title", "File taxes"}, {"category", "TAX_FILING"}, {"owner_id", owner_uuid},
                    {"watcher_ids", {"m1", "m2"}}, {"due_date", "2024-04-30"}, {"remind_days", {7, 1}}}));
    // The owner needs no lookup; each watcher walks the list again.
    EXPECT_EQ(world.calls, (Calls{{"team_list", {{"limit", 200}}}, {"team_list", {{"limit", 200}}}}));

    // Unlike an empty --repeat, which sends a null recurrence, unset fields send no members at
    // all.
    EXPECT_EQ(build(world, obligation_fields_json, ObligationFields{}), Json::object());
}

TEST_F(FieldGroupsTest, ObligationStopsAtTheFirstFailure) {
    world.answer("team_list", team);
    const Result<ToolArguments> unknown =
        build(world, obligation_fields_json, ObligationFields{.owner = "Ada", .watchers = {"Nobody", "Grace"}});
    EXPECT_EQ(unknown.error(),
              error_from_code("NOT_FOUND", "no team member called `Nobody`").with_hint("see `qiv team list`"));
    EXPECT_EQ(world.calls.size(), 2u);  // the owner and the first watcher; not the second

    // An unreadable description fails before any member is looked up.
    FakeWorld quiet;
    EXPECT_EQ(build(quiet, obligation_fields_json, ObligationFields{.description = "@" + missing(), .owner = "Ada"}).error(),
              cannot_read_missing());
    EXPECT_TRUE(quiet.calls.empty());
}

TEST(ProductFieldsStdin, TheFlagsThatReadStandardInput) {
    // A name of "-" does not read standard input, and neither does an --input that names a file.
    EXPECT_TRUE(product_fields_stdin(ProductFields{.name = "-", .description = "x", .input = "file"}).empty());
    EXPECT_EQ(product_fields_stdin(ProductFields{.description = "-", .traction = "-", .input = "@-"}),
              (std::vector<std::string_view>{"input", "description", "traction"}));
    // Input "-" counts like "@-", and input always comes first in the list.
    EXPECT_EQ(product_fields_stdin(ProductFields{.traction = "-", .input = "-"}),
              (std::vector<std::string_view>{"input", "traction"}));
}

}  // namespace
}  // namespace qiv
