#include "config/key_store.hpp"

#include <optional>
#include <system_error>

#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/json_reader.hpp"
#include "output/json.hpp"
#include "platform/env.hpp"
#include "platform/keyring.hpp"

namespace qiv {
namespace {

// What reading credentials.json found.
struct CredentialsFile {
    bool exists = false;
    bool is_folder = false;
    // The map, when the file exists and reads as a JSON object of texts.
    std::optional<std::map<std::string, std::string>> keys;
};

CredentialsFile load_credentials_file(const std::filesystem::path& path) {
    CredentialsFile file;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) return file;
    file.exists = true;
    file.is_folder = status.type() == std::filesystem::file_type::directory;
    int err = 0;
    // The reader refuses any text that is not UTF-8.
    const std::optional<std::string> text = read_whole_file(path, err);
    if (!text) return file;
    auto parsed = deserialize_text_map(*text);
    if (parsed) file.keys = std::move(*parsed);
    return file;
}

Result<void> write_credentials(const std::filesystem::path& path, const std::map<std::string, std::string>& keys) {
    JsonValue object = JsonValue::object();
    for (const auto& [account, key] : keys) object[account] = key;
    return write_atomic(path, to_json_pretty(object), true);
}

// Moves a credentials file that cannot be read aside, so that writing a new
// one does not destroy the keys it may still hold.
Result<void> keep_damaged(const std::filesystem::path& path) {
    std::filesystem::path backup = path;
    backup += ".bak";
    std::error_code ec;
    std::filesystem::rename(path, backup, ec);
    if (ec) return fail(CliError::local("cannot write " + path.string() + ": " + ec.message()));
    return {};
}

}  // namespace

std::string key_account(const Profile& profile) {
    return host_of(profile.host) + "/" + profile.workspace_slug;
}

std::filesystem::path credentials_path() { return config_dir() / "credentials.json"; }

std::map<std::string, std::string> read_credentials() {
    return load_credentials_file(credentials_path()).keys.value_or(std::map<std::string, std::string>{});
}

Result<std::string> store_api_key(std::string_view account, std::string_view key) {
    if (!env_present("QIV_NO_KEYCHAIN") && keyring_write(account, key)) {
        return std::string(key_storage::keychain);
    }
    const std::filesystem::path path = credentials_path();
    CredentialsFile file = load_credentials_file(path);
    // A folder in the file's place is left alone; writing then fails.
    if (file.exists && !file.keys && !file.is_folder) {
        if (auto kept = keep_damaged(path); !kept) return fail(std::move(kept.error()));
    }
    std::map<std::string, std::string> keys = std::move(file.keys).value_or(std::map<std::string, std::string>{});
    keys[std::string(account)] = std::string(key);
    if (auto written = write_credentials(path, keys); !written) return fail(std::move(written.error()));
    return std::string(key_storage::file);
}

std::optional<std::string> load_api_key(const Profile& profile) {
    const std::string account = key_account(profile);
    if (profile.storage == key_storage::keychain) return keyring_read(account);
    std::map<std::string, std::string> keys = read_credentials();
    auto it = keys.find(account);
    if (it == keys.end()) return std::nullopt;
    return std::move(it->second);
}

Result<void> delete_api_key(std::string_view account) {
    keyring_delete(account);
    const std::filesystem::path path = credentials_path();
    std::map<std::string, std::string> keys =
        load_credentials_file(path).keys.value_or(std::map<std::string, std::string>{});
    if (keys.erase(std::string(account)) == 0) return {};
    return write_credentials(path, keys);
}

}  // namespace qiv
