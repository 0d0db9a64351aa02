// The HTTPS client of one command, and the errors of requests that got no
// answer.
//
// One `HttpClient` is built per command and borrowed by every request of it;
// it keeps one libcurl handle so consecutive requests reuse the connection.
// Certificates are always verified against the built-in root list; the
// system's certificate store is not used.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "platform/clock.hpp"

namespace qiv {

struct CurlApi;

// The largest answer body a request reads, the same cap as release downloads
// have: a server that never stops sending must not exhaust memory.
inline constexpr std::size_t max_answer_bytes = std::size_t{64} << 20;

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<HttpHeader> headers;
    // The body to send as is; nothing for a request without one.
    std::optional<std::string> body;
    // False for a request whose body holds a secret: a redirect answer is
    // then returned as it is instead of being followed.
    bool follow_redirects = true;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
    // The headers of the final answer (after redirects), in arrival order.
    std::vector<HttpHeader> headers;

    // The first header of that name (case-insensitive), without surrounding blanks.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

// A request that got no HTTP answer at all.
struct HttpFailure {
    bool timed_out = false;
    // One line from the HTTP library (or why it could not be set up); never
    // holds the address.
    Message description;
    // The status when the answer began but its body could not be read; 0 when
    // no answer arrived at all.
    std::uint16_t status = 0;
    // Nothing was sent: the HTTP library could not be loaded or set up, or
    // refused an option that a request must not go without (`description`
    // says why). Not a network failure.
    bool setup_failed = false;
    // The answer's body grew past max_answer_bytes and was given up.
    bool too_large = false;
    // libcurl could not use the address (a host it can't convert to ASCII
    // outside a UTF-8 locale, say): nothing was sent, and the same request
    // would fail the same way.
    bool malformed_url = false;
    // What the user can do about a setup failure, when something helps (the
    // package to install when the HTTP library could not be loaded).
    std::optional<Message> hint{};
};

struct HttpSettings {
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds request_timeout{120'000};
    long max_redirects = 10;
};

// The proxy of one request: `proxy` is empty for a direct connection.
struct ProxyChoice {
    std::string proxy;
    std::string no_proxy;
};

// One piece of the body of the final answer, as it arrives.
struct BodyChunk {
    std::uint16_t status = 0;
    // The body's length as the answer announced it, when it did.
    std::optional<std::uint64_t> announced_size;
    std::string_view data;
};

// Takes the body piece by piece; returns false to stop reading (the request
// then fails).
using BodyChunkSink = std::function<bool(const BodyChunk& chunk)>;

// The status of an answer, also of one whose body broke off; nothing when no
// answer arrived at all.
std::optional<std::uint16_t> answered_status(const std::expected<HttpResponse, HttpFailure>& answer);

// Whether `url` starts with "https://", in any case.
bool is_https_url(std::string_view url);

// The schemes a redirect of a request to `url` may lead to: an https request
// never continues over plain http, where anyone on the way could answer.
const char* redirect_protocols(std::string_view url);

// Reads the variable of that exact name; nothing when unset or unusable.
using EnvReader = std::function<std::optional<std::string>(const char*)>;

// Picks the proxy for a URL from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY, each in lower or upper case (lower case first); empty values count
// as unset.
ProxyChoice proxy_for(std::string_view url, const EnvReader& env);

class HttpClient {
public:
    // `library` replaces the process's libcurl (tests wrap its functions);
    // it must outlive the client.
    explicit HttpClient(bool verbose, HttpSettings settings = {}, const CurlApi* library = nullptr);
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Announce every request on standard error (-v/--verbose).
    bool verbose = false;
    // The waits between attempts; tests replace it to record instead of wait.
    std::function<void(std::chrono::milliseconds)> sleep;
    // The wall clock in whole Unix seconds; tests replace it.
    std::function<std::int64_t()> now;
    // The environment used for proxy settings; tests replace it.
    EnvReader env;

    // Sends one request and reads the whole answer (at most
    // max_answer_bytes of body). Any status is an answer.
    [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

    // Sends one request and hands the answer's body to `sink` as it arrives
    // instead of keeping it. The status of the answer, or the failure (also
    // when the sink stopped the reading).
    [[nodiscard]] std::expected<std::uint16_t, HttpFailure> send_streaming(const HttpRequest& request,
                                                                         const BodyChunkSink& sink) const;

    // Connections opened so far (a reused connection does not count).
    [[nodiscard]] long connections_opened() const;

private:
    struct Handle;
    // libcurl's write and header callbacks.
    using Receiver = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* user);
    // Sends one request; the body goes to `on_body`, the header lines to
    // `on_header` when it is given. The status of the final answer.
    [[nodiscard]] std::expected<std::uint16_t, HttpFailure> perform(const HttpRequest& request, Receiver on_body,
                                                                    void* body_data, Receiver on_header,
                                                                    void* header_data) const;
    std::unique_ptr<Handle> handle_;
};

// "qiv-cli/0.5.0 (linux; x86_64)".
std::string user_agent();

// The client of one command. libcurl is loaded and initialised with the first
// client; when that fails, every request of the client fails with
// `setup_failed`.
HttpClient build_http_client(bool verbose);

// The error of a request that got no answer, naming `url` once (as a
// server's words: it may be an address a server named); a LOCAL
// error, with the failure's hint, when nothing could be sent; answer_too_large for an answer over
// max_answer_bytes. Not retryable for an address libcurl can't use.
CliError network_error(const HttpFailure& failure, const ServerText& url);

// UNAVAILABLE "the answer is unexpectedly large": an answer over
// max_answer_bytes, or one holding more values than answer_json_bounds allow. Not
// retryable: the same answer would come again.
CliError answer_too_large();

// The error of a server that failed with `status` (5xx): worth retrying later.
CliError server_error(std::uint16_t status);

// A POST of `body` as `content_type`, announced with -v as "POST {url}". A
// body that holds a secret is sent with `follow_redirects` false, so that a
// redirect answer is returned as it is.
std::expected<HttpResponse, HttpFailure> send_post(const HttpClient& http, const ServerText& url,
                                                   std::string_view content_type, std::string body,
                                                   bool follow_redirects);

// A POST of compact JSON (send_post); returns the status and the answer parsed as JSON
// (null when it is not JSON or is nested deeper than answer_json_bounds
// allow). No status counts as a failure here; an answer of more values than
// those bounds allow fails with answer_too_large.
Result<std::pair<std::uint16_t, JsonValue>> post_json(const HttpClient& http, const ServerText& url,
                                                      const JsonValue& body, bool follow_redirects = true);

// The member `name` of a JSON object when it is a text; nothing when `value`
// is no object or its member is absent or of another type. What a server
// answered: its text.
std::optional<ServerText> text_member(const JsonValue& value, const char* name);

// application/x-www-form-urlencoded text of one value.
std::string form_encode(std::string_view text);

}  // namespace qiv
