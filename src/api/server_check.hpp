// The server check: the discovery document, its one-day cache and the
// minimum client version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// A cached document is reused while now minus its `fetched_at` is at most
// this many seconds (an entry stamped in the future counts as fresh).
inline constexpr std::int64_t discovery_max_age_seconds = 86399;

// Reads `server`'s discovery document: the one cached in the store's
// configuration while fresh (unless `force`), else fetched and cached
// through a refresh of the store (skipped while another run holds the lock;
// a failed refresh is ignored). Fails with
// CLI_TOO_OLD when the server needs a newer client, and with the store's
// error when the configuration cannot be read.
Result<Discovery> check_server(const std::string& server, const HttpClient& http, ConfigStore& store, bool force);

// check_server's fetch (`force`), the document not cached: for a command
// that may yet be refused, which is to change no file (a sign-in); it
// caches the document (keep_discovery) once it has done its work.
Result<Discovery> read_server_anew(const std::string& server, const HttpClient& http, ConfigStore& store);

// Caches `document`, fetched from `server`, through a refresh of the store
// (skipped while another run holds the lock; a failed refresh is ignored).
void keep_discovery(ConfigStore& store, const std::string& server, const Discovery& document);

// The minimum-version gate of `server`'s `cli` record: CLI_TOO_OLD "this
// server needs qiv {min_version} or newer (you have {this version})" with the
// install hint of that server, when it needs a newer client than this one.
Result<void> client_version_gate(std::string_view server, const CliVersions& cli);

// Reads a fetched document for `server`: the strict reader, then the bound of
// every text ("`{member}` is too long" over max_server_text_bytes), then the
// rule that an https server may only name https addresses. The fault text is
// the part after "bad discovery document: ".
std::expected<Discovery, std::string> read_discovery_document(std::string_view server, std::string_view body);

}  // namespace qiv
