#include "api/session.hpp"

#include "api/server_check.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"
#include "platform/env.hpp"
#include "platform/prompt.hpp"
#include "platform/utf8.hpp"

namespace qiv {

std::optional<std::string> api_key_from_env() {
    const std::optional<std::string> value = env_text("QIV_API_KEY");
    if (!value) return std::nullopt;
    const std::string_view key = trim_white_space(*value);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

Result<std::string> stored_api_key(const Context& context, bool suggest_env_key) {
    const std::string name = context.remote ? *context.remote : host_of(context.server);
    if (!context.profile) {
        return fail(CliError::unauthenticated("not signed in to " + name)
                        .with_hint("run `qiv login " + name + "`" + (suggest_env_key ? ", or set QIV_API_KEY" : "")));
    }
    std::optional<std::string> key = load_api_key(*context.profile);
    if (!key) {
        return fail(CliError::unauthenticated("no stored key for " + key_account(*context.profile))
                        .with_hint("run `qiv login " + name + "` again"));
    }
    return std::move(*key);
}

Result<Session> session_for_command(const Cli& cli, const Output& output) {
    Result<Config> config = load_config();
    if (!config) return fail(std::move(config.error()));
    Result<Context> context = resolve_context(cli, *config);
    if (!context) return fail(std::move(context.error()));

    std::optional<std::string> key = api_key_from_env();
    if (!key) {
        Result<std::string> stored = stored_api_key(*context, true);
        if (!stored) return fail(std::move(stored.error()));
        key = std::move(*stored);
    }

    HttpClient http = build_http_client(cli.verbose);
    Result<Discovery> discovery = check_server(context->server, http, *config, false);
    if (!discovery) return fail(std::move(discovery.error()));

    return Session{
        .mcp_url = std::move(discovery->mcp_url),
        .server = std::move(context->server),
        .key = std::move(*key),
        .http = std::move(http),
        .output = output,
        .interactive = may_prompt(cli),
    };
}

}  // namespace qiv
