// The pages of the `products_list` benchmarks: 50 pages of 200 products, each
// JSON-RPC answer carrying its page twice, as `structuredContent` and as JSON
// text in `content[0].text`, as the service's tools do (~4.5 MB in all); and
// a keep-alive server of them on 127.0.0.1. The answers are written once, so
// that serving a page costs next to nothing and timings measure the client.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "local_server.hpp"

namespace bench {

inline constexpr int page_count = 50;
inline constexpr int page_size = 200;

// A product as the service lists it: ids, texts (one with a non-ASCII letter
// now and then), an integer, a float, a date.
inline Json product(int i) {
    static const char* const stages[] = {"IDEA", "PROTOTYPE", "PILOT", "GROWTH", "MATURE"};
    static const char* const words[] = {"Farm", "Link", "Solar", "Grid", "Care", "Route", "Café", "Ledger", "Pulse", "Harbor"};
    char id[40];
    std::snprintf(id, sizeof id, "6f1c1b2e-6a47-4c53-%04x-%012x", i % 0x10000, i * 7919);
    const std::string name = std::string(words[i % 10]) + " " + words[(i / 10) % 10] + " " + std::to_string(i);
    std::string slug;
    for (const char c : name) slug += (c == ' ') ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char updated[32];
    std::snprintf(updated, sizeof updated, "2025-%02d-%02dT%02d:%02d:00Z", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
    return Json{{"id", id},
                {"slug", slug},
                {"name", name},
                {"stage", stages[i % 5]},
                {"summary", "Harvest planning for farms"},
                {"version", 1 + i % 17},
                {"score", (i % 1000) / 8.0 + 0.01},
                {"updated_at", updated}};
}

// The JSON-RPC answer of page `n`.
inline std::string answer_of_page(int n) {
    Json items = Json::array();
    for (int i = n * page_size; i < (n + 1) * page_size; ++i) items.push_back(product(i));
    Json page = {{"data", std::move(items)},
                 {"next_cursor", n + 1 < page_count ? Json("c" + std::to_string(n + 1)) : Json(nullptr)}};
    Json result = {{"content", Json::array({{{"type", "text"}, {"text", page.dump()}}})},
                   {"structuredContent", std::move(page)}};
    return Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", std::move(result)}}.dump();
}

inline std::vector<std::string> all_answers() {
    std::vector<std::string> answers;
    for (int n = 0; n < page_count; ++n) answers.push_back(answer_of_page(n));
    return answers;
}

// The request qiv sends for page `n`.
inline std::string request_of_page(int n) {
    Json arguments = {{"limit", page_size}};
    if (n > 0) arguments["cursor"] = "c" + std::to_string(n);
    return Json{{"id", 1},
                {"jsonrpc", "2.0"},
                {"method", "tools/call"},
                {"params", {{"arguments", std::move(arguments)}, {"name", "products_list"}}}}
        .dump();
}

// The page a request asks for: its cursor "cN", page 0 without one; -1 for
// anything else.
inline int page_asked(const std::string& body) {
    const Json request = Json::parse(body, nullptr, false);
    if (!request.is_object() || request.value("/params/name"_json_pointer, "") != "products_list") return -1;
    const Json cursor = request.value("/params/arguments/cursor"_json_pointer, Json());
    if (cursor.is_null()) return 0;
    if (!cursor.is_string()) return -1;
    const std::string text = cursor.get<std::string>();
    if (text.size() < 2 || text[0] != 'c') return -1;
    const int n = std::atoi(text.c_str() + 1);
    return n > 0 && n < page_count ? n : -1;
}

// Serves the discovery document and the pages (POST /mcp) on one
// keep-alive connection per client, on a thread of its own, until destroyed.
class PagedServer {
public:
    PagedServer()
        : answers_(all_answers()), server_([this](httplib::Server& server, const std::string& url) {
              serve_discovery(server, url);
              server.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
          }) {}

    const std::string& url() const { return server_.url(); }
    const std::vector<std::string>& answers() const { return answers_; }

private:
    void answer(const httplib::Request& req, httplib::Response& res) const {
        const int n = page_asked(req.body);
        if (n < 0) {
            res.status = 400;
            res.set_content(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"unknown tool"}})",
                            "application/json");
            return;
        }
        const std::string& body = answers_[static_cast<std::size_t>(n)];
        res.set_content_provider(body.size(), "application/json",
                                 [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    }

    std::vector<std::string> answers_;  // before the server, which answers from them
    LocalServer server_;
};

}  // namespace bench
