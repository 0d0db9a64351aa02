/*
 * Serves three commands that open a session through session_for_command. auth_status and
 * workspace_show both call the `workspace_get` tool with an empty object; only auth_status
 * reshapes the record. print_mcp_headers makes no tool call: it takes a key from the environment,
 * else from the stored context, and writes it as one JSON line to standard output.
 */
#include "main/auth_commands.hpp"

#include <unistd.h>

#include "api/session.hpp"
#include "api/tool_client.hpp"
#include "cli_args/cli.hpp"
#include "config/context.hpp"
#include "platform/terminal.hpp"

namespace qiv {
namespace {

Result<JsonValue> workspace_get(const Session& session) {
    return call_tool(session, "workspace_get", JsonValue::object());
}

}  // namespace

Result<JsonValue> auth_status(const GlobalOptions& cli, const Output& output, ConfigStore& store) {
    Result<Session> session = session_for_command(cli, output, store);
    if (!session) return fail(std::move(session.error()));
    Result<JsonValue> record = workspace_get(*session);
    if (!record) return fail(std::move(record.error()));

    JsonValue status = std::move(*record);
    // A null answer becomes an empty object so that `host` and `via` can be set; any other
    // non-object, such as [1,2], ends as {"result":[1,2],"host":…,"via":…}.
    if (status.is_null()) status = JsonValue::object();
    if (!status.is_object()) {
        // Not a record to add to: keep the server's value under `result`.
        JsonValue wrapped = JsonValue::object();
        wrapped["result"] = std::move(status);
        status = std::move(wrapped);
    }
    status["host"] = session->server;
    status["via"] = session->key_from_env ? "QIV_API_KEY" : "profile";
    return status;
}

Result<JsonValue> workspace_show(const GlobalOptions& cli, ConfigStore& store, const Output& output) {
    Result<Session> session = session_for_command(cli, output, store);
    if (!session) return fail(std::move(session.error()));
    return workspace_get(*session);
}

Result<JsonValue> print_mcp_headers(const GlobalOptions& cli, bool force, ConfigStore& store) {
    // Piped or redirected output passes without --force; only a terminal on standard output is
    // refused.
    if (!force && stdout_is_terminal()) {
        return fail(CliError::usage("refusing to print a secret to the terminal")
                        .with_hint("this is for an MCP client's headersHelper; pass --force to print it anyway"));
    }
    Result<std::optional<std::string>> env_key = api_key_from_env();
    if (!env_key) return fail(std::move(env_key.error()));
    std::optional<std::string> key = std::move(*env_key);
    // The environment's key wins; the context and its stored key are looked up only when the
    // environment gives none, and a failure in either step is returned unchanged.
    if (!key) {
        Result<Context> context = command_context(cli, store);
        if (!context) return fail(std::move(context.error()));
        Result<std::string> stored = usable_stored_key(*context, store, false);
        if (!stored) return fail(std::move(stored.error()));
        key = std::move(*stored);
    }
    // The one line for an MCP client: {"Authorization":"Bearer <key>"}.
    JsonValue header = JsonValue::object();
    header["Authorization"] = "Bearer " + *key;
    if (Result<void> written = stdout_write_result(write_json_line(STDOUT_FILENO, header)); !written) {
        return fail(std::move(written.error()));
    }
    return JsonValue(nullptr);
}

}  // namespace qiv
