#include "config/addresses.hpp"

#include <cstdint>
#include <vector>

namespace qiv {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Length of the white-space character at the start of `s`, or 0.
std::size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < len) return 0;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return is_unicode_space(cp) ? len : 0;
}

// Length of the white-space character at the end of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
    std::size_t start = s.size();
    for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
        start = s.size() - back;
        if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
    }
    if (start >= s.size()) return 0;
    const std::size_t len = leading_space(s.substr(start));
    return len == s.size() - start ? len : 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (std::size_t n = leading_space(s)) s.remove_prefix(n);
    while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

std::string_view strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return trim_unicode(text); }

std::string normalize_url(std::string_view text) {
    const std::string_view s = strip_trailing_slashes(trim_unicode(text));
    if (s.starts_with("http://") || s.starts_with("https://")) return std::string(s);
    return "https://" + std::string(s);
}

std::string host_of(std::string_view address) {
    std::string_view s = strip_trailing_slashes(address);
    while (s.starts_with("https://")) s.remove_prefix(8);
    while (s.starts_with("http://")) s.remove_prefix(7);
    return std::string(s);
}

std::optional<std::string> find_remote_by_url(const Config& config, std::string_view address) {
    const std::string url = normalize_url(address);
    for (const auto& [name, remote] : config.remotes) {
        if (remote.url == url) return name;
    }
    return std::nullopt;
}

std::string remote_name_chars(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        }
    }
    return out;
}

std::string derive_remote_name(const Config& config, std::string_view address) {
    const std::string host_text = host_of(address);
    const std::string_view host = std::string_view(host_text).substr(0, host_text.find_first_of(":/"));
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    const std::string_view base = labels.size() >= 3 && labels[0] == "qiv" ? labels[1] : labels[0];
    std::string name = remote_name_chars(base);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!config.remotes.contains(name)) return name;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (!config.remotes.contains(candidate)) return candidate;
    }
}

bool is_valid_remote_name(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string ensure_remote(Config& config, std::string_view address) {
    if (auto name = find_remote_by_url(config, address)) return *name;
    std::string name = derive_remote_name(config, address);
    config.remotes[name] = Remote{normalize_url(address), std::nullopt};
    return name;
}

Result<ServerRef> find_remote(const Config& config, std::string_view text) {
    if (auto it = config.remotes.find(std::string(text)); it != config.remotes.end()) {
        return ServerRef{it->second.url, it->first};
    }
    if (text.find('.') != std::string_view::npos || text.find(':') != std::string_view::npos || text.starts_with("http")) {
        std::string url = normalize_url(text);
        auto remote = find_remote_by_url(config, url);
        return ServerRef{std::move(url), std::move(remote)};
    }
    const std::string t(text);
    return fail(CliError::usage("no remote named `" + t + "`")
                    .with_hint("see `qiv remote list`, or add it: qiv remote add " + t + " https://…"));
}

}  // namespace qiv
