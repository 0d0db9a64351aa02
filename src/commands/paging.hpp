// Paged lists: one page as the user asked for it, or with --all every page
// walked and their items gathered in one result.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "cli_args/commands.hpp"
#include "commands/data_context.hpp"
#include "commands/values.hpp"

namespace qiv {

// The page size of a walk.
inline constexpr std::uint32_t walk_page_size = 200;
// A walk goes on while it holds at most this many items (so it gathers
// 10,000 items from full pages).
inline constexpr std::size_t walk_item_cap = 9999;
// A walk never makes more requests than this.
inline constexpr std::size_t walk_request_cap = 10000;

// What a walk may hold while it reads.
enum class WalkHolds {
    // The items of every page, gathered: all pages together are held to
    // the bounds of one answer, its values (answer_json_bounds) and its
    // bytes (max_answer_bytes, taken by the texts of the pages, their
    // cursors aside). Each page is read within what the pages before it left
    // of the values, so that the page that passes them is refused while it
    // is read; a page whose texts pass what is left of the bytes is refused
    // before it is kept. The walk then fails with answer_too_large.
    every_page,
    // Only what it looks for in the items of one page at a time: each page
    // is read within the bound of one answer on its own.
    one_page,
};

// How a walk ended.
struct WalkEnd {
    // The items of all its pages.
    std::size_t items = 0;
    // The server's cursor to the rest when the walk stopped at the item cap
    // while more was offered; null when the list ended.
    JsonValue rest;
};

// Walks the list tool's pages: pages of 200 from the `cursor` of
// `arguments` (the command's own filters, and where to begin) on, following
// `next_cursor` while it is a text, until the item cap. Each page's `data`
// array goes to `take_items`, which may move its items out; a page without
// one adds nothing. A failing page fails the walk. A server that repeats a
// cursor the walk has sent, or keeps sending new cursors past the request
// cap, fails it with UNAVAILABLE.
Result<WalkEnd> walk_list(DataContext& cx, std::string_view tool, ToolArguments arguments, WalkHolds holds,
                          const std::function<void(JsonValue& items)>& take_items);

// Calls the list tool with `arguments` (the command's own filters) and the
// paging keys: `limit` and `cursor` when given. Without --all, the page as
// the tool returned it. With --all, walk_list gathering every page: the
// result is {data: the items in order, next_cursor, total: their count},
// where next_cursor is null once the list has ended, and the server's cursor
// to the rest when the walk stopped at the cap.
Result<JsonValue> list_paged(DataContext& cx, std::string_view tool, ToolArguments arguments, const Paging& paging);

}  // namespace qiv
