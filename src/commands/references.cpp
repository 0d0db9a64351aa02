#include "commands/references.hpp"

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
    std::string_view hint;
};

constexpr ReferenceKind product_reference{"products_list", matches_slug_or_name, "product",
                                          "products; pass its id", "see `qiv products list`"};
constexpr ReferenceKind member_reference{"team_list", matches_name_or_email, "team member",
                                         "members; pass their id", "see `qiv team list`"};

Result<std::string> resolve(DataContext& cx, const ReferenceKind& kind, std::string_view reference) {
    if (looks_like_uuid(reference)) return std::string(reference);

    Paging every_page;
    every_page.all = true;
    Result<JsonValue> list = list_paged(cx, kind.list_tool, JsonValue::object(), every_page);
    if (!list) return fail(std::move(list.error()));

    const Result<std::string> needle = to_lower(trim_white_space(reference));
    if (!needle) return fail(needle.error());
    const JsonValue* found = nullptr;
    std::size_t matches = 0;
    if (const auto data = list->find("data"); data != list->end() && data->is_array()) {
        for (const JsonValue& item : *data) {
            const Result<bool> match = kind.matches(item, *needle);
            if (!match) return fail(match.error());
            if (!*match) continue;
            if (++matches == 1) found = &item;
        }
    }
    if (matches == 0) {
        std::string message = "no " + std::string(kind.noun) + " called `" + std::string(reference) + "`";
        // A walk that stopped at its cap hands on a cursor to the rest: the
        // item may be there.
        if (const auto rest = list->find("next_cursor"); rest != list->end() && rest->is_string()) {
            message += beyond_the_cap;
        }
        return fail(error_from_code(std::string(error_code::not_found), std::move(message))
                        .with_hint(std::string(kind.hint)));
    }
    if (matches > 1) {
        return fail(CliError::usage("`" + std::string(reference) + "` matches several " + std::string(kind.several)));
    }
    // An item without an id cannot be named to the next tool.
    const std::string* id = item_text(*found, "id");
    if (id == nullptr || id->empty()) {
        return fail(unreadable_response("the " + std::string(kind.noun) + " called `" + std::string(reference) +
                                        "` has no id"));
    }
    return *id;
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
