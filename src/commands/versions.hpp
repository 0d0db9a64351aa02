// Optimistic versions: an update names the version of the record it read,
// and without --version the command reads the current one and asks before
// overwriting whatever is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "commands/data_context.hpp"
#include "commands/values.hpp"

namespace qiv {

// The version of a record: its `version` when that is an integer, else the
// integer at /profile/version (the company record keeps it there).
std::optional<std::int64_t> record_version(const JsonValue& record);

// `given` when --version was given; otherwise the version that `get_tool`
// reports for `get_arguments`, once the user confirmed overwriting it.
// Errors: USAGE "pass --version" (the record has no version); USAGE "pass
// --version (the current version is {})" with the hint "versions stop you
// overwriting someone else's edit" (not confirmed, or no prompting allowed);
// the failure of the get call.
Result<std::int64_t> current_version(DataContext& cx, std::string_view get_tool, const ToolArguments& get_arguments,
                                     std::optional<std::int64_t> given);

// Asks "{question} [y/N] " on standard error and reads one line: yes only
// for "y" or "Y" (trimmed). No at once, asking nothing, when the command may
// not prompt.
bool confirm(DataContext& cx, std::string_view question);

}  // namespace qiv
