// The parsed values of one command level, and the typed reader that turns
// them into the argument records.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args/cli.hpp"
#include "cli_args/commands.hpp"
#include "cli_args/definition.hpp"
#include "platform/decimal.hpp"

namespace qiv {

// What the command line gave one command (one level of the path).
struct ParsedCommand {
    const CommandDef* command = nullptr;
    // Per argument of `command`, in order: what the command line gave it (a
    // flag holds one empty value); empty when not given.
    std::vector<std::vector<std::string>> values;

    bool given(std::size_t i) const { return i < values.size() && !values[i].empty(); }
};

// A reader error: the message printed in the parser's format.
template <typename T>
using ArgsResult = std::expected<T, std::string>;

std::string missing_subcommand_message();
std::string unrecognized_subcommand_message(std::string_view name);
std::string missing_argument_message(std::string_view id);

// Takes values out of one parsed command by id. The first failure is kept and
// later reads return empty values; `finish` turns it into the result.
class ArgReader {
public:
    ArgReader(const ParsedCommand& parsed, const GlobalOptions& globals)
        : parsed_(parsed), globals_(globals) {}

    std::string required_text(std::string_view id);
    OptText text(std::string_view id);
    bool flag(std::string_view id);
    Texts list(std::string_view id);
    std::optional<std::uint32_t> u32(std::string_view id);
    std::optional<std::int64_t> i64(std::string_view id);
    std::vector<std::int32_t> i32_list(std::string_view id);
    std::optional<bool> truth(std::string_view id);

    std::string_view name() const { return parsed_.command->name; }

    template <typename T>
    ArgsResult<T> finish(T value) const {
        if (error_) return std::unexpected(*error_);
        return value;
    }

private:
    // The values of an argument (its default when not given), or nothing when
    // the command declares no argument of that id or of that kind.
    const std::vector<std::string>* values(std::string_view id, ArgKind kind);
    void fail(std::string message);

    const ParsedCommand& parsed_;
    const GlobalOptions& globals_;
    std::vector<std::string> scratch_;
    std::optional<std::string> error_;
};

// Option groups.
Paging read_paging(ArgReader& r);
ProductFields read_product_fields(ArgReader& r);
StorylineFields read_storyline_fields(ArgReader& r);
OpportunityFields read_opportunity_fields(ArgReader& r);
ObligationFields read_obligation_fields(ArgReader& r);

// Readers of the commands; `sub` is the chosen subcommand of a family.
ArgsResult<LoginArgs> read_login_args(const ParsedCommand& cmd, const GlobalOptions& g);
ArgsResult<LogoutArgs> read_logout_args(const ParsedCommand& cmd, const GlobalOptions& g);
ArgsResult<AuthCommand> read_auth_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<WorkspaceCommand> read_workspace_command(const ParsedCommand& sub,
                                                    const GlobalOptions& g);
ArgsResult<RemoteCommand> read_remote_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<ContextCommand> read_context_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<CompanyCommand> read_company_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<ProductsCommand> read_products_command(const ParsedCommand& sub,
                                                  const GlobalOptions& g);
ArgsResult<StorylinesCommand> read_storylines_command(const ParsedCommand& sub,
                                                      const GlobalOptions& g);
ArgsResult<TimelineCommand> read_timeline_command(const ParsedCommand& sub,
                                                  const GlobalOptions& g);
ArgsResult<FundingCommand> read_funding_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<ObligationsCommand> read_obligations_command(const ParsedCommand& sub,
                                                        const GlobalOptions& g);
ArgsResult<AppsCommand> read_apps_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<QuestionsCommand> read_questions_command(const ParsedCommand& sub,
                                                    const GlobalOptions& g);
ArgsResult<AnswerCommand> read_answer_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<ReviewsCommand> read_reviews_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<MemoryCommand> read_memory_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<TeamCommand> read_team_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<OpenArgs> read_open_args(const ParsedCommand& cmd, const GlobalOptions& g);
ArgsResult<ToolCommand> read_tool_command(const ParsedCommand& sub, const GlobalOptions& g);
ArgsResult<UpgradeArgs> read_upgrade_args(const ParsedCommand& cmd, const GlobalOptions& g);

// Reads the chosen top-level command (`top`) and, for a family, its chosen
// subcommand (`sub`, null when none).
ArgsResult<Commands> read_commands(const ParsedCommand* top, const ParsedCommand* sub,
                                   const GlobalOptions& g);

}  // namespace qiv
