// reviews list, get, comment.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

// The "mine" key is sent only when the flag is set; otherwise it is absent.
Result<JsonValue> arm(DataContext& cx, const ReviewsList& c) {
    Arguments a(cx);
    if (c.mine) a.put("mine", true);
    return a.list_paged("reviews_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const ReviewsGet& c) { return cx.call_tool("review_get", with_id(c.id)); }

// The body goes through a.text under the flag name "body", and field_id is left out when no field
// was given.
Result<JsonValue> arm(DataContext& cx, const ReviewsComment& c) {
    Arguments a(cx);
    a.put("id", c.id);
    a.put("body", a.text("body", c.body));
    a.put_if_present("field_id", optional_string_value(c.field));
    return a.call("review_comment");
}

}  // namespace

// std::visit calls the arm overload for whichever reviews command alternative is held.
Result<JsonValue> run_family(DataContext& cx, const ReviewsCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
