#include "main/router.hpp"

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/http_client.hpp"
#include "api/session.hpp"
#include "cli_args/parse_cli.hpp"
#include "cli_args/schema.hpp"
#include "commands/dispatcher.hpp"
#include "config/context.hpp"
#include "main/auth_commands.hpp"
#include "main/login.hpp"
#include "main/logout.hpp"
#include "main/remote_commands.hpp"
#include "main/version_command.hpp"
#include "main/workspace_commands.hpp"
#include "platform/shell_words.hpp"
#include "update/update_notice.hpp"
#include "update/upgrade.hpp"

namespace qiv {
namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Each command's result converts to the CommandResult it is; those that
// show their result their own way return one themselves.
Result<CommandResult> run_workspace(const GlobalOptions& cli, const WorkspaceCommand& command, const Output& output,
                                    ConfigStore& store) {
    return std::visit<Result<CommandResult>>(
        Overloaded{
            [&](const WorkspaceShow&) { return workspace_show(cli, store, output); },
            [&](const WorkspaceList&) -> Result<CommandResult> {
                Result<const Config*> config = store.load();
                if (!config) return fail(std::move(config.error()));
                return workspace_list(**config);
            },
            [&](const WorkspaceUse& use) { return workspace_use(cli, store, output, use.slug); },
        },
        command);
}

Result<CommandResult> run_remote(const GlobalOptions& cli, const RemoteCommand& command, const Output& output,
                                 ConfigStore& store) {
    return std::visit<Result<CommandResult>>(
        Overloaded{
            [&](const RemoteList&) { return remote_list(cli, store); },
            [&](const RemoteShow& show) { return remote_show(cli, show, store); },
            [&](const RemoteAdd& add) { return remote_add(cli, add, output, store); },
            [&](const RemoteRemove& remove) { return remote_remove(remove, output, store); },
            [&](const RemoteRename& rename) { return remote_rename(rename, store); },
            [&](const RemoteUse& use) { return remote_use(use, output, store); },
        },
        command);
}

// The command itself, on the way to its module.
Result<CommandResult> run_routed(const Cli& cli, const Output& output, ConfigStore& store);

// The text at `key` of a command's result; empty when it holds none.
std::string text_in(const JsonValue& value, const char* key) {
    const auto it = value.is_object() ? value.find(key) : value.end();
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_in(const JsonValue& value, const char* key) {
    const auto it = value.is_object() ? value.find(key) : value.end();
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

// The texts of the list at `key` of a command's result, each as it is (a
// member that is no text as the empty text); none when it holds no list.
std::vector<std::string> texts_in(const JsonValue& value, const char* key) {
    const auto it = value.is_object() ? value.find(key) : value.end();
    std::vector<std::string> texts;
    if (it == value.end() || !it->is_array()) return texts;
    for (const JsonValue& text : *it) texts.push_back(text.is_string() ? text.get<std::string>() : std::string());
    return texts;
}

// "`a`", "`a` and `b`", "`a`, `b` and `c`".
std::string framed_list(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " and " : ", ";
        list += framed(names[i]);
    }
    return list;
}

// What signing out of `profiles` (as shown) did, for a logout and for
// `remote remove --logout` alike: "signed out of `{a}` and `{b}`", then,
// unless their keys were `revoked`, " without revoking its key on the
// server" ("their keys"), then, when keys may remain in the system keyring
// (`left`, the result's "keys_left_in_keyring"), " (its key may remain in
// the system keyring)": "their keys" when every one of several may, "the
// key of `{b}`" or "the keys of `{b}` and `{c}`" when some may.
std::string signed_out_effect(const std::vector<std::string>& profiles, bool revoked,
                              const std::vector<std::string>& left) {
    const bool one = profiles.size() == 1;
    std::string effect = "signed out of " + framed_list(profiles);
    if (!revoked) effect += std::string(" without revoking ") + (one ? "its key" : "their keys") + " on the server";
    if (left.empty()) return effect;
    std::string whose;
    if (left.size() == profiles.size()) {
        whose = one ? "its key" : "their keys";
    } else {
        whose = (left.size() == 1 ? "the key of " : "the keys of ") + framed_list(left);
    }
    return effect + " (" + whose + " may remain in the system keyring)";
}

// What an account, remote or upgrade command did that stands whatever
// becomes of its output, read off its result; nothing for one that changed
// nothing.
std::optional<std::string> effect_of(const Commands& command, const JsonValue& value) {
    return std::visit(
        Overloaded{
            [&](const LoginArgs&) -> std::optional<std::string> {
                return "signed in to " + framed(text_in(value, "profile"));
            },
            [&](const LogoutArgs&) -> std::optional<std::string> {
                if (!flag_in(value, "logged_out")) {
                    // A newer sign-in kept: only the key read was revoked.
                    if (!flag_in(value, "revoked")) return std::nullopt;
                    return "revoked the key of " + framed(text_in(value, "profile")) +
                           " that a newer sign-in replaced";
                }
                return signed_out_effect({text_in(value, "profile")}, flag_in(value, "revoked"),
                                         texts_in(value, "keys_left_in_keyring"));
            },
            [&](const WorkspaceCommand& workspace) -> std::optional<std::string> {
                if (!std::holds_alternative<WorkspaceUse>(workspace)) return std::nullopt;
                return "switched to " + framed(text_in(value, "current"));
            },
            [&](const RemoteCommand& remote) -> std::optional<std::string> {
                return std::visit(
                    Overloaded{
                        [&](const RemoteAdd&) -> std::optional<std::string> {
                            if (!flag_in(value, "added")) return std::nullopt;
                            return "added the remote " + framed(text_in(value, "name"));
                        },
                        [&](const RemoteRemove&) -> std::optional<std::string> {
                            const std::vector<std::string> signed_out = texts_in(value, "logged_out");
                            const std::string signed_out_too =
                                signed_out.empty()
                                    ? std::string()
                                    : signed_out_effect(signed_out, false, texts_in(value, "keys_left_in_keyring")) +
                                          " and ";
                            return signed_out_too + "removed the remote " + framed(text_in(value, "removed"));
                        },
                        [&](const RemoteRename&) -> std::optional<std::string> {
                            return "renamed the remote " + framed(text_in(value, "renamed")) + " to " +
                                   framed(text_in(value, "to"));
                        },
                        [&](const RemoteUse&) -> std::optional<std::string> {
                            return "made " + framed(text_in(value, "default")) + " the default remote";
                        },
                        [&](const auto&) -> std::optional<std::string> { return std::nullopt; },
                    },
                    remote);
            },
            [&](const UpgradeArgs&) -> std::optional<std::string> {
                if (!flag_in(value, "updated")) return std::nullopt;
                return "updated " + std::string(program_name()) + " to " + text_in(value, "latest");
            },
            [&](const auto&) -> std::optional<std::string> { return std::nullopt; },
        },
        command);
}

}  // namespace

Result<CommandResult> run_command(const Cli& cli, const Output& output, ConfigStore& store) {
    Result<CommandResult> result = run_routed(cli, output, store);
    if (result && !result->effect) result->effect = effect_of(cli.command, result->value);
    return result;
}

namespace {

Result<CommandResult> run_routed(const Cli& cli, const Output& output, ConfigStore& store) {
    return std::visit(
        [&](const auto& command) -> Result<CommandResult> {
            using T = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<T, LogoutArgs>) {
                return logout_command(cli, command.local_only, output, store);
            } else if constexpr (std::is_same_v<T, AuthCommand>) {
                return std::visit(Overloaded{
                                      [&](const AuthStatus&) { return auth_status(cli, output, store); },
                                      [&](const McpHeaders& m) { return print_mcp_headers(cli, m.force, store); },
                                  },
                                  command);
            } else if constexpr (std::is_same_v<T, WorkspaceCommand>) {
                return run_workspace(cli, command, output, store);
            } else if constexpr (is_data_command<T>) {
                Result<Session> session = session_for_command(cli, output, store);
                if (!session) return fail(std::move(session.error()));
                return run_data_command(*session, cli.command);
            } else if constexpr (std::is_same_v<T, SchemaArgs>) {
                return build_schema();
            } else if constexpr (std::is_same_v<T, VersionArgs>) {
                return version_record();
            } else if constexpr (std::is_same_v<T, UpgradeArgs>) {
                return upgrade_command(store, cli, command.check, output);
            } else {
                // Sign-in and remotes.
                static_assert(std::is_same_v<T, LoginArgs> || std::is_same_v<T, RemoteCommand>);
                if constexpr (std::is_same_v<T, LoginArgs>) {
                    return login_command(cli, command, output, store);
                } else {
                    return run_remote(cli, command, output, store);
                }
            }
        },
        cli.command);
}

}  // namespace

void after_command(const Cli& cli, const Output& output, ConfigStore& store) {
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
    Result<Context> context = command_context(cli, store);
    if (!context) return;
    maybe_print_update_notice(store, context->server, run_selectors(cli, *context, store), output.json, output.quiet);
}

}  // namespace qiv
