// dashboard.
#include "commands/dispatcher.hpp"

namespace qiv {

// Takes no options and calls dashboard_get with an empty object.
Result<JsonValue> run_family(DataContext& cx, const DashboardArgs&) {
    return cx.call_tool("dashboard_get", JsonValue::object());
}

}  // namespace qiv
