// tool list, tool call: any tool by name, for what has no command of its own.
#include <variant>

#include "commands/arguments.hpp"
#include "commands/dispatcher.hpp"

namespace qiv {
namespace {

Result<JsonValue> arm(DataContext& cx, const ToolList&) { return cx.list_tools(); }

Result<JsonValue> arm(DataContext& cx, const ToolCall& c) {
    Arguments a(cx);
    a.input(c.input);
    for (const std::string& pair : c.args) {
        std::optional<KeyValue> arg = a.split(pair);
        if (!arg) break;
        a.put(arg->key, a.take(arg_value(*arg)));
    }
    return a.call(c.name);
}

}  // namespace

Result<JsonValue> run_family(DataContext& cx, const ToolCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
