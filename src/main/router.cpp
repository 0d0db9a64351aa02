#include "main/router.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "api/session.hpp"
#include "cli_args/parse_cli.hpp"
#include "cli_args/schema.hpp"
#include "config/config_file.hpp"
#include "config/context.hpp"
#include "main/auth_commands.hpp"
#include "main/logout.hpp"
#include "main/version_command.hpp"
#include "main/workspace_commands.hpp"
#include "update/update_notice.hpp"
#include "update/upgrade.hpp"

namespace qiv {
namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Commands whose handlers are not part of this build yet.
CliError not_available(const Commands& command) {
    std::string name;
    for (const std::string& word : command_path(command)) {
        if (!name.empty()) name += ' ';
        name += word;
    }
    return CliError::local("`" + name + "` is not available yet");
}

template <typename T>
constexpr bool is_data_command =
    std::is_same_v<T, ContextCommand> || std::is_same_v<T, CompanyCommand> ||
    std::is_same_v<T, ProductsCommand> || std::is_same_v<T, StorylinesCommand> ||
    std::is_same_v<T, TimelineCommand> || std::is_same_v<T, FundingCommand> ||
    std::is_same_v<T, ObligationsCommand> || std::is_same_v<T, AppsCommand> ||
    std::is_same_v<T, QuestionsCommand> || std::is_same_v<T, AnswerCommand> ||
    std::is_same_v<T, ReviewsCommand> || std::is_same_v<T, MemoryCommand> ||
    std::is_same_v<T, TeamCommand> || std::is_same_v<T, DashboardArgs> || std::is_same_v<T, OpenArgs> ||
    std::is_same_v<T, ToolCommand>;

Result<JsonValue> run_workspace(const Cli& cli, const WorkspaceCommand& command, const Output& output) {
    Result<Config> config = load_config();
    if (!config) return fail(config.error());
    return std::visit(Overloaded{
                          [&](const WorkspaceShow&) { return workspace_show(cli, *config, output); },
                          [&](const WorkspaceList&) { return workspace_list(cli, *config, output); },
                          [&](const WorkspaceUse& use) { return workspace_use(cli, *config, output, use.slug); },
                      },
                      command);
}

Result<JsonValue> run_data_command(const Cli& cli, const Output& output) {
    Result<Session> session = session_for_command(cli, output);
    if (!session) return fail(session.error());
    return fail(not_available(cli.command));
}

}  // namespace

Result<JsonValue> run_command(const Cli& cli, const Output& output) {
    return std::visit(
        [&](const auto& command) -> Result<JsonValue> {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, LogoutArgs>) {
                return logout_command(cli, command.local_only, output);
            } else if constexpr (std::is_same_v<T, AuthCommand>) {
                return std::visit(Overloaded{
                                      [&](const AuthStatus&) { return auth_status(cli, output); },
                                      [&](const McpHeaders& m) { return print_mcp_headers(cli, m.force); },
                                  },
                                  command);
            } else if constexpr (std::is_same_v<T, WorkspaceCommand>) {
                return run_workspace(cli, command, output);
            } else if constexpr (is_data_command<T>) {
                return run_data_command(cli, output);
            } else if constexpr (std::is_same_v<T, SchemaArgs>) {
                return build_schema();
            } else if constexpr (std::is_same_v<T, VersionArgs>) {
                return version_record();
            } else if constexpr (std::is_same_v<T, UpgradeArgs>) {
                Result<Config> config = load_config();
                if (!config) return fail(config.error());
                return upgrade_command(std::move(*config), cli, command.check, output);
            } else {
                // Sign-in and remotes.
                static_assert(std::is_same_v<T, LoginArgs> || std::is_same_v<T, RemoteCommand>);
                return fail(not_available(cli.command));
            }
        },
        cli.command);
}

void after_command(const Cli& cli, const Output& output) {
    const bool skipped = std::visit(
        [](const auto& command) {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, AuthCommand>) {
                return std::holds_alternative<McpHeaders>(command);
            } else {
                return std::is_same_v<T, SchemaArgs> || std::is_same_v<T, VersionArgs> ||
                       std::is_same_v<T, UpgradeArgs>;
            }
        },
        cli.command);
    if (skipped) return;
    Result<Config> config = load_config();
    if (!config) return;
    Result<Context> context = resolve_context(cli, *config);
    if (!context) return;
    maybe_print_update_notice(std::move(*config), context->server, output.json, output.quiet);
}

}  // namespace qiv
