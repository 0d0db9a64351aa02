// Serves what `qiv workspace show` needs on 127.0.0.1 until standard input
// closes, printing its address first: the discovery document, and POST /mcp
// answering the JSON-RPC `tools/call` of `workspace_get` with a workspace
// record (any other request gets the JSON-RPC error -32602). Used by
// bench/workspace_show.sh.
#include <string>

#include "local_server.hpp"
#include "serve_until_eof.hpp"

namespace {

using bench::Json;

const Json workspace_record = {{"workspace", {{"id", "ws-1"}, {"name", "Acme Robotics"}, {"slug", "acme"}}},
                               {"member", {{"name", "Test User"}, {"role", "OWNER"}}},
                               {"key", {{"id", "key-1"}, {"read_only", false}}}};

void answer_rpc(const httplib::Request& req, httplib::Response& res) {
    const Json request = Json::parse(req.body, nullptr, false);
    const bool object = request.is_object();
    Json answer = {{"jsonrpc", "2.0"}, {"id", object && request.contains("id") ? request["id"] : Json(nullptr)}};
    if (object && request.value("method", "") == "tools/call" &&
        request.value("/params/name"_json_pointer, "") == "workspace_get") {
        answer["result"] = {{"structuredContent", workspace_record}};
    } else {
        answer["error"] = {{"code", -32602}, {"message", "unknown tool"}};
    }
    res.set_content(answer.dump(), "application/json");
}

}  // namespace

int main() {
    bench::LocalServer server([](httplib::Server& http, const std::string& url) {
        bench::serve_discovery(http, url);
        http.Post("/mcp", answer_rpc);
    });
    return bench::serve_until_eof(server.url());
}
