// The tool-call client: JSON-RPC 2.0 `tools/call` and `tools/list` requests to
// the server's MCP address, with retries, error mapping and result unwrapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/http_client.hpp"
#include "errors/cli_error.hpp"
#include "json/bounds.hpp"
#include "json/value.hpp"

namespace qiv {

struct Session;

inline constexpr std::string_view mcp_protocol_version = "2025-11-25";

// True for names ending in "_list" or "_get", and for "context_search" and
// "application_export": the tools whose calls may be repeated safely.
bool is_read_only_tool(std::string_view name);

// Calls a tool with the session's address, key and client; its answer is
// read within `bounds` (see rpc_post).
Result<JsonValue> call_tool(const Session& session, std::string_view tool, const JsonValue& arguments,
                            JsonBounds bounds = answer_json_bounds);

// The server's tool list (the `result` member as it came); always retried.
Result<JsonValue> list_tools(const Session& session);

// `tools/call` with an explicit server (its address in normal form), tool
// address and key (the key sign-in uses it before the key is stored).
Result<JsonValue> tools_call(const std::string& server, const ServerText& mcp_url, const std::string& key,
                             const HttpClient& http, std::string_view tool, const JsonValue& arguments,
                             bool retry_safe, JsonBounds bounds = answer_json_bounds);

// One JSON-RPC request to the tool address of `server` with its attempts;
// gives the answer's `result` member (null when absent). A JSON-RPC error
// that says the client is too old is CLI_TOO_OLD with upgrade_hint(server);
// a message the server gave is its own words (Message::server).
// Redirects are never followed (a 3xx answer is an UNAVAILABLE error naming
// the status and its Location); an answer that is no JSON object is
// unreadable, or for a 4xx status the error of that status. The answer is read within `bounds`: one of more values than they
// allow fails with answer_too_large as soon as the reader has counted them.
Result<JsonValue> rpc_post(const std::string& server, const ServerText& mcp_url, const std::string& key,
                           const HttpClient& http, std::string_view method, const JsonValue& params, bool retry_safe,
                           JsonBounds bounds = answer_json_bounds);

// UNAVAILABLE "unreadable response: {why}": an answer that came whole but
// cannot be used.
CliError unreadable_response(const Message& why);

// The error record of a failed tool from its error object; the message and
// the hint the server gave are its own words (Message::server).
CliError parse_tool_error(const JsonValue& error);

// "{field}: {message}" for every entry that has both as texts, the server's
// words.
std::vector<ServerText> field_error_messages(const JsonValue& fields);

}  // namespace qiv
