// The data commands: the one entry that the router hands them to, and the
// command families it dispatches to, one file each.
#pragma once

#include <type_traits>

#include "cli_args/commands.hpp"
#include "commands/data_context.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"

namespace qiv {

struct Session;

// The sixteen top-level data commands.
template <typename T>
inline constexpr bool is_data_command =
    std::is_same_v<T, ContextCommand> || std::is_same_v<T, CompanyCommand> ||
    std::is_same_v<T, ProductsCommand> || std::is_same_v<T, StorylinesCommand> ||
    std::is_same_v<T, TimelineCommand> || std::is_same_v<T, FundingCommand> ||
    std::is_same_v<T, ObligationsCommand> || std::is_same_v<T, AppsCommand> ||
    std::is_same_v<T, QuestionsCommand> || std::is_same_v<T, AnswerCommand> ||
    std::is_same_v<T, ReviewsCommand> || std::is_same_v<T, MemoryCommand> ||
    std::is_same_v<T, TeamCommand> || std::is_same_v<T, DashboardArgs> || std::is_same_v<T, OpenArgs> ||
    std::is_same_v<T, ToolCommand>;

// Runs a data command against the session and returns the tool's result
// unchanged (nothing is read, reshaped or filtered), or the first failure;
// nothing is sent after a failure. Commands that are not data commands give
// USAGE "handled elsewhere".
Result<CommandResult> run_data_command(const Session& session, const Commands& command);
// The same with the outside world given as a context (tests build their own).
Result<CommandResult> run_data_command(DataContext& cx, const Commands& command);

// The families, each defined in its own file; every data command has one.
template <typename Family>
Result<JsonValue> run_family(DataContext& cx, const Family& command) = delete;  // exact types only
Result<JsonValue> run_family(DataContext& cx, const ContextCommand& command);
Result<JsonValue> run_family(DataContext& cx, const CompanyCommand& command);
Result<JsonValue> run_family(DataContext& cx, const ProductsCommand& command);
Result<JsonValue> run_family(DataContext& cx, const StorylinesCommand& command);
Result<JsonValue> run_family(DataContext& cx, const TimelineCommand& command);
Result<JsonValue> run_family(DataContext& cx, const TeamCommand& command);
Result<JsonValue> run_family(DataContext& cx, const DashboardArgs& command);
// The link, shown whole.
Result<CommandResult> run_family(DataContext& cx, const OpenArgs& command);
Result<JsonValue> run_family(DataContext& cx, const ToolCommand& command);
Result<JsonValue> run_family(DataContext& cx, const FundingCommand& command);
Result<JsonValue> run_family(DataContext& cx, const ObligationsCommand& command);
Result<JsonValue> run_family(DataContext& cx, const AppsCommand& command);
Result<JsonValue> run_family(DataContext& cx, const QuestionsCommand& command);
Result<JsonValue> run_family(DataContext& cx, const AnswerCommand& command);
Result<JsonValue> run_family(DataContext& cx, const ReviewsCommand& command);
Result<JsonValue> run_family(DataContext& cx, const MemoryCommand& command);

}  // namespace qiv
