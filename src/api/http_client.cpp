#include "api/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "api/ca_bundle.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "output/output.hpp"
#include "platform/build_info.hpp"
#include "platform/curl_api.hpp"
#include "platform/decimal.hpp"
#include "platform/env.hpp"
#include "platform/install_hints.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A failure to set up the client, before anything is sent.
HttpFailure setup_failure(Message description) {
    return HttpFailure{.description = std::move(description), .setup_failed = true};
}

// libcurl, loaded and initialised once per process; the reason, and the
// package to install, when it cannot be loaded.
std::expected<const CurlApi*, HttpFailure> curl_ready() {
    const ApiLoad<CurlApi>& loaded = curl_api();
    if (!loaded) {
        CliError missing = library_load_error("libcurl", curl_soname, loaded.error());
        HttpFailure failure = setup_failure(std::move(missing.message));
        failure.hint = std::move(missing.hint);
        return std::unexpected(std::move(failure));
    }
    static std::once_flag once;
    std::call_once(once, [&] { (*loaded)->global_init(CURL_GLOBAL_DEFAULT); });
    return *loaded;
}

// The lower-case variable first, then the upper-case one; empty counts as unset.
std::optional<std::string> proxy_env(const EnvReader& env, const char* lower, const char* upper) {
    if (!env) return std::nullopt;
    for (const char* name : {lower, upper}) {
        const std::optional<std::string> value = env(name);
        if (!value) continue;
        if (const std::string_view text = trim(*value); !text.empty()) return std::string(text);
    }
    return std::nullopt;
}

struct Collected {
    std::string body;
    std::vector<HttpHeader> headers;
    bool too_large = false;
    // An exception (out of memory) met inside a callback: it must not unwind
    // through libcurl's C frames, so it is carried out and thrown again.
    std::exception_ptr failure;
};

// Runs a callback's work; a returned 0 makes libcurl give the request up.
template <typename F>
size_t guarded(Collected& out, size_t bytes, F&& work) noexcept {
    try {
        return work() ? bytes : 0;
    } catch (...) {
        out.failure = std::current_exception();
        return 0;
    }
}

// Room for the whole body at once when the answer announces its length, so
// that it is not copied again each time it outgrows its buffer. The length
// is the server's word: never more than max_answer_bytes is set aside.
void reserve_for_length(Collected& out, const HttpHeader& header) {
    if (!equals_ascii_ignoring_case(header.name, "Content-Length")) return;
    if (const auto length = parse_decimal<std::size_t>(header.value)) {
        out.body.reserve(std::min(*length, max_answer_bytes));
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& out = *static_cast<Collected*>(user);
    const size_t bytes = size * count;
    return guarded(out, bytes, [&] {
        if (bytes > max_answer_bytes - out.body.size()) {
            out.too_large = true;
            return false;
        }
        out.body.append(data, bytes);
        return true;
    });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& out = *static_cast<Collected*>(user);
    const std::string_view line(data, size * count);
    return guarded(out, line.size(), [&] {
        if (line.starts_with("HTTP/")) {
            // A new answer begins (after a redirect or an interim answer).
            out.headers.clear();
            return true;
        }
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            out.headers.push_back(
                {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
            reserve_for_length(out, out.headers.back());
        }
        return true;
    });
}

// The body of a streamed answer goes to the caller's sink with the status.
struct Streamed {
    const CurlApi* api;
    CURL* curl;
    const BodyChunkSink* sink;
};

size_t on_streamed_body(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<Streamed*>(user);
    BodyChunk chunk;
    long status = 0;
    out->api->easy_getinfo(out->curl, CURLINFO_RESPONSE_CODE, &status);
    chunk.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    curl_off_t announced = -1;
    if (out->api->easy_getinfo(out->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced >= 0) {
        chunk.announced_size = static_cast<std::uint64_t>(announced);
    }
    chunk.data = std::string_view(data, size * count);
    try {
        // Anything short of the whole piece stops the transfer.
        return (*out->sink)(chunk) ? size * count : 0;
    } catch (...) {
        return 0;  // nothing may unwind through libcurl
    }
}

// Sets options that a request must not go without, keeping the first one
// the library refuses.
class RequiredOptions {
public:
    RequiredOptions(const CurlApi& lib, CURL* curl) : lib_(lib), curl_(curl) {}

    // `also_fine` is an answer that still leaves the rule in force.
    template <typename Value>
    void set(CURLoption option, std::string_view name, Value value, CURLcode also_fine = CURLE_OK) {
        if (refusal_) return;
        const CURLcode code = lib_.easy_setopt(curl_, option, value);
        if (code == CURLE_OK || code == also_fine) return;
        refusal_ = "libcurl refused the option " + std::string(name) + ": " + lib_.easy_strerror(code);
    }

    // "libcurl refused the option CURLOPT_…: {libcurl's reason}", when it did.
    [[nodiscard]] const std::optional<std::string>& refusal() const { return refusal_; }

private:
    const CurlApi& lib_;
    CURL* curl_;
    std::optional<std::string> refusal_;
};

// An option and its name, for RequiredOptions::set.
#define QIV_CURLOPT(name) CURLOPT_##name, "CURLOPT_" #name

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const HttpHeader& h : headers) {
        if (equals_ascii_ignoring_case(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> answered_status(const std::expected<HttpResponse, HttpFailure>& answer) {
    if (answer) return answer->status;
    if (answer.error().status != 0) return answer.error().status;
    return std::nullopt;
}

const char* redirect_protocols(std::string_view url) { return is_https_url(url) ? "https" : "http,https"; }

bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() >= scheme.size() && equals_ascii_ignoring_case(url.substr(0, scheme.size()), scheme);
}

ProxyChoice proxy_for(std::string_view url, const EnvReader& env) {
    ProxyChoice choice;
    std::optional<std::string> proxy = is_https_url(url) ? proxy_env(env, "https_proxy", "HTTPS_PROXY")
                                             : proxy_env(env, "http_proxy", "HTTP_PROXY");
    if (!proxy) proxy = proxy_env(env, "all_proxy", "ALL_PROXY");
    if (proxy) choice.proxy = *proxy;
    if (auto none = proxy_env(env, "no_proxy", "NO_PROXY")) choice.no_proxy = *none;
    return choice;
}

struct HttpClient::Handle {
    const CurlApi* api = nullptr;
    // Why there is no libcurl handle, when there is none.
    HttpFailure setup_error;
    CURL* curl = nullptr;
    HttpSettings settings;
    long connections = 0;
    ~Handle() {
        if (curl != nullptr) api->easy_cleanup(curl);
    }
};

HttpClient::HttpClient(bool verbose_flag, HttpSettings settings, const CurlApi* library)
    : verbose(verbose_flag),
      sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      now(&unix_now),
      env([](const char* name) { return env_text(name); }),
      handle_(std::make_unique<Handle>()) {
    handle_->settings = settings;
    auto api = curl_ready();
    if (!api) {
        handle_->setup_error = std::move(api.error());
        return;
    }
    handle_->api = library != nullptr ? library : *api;
    handle_->curl = handle_->api->easy_init();
    if (handle_->curl == nullptr) handle_->setup_error = setup_failure("the HTTP client could not be set up");
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

long HttpClient::connections_opened() const { return handle_ ? handle_->connections : 0; }

std::expected<std::uint16_t, HttpFailure> HttpClient::perform(const HttpRequest& request, Receiver on_body_data,
                                                             void* body_data, Receiver on_header_line,
                                                             void* header_data) const {
    if (!handle_ || handle_->curl == nullptr) {
        return std::unexpected(handle_ ? handle_->setup_error : setup_failure("the HTTP client could not be set up"));
    }
    const CurlApi& lib = *handle_->api;
    CURL* curl = handle_->curl;
    const HttpSettings& settings = handle_->settings;
    // Reset clears the options of the previous request but keeps its
    // connections, so the next request to the same server reuses them.
    lib.easy_reset(curl);

    const std::string agent = user_agent();
    lib.easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    lib.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    // The options below carry the client's safety rules; a libcurl that
    // refuses one of them (an older release) sends nothing.
    RequiredOptions required(lib, curl);
    required.set(QIV_CURLOPT(PROTOCOLS_STR), "http,https");
    required.set(QIV_CURLOPT(FOLLOWLOCATION), request.follow_redirects ? 1L : 0L);
    required.set(QIV_CURLOPT(MAXREDIRS), settings.max_redirects);
    required.set(QIV_CURLOPT(REDIR_PROTOCOLS_STR), redirect_protocols(request.url));
    // Authorization is a custom header: libcurl drops it when a redirect
    // leads to another host, port or scheme. Never allow it to follow.
    required.set(QIV_CURLOPT(UNRESTRICTED_AUTH), 0L);
    required.set(QIV_CURLOPT(CONNECTTIMEOUT_MS), static_cast<long>(settings.connect_timeout.count()));
    required.set(QIV_CURLOPT(TIMEOUT_MS), static_cast<long>(settings.request_timeout.count()));

    // TLS 1.2 or newer, always verified, against the built-in roots only.
    required.set(QIV_CURLOPT(SSLVERSION), static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    required.set(QIV_CURLOPT(SSL_VERIFYPEER), 1L);
    required.set(QIV_CURLOPT(SSL_VERIFYHOST), 2L);
    required.set(QIV_CURLOPT(CAINFO), nullptr);
    // A TLS backend without certificate folders has none to turn off.
    required.set(QIV_CURLOPT(CAPATH), nullptr, CURLE_NOT_BUILT_IN);
    curl_blob roots{};
    const std::string_view bundle = ca_bundle();
    roots.data = const_cast<char*>(bundle.data());
    roots.len = bundle.size();
    roots.flags = CURL_BLOB_NOCOPY;
    required.set(QIV_CURLOPT(CAINFO_BLOB), &roots);
    if (std::optional<std::string> refused = required.refusal()) {
        return std::unexpected(setup_failure(std::move(*refused)));
    }

    // Proxies from the environment, chosen here so that the upper-case
    // HTTP_PROXY counts too; an empty proxy means a direct connection.
    const ProxyChoice proxy = proxy_for(request.url, env);
    lib.easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
    lib.easy_setopt(curl, CURLOPT_NOPROXY, proxy.no_proxy.c_str());

    curl_slist* header_list = nullptr;
    for (const HttpHeader& h : request.headers) {
        const std::string line = h.name + ": " + h.value;
        header_list = lib.slist_append(header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    header_list = lib.slist_append(header_list, "Expect:");
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    if (request.method == "GET") {
        lib.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        lib.easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
        lib.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        lib.easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        lib.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    lib.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_data);
    lib.easy_setopt(curl, CURLOPT_WRITEDATA, body_data);
    if (on_header_line != nullptr) {
        lib.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
        lib.easy_setopt(curl, CURLOPT_HEADERDATA, header_data);
    }

    const CURLcode code = lib.easy_perform(curl);
    long opened = 0;
    if (lib.easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) handle_->connections += opened;
    lib.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    lib.slist_free_all(header_list);

    long status = 0;
    lib.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    status = std::clamp(status, 0L, 65535L);
    if (code != CURLE_OK) {
        // An answer whose head arrived but whose body broke off keeps its
        // status, so callers can tell it from no answer at all.
        const bool body_broken = code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                                 code == CURLE_BAD_CONTENT_ENCODING;
        return std::unexpected(HttpFailure{.timed_out = code == CURLE_OPERATION_TIMEDOUT,
                                           .description = lib.easy_strerror(code),
                                           .status = static_cast<std::uint16_t>(body_broken ? status : 0),
                                           .malformed_url = code == CURLE_URL_MALFORMAT});
    }
    return static_cast<std::uint16_t>(status);
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
    Collected collected;
    const auto status = perform(request, &on_body, &collected, &on_header, &collected);
    // What the callbacks stopped is told before the transfer's own error.
    if (collected.failure) std::rethrow_exception(collected.failure);
    if (collected.too_large) {
        return std::unexpected(HttpFailure{.description = "the answer is unexpectedly large", .too_large = true});
    }
    if (!status) return std::unexpected(status.error());
    HttpResponse response;
    response.status = *status;
    response.body = std::move(collected.body);
    response.headers = std::move(collected.headers);
    return response;
}

std::expected<std::uint16_t, HttpFailure> HttpClient::send_streaming(const HttpRequest& request,
                                                                     const BodyChunkSink& sink) const {
    Streamed streamed{handle_ ? handle_->api : nullptr, handle_ ? handle_->curl : nullptr, &sink};
    return perform(request, &on_streamed_body, &streamed, nullptr, nullptr);
}

std::string user_agent() {
    return "qiv-cli/" + std::string(build::version) + " (" + std::string(build::os) + "; " + std::string(build::arch) +
           ")";
}

HttpClient build_http_client(bool verbose) { return HttpClient(verbose); }

CliError network_error(const HttpFailure& failure, const ServerText& url) {
    if (failure.setup_failed) {
        CliError error = CliError::local(failure.description);
        error.hint = failure.hint;
        return error;
    }
    if (failure.too_large) return answer_too_large();
    // The address may be one a server named (its API and MCP addresses).
    const Message shown = Message::server(url);
    if (failure.timed_out) return CliError::unavailable(shown + " timed out");
    CliError error = CliError::unavailable("cannot reach " + shown + ": " + failure.description);
    if (failure.malformed_url) return std::move(error).not_retryable();
    return error;
}

CliError answer_too_large() {
    return CliError::unavailable("the answer is unexpectedly large").not_retryable();
}

CliError server_error(std::uint16_t status) {
    return CliError::unavailable("server error (HTTP " + std::to_string(status) + ")");
}

std::expected<HttpResponse, HttpFailure> send_post(const HttpClient& http, const ServerText& url,
                                                   std::string_view content_type, std::string body,
                                                   bool follow_redirects) {
    print_verbose(http.verbose, "POST " + Message::server(url));
    HttpRequest request;
    request.method = "POST";
    request.url = url.sent();
    request.headers.push_back({"Content-Type", std::string(content_type)});
    request.body = std::move(body);
    request.follow_redirects = follow_redirects;
    return http.send(request);
}

Result<std::pair<std::uint16_t, JsonValue>> post_json(const HttpClient& http, const ServerText& url,
                                                      const JsonValue& body, bool follow_redirects) {
    auto answer = send_post(http, url, "application/json", to_json_compact(body), follow_redirects);
    const std::optional<std::uint16_t> status = answered_status(answer);
    if (!status) return fail(network_error(answer.error(), url));
    if (!answer) return std::pair{*status, JsonValue(nullptr)};  // unreadable answer: no JSON
    auto value = parse_json(answer->body, answer_json_bounds);
    if (!value && value.error() == JsonFault::too_large) return fail(answer_too_large());
    return std::pair{answer->status, value ? std::move(*value) : JsonValue(nullptr)};
}

std::optional<ServerText> text_member(const JsonValue& value, const char* name) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return ServerText(it->get<std::string>());
}

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '.' || c == '_' || c == '*';
        if (plain) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace qiv
