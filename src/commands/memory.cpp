// memory list, curate, apply, reject: the inbox of approved answers that wait
// to join the organisation's context.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const MemoryList& c) {
    Arguments a(cx);
    a.put_if_present("status", a.take(normalize_enum_value(c.status)));
    return a.list_paged("memory_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const MemoryCurate& c) {
    Arguments a(cx);
    a.put("id", c.id);
    // The --content text goes through a.text under the flag name "content" and is sent as
    // curated_content.
    a.put("curated_content", a.text("content", c.content));
    // The target type is upper-cased before it is sent.
    a.put("target_type", a.take(upper_case_value(c.target_type)));
    a.put("target_id", c.target_id);
    return a.call("memory_curate");
}

// Apply sends nothing but the id.
Result<JsonValue> arm(DataContext& cx, const MemoryApply& c) { return cx.call_tool("memory_apply", with_id(c.id)); }

Result<JsonValue> arm(DataContext& cx, const MemoryReject& c) {
    Arguments a(cx);
    a.put("id", c.id);
    // A reason is put only when one was given.
    a.put_if_present("reason", optional_string_value(c.reason));
    return a.call("memory_reject");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const MemoryCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
