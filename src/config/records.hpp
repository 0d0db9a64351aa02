// The records the program remembers between runs (config.json) and the
// server's discovery document. Each record's fields in JSON text are
// described once, in records_json.cpp: a new member gets its field there, and
// is then read and written alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "errors/server_text.hpp"

namespace qiv {

// The longest text that a server hands over to be kept in config.json (a
// field of its discovery document, of a signed-in profile). Far more than any
// address, name or version needs; a longer one is refused before it is kept,
// so that no server can grow the file past what is read back.
inline constexpr std::size_t max_server_text_bytes = 2 * 1024;

// A text a server sent, with the name of its member.
struct NamedText {
    std::string_view name;
    const ServerText* text;
};

// The member name of the first of `texts` over max_server_text_bytes, if any.
inline std::optional<std::string_view> overlong_server_text(std::initializer_list<NamedText> texts) {
    for (const NamedText& named : texts) {
        if (named.text->size() > max_server_text_bytes) return named.name;
    }
    return std::nullopt;
}

// The texts of `Profile::storage`: where a profile's API key is kept.
namespace key_storage {
inline constexpr std::string_view keychain = "keychain";
inline constexpr std::string_view file = "file";
}  // namespace key_storage

// One signed-in workspace on one server. Its name in `Config::profiles` is its
// key account: the host text of `host`, "/", `workspace_slug`. All but the
// address and the storage are what the server said at the sign-in.
struct Profile {
    std::string host;  // server address in normal form
    ServerText workspace_id;
    ServerText workspace_name;
    ServerText workspace_slug;
    ServerText member_name;
    ServerText role;
    ServerText scope;  // "READ" or "WRITE"
    ServerText key_id;
    ServerText key_prefix;
    ServerText expires_at;  // empty when the server gave none
    std::string storage;    // a key_storage text

    friend bool operator==(const Profile&, const Profile&) = default;
};

// A named server.
struct Remote {
    std::string url;  // server address in normal form
    std::optional<std::string> last_profile;

    friend bool operator==(const Remote&, const Remote&) = default;
};

// The `cli` member of a discovery document.
struct CliVersions {
    ServerText min_version;
    ServerText latest_version;
    ServerText download_url;

    friend bool operator==(const CliVersions&, const CliVersions&) = default;
};

// A server's discovery document, as read and as cached.
struct Discovery {
    ServerText api_url;
    ServerText mcp_url;
    ServerText activate_url;
    CliVersions cli;
    std::int64_t fetched_at = 0;  // Unix seconds, set by this client

    friend bool operator==(const Discovery&, const Discovery&) = default;
};

// The whole configuration file. A default-constructed Config is the empty one.
struct Config {
    std::optional<std::string> current;
    std::map<std::string, Profile> profiles;
    std::map<std::string, Discovery> discovery;  // by server address
    std::map<std::string, Remote> remotes;
    std::optional<std::string> default_remote;
    std::int64_t update_notice_at = 0;

    friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace qiv
