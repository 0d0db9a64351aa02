// obligations list, get, add, update, start, resolve, dismiss.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"
#include "commands/field_groups.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const ObligationsList& c) {
    Arguments a(cx);
    // Every given status is normalised, and the list is put only when it is non-empty.
    if (!c.status.empty()) a.put("status", a.take(normalize_enum_list(c.status)));
    a.put_if_present("category", a.take(normalize_enum_value(c.category)));
    // The owner is resolved to a member ID through a.member, and it is sent only when that gives a
    // value.
    a.put_if_present("owner_id", a.member(c.owner));
    a.put_if_present("due", optional_string_value(c.due));
    a.put_if_present("q", optional_string_value(c.q));
    return a.list_paged("obligations_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const ObligationsGet& c) {
    return cx.call_tool("obligation_get", with_id(c.id));
}

Result<JsonValue> arm(DataContext& cx, const ObligationsAdd& c) {
    Arguments a(cx);
    obligation_fields_json(a, c.fields);
    return a.call("obligation_add");
}

Result<JsonValue> arm(DataContext& cx, const ObligationsUpdate& c) {
    Arguments a(cx);
    obligation_fields_json(a, c.fields);
    a.put_if_present("evidence_url", optional_string_value(c.evidence_url));
    // Unlike resolve and dismiss, update goes through a.version with an obligation_get by id, and
    // it puts version and id after the field group.
    a.put("version", a.version("obligation_get", with_id(c.id), c.version));
    a.put("id", c.id);
    return a.call("obligation_update");
}

// Marks the obligation in progress through the general update.
Result<JsonValue> arm(DataContext& cx, const ObligationsStart& c) {
    Arguments a(cx);
    // The version is found before any key is put; start then sends only id, the fixed status
    // IN_PROGRESS and that version.
    JsonValue version = a.version("obligation_get", with_id(c.id), c.version);
    a.put("id", c.id);
    a.put("status", "IN_PROGRESS");
    a.put("version", std::move(version));
    return a.call("obligation_update");
}

Result<JsonValue> arm(DataContext& cx, const ObligationsResolve& c) {
    Arguments a(cx);
    a.put("id", c.id);
    a.put_if_present("note", optional_string_value(c.note));
    a.put_if_present("evidence_url", optional_string_value(c.evidence_url));
    // Resolve sends the version only as given, with no lookup, so it is absent when --version is
    // not passed.
    a.put_if_present("version", optional_integer_value(c.version));
    return a.call("obligation_resolve");
}

Result<JsonValue> arm(DataContext& cx, const ObligationsDismiss& c) {
    Arguments a(cx);
    a.put("id", c.id);
    a.put("reason", c.reason);
    // end_series is sent only when it is true; otherwise the key is left out.
    if (c.end_series) a.put("end_series", true);
    a.put_if_present("version", optional_integer_value(c.version));
    return a.call("obligation_dismiss");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const ObligationsCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
