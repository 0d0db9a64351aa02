// team list.
#include <variant>

#include "commands/dispatcher.hpp"
#include "commands/paging.hpp"

namespace qiv {
namespace {

// team_list is called with an empty arguments object, so only the paging flags shape the call.
Result<JsonValue> arm(DataContext& cx, const TeamList& c) {
    return list_paged(cx, "team_list", JsonValue::object(), c.paging);
}

}  // namespace

// std::visit hands the single TeamList alternative to its arm.
Result<JsonValue> run_family(DataContext& cx, const TeamCommand& command) {
    return std::visit([&](const auto& c) { return arm(cx, c); }, command);
}

}  // namespace qiv
