// timeline list, add, delete.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const TimelineList& c) {
    Arguments a(cx);
    a.put("product_id", a.product(c.product));
    return a.list_paged("timeline_list", c.paging);
}

Result<JsonValue> arm(DataContext& cx, const TimelineAdd& c) {
    Arguments a(cx);
    JsonValue metrics = JsonValue::array();
    for (const std::string& pair : c.metrics) {
        std::optional<KeyValue> metric = a.split(pair);
        if (!metric) break;
        JsonValue& entry = metrics.emplace_back(JsonValue::object());
        entry["label"] = std::move(metric->key);
        entry["value"] = std::move(metric->value);
    }
    a.put("product_id", a.product(c.product));
    // The category is trimmed and upper-cased, but its hyphens are kept, unlike normalize_enum.
    a.put("category", a.take(upper_case_value(c.category)));
    a.put("title", c.title);
    // Without a date, the day is today's UTC date from the context's clock, written as YYYY-MM-DD.
    a.put("occurred_on", c.date ? *c.date : today_date(cx));
    // metrics is always sent, as an empty array when no pair was given.
    a.put("metrics", std::move(metrics));
    a.put_if_present("content", a.text("content", c.content));
    a.put_if_present("storyline_id", optional_string_value(c.storyline));
    return a.call("timeline_add");
}

Result<JsonValue> arm(DataContext& cx, const TimelineDelete& c) {
    return cx.call_tool("timeline_delete", with_id(c.id));
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const TimelineCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
