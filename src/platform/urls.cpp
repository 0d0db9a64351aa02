#include "platform/urls.hpp"

#include <algorithm>

#include "platform/build_info.hpp"
#include "platform/curl_api.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

// Whether the authority holds an "@": the text from the start of `rest`
// (all slashes there passed over, as libcurl passes over a third one) to
// its path, query or fragment.
bool authority_holds_at(std::string_view rest) {
    rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
    return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

// Whether libcurl reads a user name, a password or login options in the
// address; false when it can't be asked or can't read the address.
bool curl_reads_user_information(const std::string& address) {
    const ApiLoad<CurlApi>& api = curl_api();
    if (!api) return false;
    const CurlApi& curl = **api;
    CURLU* url = curl.url();
    if (url == nullptr) return false;
    bool holds = false;
    if (curl.url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
            char* text = nullptr;
            if (curl.url_get(url, part, &text, 0) == CURLUE_OK) holds = true;
            if (text != nullptr) curl.free(text);
        }
    }
    curl.url_cleanup(url);
    return holds;
}

}  // namespace

bool address_holds_user_information(std::string_view address) {
    const std::size_t scheme_end = address.find("://");
    // The plain reading first: it needs no library and settles nearly all.
    if (authority_holds_at(scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3))) {
        return true;
    }
    // Without an "@" no reading finds a user; with one, the request's own
    // parser has the last word.
    return address.find('@') != std::string_view::npos && curl_reads_user_information(std::string(address));
}

std::string normalize_url(std::string_view text) {
    const std::string_view s = strip_trailing_slashes(trim_white_space(text));
    // A URL scheme is case-insensitive; the normal form writes it in lower case.
    for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        if (s.size() >= scheme.size() && equals_ascii_ignoring_case(s.substr(0, scheme.size()), scheme)) {
            return std::string(scheme) + std::string(s.substr(scheme.size()));
        }
    }
    return "https://" + std::string(s);
}

std::string host_of(std::string_view address) {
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
