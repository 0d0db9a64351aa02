/*
 * Turns typed server addresses into normalized URLs and matches them to the named remotes of a
 * Config. server_address checks and normalizes an address and reports faults through
 * address_error. find_remote_by_url compares normalized forms, so two spellings of one server find
 * the same remote. ensure_remote reuses the remote with that URL or adds one under a name from
 * derive_remote_name, which keeps names unique within config.remotes. find_remote tries a remote
 * name first, then anything that looks like an address, and otherwise fails with a hint to list or
 * add remotes.
 */
#include "config/addresses.hpp"

#include <cstdint>
#include <vector>

#include "platform/shell_words.hpp"

namespace qiv {

CliError address_error(std::string_view address, const AddressFault& fault) {
    // This fault takes precedence, and its message quotes no address at all.
    if (fault.user_information) return CliError::usage("a server address must not hold a user name or password");
    std::string message = framed(address) + " is not a valid server address: " + fault.reason;
    if (fault.same_server) message += " (" + framed(*fault.same_server) + " names the same server)";
    return CliError::usage(std::move(message));
}

Result<std::string> server_address(std::string_view text) {
    const std::string_view typed = trim_address(text);
    // Quoted as typed: its normal form would name a scheme in front of it
    // that nobody typed.
    if (begins_with_other_scheme(typed)) {
        // The address is quoted back only through mask_user_information.
        return fail(address_error(mask_user_information(typed),
                                  AddressFault{false, "only http:// and https:// addresses are taken", std::nullopt}));
    }
    std::string url = normalize_url(typed);
    // Faults found in the normalized URL quote that URL, not the text as typed.
    if (const std::optional<AddressFault> fault = server_address_fault(url)) return fail(address_error(url, *fault));
    return url;
}

std::optional<std::string> find_remote_by_url(const Config& config, std::string_view address) {
    // Equality matches only normalized forms; ensure_remote stores each URL it adds through
    // normalize_url.
    const std::string url = normalize_url(address);
    for (const auto& [name, remote] : config.remotes) {
        if (remote.url == url) return name;
    }
    return std::nullopt;
}

std::string remote_name_chars(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Only ASCII letters, digits, "_" and "-" are kept; the caller lowers upper case
        // afterwards.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        }
    }
    return out;
}

std::string derive_remote_name(const Config& config, std::string_view address) {
    const std::string host_text = host_of(address);
    // The host is cut at its first ":" or "/", so "localhost:8080" leaves "localhost".
    const std::string_view host = std::string_view(host_text).substr(0, host_text.find_first_of(":/"));
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // With three or more labels whose first is program_name(), the second label names the remote;
    // otherwise the first does, so "api.example.com" gives "api" whenever "api" is not
    // program_name().
    const std::string_view base = labels.size() >= 3 && labels[0] == program_name() ? labels[1] : labels[0];
    std::string name = remote_name_chars(base);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // A command line would read a name beginning with "-" as an option.
    name.erase(0, name.find_first_not_of('-'));
    // No command could select a remote with the empty name.
    if (name.empty()) name = "server";
    if (!config.remotes.contains(name)) return name;
    // A taken name gets the first free suffix counting from 2: "api", then "api-2", then "api-3".
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = name + "-" + std::to_string(n);
        if (!config.remotes.contains(candidate)) return candidate;
    }
}

bool is_valid_remote_name(std::string_view text) {
    // A valid name has 1 to 32 characters, all lower-case ASCII letters, digits, "_" or "-", and
    // does not begin with "-".
    if (text.empty() || text.size() > 32 || text.starts_with('-')) return false;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    }
    return true;
}

std::string ensure_remote(Config& config, std::string_view address) {
    // An existing remote with the same normalized URL wins, so adding one address twice adds one
    // remote.
    if (auto name = find_remote_by_url(config, address)) return *name;
    std::string name = derive_remote_name(config, address);
    config.remotes[name] = Remote{normalize_url(address), std::nullopt};
    return name;
}

Result<ServerRef> find_remote(const Config& config, std::string_view text) {
    if (auto it = config.remotes.find(std::string(text)); it != config.remotes.end()) {
        return ServerRef{it->second.url, it->first};
    }
    // Text with a "." or ":", or starting with "http", is taken as an address even when no remote
    // holds it; the ServerRef then carries no remote name.
    if (text.find('.') != std::string_view::npos || text.find(':') != std::string_view::npos || text.starts_with("http")) {
        Result<std::string> url = server_address(text);
        if (!url) return fail(std::move(url.error()));
        auto remote = find_remote_by_url(config, *url);
        return ServerRef{std::move(*url), std::move(remote)};
    }
    const std::string t(text);
    // The name where a remote can take it; words stand for what is not known.
    CommandLine add = CommandLine().word("remote add");
    // The hint shows a valid name as typed and shows the NAME placeholder for any other text.
    if (is_valid_remote_name(t)) {
        add.value(t);
    } else {
        add.placeholder("NAME");
    }
    return fail(CliError::usage("no remote named " + framed(t))
                    .with_hint("see " + CommandLine().word("remote list").framed() +
                               ", or add it: " + add.placeholder("ADDRESS").text()));
}

}  // namespace qiv
