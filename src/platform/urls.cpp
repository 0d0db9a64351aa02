#include "platform/urls.hpp"

#include "platform/build_info.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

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
