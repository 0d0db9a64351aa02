#include "main/auth_commands.hpp"

#include <unistd.h>

#include <cerrno>

#include "api/session.hpp"
#include "api/tool_client.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "config/context.hpp"
#include "platform/terminal.hpp"

namespace qiv {
namespace {

void write_stdout(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a failed write is not the command's failure
        }
        done += static_cast<std::size_t>(n);
    }
}

Result<JsonValue> workspace_get(const Session& session) {
    return call_tool(session, "workspace_get", JsonValue::object());
}

}  // namespace

Result<JsonValue> auth_status(const Cli& cli, const Output& output) {
    Result<Session> session = session_for_command(cli, output);
    if (!session) return fail(std::move(session.error()));
    Result<JsonValue> record = workspace_get(*session);
    if (!record) return fail(std::move(record.error()));

    JsonValue status = std::move(*record);
    if (status.is_null()) status = JsonValue::object();
    if (!status.is_object()) {
        // Not a record to add to: keep the server's value under `result`.
        JsonValue wrapped = JsonValue::object();
        wrapped["result"] = std::move(status);
        status = std::move(wrapped);
    }
    status["host"] = session->server;
    status["via"] = api_key_from_env() ? "QIV_API_KEY" : "profile";
    return status;
}

Result<JsonValue> workspace_show(const Cli& cli, const Config& /*config*/, const Output& output) {
    Result<Session> session = session_for_command(cli, output);
    if (!session) return fail(std::move(session.error()));
    return workspace_get(*session);
}

std::string mcp_headers_line(const std::string& key) {
    JsonValue header = JsonValue::object();
    header["Authorization"] = "Bearer " + key;
    return to_json_compact(header) + "\n";
}

Result<JsonValue> print_mcp_headers(const Cli& cli, bool force) {
    if (!force && stdout_is_terminal()) {
        return fail(CliError::usage("refusing to print a secret to the terminal")
                        .with_hint("this is for an MCP client's headersHelper; pass --force to print it anyway"));
    }
    std::optional<std::string> key = api_key_from_env();
    if (!key) {
        Result<Config> config = load_config();
        if (!config) return fail(std::move(config.error()));
        Result<Context> context = resolve_context(cli, *config);
        if (!context) return fail(std::move(context.error()));
        const std::string name = context->remote ? *context->remote : host_of(context->server);
        if (!context->profile) {
            return fail(CliError::unauthenticated("not signed in to " + name).with_hint("run `qiv login " + name + "`"));
        }
        key = load_api_key(*context->profile);
        if (!key) {
            return fail(CliError::unauthenticated("no stored key for " + key_account(*context->profile))
                            .with_hint("run `qiv login " + name + "` again"));
        }
    }
    write_stdout(mcp_headers_line(*key));
    return JsonValue(nullptr);
}

}  // namespace qiv
