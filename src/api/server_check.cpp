#include "api/server_check.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "config/context.hpp"
#include "config/records_json.hpp"
#include "output/output.hpp"
#include "platform/clock.hpp"
#include "platform/install_hints.hpp"
#include "platform/shell_words.hpp"
#include "platform/urls.hpp"
#include "platform/versions.hpp"

namespace qiv {
namespace {

// Where a server serves its discovery document.
constexpr std::string_view discovery_path = "/.well-known/qiv.json";

bool is_fresh(const Discovery& entry, std::int64_t now) {
    // A stamp in the future gives a negative age.
    return seconds_since(entry.fetched_at, now) <= discovery_max_age_seconds;
}

Result<Discovery> version_gate(std::string_view server, Discovery document) {
    if (Result<void> gate = client_version_gate(server, document.cli); !gate) return fail(std::move(gate.error()));
    return document;
}

}  // namespace

// A server that needs a newer client is told to, with the install script of
// that server. The version it names stands in the sentence only when it is
// a plain version; else the sentence asks for "a newer qiv".
Result<void> client_version_gate(std::string_view server, const CliVersions& cli) {
    const ServerText& min = cli.min_version;
    if (!min.empty() && version_less_than(program_version(), min.sent())) {
        const std::string program(program_name());
        const Message needed = is_plain_version(min.sent()) ? program + " " + Message::server(min) + " or newer"
                                                             : "a newer " + program;
        return fail(CliError::cli_too_old("this server needs " + needed + " (you have " +
                                          std::string(program_version()) + ")")
                        .with_hint(upgrade_hint(server)));
    }
    return {};
}

std::expected<Discovery, std::string> read_discovery_document(std::string_view server, std::string_view body) {
    ReadResult<Discovery> read = deserialize_discovery(body);
    if (!read) return std::unexpected(read.error());
    if (const std::optional<std::string_view> name = overlong_server_text({
            {"api_url", &read->api_url},
            {"mcp_url", &read->mcp_url},
            {"activate_url", &read->activate_url},
            {"min_version", &read->cli.min_version},
            {"latest_version", &read->cli.latest_version},
            {"download_url", &read->cli.download_url},
        })) {
        return std::unexpected("`" + std::string(*name) + "` is too long");
    }
    // The document decides where the API key goes: an https server must not
    // send it anywhere in the clear.
    if (is_https_url(server)) {
        if (!is_https_url(read->mcp_url.sent())) return std::unexpected("`mcp_url` must be an https address");
        if (!is_https_url(read->api_url.sent())) return std::unexpected("`api_url` must be an https address");
    }
    return std::move(*read);
}

namespace {

// check_server, whose document fetched is cached only when `keep`.
Result<Discovery> read_server(const std::string& server, const HttpClient& http, ConfigStore& store, bool force,
                              bool keep) {
    Result<const Config*> config = store.load();
    if (!config) return fail(std::move(config.error()));
    // Every request to a server starts here: an address that would send a
    // password or reach another server than it names goes no further.
    if (Result<void> usable = check_stored_server(**config, server); !usable) return fail(std::move(usable.error()));
    if (!force) {
        const auto& cache = (*config)->discovery;
        if (auto it = cache.find(server); it != cache.end() && is_fresh(it->second, http.now())) {
            return version_gate(server, it->second);
        }
    }

    const std::string url = server + std::string(discovery_path);
    print_verbose(http.verbose, "GET " + url);
    HttpRequest request;
    request.url = url;
    auto answer = http.send(request);

    const std::optional<std::uint16_t> answered = answered_status(answer);
    if (!answered) return fail(network_error(answer.error(), server));
    const std::uint16_t status = *answered;

    if (status >= 500) return fail(server_error(status));
    if (status < 200 || status > 299) {
        return fail(CliError::usage(server + " is not an " + std::string(program_name()) + " server (no " +
                                    std::string(discovery_path) + ", HTTP " + std::to_string(status) + ")")
                        .with_hint("pass the web address you sign in at, e.g. " +
                                   CommandLine().word("login").value(builtin_server()).text()));
    }
    if (!answer) return fail(CliError::unavailable("bad discovery document: " + answer.error().description));

    auto document = read_discovery_document(server, answer->body);
    if (!document) return fail(CliError::unavailable("bad discovery document: " + document.error()));

    document->fetched_at = http.now();
    if (keep) keep_discovery(store, server, *document);
    return version_gate(server, std::move(*document));
}

}  // namespace

Result<Discovery> check_server(const std::string& server, const HttpClient& http, ConfigStore& store, bool force) {
    return read_server(server, http, store, force, true);
}

Result<Discovery> read_server_anew(const std::string& server, const HttpClient& http, ConfigStore& store) {
    return read_server(server, http, store, true, false);
}

void keep_discovery(ConfigStore& store, const std::string& server, const Discovery& document) {
    // The cache is a convenience; a read-only folder, or another run in the
    // middle of its change, must not stop the command.
    (void)store.refresh([&](ConfigEdit& edit) -> Result<void> {
        edit.config.discovery[server] = document;
        return {};
    });
}

}  // namespace qiv
