// apps list, get, start, update, export, send-for-review.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

// status is normalized by normalize_enum_value and left out when absent. list_paged adds the
// paging to the built arguments.
Result<JsonValue> arm(DataContext& cx, const AppsList& c) {
    Arguments a(cx);
    a.put_if_present("status", a.take(normalize_enum_value(c.status)));
    return a.list_paged("applications_list", c.paging);
}

// get and export have no step that can fail before the call, so they call the tool directly with
// {"id": id} instead of building through Arguments.
Result<JsonValue> arm(DataContext& cx, const AppsGet& c) { return cx.call_tool("application_get", with_id(c.id)); }

Result<JsonValue> arm(DataContext& cx, const AppsStart& c) {
    Arguments a(cx);
    a.put("opportunity_id", c.opportunity);
    // The product reference is resolved to an id through resolve_product and only put when given.
    // storyline and title are passed as written.
    a.put_if_present("product_id", a.product(c.product));
    a.put_if_present("storyline_id", optional_string_value(c.storyline));
    a.put_if_present("title", optional_string_value(c.title));
    return a.call("application_start");
}

Result<JsonValue> arm(DataContext& cx, const AppsUpdate& c) {
    Arguments a(cx);
    a.put("id", c.id);
    a.put_if_present("title", optional_string_value(c.title));
    a.put_if_present("product_id", a.product(c.product));
    a.put_if_present("storyline_id", optional_string_value(c.storyline));
    // The version comes from current_version, which is given application_get with the same {"id":
    // id} and the version from the command line. It is put as a JSON integer after the other keys.
    a.put("version", a.version("application_get", with_id(c.id), c.version));
    return a.call("application_update");
}

Result<JsonValue> arm(DataContext& cx, const AppsExport& c) {
    return cx.call_tool("application_export", with_id(c.id));
}

// Each reviewer looked up in turn; `reviewer_ids` is sent even when empty.
Result<JsonValue> arm(DataContext& cx, const AppsSendForReview& c) {
    Arguments a(cx);
    JsonValue reviewer_ids = JsonValue::array();
    // After a failed lookup, member returns an empty string that is still pushed. The failure is
    // kept, though, so call returns it and the array is never sent.
    for (const std::string& reviewer : c.reviewers) reviewer_ids.push_back(a.member(reviewer));
    a.put("id", c.id);
    a.put("reviewer_ids", std::move(reviewer_ids));
    return a.call("application_send_for_review");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const AppsCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
