#include "api/session.hpp"

#include "api/server_check.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"
#include "platform/env.hpp"
#include "platform/prompt.hpp"

namespace qiv {
namespace {

std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> api_key_from_env() {
    const std::optional<std::string> value = env_text("QIV_API_KEY");
    if (!value) return std::nullopt;
    const std::string_view key = trim_blanks(*value);
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

Result<Session> session_for_command(const Cli& cli, const Output& output) {
    Result<Config> config = load_config();
    if (!config) return fail(std::move(config.error()));
    HttpClient http = build_http_client(cli.verbose);
    Result<Context> context = resolve_context(cli, *config);
    if (!context) return fail(std::move(context.error()));

    std::optional<std::string> key = api_key_from_env();
    if (!key) {
        const std::string name = context->remote ? *context->remote : host_of(context->server);
        if (!context->profile) {
            return fail(CliError::unauthenticated("not signed in to " + name)
                            .with_hint("run `qiv login " + name + "`, or set QIV_API_KEY"));
        }
        key = load_api_key(*context->profile);
        if (!key) {
            return fail(CliError::unauthenticated("no stored key for " + key_account(*context->profile))
                            .with_hint("run `qiv login " + name + "` again"));
        }
    }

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
