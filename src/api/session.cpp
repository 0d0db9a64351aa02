/*
 * Turns the command line, the environment and the stored configuration into what a server command
 * needs: the resolved context, an API key, an HTTP client and the server's tool address.
 * session_for_command drives the path in order: context, printed selectors, key, client, then the
 * server check. The key comes from QIV_API_KEY when that is set, else from the key store once the
 * stored address has passed check_stored_server. The same ConfigStore is loaded by several of
 * these steps, and the first failure is returned unchanged.
 */
#include "api/session.hpp"

#include "api/server_check.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/key_store.hpp"
#include "platform/env.hpp"
#include "platform/prompt.hpp"
#include "platform/shell_words.hpp"
#include "platform/utf8.hpp"

namespace qiv {

ContextRequest context_request(const GlobalOptions& cli) {
    // Only QIV_HOST is read from the environment here; the remote and workspace are taken as
    // GlobalOptions already holds them.
    return ContextRequest{cli.remote, cli.workspace, false, env_text("QIV_HOST")};
}

ContextRequest run_selectors(const GlobalOptions& cli, const Context& context, ConfigStore& store) {
    const ContextRequest request = context_request(cli);
    const Result<const Config*> config = store.load();
    // An unreadable configuration does not stop the run: the selectors are worked out against an
    // empty Config instead of failing.
    if (!config) return printed_selectors(request, context, Config{});
    return printed_selectors(request, context, **config);
}

Result<std::optional<std::string>> api_key_from_env() {
    const std::optional<std::string> value = env_text("QIV_API_KEY");
    // Unset is not an error: the empty optional sends session_for_command on to the stored key.
    if (!value) return std::optional<std::string>();
    const std::string_view key = trim_white_space(*value);
    // A value of only white space counts the same as an unset variable.
    if (key.empty()) return std::optional<std::string>();
    // The key becomes a header line: a line break in it would forge headers.
    if (!is_valid_api_key(key)) {
        return fail(CliError::usage("QIV_API_KEY is not a valid API key: it holds white space or control characters"));
    }
    // The trimmed text is what is sent, so a value such as "  abc \n" yields the key "abc".
    return std::optional<std::string>(key);
}

namespace {

// The sign-in to the context's server: "qiv login {remote}", else with its
// host, or with its whole address where the host alone would reach another
// scheme (normalize_url makes an https address of a host).
CommandLine login_command_for(const Context& context) {
    CommandLine login = CommandLine().word("login");
    if (context.remote) return login.value(*context.remote);
    const std::string host = shown_host_of(context.server);
    // For an http server the host alone normalizes to an https address that differs, so the whole
    // address is shown instead, with its user information masked.
    const bool host_reaches_it = normalize_url(host) == context.server;
    return login.value(host_reaches_it ? host : mask_user_information(context.server));
}

}  // namespace

Result<std::string> stored_api_key(const Context& context, bool suggest_env_key) {
    // A stored address may hold a password (the check before any request
    // refuses it): the messages never show one.
    const std::string name = context.remote ? *context.remote : shown_host_of(context.server);
    // With no profile there is nothing to look up in the key store, so the error is raised before
    // any load.
    if (!context.profile) {
        return fail(CliError::unauthenticated("not signed in to " + Message::stored(name))
                        .with_hint("run " + login_command_for(context).framed() +
                                   (suggest_env_key ? ", or set QIV_API_KEY" : "")));
    }
    Result<std::optional<std::string>> loaded = load_api_key(*context.profile);
    // A key store that cannot be read passes its own error through rather than reading as not
    // signed in.
    if (!loaded) return fail(std::move(loaded.error()));
    std::optional<std::string>& key = *loaded;
    // A stored key that fails is_valid_api_key is treated exactly like a missing one, so it never
    // reaches a header.
    if (!key || !is_valid_api_key(*key)) {
        const Profile& profile = *context.profile;
        return fail(CliError::unauthenticated("no stored key for " + Message::server(shown_account(profile)))
                        .with_hint("run " + login_command_for(context).framed() + " again"));
    }
    return std::move(*key);
}

Result<std::string> usable_stored_key(const Context& context, ConfigStore& store, bool suggest_env_key) {
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));
    // The address check runs before the key lookup, so a refused address fails with its own error
    // even when a key is stored.
    if (Result<void> usable = check_stored_server(**config, context.server); !usable) {
        return fail(std::move(usable.error()));
    }
    return stored_api_key(context, suggest_env_key);
}

Result<Context> command_context(const GlobalOptions& cli, ConfigStore& store) {
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));
    return resolve_context(context_request(cli), **config);
}

Result<Session> session_for_command(const GlobalOptions& cli, const Output& output, ConfigStore& store) {
    Result<Context> context = command_context(cli, store);
    if (!context) return fail(std::move(context.error()));
    // Computed after the context so the selectors describe that same context; this loads the
    // configuration again.
    ContextRequest selectors = run_selectors(cli, *context, store);

    Result<std::optional<std::string>> env_key = api_key_from_env();
    if (!env_key) return fail(std::move(env_key.error()));
    std::optional<std::string> key = std::move(*env_key);
    // Recorded before the fallback, so it is true only for a key taken from QIV_API_KEY.
    const bool key_from_env = key.has_value();
    if (!key) {
        // true asks the sign-in hint to mention QIV_API_KEY as well.
        Result<std::string> stored = usable_stored_key(*context, store, true);
        if (!stored) return fail(std::move(stored.error()));
        key = std::move(*stored);
    }

    HttpClient http = build_http_client(cli.verbose);
    // force is false, so a fresh cached discovery document is reused; the key is already settled
    // before this first request.
    Result<Discovery> discovery = check_server(context->server, http, store, false);
    if (!discovery) return fail(std::move(discovery.error()));

    // The tool address comes from the discovery document, and the server from the context; both
    // are moved, since neither is used again.
    return Session{
        .mcp_url = std::move(discovery->mcp_url),
        .server = std::move(context->server),
        .key = std::move(*key),
        .key_from_env = key_from_env,
        .http = std::move(http),
        .output = output,
        .interactive = may_prompt(cli.no_input),
        .selectors = std::move(selectors),
    };
}

}  // namespace qiv
