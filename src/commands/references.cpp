#include "commands/references.hpp"

#include <optional>

#include "api/tool_client.hpp"
#include "commands/paging.hpp"
#include "commands/values.hpp"
#include "output/text.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// The member `name` of an object item when it is a text.
const std::string* item_text(const JsonValue& item, const char* name) {
    if (!item.is_object()) return nullptr;
    const auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

Result<bool> lower_case_equals(const std::string* text, std::string_view needle) {
    if (text == nullptr) return false;
    Result<std::string> lower = to_lower(*text);
    if (!lower) return fail(std::move(lower.error()));
    return *lower == needle;
}

// How a not-found message goes on when the walk stopped at its cap.
constexpr std::string_view beyond_the_cap = " among the first 10,000; use its id";
static_assert(walk_item_cap + 1 == 10000, "the cap the message names");

// What tells one kind of reference from another.
struct ReferenceKind {
    std::string_view list_tool;
    Result<bool> (*matches)(const JsonValue& item, std::string_view needle);
    std::string_view noun;     // "product"
    std::string_view several;  // "products; pass its id"
    std::string_view list_command;  // "products list"
};

constexpr ReferenceKind product_reference{"products_list", matches_slug_or_name, "product",
                                          "products; pass its id", "products list"};
constexpr ReferenceKind member_reference{"team_list", matches_name_or_email, "team member",
                                         "members; pass their id", "team list"};

Result<std::string> resolve(DataContext& cx, const ReferenceKind& kind, std::string_view reference) {
    if (looks_like_uuid(reference)) return std::string(reference);

    // The walk keeps of each page only what matches: the first match's id
    // and how many there were. Matching fails only where lower-casing does;
    // that failure, like the needle's, comes after the walk's own.
    const Result<std::string> needle = to_lower(trim_white_space(reference));
    std::optional<CliError> unmatched;
    std::size_t matches = 0;
    std::optional<std::string> found_id;
    const auto take_matches = [&](JsonValue& items) {
        if (!needle || unmatched) return;
        for (const JsonValue& item : items) {
            const Result<bool> match = kind.matches(item, *needle);
            if (!match) {
                unmatched = match.error();
                return;
            }
            if (!*match || ++matches > 1) continue;
            // An item without an id cannot be named to the next tool.
            if (const std::string* id = item_text(item, "id"); id != nullptr && !id->empty()) found_id = *id;
        }
    };
    Result<WalkEnd> walk = walk_list(cx, kind.list_tool, JsonValue::object(), WalkHolds::one_page, take_matches);
    if (!walk) return fail(std::move(walk.error()));
    if (!needle) return fail(needle.error());
    if (unmatched) return fail(std::move(*unmatched));
    if (matches == 0) {
        std::string message = "no " + std::string(kind.noun) + " called " + framed(reference);
        // A walk that stopped at its cap hands on a cursor to the rest: the
        // item may be there.
        if (walk->rest.is_string()) message += beyond_the_cap;
        return fail(error_from_code(std::string(error_code::not_found), std::move(message))
                        .with_hint("see " + cx.command().word(kind.list_command).framed()));
    }
    if (matches > 1) {
        return fail(CliError::usage(framed(reference) + " matches several " + std::string(kind.several)));
    }
    if (!found_id) {
        return fail(unreadable_response("the " + std::string(kind.noun) + " called " + framed(reference) + " has no id"));
    }
    return std::move(*found_id);
}

}  // namespace

Result<bool> matches_slug_or_name(const JsonValue& item, std::string_view needle) {
    const std::string* slug = item_text(item, "slug");
    if (slug != nullptr && *slug == needle) return true;
    return lower_case_equals(item_text(item, "name"), needle);
}

Result<bool> matches_name_or_email(const JsonValue& item, std::string_view needle) {
    const Result<bool> name = lower_case_equals(item_text(item, "name"), needle);
    if (!name || *name) return name;
    return lower_case_equals(item_text(item, "email"), needle);
}

Result<std::string> resolve_product(DataContext& cx, std::string_view reference) {
    return resolve(cx, product_reference, reference);
}

Result<std::string> resolve_member(DataContext& cx, std::string_view reference) {
    return resolve(cx, member_reference, reference);
}

}  // namespace qiv
