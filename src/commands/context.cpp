// context get, context search.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const ContextGet& c) {
    Arguments a(cx);
    a.put_if_present("product_id", a.product(c.product));
    a.put_if_present("storyline_id", optional_string_value(c.storyline));
    return a.call("context_get");
}

Result<JsonValue> arm(DataContext& cx, const ContextSearch& c) {
    // An empty query is rejected before anything is sent.
    if (c.query.empty()) return fail(CliError::usage("give search terms"));
    std::string q;
    for (const std::string& word : c.query) {
        // Joins the words with single spaces, skipping the separator before the first one by
        // address. For example, ["vat", "return"] becomes "vat return".
        if (&word != &c.query.front()) q += ' ';
        q += word;
    }
    Arguments a(cx);
    a.put("q", std::move(q));
    return a.call("context_search");
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const ContextCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
