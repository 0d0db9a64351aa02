// The servers of the benchmarks: cpp-httplib on 127.0.0.1, on a port of
// their own, answering on threads of their own until destroyed; and the
// discovery document they serve.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

namespace bench {

using Json = nlohmann::json;

// Serves the discovery document of a server at `url` whose latest release
// is `latest`, found under {url}/releases.
inline void serve_discovery(httplib::Server& server, const std::string& url, const std::string& latest = "0.5.0") {
    const Json document = {
        {"api_url", url},
        {"mcp_url", url + "/mcp"},
        {"activate_url", url + "/activate"},
        {"cli", {{"min_version", ""}, {"latest_version", latest}, {"download_url", url + "/releases"}}}};
    server.Get("/.well-known/qiv.json", [body = document.dump()](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
    });
}

class LocalServer {
public:
    using Routes = std::function<void(httplib::Server& server, const std::string& url)>;

    // Binds a free port, lets `routes` add the handlers (given the server's
    // address, "http://127.0.0.1:PORT"), then serves, keeping connections
    // open for many requests.
    explicit LocalServer(const Routes& routes) {
        server_.set_keep_alive_max_count(1000);
        const int port = server_.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
        url_ = "http://127.0.0.1:" + std::to_string(port);
        routes(server_, url_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        server_.stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    const std::string& url() const { return url_; }

private:
    httplib::Server server_;
    std::string url_;
    std::thread thread_;
};

}  // namespace bench
