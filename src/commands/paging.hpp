// Paged lists: one page as the user asked for it, or with --all every page
// walked and their items gathered in one result.
#pragma once

#include <cstddef>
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

// Calls the list tool with `arguments` (the command's own filters) and the
// paging keys: `limit` and `cursor` when given. Without --all, the page as
// the tool returned it. With --all, pages of 200 from --cursor on, following
// `next_cursor` while it is a text, until the item cap; the result is {data:
// the items in order, next_cursor, total: their count}, where next_cursor is
// null once the list has ended, and the server's cursor to the rest when the
// walk stopped at the cap. A failing page fails the walk. A server that
// repeats a cursor the walk has sent, or keeps sending new cursors past the
// request cap, fails it with UNAVAILABLE.
Result<JsonValue> list_paged(DataContext& cx, std::string_view tool, ToolArguments arguments, const Paging& paging);

}  // namespace qiv
