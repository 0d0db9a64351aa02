// An in-process fake of the service's server for end-to-end tests.
//
// It listens on 127.0.0.1 (or [::1]) on a free port, answers on background
// threads and stops in its destructor. Out of the box it serves:
//
//   GET  /.well-known/qiv.json     the discovery document (default_discovery)
//   POST /api/v1/cli/device        a device code (default_device_start)
//   POST /api/v1/cli/device/token  an approval with default_api_key()
//                                  (default_device_approval)
//   POST /oauth/revoke             200 with an empty JSON object
//   POST /mcp                      JSON-RPC 2.0: `tools/call` answers per tool
//                                  name (the tool `workspace_get` has a default,
//                                  default_workspace_get; a tool without a
//                                  script gets the JSON-RPC error -32602
//                                  "unknown tool: NAME"), `tools/list` lists
//                                  the scripted tools; other methods -32601.
//   anything else                  404 with {"error": "not found"}
//
// Scripts replace these answers: on(method, path, ...) for any path (it wins
// over the built-in answer of that path, /mcp included), on_tool(name, ...)
// for one tool of `tools/call`, on_tools_list(...) for `tools/list`. A
// script is a sequence of answers consumed one per request; the last one
// repeats. JSON-RPC answers echo the request's `id`.
//
// Faults: an answer can carry any status and body (e.g. Answer::text for a
// body that is not JSON), a redirect, a delay before it is sent (cut short
// when the server stops), a body that never ends, or drop the connection
// without answering.
//
// Every request is logged (before its answer is sent) and can be read from
// any thread. Each connection carries one request ("Connection: close"), so
// a client never repeats a request by itself after a dropped connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiv::test {

using Json = nlohmann::json;

// One request as the server received it.
struct RecordedRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query exactly as sent
    std::string path;    // the path without the query
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // The first header of that name (case-insensitive), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    // The body parsed as JSON; a discarded value when it is not JSON.
    Json json() const;
    // For JSON-RPC bodies: the `method` member ("tools/call", ...), the tool
    // name (`params.name`) and the tool arguments (`params.arguments`);
    // empty texts / null otherwise.
    std::string rpc_method() const;
    std::string tool() const;
    Json tool_arguments() const;
};

// A raw HTTP answer.
struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // waited before answering (at most 60 s)
    bool drop = false;  // close the connection without answering at all
    // A body that never ends: `body` sent over and over (chunked) until the
    // client goes away, the server stops or 1 GiB has gone out.
    bool never_ends = false;
    // Run on the server's thread once the request is recorded, before the
    // answer goes out (and before its delay): what happens elsewhere while
    // the client waits for this answer.
    std::function<void()> before_sending;

    static Answer json(const Json& body, int status = 200);
    static Answer text(std::string body, int status = 200,
                       std::string content_type = "text/plain");
    static Answer redirect(std::string location, int status = 302);
    static Answer dropped();
    // 64 KiB of "[" again and again, without end.
    static Answer endless(int status = 200);

    Answer after(std::chrono::milliseconds d) const;
    Answer once_asked(std::function<void()> action) const;
};

// The answer to one JSON-RPC request of /mcp.
struct ToolAnswer {
    std::optional<Json> result;  // sent as the JSON-RPC `result` member
    std::optional<Json> error;   // sent as the JSON-RPC `error` member
    std::optional<Answer> http;  // sent instead of any JSON-RPC answer

    // result {"structuredContent": content}
    static ToolAnswer structured(const Json& content);
    // result {"content": [{"type": "text", "text": text}]}
    static ToolAnswer text(std::string text);
    // result {"isError": true, "structuredContent": {"error": error_object}}
    static ToolAnswer tool_error(const Json& error_object);
    // result {"isError": true, "structuredContent": {"error": {"code", "message"}}}
    static ToolAnswer tool_error(std::string code, std::string message);
    // any JSON-RPC result member as given
    static ToolAnswer raw_result(const Json& result);
    // JSON-RPC error {"code": code, "message": message}
    static ToolAnswer rpc_error(std::int64_t code, std::string message);
    // a raw HTTP answer (status, non-JSON body, drop, redirect, ...)
    static ToolAnswer raw(Answer http);
};

class FakeServer {
public:
    // Where the server listens: 127.0.0.1, or [::1].
    enum class Listen { ipv4_loopback, ipv6_loopback };

    // Starts listening; throws std::runtime_error when it cannot.
    explicit FakeServer(Listen on = Listen::ipv4_loopback);
    // Stops the server, cutting pending delays short, and joins its threads.
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // "http://127.0.0.1:PORT" (or "http://[::1]:PORT"), without a trailing
    // slash.
    std::string url() const;
    // "127.0.0.1:PORT" (or "[::1]:PORT"), the host part of url() (as account
    // names show it).
    std::string host() const;
    int port() const;

    // The built-in answers (see the top of this file).
    Json default_discovery() const;  // api_url = url(), mcp_url = url() + "/mcp", ...
    Json default_device_start() const;  // interval 0, expires_in 600
    Json default_device_approval() const;  // api_key default_api_key(), key record
    static std::string default_api_key();  // "qiv_test_key_0123456789"
    static Json default_workspace_get();  // structuredContent of `workspace_get`

    // Replaces the discovery document that GET /.well-known/qiv.json serves.
    void set_discovery(const Json& document);

    // Scripts the answers to `method` (upper case) and `path` (no query).
    void on(const std::string& method, const std::string& path, Answer answer);
    void on(const std::string& method, const std::string& path, std::vector<Answer> sequence);
    // Scripts `tools/call` of the tool `name`.
    void on_tool(const std::string& name, ToolAnswer answer);
    void on_tool(const std::string& name, std::vector<ToolAnswer> sequence);
    // Scripts `tools/list`.
    void on_tools_list(ToolAnswer answer);
    void on_tools_list(std::vector<ToolAnswer> sequence);

    // The request log.
    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Requests of `tools/call` (of one tool when `name` is not empty).
    std::vector<RecordedRequest> tool_calls(std::string_view name = {}) const;
    // Forgets the logged requests (scripts stay).
    void clear();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qiv::test
