// The session of a command that talks to a server: where, with which key,
// through which client.
#pragma once

#include <optional>
#include <string>

#include "api/http_client.hpp"
#include "config/config_store.hpp"
#include "config/context.hpp"
#include "errors/cli_error.hpp"
#include "output/output.hpp"

namespace qiv {

struct GlobalOptions;

struct Session {
    ServerText mcp_url;  // the tool endpoint of the server's discovery document
    std::string server;   // the context's server address in normal form
    std::string key;      // the API key
    bool key_from_env = false;  // the key is QIV_API_KEY's, not a stored one
    HttpClient http;
    Output output;
    bool interactive = false;  // may prompt or open a browser
    // What picked the run's server and workspace, as the commands that
    // messages name for the same workspace carry it (printed_selectors).
    ContextRequest selectors;
};

// The trimmed value of QIV_API_KEY; nothing when it is unset, not valid UTF-8
// or blank. A value that is still no single printable token
// (is_valid_api_key) is refused before any request: USAGE "QIV_API_KEY is
// not a valid API key: it holds white space or control characters".
Result<std::optional<std::string>> api_key_from_env();

// The stored key of the context's profile. Without one, UNAUTHENTICATED with
// the advice to sign in (and, when `suggest_env_key`, to set QIV_API_KEY); a
// stored key that breaks the key rule is never sent and counts the same way.
// The sign-in names the server by its remote, else by its host, or by its
// whole address where the host alone would reach another scheme. A key
// store that cannot be read (credentials.json, a keyring that is locked or
// out of reach) is the LOCAL error of load_api_key.
Result<std::string> stored_api_key(const Context& context, bool suggest_env_key);

// stored_api_key for a command that will use the key: first the stored
// address of the context is checked (check_stored_server, in the run's
// configuration), so that no key is looked up for an address no request may
// go to.
Result<std::string> usable_stored_key(const Context& context, ConfigStore& store, bool suggest_env_key);

// The context of the command line in the run's configuration.
Result<Context> command_context(const GlobalOptions& cli, ConfigStore& store);

// Builds the session in order: configuration (the run's store), context,
// key, client, server check, prompt policy. The key is settled before any
// request is made.
Result<Session> session_for_command(const GlobalOptions& cli, const Output& output, ConfigStore& store);

// The selectors that the commands the run prints carry to act on `context`
// again (printed_selectors over the run's configuration; the run's own
// selection when that cannot be read).
ContextRequest run_selectors(const GlobalOptions& cli, const Context& context, ConfigStore& store);

// What the run asks of the context: --remote and -w as the command line
// read them (with QIV_REMOTE and QIV_WORKSPACE), and QIV_HOST.
ContextRequest context_request(const GlobalOptions& cli);

}  // namespace qiv
