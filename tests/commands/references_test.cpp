#include "commands/references.hpp"

#include <gtest/gtest.h>

#include "fake_world.hpp"
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::Json;

constexpr const char* uuid = "6F1C1B2E-6A47-4C53-9A8E-0D5D1C7F2A10";

Json page(Json items) { return Json{{"data", std::move(items)}, {"next_cursor", nullptr}}; }

const Json every_page = {{"limit", 200}};

Json products() {
    return page({
        {{"id", "p1"}, {"slug", "acme-app"}, {"name", "Acme App"}},
        {{"id", "p2"}, {"slug", "Big-Slug"}, {"name", "Other"}},
        {{"id", "p3"}, {"slug", "w1"}, {"name", "Widget"}},
        {{"id", "p4"}, {"slug", "w2"}, {"name", "widget"}},
        {{"slug", "no-id"}, {"name", "Nameless"}},
        {{"id", 7}, {"slug", "number-id"}},
        "not an object",
        {{"id", "p5"}, {"name", " Padded "}},
    });
}

TEST(ResolveProduct, UuidNeedsNoLookup) {
    FakeWorld world;
    DataContext cx = world.context();
    EXPECT_EQ(resolve_product(cx, uuid), uuid);
    EXPECT_EQ(resolve_product(cx, "urn:uuid:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10"), "urn:uuid:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10");
    EXPECT_TRUE(world.calls.empty());

    // With a blank before it, it is an ordinary reference.
    world.answer("products_list", products());
    Result<std::string> padded = resolve_product(cx, std::string(" ") + uuid);
    EXPECT_EQ(padded.error().code, "NOT_FOUND");
    EXPECT_EQ(world.calls, (Calls{{"products_list", every_page}}));
}

TEST(ResolveProduct, MatchesSlugOrLowerCasedName) {
    const struct {
        std::string reference;
        std::string id;
    } cases[] = {
        {"acme-app", "p1"},
        {"ACME-APP", "p1"},       // the needle is lower-cased
        {"  acme app\t", "p1"},   // and trimmed; the name is compared lower-cased
        {"other", "p2"},
        {"no-id", ""},            // a match without a text id gives the empty id
        {"number-id", ""},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.answer("products_list", products());
        DataContext cx = world.context();
        EXPECT_EQ(resolve_product(cx, c.reference), c.id) << c.reference;
    }
}

TEST(ResolveProduct, NoneOrSeveral) {
    FakeWorld world;
    world.answer("products_list", products());
    DataContext cx = world.context();

    // A slug stored with capitals never matches through the slug.
    const CliError none = error_from_code("NOT_FOUND", "no product called ` Big-Slug `").with_hint("see `qiv products list`");
    EXPECT_EQ(resolve_product(cx, " Big-Slug ").error(), none);
    EXPECT_EQ(none.exit_code, 5);
    EXPECT_FALSE(none.retryable);
    // Names are not trimmed.
    EXPECT_EQ(resolve_product(cx, "padded").error().code, "NOT_FOUND");

    const CliError several = CliError::usage("`widget` matches several products; pass its id");
    EXPECT_EQ(resolve_product(cx, "widget").error(), several);
    EXPECT_EQ(world.calls.size(), 3u);  // one walk per reference, nothing cached
}

TEST(ResolveProduct, WalksEveryPageAndPassesFailuresOn) {
    FakeWorld world;
    world.answers("products_list", {Json{{"data", {{{"id", "a"}, {"slug", "a"}}}}, {"next_cursor", "c2"}},
                                    page({{{"id", "b"}, {"slug", "b"}}})});
    DataContext cx = world.context();
    EXPECT_EQ(resolve_product(cx, "b"), "b");
    EXPECT_EQ(world.calls, (Calls{{"products_list", every_page},
                                  {"products_list", {{"limit", 200}, {"cursor", "c2"}}}}));

    FakeWorld down;
    const CliError unavailable = CliError::unavailable("cannot reach the server");
    down.answer("products_list", fail(unavailable));
    DataContext dcx = down.context();
    EXPECT_EQ(resolve_product(dcx, "acme").error(), unavailable);
    // A list result without a data array matches nothing.
    FakeWorld odd;
    odd.answer("products_list", Json("not a page"));
    DataContext ocx = odd.context();
    EXPECT_EQ(resolve_product(ocx, "acme").error().code, "NOT_FOUND");
}

TEST(ResolveMember, ByNameOrEmail) {
    const Json team = page({
        {{"id", "m1"}, {"name", "Ada Lovelace"}, {"email", "Ada@Example.com"}},
        {{"id", "m2"}, {"email", "grace@example.com"}},
        {{"id", "m3"}, {"name", "Sam"}, {"email", "sam1@example.com"}},
        {{"id", "m4"}, {"name", "sam"}, {"email", "sam2@example.com"}},
    });
    const struct {
        std::string reference;
        std::string id;
    } found[] = {{"ada lovelace", "m1"}, {"ADA@EXAMPLE.COM", "m1"}, {"Grace@Example.com", "m2"}, {uuid, uuid}};
    for (const auto& c : found) {
        FakeWorld world;
        world.answer("team_list", team);
        DataContext cx = world.context();
        EXPECT_EQ(resolve_member(cx, c.reference), c.id) << c.reference;
        EXPECT_EQ(world.tools(), c.reference == uuid ? std::vector<std::string>{} : std::vector<std::string>{"team_list"});
    }

    FakeWorld world;
    world.answer("team_list", team);
    DataContext cx = world.context();
    EXPECT_EQ(resolve_member(cx, "Nobody").error(),
              error_from_code("NOT_FOUND", "no team member called `Nobody`").with_hint("see `qiv team list`"));
    EXPECT_EQ(resolve_member(cx, "SAM").error(), CliError::usage("`SAM` matches several members; pass their id"));
    EXPECT_EQ(world.calls, (Calls{{"team_list", every_page}, {"team_list", every_page}}));
}

// Without ICU a list of ASCII names is still searched; a name (or a
// reference) that needs Unicode lower-casing fails the lookup instead of
// being compared by its ASCII letters alone.
TEST(ResolveMember, WithoutIcuNonAsciiNamesCannotBeCompared) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed");
    FakeWorld world;
    world.answer("team_list", page({{{"id", "m1"}, {"name", "Ada Obi"}, {"email", "ada@acme.test"}}}));
    DataContext cx = world.context();
    EXPECT_EQ(resolve_member(cx, "ADA OBI"), "m1");
    EXPECT_EQ(resolve_member(cx, "\xC3\x89mile"), std::unexpected(missing));

    world.answer("team_list", page({{{"id", "m1"}, {"name", "Ada Obi"}},
                                     {{"id", "m2"}, {"name", "\xC3\x89mile Zola"}}}));
    EXPECT_EQ(resolve_member(cx, "zola"), std::unexpected(missing));
}

TEST(Matching, Predicates) {
    EXPECT_TRUE(*matches_slug_or_name(Json{{"slug", "x"}}, "x"));
    EXPECT_FALSE(*matches_slug_or_name(Json{{"slug", "X"}}, "x"));
    EXPECT_TRUE(*matches_slug_or_name(Json{{"name", "\xC3\x84pfel"}}, "\xC3\xA4pfel"));  // Äpfel by full lower-casing
    EXPECT_FALSE(*matches_slug_or_name(Json{{"name", 5}}, "5"));
    EXPECT_FALSE(*matches_slug_or_name(Json::array({"x"}), "x"));
    EXPECT_TRUE(*matches_name_or_email(Json{{"email", "A@B.C"}}, "a@b.c"));
    EXPECT_FALSE(*matches_name_or_email(Json{{"slug", "a"}}, "a"));
}

}  // namespace
}  // namespace qiv
