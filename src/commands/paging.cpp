#include "commands/paging.hpp"

#include <cstdint>
#include <functional>
#include <set>
#include <tuple>

#include "api/http_client.hpp"
#include "json/bounds.hpp"
#include "output/text.hpp"
#include "platform/shell_words.hpp"

namespace qiv {
namespace {

// A cursor as an error message quotes it (framed): at most 64 characters
// (the error output makes what it holds safe for a terminal).
std::string quoted_cursor(std::string_view cursor) {
    constexpr std::size_t max_chars = 64;
    const std::size_t cut = char_offset(cursor, max_chars);
    return framed(std::string(cursor.substr(0, cut)) + (cut < cursor.size() ? "\xE2\x80\xA6" : ""));
}

// What a walk keeps of each cursor it has sent, to notice one sent again:
// the cursor's length and two unrelated 64-bit hashes of it, the same few
// bytes whatever the cursor's size, so that a server handing out huge
// cursors cannot make the walk hold them all. Two cursors that differ share
// all three only when made to; a server that makes them gains nothing it
// could not have by repeating a cursor, and either way the walk fails.
using CursorDigest = std::tuple<std::size_t, std::size_t, std::uint64_t>;

CursorDigest cursor_digest(std::string_view cursor) {
    std::uint64_t fnv = 0xcbf29ce484222325;  // FNV-1a
    for (const char c : cursor) fnv = (fnv ^ static_cast<unsigned char>(c)) * 0x100000001b3;
    return {cursor.size(), std::hash<std::string_view>{}(cursor), fnv};
}

}  // namespace

Result<WalkEnd> walk_list(DataContext& cx, std::string_view tool, ToolArguments arguments, WalkHolds holds,
                          const std::function<void(JsonValue& items)>& take_items) {
    arguments["limit"] = walk_page_size;
    std::set<CursorDigest> sent;
    if (const auto start = arguments.find("cursor"); start != arguments.end()) {
        sent.insert(cursor_digest(start->get_ref<const std::string&>()));
    }

    WalkEnd end{.items = 0, .rest = nullptr};
    // What the pages read so far left of the bounds of one answer: its
    // values, and the bytes of its body, taken by the texts kept.
    JsonWeight left{.values = answer_json_bounds.max_values, .text_bytes = max_answer_bytes};
    for (std::size_t requests = 1;; ++requests) {
        const JsonBounds bounds = holds == WalkHolds::every_page
                                      ? JsonBounds{.max_depth = answer_json_bounds.max_depth, .max_values = left.values}
                                      : answer_json_bounds;
        Result<JsonValue> page = cx.call_tool(tool, arguments, bounds);
        if (!page) return fail(std::move(page.error()));
        const auto next = page->find("next_cursor");
        if (holds == WalkHolds::every_page) {
            // The reader refuses a page past the values left while reading
            // it; one that came some other way is held to them here, before
            // it is kept. The cursor is not kept: its text does not count.
            const std::size_t cursor_bytes =
                next != page->end() && next->is_string() ? next->get_ref<const std::string&>().size() : 0;
            const JsonWeight weight =
                weigh_json(*page, {.values = left.values, .text_bytes = left.text_bytes + cursor_bytes});
            if (weight.values > left.values || weight.text_bytes > left.text_bytes + cursor_bytes) {
                return fail(answer_too_large());
            }
            // Weighed whole, so the cursor's text is in it.
            left.values -= weight.values;
            left.text_bytes -= weight.text_bytes - cursor_bytes;
        }
        if (const auto data = page->find("data"); data != page->end() && data->is_array()) {
            end.items += data->size();
            take_items(*data);
        }
        if (next == page->end() || !next->is_string()) break;
        std::string& cursor = next->get_ref<std::string&>();
        if (end.items > walk_item_cap) {
            end.rest = std::move(cursor);
            break;
        }
        if (!sent.insert(cursor_digest(cursor)).second) {
            return fail(CliError::unavailable("the server repeated the page cursor " + quoted_cursor(cursor)));
        }
        if (requests == walk_request_cap) {
            return fail(CliError::unavailable("the server sent more than " + std::to_string(walk_request_cap) +
                                              " pages without ending the list"));
        }
        arguments["cursor"] = std::move(cursor);
    }
    return end;
}

Result<JsonValue> list_paged(DataContext& cx, std::string_view tool, ToolArguments arguments, const Paging& paging) {
    if (paging.limit) arguments["limit"] = *paging.limit;
    if (paging.cursor) arguments["cursor"] = *paging.cursor;
    if (!paging.all) return cx.call_tool(tool, arguments);

    JsonValue items = JsonValue::array();
    Result<WalkEnd> walk = walk_list(cx, tool, std::move(arguments), WalkHolds::every_page, [&](JsonValue& page_items) {
        for (JsonValue& item : page_items) items.push_back(std::move(item));
    });
    if (!walk) return fail(std::move(walk.error()));
    cx.note_every_page();
    JsonValue result = JsonValue::object();
    result["total"] = walk->items;
    result["data"] = std::move(items);
    result["next_cursor"] = std::move(walk->rest);
    return result;
}

}  // namespace qiv
