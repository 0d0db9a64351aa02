/*
 * Runs an HTTP server on a loopback port in its own thread inside the test process, answering with
 * scripted answers and recording every request. handle() logs a request and picks its answer under
 * one mutex, then send() applies the hook, delay, drop or endless body outside that mutex. Routes
 * scripted with on() take precedence over the built-in answers for discovery, MCP JSON-RPC, device
 * sign-in and revoke. MCP tool calls are scripted per tool with on_tool() and the tool listing
 * with on_tools_list(). Each script hands out its answers in order and repeats the last. The
 * destructor sets stopping, which wakes delayed answers and ends endless bodies, before it stops
 * httplib and joins the thread.
 */
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <httplib.h>
#include <stdexcept>
#include <thread>

namespace qiv::test {

namespace {

// Caps Answer::after delays, so no handler is held for more than a minute however long the
// requested delay.
constexpr auto kMaxDelay = std::chrono::milliseconds(60000);
constexpr const char* kDiscoveryPath = "/.well-known/qiv.json";
constexpr const char* kMcpPath = "/mcp";
constexpr const char* kDevicePath = "/api/v1/cli/device";
constexpr const char* kTokenPath = "/api/v1/cli/device/token";
constexpr const char* kRevokePath = "/oauth/revoke";

// Case folding covers ASCII only: just A to Z move up by 32. The four-iterator std::equal gives
// false when the lengths differ.
bool iequals(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::uint16_t port_of(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(ss).sin_port);
    }
    if (ss.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(ss).sin6_port);
    }
    // 0 for other families matches no bound port, so such descriptors are never picked.
    return 0;
}

// Shuts the server's socket of the connection from `peer_port` down, so the
// client sees the connection closed without an answer. httplib gives its
// handlers no access to the socket, so it is found among the process's open
// descriptors: the one whose own port is the server's and whose peer's port
// is the client's.
void shut_connection(int server_port, int peer_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    const int dir_fd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        // "." and ".." parse to nothing and are skipped. dir_fd is the descriptor of this listing
        // itself.
        if (end == e->d_name || *end != '\0' || fd == dir_fd) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        // Descriptors that are not connected sockets fail one of these calls, as does the
        // listening socket, which has no peer; all are skipped.
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0) {
            continue;
        }
        // shutdown rather than close leaves the descriptor open for httplib, which still owns it,
        // to close later.
        if (port_of(local) == server_port && port_of(peer) == peer_port) {
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    ::closedir(dir);
}

Json builtin_device_start(const std::string& url) {
    return Json{{"device_code", "device-code-1"},
                {"user_code", "WXYZ-1234"},
                {"verification_uri_complete", url + "/activate?code=WXYZ-1234"},
                {"interval", 0},
                {"expires_in", 600}};
}

Json builtin_device_approval() {
    return Json{
        {"api_key", FakeServer::default_api_key()},
        {"key", Json{{"id", "key-1"},
                     {"prefix", "test_key"},
                     {"workspace", Json{{"id", "ws-1"}, {"name", "Acme Robotics"}, {"slug", "acme"}}},
                     {"member_name", "Test User"},
                     {"role", "OWNER"},
                     {"scope", "WRITE"},
                     {"expires_at", ""}}}};
}

}  // namespace

// ---- RecordedRequest ----

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // The first match in received order wins when a header is repeated.
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// A discarded value when the body is not JSON.
Json RecordedRequest::json() const { return Json::parse(body, nullptr, false); }

// Gives an empty string for a non-object body or a method that is not a string; rpc_answer and
// tool_calls compare against it.
std::string RecordedRequest::rpc_method() const {
    Json j = json();
    if (j.is_object() && j.contains("method") && j["method"].is_string()) {
        return j["method"].get<std::string>();
    }
    return {};
}

std::string RecordedRequest::tool() const {
    Json j = json();
    if (j.is_object() && j.contains("params") && j["params"].is_object()) {
        const Json& p = j["params"];
        if (p.contains("name") && p["name"].is_string()) {
            return p["name"].get<std::string>();
        }
    }
    return {};
}

Json RecordedRequest::tool_arguments() const {
    Json j = json();
    if (j.is_object() && j.contains("params") && j["params"].is_object() &&
        j["params"].contains("arguments")) {
        return j["params"]["arguments"];
    }
    // JSON null, not a discarded value, when params or arguments are absent.
    return nullptr;
}

// ---- Answer ----

Answer Answer::json(const Json& body, int status) {
    Answer a;
    a.status = status;
    a.body = body.dump();
    return a;
}

Answer Answer::text(std::string body, int status, std::string content_type) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.content_type = std::move(content_type);
    return a;
}

Answer Answer::redirect(std::string location, int status) {
    Answer a;
    a.status = status;
    // With no body and no content type, send() sets no content at all, so only the status and
    // Location go out.
    a.content_type.clear();
    a.headers.emplace_back("Location", std::move(location));
    return a;
}

Answer Answer::dropped() {
    Answer a;
    a.drop = true;
    return a;
}

Answer Answer::endless(int status) {
    Answer a;
    a.status = status;
    // One 64 KiB piece of '[' that send() repeats chunk after chunk, so the body is never finished
    // JSON.
    a.body = std::string(64 * 1024, '[');
    a.never_ends = true;
    return a;
}

Answer Answer::after(std::chrono::milliseconds d) const {
    // Copies, so one base Answer can be varied for several routes without being changed.
    Answer a = *this;
    a.delay = d;
    return a;
}

Answer Answer::once_asked(std::function<void()> action) const {
    Answer a = *this;
    a.before_sending = std::move(action);
    return a;
}

// ---- ToolAnswer ----

ToolAnswer ToolAnswer::structured(const Json& content) {
    return raw_result(Json{{"structuredContent", content}});
}

ToolAnswer ToolAnswer::text(std::string text) {
    return raw_result(Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}});
}

ToolAnswer ToolAnswer::tool_error(const Json& error_object) {
    // isError is set and the error object sits under structuredContent.error, unlike rpc_error,
    // which fills the JSON-RPC error field.
    return raw_result(Json{{"isError", true}, {"structuredContent", Json{{"error", error_object}}}});
}

ToolAnswer ToolAnswer::tool_error(std::string code, std::string message) {
    return tool_error(Json{{"code", std::move(code)}, {"message", std::move(message)}});
}

ToolAnswer ToolAnswer::raw_result(const Json& result) {
    ToolAnswer t;
    t.result = result;
    return t;
}

ToolAnswer ToolAnswer::rpc_error(std::int64_t code, std::string message) {
    ToolAnswer t;
    t.error = Json{{"code", code}, {"message", std::move(message)}};
    return t;
}

ToolAnswer ToolAnswer::raw(Answer http) {
    ToolAnswer t;
    // An answer with http set replaces the whole JSON-RPC reply with this HTTP answer.
    t.http = std::move(http);
    return t;
}

// ---- FakeServer ----

struct FakeServer::Impl {
    // The answers of one route or tool, one per request; the last one repeats.
    template <typename T>
    struct Script {
        std::vector<T> answers;
        std::size_t next = 0;

        // Throws std::invalid_argument for an empty sequence.
        explicit Script(std::vector<T> sequence) : answers(std::move(sequence)) {
            // A script needs at least one answer to be able to repeat the last.
            if (answers.empty()) {
                throw std::invalid_argument("fake server: empty answer sequence");
            }
        }

        const T& take() {
            // With answers [A, B], calls give A (next 1), B (next 2), then min(2, 1) = 1 gives B
            // forever. next stops at size() and cannot overflow.
            const T& a = answers[std::min(next, answers.size() - 1)];
            if (next < answers.size()) {
                ++next;
            }
            return a;
        }
    };

    httplib::Server server;
    std::thread thread;
    int port = 0;

    // mu guards stopping, discovery, every script and the log; stop_cv wakes delayed answers.
    mutable std::mutex mu;
    std::condition_variable stop_cv;
    bool stopping = false;
    Json discovery;
    std::map<std::pair<std::string, std::string>, Script<Answer>> path_scripts;
    std::map<std::string, Script<ToolAnswer>> tool_scripts;
    std::optional<Script<ToolAnswer>> list_script;
    std::vector<RecordedRequest> log;

    // The address listened on, as a host text writes it ("[::1]" for IPv6).
    std::string listen_host = "127.0.0.1";

    std::string host() const { return listen_host + ":" + std::to_string(port); }
    std::string url() const { return "http://" + host(); }

    void handle(const httplib::Request& req, httplib::Response& res);
    Answer answer_for(const RecordedRequest& rec);
    Answer rpc_answer(const RecordedRequest& rec);
    void send(const Answer& a, const httplib::Request& req, httplib::Response& res);
};

void FakeServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    // The query is cut off: "/mcp?x=1" records path "/mcp", which scripts and requests_to() match
    // on.
    rec.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [k, v] : req.headers) {
        // httplib adds the connection's addresses as pseudo headers.
        if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
            continue;
        }
        rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;

    Answer answer;
    {
        // Logging and picking the answer under one lock keep the log order the same as the order
        // in which scripts hand out answers.
        std::lock_guard lock(mu);
        log.push_back(rec);
        answer = answer_for(rec);
    }
    // Outside the lock, so one delayed answer does not block other requests or the test's own
    // calls.
    send(answer, req, res);
}

// Called with `mu` held.
Answer FakeServer::Impl::answer_for(const RecordedRequest& rec) {
    // An exact method and path match; a scripted route wins over every built-in route, /mcp
    // included.
    auto it = path_scripts.find({rec.method, rec.path});
    if (it != path_scripts.end()) {
        return it->second.take();
    }
    if (rec.method == "GET" && rec.path == kDiscoveryPath) {
        return Answer::json(discovery);
    }
    if (rec.method == "POST" && rec.path == kMcpPath) {
        return rpc_answer(rec);
    }
    if (rec.method == "POST" && rec.path == kDevicePath) {
        return Answer::json(builtin_device_start(url()));
    }
    if (rec.method == "POST" && rec.path == kTokenPath) {
        return Answer::json(builtin_device_approval());
    }
    if (rec.method == "POST" && rec.path == kRevokePath) {
        return Answer::json(Json::object());
    }
    return Answer::json(Json{{"error", "not found"}}, 404);
}

// Called with `mu` held.
Answer FakeServer::Impl::rpc_answer(const RecordedRequest& rec) {
    Json body = rec.json();
    // Anything but a JSON object, a JSON-RPC batch array included, gets a -32700 parse error with
    // HTTP 400.
    if (body.is_discarded() || !body.is_object()) {
        return Answer::json(Json{{"jsonrpc", "2.0"},
                                 {"id", nullptr},
                                 {"error", Json{{"code", -32700}, {"message", "parse error"}}}},
                            400);
    }
    // The request's id is echoed back, or null when there is none.
    Json id = body.contains("id") ? body["id"] : Json(nullptr);
    std::string method = rec.rpc_method();

    ToolAnswer ta;
    // Lookup order: a scripted tool, then the built-in workspace_get, else a -32602 error.
    if (method == "tools/call") {
        std::string name = rec.tool();
        auto it = tool_scripts.find(name);
        if (it != tool_scripts.end()) {
            ta = it->second.take();
        } else if (name == "workspace_get") {
            ta = ToolAnswer::structured(FakeServer::default_workspace_get());
        } else {
            ta = ToolAnswer::rpc_error(-32602, "unknown tool: " + name);
        }
    } else if (method == "tools/list") {
        if (list_script) {
            ta = list_script->take();
        } else {
            Json tools = Json::array();
            // The default listing names only the scripted tools, sorted as the map keeps them,
            // with empty descriptions; the built-in workspace_get is not listed.
            for (const auto& [name, script] : tool_scripts) {
                tools.push_back(Json{{"name", name}, {"description", ""}});
            }
            ta = ToolAnswer::raw_result(Json{{"tools", tools}});
        }
    } else {
        ta = ToolAnswer::rpc_error(-32601, "method not found: " + method);
    }

    if (ta.http) {
        return *ta.http;
    }
    Json out{{"jsonrpc", "2.0"}, {"id", id}};
    if (ta.error) {
        out["error"] = *ta.error;
    } else {
        // A ToolAnswer with neither result nor error sends a result of null.
        out["result"] = ta.result.value_or(Json(nullptr));
    }
    return Answer::json(out);
}

void FakeServer::Impl::send(const Answer& a, const httplib::Request& req, httplib::Response& res) {
    // Runs on httplib's handler thread without mu held, before any delay, so the hook can call
    // back into the server.
    if (a.before_sending) a.before_sending();
    if (a.delay.count() > 0) {
        std::unique_lock lock(mu);
        // The predicate ends the wait early once the destructor sets stopping, and guards against
        // spurious wakeups.
        stop_cv.wait_for(lock, std::min(a.delay, kMaxDelay), [this] { return stopping; });
    }
    if (a.drop) {
        // req.remote_port is the client's port; shutting both directions makes the client read end
        // of file without a response.
        shut_connection(port, req.remote_port);
        // httplib still tries to write this; the SIGPIPE ignored in the constructor keeps that
        // write from killing the process.
        res.status = 500;  // never reaches the client
        return;
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) {
        res.set_header(k, v);
    }
    if (a.never_ends) {
        res.set_chunked_content_provider(
            a.content_type.empty() ? "text/plain" : a.content_type,
            [this, piece = a.body](std::size_t offset, httplib::DataSink& sink) {
                constexpr std::size_t most = std::size_t{1} << 30;
                {
                    std::lock_guard lock(mu);
                    if (stopping || offset >= most) return false;
                }
                return sink.write(piece.data(), piece.size());
            });
        return;
    }
    // An answer with neither body nor type, such as a redirect, sends no Content-Type.
    if (!a.body.empty() || !a.content_type.empty()) {
        res.set_content(a.body, a.content_type.empty() ? "text/plain" : a.content_type);
    }
}

FakeServer::FakeServer(Listen on) : impl_(std::make_unique<Impl>()) {
    // A dropped connection makes the server write into a closed socket.
    ::signal(SIGPIPE, SIG_IGN);
    Impl* impl = impl_.get();
    // The raw pointer stays valid because the destructor joins the server thread before impl_ is
    // freed.
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    impl->server.Get(".*", handler);
    impl->server.Post(".*", handler);
    impl->server.Put(".*", handler);
    impl->server.Patch(".*", handler);
    impl->server.Delete(".*", handler);
    // The ".*" pattern sends every path of these six methods to handle().
    impl->server.Options(".*", handler);
    // One request per connection: a client then never reuses a connection
    // that the server has closed, so it never repeats a request on its own
    // (curl silently retries a request that died on a reused connection),
    // and the log and the scripts see exactly the requests the program made.
    impl->server.set_keep_alive_max_count(1);

    const std::string address = on == Listen::ipv6_loopback ? "::1" : "127.0.0.1";
    if (on == Listen::ipv6_loopback) impl->listen_host = "[::1]";
    // The system picks a free port; a non-positive result means the bind failed.
    impl->port = impl->server.bind_to_any_port(address);
    if (impl->port <= 0) {
        throw std::runtime_error("fake server: cannot bind " + address);
    }
    // Built only after binding, because the discovery document embeds the URL with the port.
    impl->discovery = default_discovery();
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    // stop() only works once the accept loop runs.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every millisecond for up to 30 seconds.
    while (!impl->server.is_running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            throw std::runtime_error("fake server: did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(impl_->mu);
        // Set under mu so that waiters in send() and the endless provider, which check it under
        // mu, cannot miss it.
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::string FakeServer::url() const { return impl_->url(); }
std::string FakeServer::host() const { return impl_->host(); }
int FakeServer::port() const { return impl_->port; }

Json FakeServer::default_discovery() const {
    const std::string u = url();
    // Every URL points back at this server, so a client following discovery stays on it.
    return Json{{"api_url", u},
                {"mcp_url", u + kMcpPath},
                {"activate_url", u + "/activate"},
                {"cli",
                 Json{{"min_version", ""},
                      {"latest_version", "0.5.0"},
                      {"download_url", u + "/releases"}}}};
}

Json FakeServer::default_device_start() const { return builtin_device_start(url()); }

Json FakeServer::default_device_approval() const { return builtin_device_approval(); }

std::string FakeServer::default_api_key() { return "qiv_test_key_0123456789"; }

Json FakeServer::default_workspace_get() {
    return Json{{"workspace", Json{{"id", "ws-1"}, {"name", "Acme Robotics"}, {"slug", "acme"}}},
                {"member", Json{{"name", "Test User"}, {"role", "OWNER"}}},
                {"key", Json{{"id", "key-1"}, {"read_only", false}}}};
}

void FakeServer::set_discovery(const Json& document) {
    std::lock_guard lock(impl_->mu);
    // Replaces the whole document; nothing of the default is merged back in.
    impl_->discovery = document;
}

void FakeServer::on(const std::string& method, const std::string& path, Answer answer) {
    on(method, path, std::vector<Answer>{std::move(answer)});
}

void FakeServer::on(const std::string& method, const std::string& path,
                    std::vector<Answer> sequence) {
    // Built before the lock, so an empty sequence throws and leaves the old script in place.
    // insert_or_assign restarts a replaced route from its first answer.
    Impl::Script<Answer> script(std::move(sequence));
    std::lock_guard lock(impl_->mu);
    impl_->path_scripts.insert_or_assign({method, path}, std::move(script));
}

void FakeServer::on_tool(const std::string& name, ToolAnswer answer) {
    on_tool(name, std::vector<ToolAnswer>{std::move(answer)});
}

void FakeServer::on_tool(const std::string& name, std::vector<ToolAnswer> sequence) {
    Impl::Script<ToolAnswer> script(std::move(sequence));
    std::lock_guard lock(impl_->mu);
    impl_->tool_scripts.insert_or_assign(name, std::move(script));
}

void FakeServer::on_tools_list(ToolAnswer answer) {
    on_tools_list(std::vector<ToolAnswer>{std::move(answer)});
}

void FakeServer::on_tools_list(std::vector<ToolAnswer> sequence) {
    Impl::Script<ToolAnswer> script(std::move(sequence));
    std::lock_guard lock(impl_->mu);
    // Once set, this replaces the default listing of scripted tool names.
    impl_->list_script = std::move(script);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mu);
    // A copy taken under the lock, so the caller can read it while requests keep arriving.
    return impl_->log;
}

std::vector<RecordedRequest> FakeServer::requests_to(std::string_view path) const {
    std::lock_guard lock(impl_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path == path) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<RecordedRequest> FakeServer::tool_calls(std::string_view name) const {
    std::vector<RecordedRequest> out;
    // Filters a copy without holding the lock; an empty name matches every tools/call.
    for (auto& r : requests()) {
        if (r.rpc_method() == "tools/call" && (name.empty() || r.tool() == name)) {
            out.push_back(std::move(r));
        }
    }
    return out;
}

void FakeServer::clear() {
    std::lock_guard lock(impl_->mu);
    // Only the log is cleared; scripts and how far they have got stay as they are.
    impl_->log.clear();
}

}  // namespace qiv::test
