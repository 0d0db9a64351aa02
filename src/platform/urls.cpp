#include "platform/urls.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <utility>

#include "platform/build_info.hpp"
#include "platform/curl_api.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// The length of a leading "http://" or "https://", in any case; 0 without.
std::size_t scheme_prefix_length(std::string_view s) {
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (s.size() >= scheme.size() && equals_ascii_ignoring_case(s.substr(0, scheme.size()), scheme)) {
            return scheme.size();
        }
    }
    return 0;
}

// The length of the scheme and "://" that the text begins with (a letter,
// then letters, digits, "+", "-" and "."); 0 without one. A "://" further on
// is part of a path, not a scheme.
std::size_t leading_scheme_length(std::string_view text) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_letter(text.front())) return 0;
    std::size_t end = 1;
    while (end < text.size() && (is_letter(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
                                 text[end] == '+' || text[end] == '-' || text[end] == '.')) {
        ++end;
    }
    return text.substr(end).starts_with("://") ? end + 3 : 0;
}

// Where the authority of the text starts: after the scheme it begins with
// (or at its start without one) and after all the slashes there, as libcurl
// passes over a third one.
std::size_t authority_start(std::string_view text) {
    return std::min(text.find_first_not_of('/', leading_scheme_length(text)), text.size());
}

// The authority: from authority_start to the path, query or fragment.
std::string_view authority_of(std::string_view text) {
    const std::size_t start = authority_start(text);
    return text.substr(start, text.find_first_of("/?#", start) - start);
}

// libcurl's parser on one address, freed with it.
class CurlUrl {
public:
    // Nothing when libcurl can't be loaded or has no memory for a handle.
    static std::optional<CurlUrl> open() {
        const ApiLoad<CurlApi>& api = curl_api();
        if (!api) return std::nullopt;
        CURLU* url = (*api)->url();
        if (url == nullptr) return std::nullopt;
        return CurlUrl(**api, url);
    }
    CurlUrl(CurlUrl&& other) noexcept : curl_(other.curl_), url_(std::exchange(other.url_, nullptr)) {}
    CurlUrl(const CurlUrl&) = delete;
    CurlUrl& operator=(const CurlUrl&) = delete;
    CurlUrl& operator=(CurlUrl&&) = delete;
    ~CurlUrl() {
        if (url_ != nullptr) curl_.url_cleanup(url_);
    }

    bool read(const std::string& address) {
        return curl_.url_set(url_, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK;
    }

    // The part as libcurl reads it; nothing when the address has none.
    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
        char* text = nullptr;
        std::optional<std::string> out;
        if (curl_.url_get(url_, which, &text, flags) == CURLUE_OK && text != nullptr) out = text;
        if (text != nullptr) curl_.free(text);
        return out;
    }

private:
    CurlUrl(const CurlApi& curl, CURLU* url) : curl_(curl), url_(url) {}

    const CurlApi& curl_;
    CURLU* url_;
};

// Whether libcurl reads a user name, a password or login options in the
// address; false when it can't be asked or can't read the address.
bool curl_reads_user_information(const std::string& address) {
    std::optional<CurlUrl> url = CurlUrl::open();
    if (!url || !url->read(address)) return false;
    return std::ranges::any_of(std::initializer_list<CURLUPart>{CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS},
                               [&](CURLUPart part) { return url->part(part).has_value(); });
}

// Where an address leads: "{scheme}://{host}:{port}", the port always given.
struct Endpoint {
    std::string scheme;
    std::string host;
    std::uint32_t port = 0;

    std::string text() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

std::uint32_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The port text (decimal digits, leading zeros allowed) as a number from 1
// to 65535; nothing for any other text.
std::optional<std::uint32_t> read_port(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
    std::uint32_t port = 0;
    if (text.size() > 5 || std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc()) {
        return std::nullopt;
    }
    if (port == 0 || port > 65535) return std::nullopt;
    return port;
}

// qiv's own reading of an address: where it leads, or why it leads nowhere
// that its text names.
std::expected<Endpoint, std::string> read_endpoint(std::string_view address) {
    const std::size_t scheme = scheme_prefix_length(address);
    if (scheme == 0) return std::unexpected("it does not begin with http:// or https://");
    for (std::size_t pos = 0; pos < address.size();) {
        const Utf8Step step = decode_utf8(address, pos);
        if (step.valid && (is_control(step.code_point) || is_white_space(step.code_point))) {
            return std::unexpected("it holds white space or a control character");
        }
        pos += step.length;
    }
    if (address.find('\\') != std::string_view::npos) return std::unexpected("it holds a backslash");
    if (address.find('?') != std::string_view::npos) return std::unexpected("it holds a query");
    if (address.find('#') != std::string_view::npos) return std::unexpected("it holds a fragment");
    const std::string_view rest = address.substr(scheme);
    if (rest.starts_with('/')) return std::unexpected("it has more than two slashes after the scheme");
    for (const std::string_view second : {std::string_view("http:"), std::string_view("https:")}) {
        if (rest.size() >= second.size() && equals_ascii_ignoring_case(rest.substr(0, second.size()), second)) {
            return std::unexpected("it names a second scheme");
        }
    }

    const std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view host = authority;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        // An IPv6 address, brackets and all, as libcurl gives it.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::unexpected("its host lacks the closing `]`");
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::unexpected("its port is not a number from 1 to 65535");
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        has_port = true;
    }
    if (host.empty() || host == "[]") return std::unexpected("it names no host");
    if (host.find('%') != std::string_view::npos) return std::unexpected("its host holds `%`");

    Endpoint endpoint{std::string(address.substr(0, scheme - 3)), std::string(host), 0};
    for (char& c : endpoint.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    endpoint.port = default_port(endpoint.scheme);
    // "host:" with no digits names the default port, as libcurl reads it.
    if (has_port && !port.empty()) {
        const std::optional<std::uint32_t> number = read_port(port);
        if (!number) return std::unexpected("its port is not a number from 1 to 65535");
        endpoint.port = *number;
    }
    return endpoint;
}

// Why libcurl would not reach `own`: it can't read the address, or reads
// another scheme, host or port. Nothing when it agrees or can't be loaded.
std::optional<std::string> curl_disagrees(const std::string& address, const Endpoint& own) {
    std::optional<CurlUrl> url = CurlUrl::open();
    if (!url) return std::nullopt;
    if (!url->read(address)) return "it can't be read as a web address";
    const std::optional<std::string> scheme = url->part(CURLUPART_SCHEME);
    const std::optional<std::string> host = url->part(CURLUPART_HOST);
    const std::optional<std::string> port = url->part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return "it can't be read as a web address";
    const Endpoint curl{*scheme, *host, read_port(*port).value_or(0)};
    if (equals_ascii_ignoring_case(curl.scheme, own.scheme) && equals_ascii_ignoring_case(curl.host, own.host) &&
        curl.port == own.port) {
        return std::nullopt;
    }
    return "it would reach `" + curl.text() + "`, not `" + own.text() + "`";
}

}  // namespace

bool address_holds_user_information(std::string_view address) {
    // The plain reading first: it needs no library and settles nearly all.
    if (authority_of(address).find('@') != std::string_view::npos) return true;
    // Without an "@" no reading finds a user; with one, the request's own
    // parser has the last word.
    return address.find('@') != std::string_view::npos && curl_reads_user_information(std::string(address));
}

std::string mask_user_information(std::string_view text) {
    if (!address_holds_user_information(text)) return std::string(text);
    const std::size_t start = authority_start(text);
    const std::size_t at = authority_of(text).rfind('@');
    // Where only libcurl finds a user, all up to the last "@" goes.
    const std::size_t end = at != std::string_view::npos ? start + at : text.rfind('@');
    if (end == std::string_view::npos || end < start) return std::string(text.substr(0, start)) + "***";
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(end));
}

std::string shown_host_of(std::string_view address) { return host_of(mask_user_information(address)); }

std::string shown_account_of(std::string_view address, std::string_view slug) {
    return account_host_of(mask_user_information(address)) + "/" + std::string(slug);
}

std::optional<AddressFault> server_address_fault(std::string_view address) {
    if (address_holds_user_information(address)) return AddressFault{true, ""};
    const std::expected<Endpoint, std::string> own = read_endpoint(address);
    if (!own) return AddressFault{false, own.error()};
    if (std::optional<std::string> reason = curl_disagrees(std::string(address), *own)) {
        return AddressFault{false, std::move(*reason)};
    }
    return std::nullopt;
}

std::string normalize_url(std::string_view text) {
    const std::string_view s = strip_trailing_slashes(trim_white_space(text));
    // A URL scheme is case-insensitive; the normal form writes it in lower case.
    if (const std::size_t scheme = scheme_prefix_length(s); scheme != 0) {
        return (scheme == 8 ? "https://" : "http://") + std::string(s.substr(scheme));
    }
    return "https://" + std::string(s);
}

std::string host_of(std::string_view address) {
    std::string_view s = strip_trailing_slashes(address);
    if (s.starts_with("https://")) {
        s.remove_prefix(8);
    } else if (s.starts_with("http://")) {
        s.remove_prefix(7);
    }
    return std::string(s);
}

std::string account_host_of(std::string_view address) {
    std::string_view s = strip_trailing_slashes(address);
    while (s.starts_with("https://")) s.remove_prefix(8);
    while (s.starts_with("http://")) s.remove_prefix(7);
    return std::string(s);
}

const std::string& builtin_server() {
    static const std::string server = normalize_url(build::default_host);
    return server;
}

}  // namespace qiv
