// storylines list, get, create, update, delete.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_groups.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const StorylinesList& c) {
    Arguments a(cx);
    // The product flag is resolved through a.product before it is sent as product_id.
    a.put("product_id", a.product(c.product));
    return a.list_paged("storylines_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const StorylinesGet& c) { return cx.call_tool("storyline_get", with_id(c.id)); }

Result<JsonValue> arm(DataContext& cx, const StorylinesCreate& c) {
    Arguments a(cx);
    storyline_fields_json(a, c.fields);
    a.put("product_id", a.product(c.product));
    return a.call("storyline_create");
}

// a.version is given storyline_get and the same id together with c.version, so the version can
// come from the storyline when it is not passed. The fields are written first, and the version and
// id are added after them.
Result<JsonValue> arm(DataContext& cx, const StorylinesUpdate& c) {
    Arguments a(cx);
    storyline_fields_json(a, c.fields);
    a.put("version", a.version("storyline_get", with_id(c.id), c.version));
    a.put("id", c.id);
    return a.call("storyline_update");
}

Result<JsonValue> arm(DataContext& cx, const StorylinesDelete& c) {
    return cx.call_tool("storyline_delete", with_id(c.id));
}

}  // namespace

// std::visit calls the arm overload for whichever storylines command alternative is held.
Result<JsonValue> run_family(DataContext& cx, const StorylinesCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
