#include "platform/urls.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <utility>
#include <vector>

#include "platform/build_info.hpp"
#include "platform/curl_api.hpp"
#include "platform/icu_api.hpp"
#include "platform/shell_words.hpp"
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

// The length of the scheme name that the text begins with (a letter, then
// letters, digits, "+", "-" and ".") when ":" follows it; 0 without one.
std::size_t scheme_name_length(std::string_view text) {
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !is_letter(text.front())) return 0;
    std::size_t end = 1;
    while (end < text.size() && (is_letter(text[end]) || (text[end] >= '0' && text[end] <= '9') ||
                                 text[end] == '+' || text[end] == '-' || text[end] == '.')) {
        ++end;
    }
    return text.substr(end).starts_with(':') ? end : 0;
}

// A stretch of a text: from `start` up to `end`.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
};

// The place of the first character from `pos` on that is neither "/" nor
// shown as nothing.
std::size_t skip_slashes_and_ignorable(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        if (text[pos] == '/') {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid || !is_default_ignorable(step.code_point)) break;
        pos += step.length;
    }
    return pos;
}

// Whether the last character of the text that is shown is ":".
bool ends_with_colon_as_shown(std::string_view text) {
    bool colon = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8(text, pos);
        if (!step.valid || !is_default_ignorable(step.code_point)) colon = text[pos] == ':';
        pos += step.length;
    }
    return colon;
}

// The stretches of the text that a reading of it may take as its authority,
// in their order. The first starts after what trim_address passes over (a
// config.json edited by hand, a pasted value) and the slashes that follow,
// and runs to the first "/", "?" or "#". A stretch that ends with ":" before
// a "/" may as well be a scheme, whatever stands before it ("https:", "http:"
// after a byte-order mark, the second scheme an older release stored, "a.b:"
// with its empty port): the next stretch, after all those slashes (libcurl
// passes over a third one and reads one as two), may be the authority then,
// and so on. Characters shown as nothing count for nothing there.
std::vector<Span> authority_readings(std::string_view text) {
    std::vector<Span> spans;
    const std::string_view trimmed = trim_address(text);
    std::size_t pos = trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data());
    for (;;) {
        pos = skip_slashes_and_ignorable(text, pos);
        const std::size_t end = std::min(text.find_first_of("/?#", pos), text.size());
        spans.push_back({pos, end});
        if (end == text.size() || text[end] != '/' || !ends_with_colon_as_shown(text.substr(pos, end - pos))) {
            return spans;
        }
        pos = end;
    }
}

// Where the user information of the stretch ends: its last "@"; nothing
// without one.
std::optional<std::size_t> user_information_end(std::string_view text, const Span& span) {
    const std::size_t at = text.substr(span.start, span.end - span.start).rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    return span.start + at;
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
// An IPv6 host keeps its brackets; its zone, when it has one, stands apart
// (as libcurl gives it) and goes back inside the brackets in the text.
struct Endpoint {
    std::string scheme;
    std::string host;
    std::uint32_t port = 0;
    std::string zone;

    std::string text() const {
        const std::string shown = zone.empty() ? host : host.substr(0, host.size() - 1) + "%25" + zone + "]";
        return scheme + "://" + shown + ":" + std::to_string(port);
    }
};

// The address of an IPv6 host ("[...]"); nothing for any other host.
std::optional<std::array<unsigned char, 16>> ipv6_address(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const std::string inside(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (::inet_pton(AF_INET6, inside.c_str(), &address) != 1) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return bytes;
}

// Whether two hosts name the same server: IPv6 hosts by their address
// ("[0::1]" is "[::1]"), others by their text in any letter case.
bool same_host(std::string_view a, std::string_view b) {
    const auto address_a = ipv6_address(a);
    const auto address_b = ipv6_address(b);
    if (address_a && address_b) return *address_a == *address_b;
    return equals_ascii_ignoring_case(a, b);
}

// A zone of an IPv6 host: letters, digits and "-", ".", "_", "~", as an
// address may write it unescaped.
bool is_zone(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    });
}

// The ASCII form of a host name (IDNA, UTS #46: "b\u00fccher.example" gives
// "xn--bcher-kva.example"): nothing when it has none, or when ICU can't be
// loaded. A form is only given where every label becomes letters, digits
// and "-", so that it names no other kind of host.
std::optional<std::string> ascii_host_form(std::string_view host) {
    const ApiLoad<IcuApi>& loaded = icu_api();
    if (!loaded || host.size() > INT32_MAX) return std::nullopt;
    const IcuApi& icu = **loaded;
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = icu.idna_open_uts46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                          UIDNA_NONTRANSITIONAL_TO_ASCII,
                                      &status);
    if (U_FAILURE(status) || idna == nullptr) return std::nullopt;
    // A domain name is at most 253 characters: a longer form names none.
    std::array<char, 254> out{};
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length = icu.idna_name_to_ascii_utf8(idna, host.data(), static_cast<std::int32_t>(host.size()),
                                                            out.data(), static_cast<std::int32_t>(out.size()), &info,
                                                            &status);
    icu.idna_close(idna);
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || static_cast<std::size_t>(length) >= out.size()) {
        return std::nullopt;
    }
    const std::string_view form(out.data(), static_cast<std::size_t>(length));
    const bool plain = std::ranges::all_of(form, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    if (!plain) return std::nullopt;
    return std::string(form);
}

// Why a host with bytes outside ASCII (at `host_start` of the address) is
// refused: libcurl would turn it into its ASCII form only in a UTF-8 locale
// (and fail the request in any other), mapping look-alike characters onto
// hosts nobody named. The reason names the ASCII form only where the address
// with it in place of the host is a server address: a way out that is itself
// refused is none.
std::string non_ascii_host_reason(std::string_view address, std::size_t host_start, std::string_view host) {
    std::string reason = "its host holds characters outside ASCII";
    if (const std::optional<std::string> form = ascii_host_form(host)) {
        const std::string with_form = std::string(address.substr(0, host_start)) + *form +
                                      std::string(address.substr(host_start + host.size()));
        if (!server_address_fault(with_form)) reason += " (its ASCII form is " + framed(*form) + ")";
    }
    return reason;
}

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

// The fault of an address that is no server address for `reason`.
std::unexpected<AddressFault> refused(std::string reason, std::optional<std::string> same_server = std::nullopt) {
    return std::unexpected(AddressFault{false, std::move(reason), std::move(same_server)});
}

// The fault of an address that does not begin with "http://" or
// "https://". A terminal shows one that a character shown as nothing stands
// before (a config.json edited by hand) as if it did: that character is
// named, and the address without it where that passes.
std::unexpected<AddressFault> no_scheme(std::string_view address) {
    const std::string_view trimmed = trim_address(address);
    if (scheme_prefix_length(trimmed) != 0) {
        for (std::size_t pos = 0; pos < static_cast<std::size_t>(trimmed.data() - address.data());) {
            const Utf8Step step = decode_utf8(address, pos);
            if (is_default_ignorable(step.code_point)) {
                std::array<char, 16> name{};
                std::snprintf(name.data(), name.size(), "U+%04X", static_cast<unsigned>(step.code_point));
                std::string without = normalize_url(trimmed);
                std::optional<std::string> same_server;
                if (!server_address_fault(without)) same_server = std::move(without);
                return refused("it holds an invisible " + std::string(name.data()) + " before the scheme",
                               std::move(same_server));
            }
            pos += step.length;
        }
    }
    return refused("it does not begin with http:// or https://");
}

// qiv's own reading of an address: where it leads, or why it leads nowhere
// that its text names.
std::expected<Endpoint, AddressFault> read_endpoint(std::string_view address) {
    const std::size_t scheme = scheme_prefix_length(address);
    if (scheme == 0) return no_scheme(address);
    for (std::size_t pos = 0; pos < address.size();) {
        const Utf8Step step = decode_utf8(address, pos);
        if (step.valid && (is_control(step.code_point) || is_white_space(step.code_point))) {
            return refused("it holds white space or a control character");
        }
        pos += step.length;
    }
    if (address.find('\\') != std::string_view::npos) return refused("it holds a backslash");
    if (address.find('?') != std::string_view::npos) return refused("it holds a query");
    if (address.find('#') != std::string_view::npos) return refused("it holds a fragment");
    const std::string_view rest = address.substr(scheme);
    if (rest.starts_with('/')) return refused("it has more than two slashes after the scheme");
    for (const std::string_view second : {std::string_view("http:"), std::string_view("https:")}) {
        if (rest.size() >= second.size() && equals_ascii_ignoring_case(rest.substr(0, second.size()), second)) {
            return refused("it names a second scheme");
        }
    }

    const std::string_view authority = rest.substr(0, rest.find('/'));
    // "http://ws://host": libcurl reads the host "ws" with the default port
    // and "//host" as the path, whatever the name before "://".
    if (authority.ends_with(':') && rest.substr(authority.size()).starts_with("//")) {
        return refused("it names a second scheme");
    }
    std::string_view host = authority;
    std::string_view zone;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        // An IPv6 address, brackets and all, as libcurl gives it.
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return refused("its host lacks the closing `]`");
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return refused("its port is not a number from 1 to 65535");
        has_port = !after.empty();
        if (has_port) port = after.substr(1);
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        has_port = true;
    }
    if (host.empty() || host == "[]") return refused("it names no host");
    if (std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return refused(non_ascii_host_reason(address, scheme, host));
    }
    // An IPv6 zone: "[fe80::1%25eth0]", the "%" written as "%25".
    std::string ipv6_host;
    if (const std::size_t mark = host.find("%25"); host.starts_with('[') && mark != std::string_view::npos) {
        const std::string_view named = host.substr(mark + 3, host.size() - mark - 4);
        if (is_zone(named)) {
            zone = named;
            ipv6_host = std::string(host.substr(0, mark)) + "]";
            host = ipv6_host;
        }
    }
    if (host.find('%') != std::string_view::npos) return refused("its host holds `%`");

    Endpoint endpoint{std::string(address.substr(0, scheme - 3)), std::string(host), 0, std::string(zone)};
    for (char& c : endpoint.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    endpoint.port = default_port(endpoint.scheme);
    // "host:" with no digits names the default port, as libcurl reads it;
    // before a path it is refused, naming the address without the ":" (an
    // older release stored "https://a.b:/base").
    if (has_port && port.empty() && rest.size() > authority.size()) {
        const std::size_t colon = scheme + authority.size() - 1;
        std::string without = std::string(address.substr(0, colon)) + std::string(address.substr(colon + 1));
        std::optional<std::string> same_server;
        if (!server_address_fault(without)) same_server = std::move(without);
        return refused("it has an empty port", std::move(same_server));
    }
    if (has_port && !port.empty()) {
        const std::optional<std::uint32_t> number = read_port(port);
        if (!number) return refused("its port is not a number from 1 to 65535");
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
    const Endpoint curl{*scheme, *host, read_port(*port).value_or(0), url->part(CURLUPART_ZONEID).value_or("")};
    if (equals_ascii_ignoring_case(curl.scheme, own.scheme) && same_host(curl.host, own.host) &&
        curl.port == own.port && curl.zone == own.zone) {
        return std::nullopt;
    }
    return "it would reach " + framed(curl.text()) + ", not " + framed(own.text());
}

}  // namespace

bool address_holds_user_information(std::string_view address) {
    // Without an "@" no reading finds a user.
    if (address.find('@') == std::string_view::npos) return false;
    // The plain readings first: they need no library and settle nearly all.
    for (const Span& span : authority_readings(address)) {
        if (user_information_end(address, span)) return true;
    }
    // The request's own parser has the last word.
    return curl_reads_user_information(std::string(address));
}

std::string mask_user_information(std::string_view text) {
    if (!address_holds_user_information(text)) return std::string(text);
    const std::vector<Span> spans = authority_readings(text);
    // The user information of every reading goes.
    std::string out;
    std::size_t copied = 0;
    bool masked = false;
    for (const Span& span : spans) {
        if (const std::optional<std::size_t> end = user_information_end(text, span)) {
            out += text.substr(copied, span.start - copied);
            out += "***";
            copied = *end;
            masked = true;
        }
    }
    if (masked) return out + std::string(text.substr(copied));
    // Where only libcurl finds a user, all from the last authority up to the
    // last "@" goes.
    const std::size_t start = spans.back().start;
    const std::size_t end = text.rfind('@');
    if (end < start) return std::string(text.substr(0, start)) + "***";
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(end));
}

std::string shown_host_of(std::string_view address) { return host_of(mask_user_information(address)); }

std::string shown_account_of(std::string_view address, std::string_view slug) {
    return mask_user_information(account_host_of(address)) + "/" + std::string(slug);
}

std::optional<AddressFault> server_address_fault(std::string_view address) {
    if (address_holds_user_information(address)) return AddressFault{true, "", std::nullopt};
    std::expected<Endpoint, AddressFault> own = read_endpoint(address);
    if (!own) return std::move(own.error());
    if (std::optional<std::string> reason = curl_disagrees(std::string(address), *own)) {
        return AddressFault{false, std::move(*reason), std::nullopt};
    }
    return std::nullopt;
}

bool begins_with_other_scheme(std::string_view text) {
    const std::size_t name = scheme_name_length(text);
    return name != 0 && text.substr(name).starts_with("://") && scheme_prefix_length(text) == 0;
}

std::string_view trim_address(std::string_view text) { return trim_white_space_and_ignorable(text); }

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
