/*
 * Tests the HTTP layer against local servers: the user agent string, the compiled-in certificate
 * bundle, proxy choice from environment variables, form encoding, and how transport failures
 * become CliErrors. They also cover post_json, the rules for redirects, connection reuse,
 * announced body lengths and proxying. Most tests send through HttpClient::send to a FakeServer
 * and then inspect the requests it recorded. The redirect and connection tests go through a
 * Session with call_tool and list_tools instead. RawServer is used where the exact bytes of an
 * answer's head matter. Environment lookups go through an EnvReader callback, so proxy tests never
 * touch the process environment.
 */
#include "api/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "api/ca_bundle.hpp"
#include "api/tool_client.hpp"
#include "api_test_util.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;
using test::Json;
using test::ToolAnswer;

// The expectation is literal, so it has to be updated whenever the version changes or the tests
// run on another system or architecture.
TEST(UserAgent, NamesVersionSystemAndArchitecture) { EXPECT_EQ(user_agent(), "qiv-cli/0.5.0 (linux; x86_64)"); }

TEST(CaBundle, IsCompiledIn) {
    const std::string_view bundle = ca_bundle();
    // The size bound and the PEM marker only show that a sizeable bundle is embedded, not which
    // certificates it holds.
    EXPECT_GT(bundle.size(), 10000u);
    EXPECT_TRUE(bundle.find("-----BEGIN CERTIFICATE-----") != std::string_view::npos);
}

// The table pins these rules: the lower-case variable beats the upper-case one, and the scheme's
// own variable beats ALL_PROXY. HTTP_PROXY is never used for https, and a value of only a space
// counts as unset. The URL's scheme is compared without regard to case, and NO_PROXY is passed on
// as it is.
TEST(ProxyFor, PicksTheVariableOfTheScheme) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* url;
        const char* proxy;
        const char* no_proxy;
    };
    const std::vector<Case> cases = {
        {"nothing set", {}, "https://a.example", "", ""},
        {"upper-case HTTP_PROXY for http", {{"HTTP_PROXY", "http://p:1"}}, "http://a.example", "http://p:1", ""},
        {"lower-case http_proxy", {{"http_proxy", "http://p:2"}}, "http://a.example", "http://p:2", ""},
        {"lower case wins", {{"http_proxy", "http://low"}, {"HTTP_PROXY", "http://up"}}, "http://a", "http://low", ""},
        {"HTTP_PROXY not used for https", {{"HTTP_PROXY", "http://p:1"}}, "https://a.example", "", ""},
        {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://s:3"}}, "https://a.example", "http://s:3", ""},
        {"ALL_PROXY as fall-back", {{"ALL_PROXY", "socks5://q:4"}}, "https://a.example", "socks5://q:4", ""},
        {"all_proxy lower case", {{"all_proxy", "http://q:5"}}, "http://a.example", "http://q:5", ""},
        {"scheme proxy beats ALL_PROXY", {{"ALL_PROXY", "http://all"}, {"HTTPS_PROXY", "http://s"}}, "https://a",
         "http://s", ""},
        {"empty value counts as unset", {{"https_proxy", " "}, {"HTTPS_PROXY", "http://s"}}, "https://a", "http://s",
         ""},
        {"NO_PROXY passed on", {{"HTTPS_PROXY", "http://s"}, {"NO_PROXY", "127.0.0.1,.internal"}}, "https://a",
         "http://s", "127.0.0.1,.internal"},
        {"no_proxy lower case", {{"no_proxy", "localhost"}}, "http://a", "", "localhost"},
        {"upper-case scheme in URL", {{"HTTPS_PROXY", "http://s"}}, "HTTPS://a", "http://s", ""},
    };
    for (const Case& c : cases) {
        // The reader looks only in the case's map, so variables set in the real environment cannot
        // change any case.
        const EnvReader env = [&](const char* name) -> std::optional<std::string> {
            const auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        };
        const ProxyChoice choice = proxy_for(c.url, env);
        EXPECT_EQ(choice.proxy, c.proxy) << c.name;
        EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.name;
    }
}

TEST(FormEncode, EscapesEverythingButUnreservedCharacters) {
    // Letters, digits and the four characters - . _ * pass unchanged. A space becomes +, and every
    // other byte becomes % with two upper-case hex digits, as "&" becomes %26.
    EXPECT_EQ(form_encode("qiv_AZaz09-.*"), "qiv_AZaz09-.*");
    EXPECT_EQ(form_encode("a b&c=d+e/f%"), "a+b%26c%3Dd%2Be%2Ff%25");
    // Bytes at or above 0x80 and control bytes are escaped one byte at a time.
    EXPECT_EQ(form_encode("\xC3\xA9\n"), "%C3%A9%0A");
}

TEST(NetworkError, RefusedConnectionNamesTheAddressOnce) {
    const std::string url = test::stopped_server_url();
    HttpClient http = test::test_client(nullptr);
    HttpRequest request;
    request.url = url + "/x";
    auto answer = http.send(request);
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().timed_out);
    const CliError e = network_error(answer.error(), url);
    EXPECT_EQ(e.code, "UNAVAILABLE");
    EXPECT_EQ(e.exit_code, 8);
    EXPECT_TRUE(e.retryable);
    EXPECT_FALSE(e.hint);
    EXPECT_TRUE(e.message.as_sent().starts_with("cannot reach " + url + ": ")) << e.message;
    EXPECT_EQ(e.message.as_sent().find(url), e.message.as_sent().rfind(url)) << e.message;
    EXPECT_EQ(e.message.as_sent().find("127.0.0.1", e.message.as_sent().find(": ")), std::string::npos) << e.message;
}

// An address that libcurl can't use fails before anything is sent, and
// fails the same way every time: no attempt is worth repeating. A host
// outside ASCII is one (outside a UTF-8 locale, as in these tests); it is
// under "localhost", which never leaves this machine, whatever libcurl does.
TEST(NetworkError, AnAddressLibcurlCantUseIsNotRetryable) {
    const std::string url = test::stopped_server_url();
    // rfind(':') keeps the colon, so port is a text like ":4321" that can be appended straight
    // after a host name.
    const std::string port = url.substr(url.rfind(':'));
    HttpClient http = test::test_client(nullptr);
    // The three addresses are a host with non-ASCII bytes, a bracketed IPv6 host missing its
    // closing bracket, and an empty text. Each must fail as malformed_url, not be retryable, and
    // carry libcurl's fixed text.
    for (const std::string& address :
         {"http://b\xC3\xBC" "cher.localhost" + port + "/x", "http://[::1" + port + "/x", std::string()}) {
        HttpRequest request;
        request.url = address;
        auto answer = http.send(request);
        ASSERT_FALSE(answer) << address;
        EXPECT_TRUE(answer.error().malformed_url) << address;
        const CliError e = network_error(answer.error(), address);
        EXPECT_EQ(e.code, "UNAVAILABLE") << address;
        EXPECT_EQ(e.exit_code, 8) << address;
        EXPECT_FALSE(e.retryable) << address;
        EXPECT_EQ(e.message, "cannot reach " + address + ": URL using bad/illegal format or missing URL");
    }
}

// The server waits 3000 ms while the client gives up after 300 ms, so the test ends quickly.
// timed_out swaps the message for "<server> timed out" and keeps it retryable.
TEST(NetworkError, SlowAnswerTimesOut) {
    FakeServer server;
    server.on("GET", "/slow", Answer::json(Json::object()).after(std::chrono::milliseconds(3000)));
    HttpSettings settings;
    settings.request_timeout = std::chrono::milliseconds(300);
    HttpClient http = test::test_client(nullptr, false, settings);
    HttpRequest request;
    request.url = server.url() + "/slow";
    auto answer = http.send(request);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().timed_out);
    const CliError e = network_error(answer.error(), server.url());
    EXPECT_EQ(e.message, server.url() + " timed out");
    EXPECT_EQ(e.exit_code, 8);
    EXPECT_TRUE(e.retryable);
}

// post_json returns the status and the parsed body for any status. A body that is empty or not
// JSON becomes null rather than an error, so callers must check the status themselves.
TEST(PostJson, ReturnsAnyStatusWithTheParsedAnswer) {
    FakeServer server;
    server.on("POST", "/api/v1/x", std::vector<Answer>{Answer::json(Json{{"error", "bad"}}, 400),
                                                       Answer::text("", 400), Answer::text("<html>", 200)});
    HttpClient http = test::test_client(nullptr);
    const Json body = {{"b", 2}, {"a", 1}};

    auto first = post_json(http, server.url() + "/api/v1/x", body);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->first, 400);
    EXPECT_EQ(first->second, (Json{{"error", "bad"}}));

    auto second = post_json(http, server.url() + "/api/v1/x", body);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->first, 400);
    EXPECT_TRUE(second->second.is_null());

    auto third = post_json(http, server.url() + "/api/v1/x", body);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->first, 200);
    EXPECT_TRUE(third->second.is_null());

    const auto requests = server.requests_to("/api/v1/x");
    ASSERT_EQ(requests.size(), 3u);
    // The members are sent sorted by key: the body built as {"b":2,"a":1} arrives as
    // {"a":1,"b":2}.
    EXPECT_EQ(requests[0].body, R"({"a":1,"b":2})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), user_agent());
    EXPECT_FALSE(requests[0].header("Authorization"));
}

TEST(PostJson, VerboseWritesExactlyOneLine) {
    FakeServer server;
    server.on("POST", "/p", Answer::json(Json::object()));
    const std::string url = server.url() + "/p";
    {
        HttpClient quiet = test::test_client(nullptr, false);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(post_json(quiet, url, Json::object()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    HttpClient verbose = test::test_client(nullptr, true);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(post_json(verbose, url, Json::object()));
    // The verbose line is exactly the escaped prefix, the method and the full URL, with one
    // newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\xC2\xB7 POST " + url + "\n");
}

// A redirect would re-send the tool's arguments to another host (307) or
// turn the POST into a GET (302): tool calls and the tool list never follow
// one, and do not retry it either.
TEST(Redirects, ToolCallsNeverFollowThem) {
    FakeServer target;
    FakeServer origin;
    target.on_tool("products_list", ToolAnswer::structured(Json{{"data", Json::array()}}));
    // The three statuses cover a redirect that keeps the method, one that may change it, and a
    // permanent one. origin is cleared each round, so its request count starts again from zero.
    for (const int status : {307, 302, 308}) {
        origin.clear();
        origin.on("POST", "/mcp", Answer::redirect(target.url() + "/mcp", status));
        std::vector<std::chrono::milliseconds> sleeps;
        Session session = test::test_session(origin, &sleeps);
        for (const bool list : {false, true}) {
            // A tool call and the tool list both go through the same redirect check, so each
            // status is tried once by each path.
            auto result = list ? list_tools(session) : call_tool(session, "products_list", Json::object());
            ASSERT_FALSE(result) << status;
            EXPECT_EQ(result.error().code, "UNAVAILABLE");
            EXPECT_EQ(result.error().exit_code, 8);
            EXPECT_EQ(result.error().message, "unexpected redirect (HTTP " + std::to_string(status) + ") to " +
                                                  target.url() + "/mcp");
        }
        // Two requests per round, one call and one list, with no recorded sleep, shows that no
        // retry or backoff followed the redirect.
        EXPECT_EQ(origin.requests_to("/mcp").size(), 2u) << "no retry";
        EXPECT_TRUE(sleeps.empty());
    }
    // Across all statuses and both paths, the target never received a request.
    EXPECT_TRUE(target.requests().empty());

    // Without a Location the status alone is named.
    origin.on("POST", "/mcp", Answer::text("", 300));
    Session session = test::test_session(origin, nullptr);
    auto result = call_tool(session, "products_list", Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "unexpected redirect (HTTP 300)");
}

// With follow_redirects false, a 307 comes back as an ordinary answer rather than a failure, and
// the body holding the token never reaches the target.
TEST(Redirects, NotFollowedWhenTheRequestSaysSo) {
    FakeServer target;
    FakeServer origin;
    origin.on("POST", "/oauth/revoke", Answer::redirect(target.url() + "/oauth/revoke", 307));
    HttpClient http = test::test_client(nullptr);
    HttpRequest request;
    request.method = "POST";
    request.url = origin.url() + "/oauth/revoke";
    request.body = "token=secret";
    request.follow_redirects = false;
    auto answer = http.send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 307);
    EXPECT_TRUE(target.requests().empty());
}

// A redirect to a file: address ends as a failure with status 0: no HTTP answer is handed back.
TEST(Redirects, OnlyHttpAndHttpsAreFollowed) {
    FakeServer origin;
    origin.on("GET", "/x", Answer::redirect("file:///etc/passwd", 302));
    HttpClient http = test::test_client(nullptr);
    HttpRequest request;
    request.url = origin.url() + "/x";
    auto answer = http.send(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().status, 0);
}

TEST(Redirects, HttpsNeverContinuesOverHttp) {
    // No TLS server runs in the tests: the rule itself is checked.
    EXPECT_STREQ(redirect_protocols("https://qiv.example.com/x"), "https");
    EXPECT_STREQ(redirect_protocols("HTTPS://qiv.example.com/x"), "https");
    EXPECT_STREQ(redirect_protocols("http://127.0.0.1:8080/x"), "http,https");
}

TEST(Connections, OneConnectionServesSeveralRequests) {
    // The shared fake server closes every connection after one answer; this
    // one keeps them open, as real servers do.
    httplib::Server server;
    // The handler runs on the server thread; answered is only read after join(), so the final
    // check sees every increment.
    int answered = 0;
    server.Post("/mcp", [&](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.set_content(R"({"jsonrpc":"2.0","id":1,"result":{"structuredContent":{"data":[]}}})", "application/json");
    });
    // bind_to_any_port returns the chosen port, or a value of zero or less when binding fails,
    // which the assertion catches before a thread is started.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    {
        // The block ends the Session, and with it its client and connection, before the server is
        // stopped.
        Session session{.mcp_url = "http://127.0.0.1:" + std::to_string(port) + "/mcp",
                        .server = "http://127.0.0.1",
                        .key = "k",
                        .http = test::test_client(nullptr),
                        .output = Output{},
                        .interactive = false,
                        .selectors = {}};
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(call_tool(session, "products_list", Json::object()));
        // Three calls over one opened connection shows that the client reuses a connection the
        // server keeps open.
        EXPECT_EQ(session.http.connections_opened(), 1);
    }
    // stop() makes listen_after_bind return; without it the join below would wait forever.
    server.stop();
    thread.join();
    EXPECT_EQ(answered, 3);
}

// Answers every connection on 127.0.0.1 with `raw` (the whole HTTP answer,
// head and body) and closes it; for heads the HTTP library of the fake
// server would not send.
class RawServer {
public:
    // The port left at zero lets the system pick a free one; getsockname reads back the port
    // actually bound to build url_.
    explicit RawServer(std::string raw) : raw_(std::move(raw)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("raw server: cannot listen");
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // The loop serves one connection at a time until accept fails, which the destructor brings
        // about.
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) return;
                // The request is read once and ignored; the same raw answer goes out whatever was
                // asked. MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
                char request[4096];
                (void)::recv(connection, request, sizeof request, 0);
                (void)::send(connection, raw_.data(), raw_.size(), MSG_NOSIGNAL);
                ::close(connection);
            }
        });
    }
    ~RawServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    const std::string& url() const { return url_; }

private:
    std::string raw_;
    int listener_ = -1;
    std::string url_;
    std::thread thread_;
};

// The body is read into room set aside for the length the answer announces,
// but never more room than an answer may take: an answer that claims a
// terabyte and breaks off is a broken answer, not a failed allocation.
TEST(Answers, AnnouncedLengthIsNotTakenAtItsWord) {
    struct Case {
        const char* head;
        bool answered;
    };
    // The cases trace out as follows. In the first, 7 matches the body, so it is read whole. The
    // second announces 2^40 bytes but closes after 7, so the answer is short and fails, though not
    // as too_large. The third number does not fit any integer type.
    const Case cases[] = {
        {"Content-Length: 7", true},
        {"Content-Length: 1099511627776", false},
        {"Content-Length: 99999999999999999999999", true},  // no length: read to the end
    };
    for (const Case& c : cases) {
        RawServer server(std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") + c.head +
                         "\r\nConnection: close\r\n\r\n{\"a\":1}");
        const HttpClient http = test::test_client(nullptr);
        HttpRequest request;
        request.url = server.url() + "/x";
        const auto answer = http.send(request);
        EXPECT_EQ(answer.has_value(), c.answered) << c.head;
        if (answer) {
            EXPECT_EQ(answer->body, R"({"a":1})");
        } else {
            EXPECT_FALSE(answer.error().too_large) << c.head;
        }
    }
}

TEST(Proxies, UpperCaseHttpProxyIsUsed) {
    // The "proxy" is a fake server: a request for another address arrives
    // there with the full address as its target.
    FakeServer proxy;
    // The route is the full address, because a proxied request names the whole URL as its target.
    proxy.on("GET", "http://unreachable.invalid/hello", Answer::json(Json{{"via", "proxy"}}));
    HttpClient http = test::test_client(nullptr);
    const std::string proxy_url = proxy.url();
    // The reader answers only HTTP_PROXY, so the upper-case name alone must route the request.
    http.env = [proxy_url](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HTTP_PROXY") return proxy_url;
        return std::nullopt;
    };
    HttpRequest request;
    request.url = "http://unreachable.invalid/hello";
    auto answer = http.send(request);
    ASSERT_TRUE(answer) << answer.error().description;
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The target recorded by the proxy names the original host, showing that the request went
    // through the proxy rather than to that host.
    EXPECT_NE(requests[0].target.find("unreachable.invalid"), std::string::npos) << requests[0].target;
}

}  // namespace
}  // namespace qiv
