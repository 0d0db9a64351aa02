#include "commands/references.hpp"

#include <gtest/gtest.h>

#include "fake_world.hpp"
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::HeapGrowth;
using test::Json;

constexpr const char* upper_uuid = "6F1C1B2E-6A47-4C53-9A8E-0D5D1C7F2A10";

Json only_page(Json items) { return Json{{"data", std::move(items)}, {"next_cursor", nullptr}}; }

const Json every_page = {{"limit", 200}};

Json products() {
    return only_page({
        {{"id", "p1"}, {"slug", "acme-app"}, {"name", "Acme App"}},
        {{"id", "p2"}, {"slug", "Big-Slug"}, {"name", "Other"}},
        {{"id", "p3"}, {"slug", "w1"}, {"name", "Widget"}},
        {{"id", "p4"}, {"slug", "w2"}, {"name", "widget"}},
        {{"slug", "no-id"}, {"name", "Nameless"}},
        {{"id", 7}, {"slug", "number-id"}},
        {{"id", nullptr}, {"slug", "null-id"}},
        {{"id", ""}, {"slug", "empty-id"}},
        "not an object",
        {{"id", "p5"}, {"name", " Padded "}},
    });
}

TEST(ResolveProduct, UuidNeedsNoLookup) {
    FakeWorld world;
    DataContext cx = world.context();
    EXPECT_EQ(resolve_product(cx, upper_uuid), upper_uuid);
    EXPECT_EQ(resolve_product(cx, "urn:uuid:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10"), "urn:uuid:6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10");
    EXPECT_TRUE(world.calls.empty());

    // With a blank before it, it is an ordinary reference.
    world.answer("products_list", products());
    Result<std::string> padded = resolve_product(cx, std::string(" ") + upper_uuid);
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

// The one match has no id to hand on: the answer is of no use.
TEST(ResolveProduct, AMatchWithoutAnIdIsUnreadable) {
    for (const char* reference : {"no-id", "Number-ID", "null-id", "empty-id"}) {
        FakeWorld world;
        world.answer("products_list", products());
        DataContext cx = world.context();
        Result<std::string> id = resolve_product(cx, reference);
        ASSERT_FALSE(id) << reference;
        EXPECT_EQ(id.error(), CliError::unavailable("unreadable response: the product called `" +
                                                    std::string(reference) + "` has no id"));
        EXPECT_EQ(id.error().exit_code, 8);
    }
}

// Pages of `count` products s0, s1, ... of 200 each; the last page offers a
// cursor only when `more`. The first product of each page carries `bulk`
// more values (an array of zeros) when it is not 0.
std::vector<Result<Json>> product_pages(int count, bool more, std::size_t bulk = 0) {
    std::vector<Result<Json>> out;
    for (int p = 0; p < count; ++p) {
        Json items = Json::array();
        for (int i = p * 200; i < (p + 1) * 200; ++i) {
            items.push_back({{"id", "p" + std::to_string(i)}, {"slug", "s" + std::to_string(i)}});
        }
        if (bulk > 0) items[0]["bulk"] = Json::array_t(bulk - 1, 0);
        const bool last = p + 1 == count;
        out.push_back(Json{{"data", std::move(items)},
                           {"next_cursor", last && !more ? Json(nullptr) : Json("c" + std::to_string(p + 1))}});
    }
    return out;
}

// Only the first 10,000 are searched; a name not among them may be in the
// rest, and the message says so.
TEST(ResolveProduct, AWalkStoppedAtTheCap) {
    const auto resolve_in = [](bool more, const char* reference) {
        FakeWorld world;
        world.answers("products_list", product_pages(50, more));
        DataContext cx = world.context();
        return resolve_product(cx, reference);
    };
    EXPECT_EQ(resolve_in(true, "s9999"), "p9999");
    EXPECT_EQ(resolve_in(true, "s10000").error(),
              error_from_code("NOT_FOUND", "no product called `s10000` among the first 10,000; use its id")
                  .with_hint("see `qiv products list`"));
    // A list that ends right at 10,000 was searched whole.
    EXPECT_EQ(resolve_in(false, "s10000").error(),
              error_from_code("NOT_FOUND", "no product called `s10000`").with_hint("see `qiv products list`"));
}

// A lookup keeps only what matches, so its pages are not held to the bound
// of one answer together: pages of more than 2,100,000 values in all are
// searched to the cap, each read within the bound of one answer on its own.
TEST(ResolveProduct, ALookupIsNotHeldToTheBoundOfOneAnswer) {
    const struct {
        const char* reference;
        Result<std::string> id;
    } cases[] = {
        {"s9999", "p9999"},
        {"s10000", fail(error_from_code("NOT_FOUND", "no product called `s10000` among the first 10,000; use its id")
                            .with_hint("see `qiv products list`"))},
    };
    for (const auto& c : cases) {
        std::vector<Result<Json>> pages = product_pages(50, true, 42'000);
        std::vector<std::size_t> bounds;
        DataPorts ports;
        ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds read_within) -> Result<JsonValue> {
            bounds.push_back(read_within.max_values);
            return std::move(pages.at(bounds.size() - 1));
        };
        DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
        EXPECT_EQ(resolve_product(cx, c.reference), c.id) << c.reference;
        EXPECT_EQ(bounds, std::vector<std::size_t>(50, 2'000'000)) << c.reference;
    }
}

// A lookup holds one page at a time: pages of a product with a hundred
// thousand values each leave what it holds the same from page to page.
TEST(ResolveProduct, ALookupHoldsOnePageAtATime) {
    constexpr int page_count = 30;
    int served = 0;
    HeapGrowth growth{.settled = 2};
    DataPorts ports;
    ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds) -> Result<JsonValue> {
        growth.seen(served);
        const std::string n = std::to_string(served++);
        Json item = {{"id", "p" + n}, {"slug", "s" + n}, {"bulk", Json::array_t(100'000, 0)}};
        return Json{{"data", Json::array({std::move(item)})},
                    {"next_cursor", served < page_count ? Json("c" + n) : Json(nullptr)}};
    };
    DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
    EXPECT_EQ(resolve_product(cx, "s" + std::to_string(page_count - 1)), "p" + std::to_string(page_count - 1));
    EXPECT_EQ(served, page_count);
    // Keeping the pages would take some 45 MiB more.
    EXPECT_LT(growth.bytes(), std::size_t{8} << 20);
}

TEST(ResolveProduct, WalksEveryPageAndPassesFailuresOn) {
    FakeWorld world;
    world.answers("products_list", {Json{{"data", {{{"id", "a"}, {"slug", "a"}}}}, {"next_cursor", "c2"}},
                                    only_page({{{"id", "b"}, {"slug", "b"}}})});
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
    const Json team = only_page({
        {{"id", "m1"}, {"name", "Ada Lovelace"}, {"email", "Ada@Example.com"}},
        {{"id", "m2"}, {"email", "grace@example.com"}},
        {{"id", "m3"}, {"name", "Sam"}, {"email", "sam1@example.com"}},
        {{"id", "m4"}, {"name", "sam"}, {"email", "sam2@example.com"}},
    });
    const struct {
        std::string reference;
        std::string id;
    } found[] = {{"ada lovelace", "m1"}, {"ADA@EXAMPLE.COM", "m1"}, {"Grace@Example.com", "m2"}, {upper_uuid, upper_uuid}};
    for (const auto& c : found) {
        FakeWorld world;
        world.answer("team_list", team);
        DataContext cx = world.context();
        EXPECT_EQ(resolve_member(cx, c.reference), c.id) << c.reference;
        EXPECT_EQ(world.tools(), c.reference == upper_uuid ? std::vector<std::string>{} : std::vector<std::string>{"team_list"});
    }

    FakeWorld world;
    world.answer("team_list", team);
    DataContext cx = world.context();
    EXPECT_EQ(resolve_member(cx, "Nobody").error(),
              error_from_code("NOT_FOUND", "no team member called `Nobody`").with_hint("see `qiv team list`"));
    EXPECT_EQ(resolve_member(cx, "SAM").error(), CliError::usage("`SAM` matches several members; pass their id"));
    EXPECT_EQ(world.calls, (Calls{{"team_list", every_page}, {"team_list", every_page}}));
}

TEST(ResolveMember, AMatchWithoutAnIdIsUnreadable) {
    FakeWorld world;
    world.answer("team_list", only_page({{{"name", "Ada"}, {"id", ""}}}));
    DataContext cx = world.context();
    EXPECT_EQ(resolve_member(cx, "ada").error(),
              CliError::unavailable("unreadable response: the team member called `ada` has no id"));
}

TEST(ResolveMember, AWalkStoppedAtTheCap) {
    std::vector<Result<Json>> many;
    for (int p = 0; p < 50; ++p) {
        many.push_back(Json{{"data", Json::array()}, {"next_cursor", "c" + std::to_string(p + 1)}});
        for (int i = 0; i < 200; ++i) many.back()->at("data").push_back({{"id", "m"}, {"name", "someone"}});
    }
    FakeWorld capped;
    capped.answers("team_list", std::move(many));
    DataContext ccx = capped.context();
    EXPECT_EQ(resolve_member(ccx, "Ada").error(),
              error_from_code("NOT_FOUND", "no team member called `Ada` among the first 10,000; use its id")
                  .with_hint("see `qiv team list`"));
}

// Without ICU a list of ASCII names is still searched; a name (or a
// reference) that needs Unicode lower-casing fails the lookup instead of
// being compared by its ASCII letters alone.
TEST(ResolveMember, WithoutIcuNonAsciiNamesCannotBeCompared) {
    const IcuApiOverride no_icu(std::unexpected("none of libicuuc.so.50 to libicuuc.so.120 is installed"));
    const CliError missing =
        CliError::local("can't load ICU: none of libicuuc.so.50 to libicuuc.so.120 is installed")
            .with_hint("install it with: apt install libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM));
    FakeWorld world;
    world.answer("team_list", only_page({{{"id", "m1"}, {"name", "Ada Obi"}, {"email", "ada@acme.test"}}}));
    DataContext cx = world.context();
    EXPECT_EQ(resolve_member(cx, "ADA OBI"), "m1");
    EXPECT_EQ(resolve_member(cx, "\xC3\x89mile"), std::unexpected(missing));

    world.answer("team_list", only_page({{{"id", "m1"}, {"name", "Ada Obi"}},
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
