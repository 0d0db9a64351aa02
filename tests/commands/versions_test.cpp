#include "commands/versions.hpp"

#include <gtest/gtest.h>

#include "fake_world.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::Json;
using test::refused;

const std::string question = "Update the current version (12), overwriting any change made since you last looked? [y/N] ";

TEST(CurrentVersion, GivenVersionAsksNothing) {
    for (std::int64_t given : {7, 0, -1}) {
        FakeWorld world;
        DataContext cx = world.context(true);
        EXPECT_EQ(current_version(cx, "product_get", Json{{"id", "p1"}}, given), given);
        EXPECT_TRUE(world.calls.empty());
        EXPECT_TRUE(world.prompts.empty());
    }
}

TEST(CurrentVersion, ReadsAndConfirms) {
    for (const std::string answer : {"y", "Y", "  y \r", "\xC2\xA0y"}) {
        FakeWorld world;
        world.answer("product_get", Json{{"id", "p1"}, {"version", 12}});
        world.typed = {answer};
        DataContext cx = world.context(true);
        EXPECT_EQ(current_version(cx, "product_get", Json{{"id", "p1"}}, std::nullopt), 12) << answer;
        EXPECT_EQ(world.calls, (Calls{{"product_get", {{"id", "p1"}}}}));
        EXPECT_EQ(world.prompts, std::vector<std::string>{question});
    }
}

TEST(CurrentVersion, AnythingButYesRefuses) {
    for (const std::optional<std::string>& answer :
         std::vector<std::optional<std::string>>{"yes", "n", "", "yy", std::nullopt}) {
        FakeWorld world;
        world.answer("product_get", Json{{"version", 12}});
        if (answer) world.typed = {*answer};
        DataContext cx = world.context(true);
        EXPECT_EQ(current_version(cx, "product_get", Json::object(), std::nullopt).error(), refused("12"))
            << answer.value_or("(end of input)");
        EXPECT_EQ(world.prompts.size(), 1u);
    }
}

TEST(CurrentVersion, NoPromptWhenItMayNotAsk) {
    FakeWorld world;
    world.answer("company_get", Json{{"profile", {{"version", 3}}}});
    world.typed = {"y"};
    DataContext cx = world.context(false);
    EXPECT_EQ(current_version(cx, "company_get", Json::object(), std::nullopt).error(), refused("3"));
    EXPECT_TRUE(world.prompts.empty());
    EXPECT_EQ(world.calls.size(), 1u);
}

TEST(CurrentVersion, WhereTheVersionStands) {
    EXPECT_EQ(record_version(Json{{"version", 12}}), 12);
    EXPECT_EQ(record_version(Json{{"profile", {{"version", 3}}}}), 3);
    EXPECT_EQ(record_version(Json{{"version", 5}, {"profile", {{"version", 3}}}}), 5);  // the top wins
    EXPECT_EQ(record_version(Json{{"version", "4"}, {"profile", {{"version", 3}}}}), 3);
    EXPECT_EQ(record_version(Json{{"version", -2}}), -2);
    for (const Json& record : {Json{{"version", 4.0}}, Json{{"version", "4"}}, Json{{"version", nullptr}},
                               Json{{"version", 9223372036854775808u}}, Json{{"profile", {{"version", 1.5}}}},
                               Json{{"profile", 3}}, Json::array({1}), Json(nullptr)}) {
        EXPECT_EQ(record_version(record), std::nullopt) << record.dump();
    }

    FakeWorld world;
    world.answer("storyline_get", Json{{"version", 4.0}});
    DataContext cx = world.context(true);
    EXPECT_EQ(current_version(cx, "storyline_get", Json{{"id", "s1"}}, std::nullopt).error(),
              CliError::usage("pass --version"));
    EXPECT_TRUE(world.prompts.empty());
}

TEST(CurrentVersion, AFailedReadIsTheResult) {
    FakeWorld world;
    const CliError gone = error_from_code("NOT_FOUND", "no such product");
    world.answer("product_get", fail(gone));
    DataContext cx = world.context(true);
    EXPECT_EQ(current_version(cx, "product_get", Json{{"id", "x"}}, std::nullopt).error(), gone);
}

}  // namespace
}  // namespace qiv
