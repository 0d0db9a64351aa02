#include "commands/paging.hpp"

#include <gtest/gtest.h>

#include "api/http_client.hpp"
#include "fake_world.hpp"

namespace qiv {
namespace {

using test::Calls;
using test::FakeWorld;
using test::HeapGrowth;
using test::Json;

Paging paging(std::optional<std::uint32_t> limit, OptText cursor, bool all) {
    Paging p;
    p.limit = limit;
    p.cursor = std::move(cursor);
    p.all = all;
    return p;
}

// A page of `count` items numbered from `first`, with a cursor when given.
Json page(int first, int count, Json next_cursor) {
    Json items = Json::array();
    for (int i = 0; i < count; ++i) items.push_back(Json{{"id", "i" + std::to_string(first + i)}});
    return Json{{"data", std::move(items)}, {"next_cursor", std::move(next_cursor)}};
}

// Pages of `size` items whose cursors never repeat; the page after `pages` has none.
std::vector<Result<Json>> pages(int count, int size) {
    std::vector<Result<Json>> out;
    for (int i = 0; i < count; ++i) out.push_back(page(i * size, size, "c" + std::to_string(i + 1)));
    out.push_back(page(count * size, 0, nullptr));
    return out;
}

TEST(ListPaged, OnePageAsAsked) {
    const struct {
        Paging paging;
        Json sent;
    } cases[] = {
        {paging(std::nullopt, std::nullopt, false), {{"status", "OPEN"}}},
        {paging(0, std::nullopt, false), {{"status", "OPEN"}, {"limit", 0}}},
        {paging(500, "c1", false), {{"status", "OPEN"}, {"limit", 500}, {"cursor", "c1"}}},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        const Json answer = page(0, 2, "next");
        world.answer("funding_list", answer);
        DataContext cx = world.context();
        EXPECT_EQ(list_paged(cx, "funding_list", Json{{"status", "OPEN"}}, c.paging), answer);  // unchanged
        EXPECT_EQ(world.calls, (Calls{{"funding_list", c.sent}}));
    }
}

TEST(ListPaged, AllGathersEveryPage) {
    FakeWorld world;
    world.answers("products_list", {page(0, 200, "c2"), page(200, 200, "c3"), page(400, 17, nullptr)});
    DataContext cx = world.context();
    Result<Json> all = list_paged(cx, "products_list", Json::object(), paging(5, "c1", true));
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)["total"], 417);
    EXPECT_EQ((*all)["next_cursor"], nullptr);
    EXPECT_EQ(all->size(), 3u);
    ASSERT_EQ((*all)["data"].size(), 417u);
    EXPECT_EQ((*all)["data"][416]["id"], "i416");
    // --limit gives way to 200; the walk starts at --cursor.
    EXPECT_EQ(world.calls, (Calls{{"products_list", {{"limit", 200}, {"cursor", "c1"}}},
                                  {"products_list", {{"limit", 200}, {"cursor", "c2"}}},
                                  {"products_list", {{"limit", 200}, {"cursor", "c3"}}}}));
}

// The walk moves the items of each page into its result: the records in the
// result are the very ones the tool calls returned, not copies of them.
TEST(ListPaged, AllMovesTheItemsOfEachPage) {
    std::vector<const JsonValue::object_t*> returned;
    int served = 0;
    DataPorts ports;
    ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds) -> Result<JsonValue> {
        JsonValue answer = page(served * 3, 3, served < 2 ? Json("c" + std::to_string(served + 1)) : Json(nullptr));
        ++served;
        for (const JsonValue& item : answer["data"]) returned.push_back(&item.get_ref<const JsonValue::object_t&>());
        return answer;
    };
    DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
    Result<JsonValue> all = list_paged(cx, "products_list", Json::object(), paging(std::nullopt, std::nullopt, true));
    ASSERT_TRUE(all);
    std::vector<const JsonValue::object_t*> gathered;
    for (const JsonValue& item : (*all)["data"]) gathered.push_back(&item.get_ref<const JsonValue::object_t&>());
    EXPECT_EQ(gathered.size(), 9u);
    EXPECT_EQ(gathered, returned);
}

// A walk that stops at the cap while the server offers more hands on the
// server's cursor to the rest, so that the result does not claim to be whole.
TEST(ListPaged, TheItemCap) {
    std::vector<Result<Json>> ends_at_the_cap = pages(49, 200);
    ends_at_the_cap.back() = page(9800, 200, nullptr);
    const struct {
        std::vector<Result<Json>> answers;
        std::size_t calls;
        std::size_t items;
        Json next_cursor;
    } cases[] = {
        {pages(51, 200), 50, 10000, "c50"},  // full pages stop at exactly 10,000 items
        {pages(70, 150), 67, 10050, "c67"},  // 9,900 items go on; the 67th page passes 10,000
        {ends_at_the_cap, 50, 10000, nullptr},  // the list ends right at the cap
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.answers("team_list", c.answers);
        DataContext cx = world.context();
        Result<Json> all = list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true));
        ASSERT_TRUE(all);
        EXPECT_EQ(world.calls.size(), c.calls);
        EXPECT_EQ((*all)["total"], c.items);
        EXPECT_EQ((*all)["next_cursor"], c.next_cursor);
    }
}

TEST(ListPaged, WhatEndsOrContinuesAWalk) {
    for (const Json& end : {Json(nullptr), Json(5), Json::object(), Json::array({"c"})}) {
        FakeWorld world;
        world.answer("team_list", page(0, 1, end));
        DataContext cx = world.context();
        EXPECT_EQ(list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true))->at("total"), 1);
        EXPECT_EQ(world.calls.size(), 1u) << end.dump();
    }
    // No cursor member, no data, not even an object: the walk ends with what it has.
    FakeWorld bare;
    bare.answers("team_list", {Json{{"data", {1, 2}}}});
    DataContext bcx = bare.context();
    EXPECT_EQ(list_paged(bcx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true)),
              Json({{"data", {1, 2}}, {"next_cursor", nullptr}, {"total", 2}}));

    // The empty text is a cursor; empty pages and pages without data go on.
    FakeWorld odd;
    odd.answers("team_list", {Json{{"data", "x"}, {"next_cursor", ""}}, Json{{"next_cursor", "c2"}},
                              page(0, 0, "c3"), Json("text"), });
    DataContext ocx = odd.context();
    EXPECT_EQ(list_paged(ocx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true)),
              Json({{"data", Json::array()}, {"next_cursor", nullptr}, {"total", 0}}));
    EXPECT_EQ(odd.calls.size(), 4u);
    EXPECT_EQ(odd.calls[1].arguments, Json({{"limit", 200}, {"cursor", ""}}));
}

// A page of exactly `values` values (at least 4): one item, an array of
// zeros, and the cursor.
Json page_of_values(std::size_t values, Json next_cursor) {
    Json item = Json::array();
    item.get_ref<Json::array_t&>().resize(values - 4, 0);
    return Json{{"data", Json::array({std::move(item)})}, {"next_cursor", std::move(next_cursor)}};
}

// A walk gathers no more values than one answer may hold: all its pages
// together are held to the bound of 2,000,000, each page read within what
// the pages before it left, and the page that passes it fails the walk as an
// answer too large would.
TEST(ListPaged, AWalkHoldsTheValuesOfOneAnswer) {
    const struct {
        const char* name;
        std::vector<std::size_t> pages;  // the values of each; the last one ends the list
        bool fits;
        std::vector<std::size_t> bounds;  // of each page's read
    } cases[] = {
        {"exactly 2,000,000", {1'000'000, 1'000'000}, true, {2'000'000, 1'000'000}},
        {"one value more", {1'000'000, 1'000'001}, false, {2'000'000, 1'000'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each page is made when it is asked for, and not read within its
        // bound: the walk itself holds it to what is left.
        std::vector<std::size_t> bounds;
        DataPorts ports;
        ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds read_within) -> Result<JsonValue> {
            const std::size_t n = bounds.size();
            bounds.push_back(read_within.max_values);
            return page_of_values(c.pages[n], n + 1 < c.pages.size() ? Json("c" + std::to_string(n + 1)) : Json());
        };
        DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
        Result<Json> all = list_paged(cx, "products_list", Json::object(), paging(std::nullopt, std::nullopt, true));
        EXPECT_EQ(bounds, c.bounds);
        if (c.fits) {
            ASSERT_TRUE(all);
            EXPECT_EQ((*all)["total"], c.pages.size());
            continue;
        }
        ASSERT_FALSE(all);
        EXPECT_EQ(all.error(), answer_too_large());
        EXPECT_EQ(all.error().message, "the answer is unexpectedly large");
        EXPECT_EQ(all.error().code, "UNAVAILABLE");
        EXPECT_FALSE(all.error().retryable);
    }
}

// The texts of a walk's pages together are held to the bytes of one
// answer's body: pages of one long text each pass it long before their
// values would.
TEST(ListPaged, AWalkHoldsTheTextOfOneAnswer) {
    const std::string text(20u << 20, 'x');
    std::size_t calls = 0;
    DataPorts ports;
    ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds) -> Result<JsonValue> {
        ++calls;
        return Json{{"data", Json::array({Json{{"id", "p"}, {"description", text}}})},
                    {"next_cursor", "c" + std::to_string(calls)}};
    };
    DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
    Result<Json> all = list_paged(cx, "products_list", Json::object(), paging(std::nullopt, std::nullopt, true));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), answer_too_large());
    // Three pages hold 60 MiB of text; the fourth passes 64 MiB.
    EXPECT_EQ(calls, 4u);
}

TEST(ListPaged, AFailingPageFailsTheWalk) {
    FakeWorld world;
    const CliError denied = error_from_code("FORBIDDEN", "not allowed");
    world.answers("team_list", {page(0, 200, "c1"), page(200, 200, "c2"), fail(denied)});
    DataContext cx = world.context();
    EXPECT_EQ(list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true)).error(), denied);
    EXPECT_EQ(world.calls.size(), 3u);
}

TEST(ListPaged, ARepeatedCursorEndsTheWalk) {
    const struct {
        std::vector<Result<Json>> answers;
        OptText start;
        std::size_t calls;
        std::string message;
    } cases[] = {
        {{page(0, 2, "c1"), page(2, 2, "c2"), page(4, 2, "c1")}, std::nullopt, 3,
         "the server repeated the page cursor `c1`"},
        {{page(0, 2, "c1")}, std::nullopt, 2, "the server repeated the page cursor `c1`"},  // the same page again
        {{page(0, 2, "start")}, "start", 1, "the server repeated the page cursor `start`"},
        {{page(0, 2, ""), page(0, 2, "")}, std::nullopt, 2, "the server repeated the page cursor ``"},
        {{page(0, 2, "a`b"), page(0, 2, "a`b")}, std::nullopt, 2,
         "the server repeated the page cursor \"a`b\""},  // not framed by a mark it holds
        {{page(0, 2, "a\x1b[31m\nb"), page(0, 2, "a\x1b[31m\nb")}, std::nullopt, 2,
         "the server repeated the page cursor `a\\u001b[31m\\u000ab`"},  // on one line, as a cell is
        {{page(0, 2, std::string(100, 'x'))}, std::nullopt, 2,
         "the server repeated the page cursor `" + std::string(64, 'x') + "\xE2\x80\xA6`"},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.answers("team_list", c.answers);
        DataContext cx = world.context();
        Result<Json> all = list_paged(cx, "team_list", Json::object(), paging(std::nullopt, c.start, true));
        ASSERT_FALSE(all) << c.message;
        EXPECT_EQ(all.error(), CliError::unavailable(c.message));
        EXPECT_EQ(all.error().exit_code, 8);
        EXPECT_TRUE(all.error().retryable);
        EXPECT_EQ(world.calls.size(), c.calls) << c.message;
    }
}

// Long cursors that differ only in their last byte are told apart, and one
// sent again after many others is still caught.
TEST(ListPaged, ARepeatedLongCursorEndsTheWalk) {
    const std::string stem(1 << 20, 'x');
    std::vector<Result<Json>> answers;
    for (char last = 'a'; last <= 'z'; ++last) answers.push_back(page(0, 1, stem + last));
    answers.push_back(page(0, 1, stem + 'q'));
    FakeWorld world;
    world.answers("team_list", std::move(answers));
    DataContext cx = world.context();
    Result<Json> all = list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), CliError::unavailable("the server repeated the page cursor `" + std::string(64, 'x') +
                                                 "\xE2\x80\xA6`"));
    EXPECT_EQ(world.calls.size(), 27u);
}

// A walk remembers the cursors it has sent, but not by keeping them: pages
// with ever new cursors of a mebibyte leave what it holds the same.
TEST(ListPaged, LongCursorsAreNotKept) {
    constexpr int page_count = 200;
    const std::string stem(1 << 20, 'x');
    int served = 0;
    HeapGrowth growth{.settled = 10};
    DataPorts ports;
    ports.call_tool = [&](std::string_view, const JsonValue&, JsonBounds) -> Result<JsonValue> {
        growth.seen(served++);
        return page(0, 0, served < page_count ? Json(stem + std::to_string(served)) : Json(nullptr));
    };
    DataContext cx(std::move(ports), "https://qiv.example", Output{}, false);
    Result<JsonValue> all = list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true));
    ASSERT_TRUE(all);
    EXPECT_EQ(served, page_count);
    // Keeping them would take 190 MiB more.
    EXPECT_LT(growth.bytes(), std::size_t{8} << 20);
}

TEST(ListPaged, AtMostTenThousandRequests) {
    // Empty pages with ever new cursors: the item cap never ends this walk.
    std::vector<Result<Json>> answers;
    for (int i = 0; i < 10001; ++i) answers.push_back(page(0, 0, "c" + std::to_string(i)));
    FakeWorld world;
    world.answers("team_list", std::move(answers));
    DataContext cx = world.context();
    Result<Json> all = list_paged(cx, "team_list", Json::object(), paging(std::nullopt, std::nullopt, true));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), CliError::unavailable("the server sent more than 10000 pages without ending the list"));
    EXPECT_EQ(world.calls.size(), 10000u);
}

}  // namespace
}  // namespace qiv
