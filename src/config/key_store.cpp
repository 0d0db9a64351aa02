#include "config/key_store.hpp"

#include <optional>
#include <system_error>

#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/records_json.hpp"
#include "json/write.hpp"
#include "platform/env.hpp"
#include "platform/keyring.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

using Keys = std::map<std::string, std::string>;

// credentials.json as read: nothing when it does not exist, else its keys
// or, when it is no JSON object of texts, the reading fault. Failing to read
// it at all is the error.
struct CredentialsFile {
    std::optional<Keys> keys;
    std::optional<std::string> fault;

    [[nodiscard]] bool exists() const { return keys || fault; }
};

Result<CredentialsFile> load_credentials_file(const std::filesystem::path& path) {
    Result<std::optional<std::string>> text = read_config_file(path);
    if (!text) return fail(std::move(text.error()));
    CredentialsFile file;
    if (!*text) return file;
    // The reader refuses any text that is not UTF-8.
    ReadResult<Keys> parsed = deserialize_text_map(**text);
    if (parsed) {
        file.keys = std::move(*parsed);
    } else {
        file.fault = std::move(parsed.error());
    }
    return file;
}

Result<void> write_credentials(const std::filesystem::path& path, const Keys& keys) {
    JsonValue object = JsonValue::object();
    for (const auto& [account, key] : keys) object[account] = key;
    return write_config_file(path, to_json_pretty(object), true);
}

// The keys of credentials.json; nothing when the file does not exist. A file
// that cannot be read or is no map of texts is the error, naming the file:
// LOCAL "cannot read {}: {}" or "{} is not valid: {}".
Result<std::optional<Keys>> read_keys(const std::filesystem::path& path) {
    Result<CredentialsFile> file = load_credentials_file(path);
    if (!file) return fail(std::move(file.error()));
    if (file->fault) return fail(CliError::local(path.string() + " is not valid: " + *file->fault));
    return std::move(file->keys);
}

constexpr std::string_view not_removed = "; the key was not removed";

// credentials.json read before an account is removed from it: a file that
// cannot be read must stop the change before anything is forgotten.
Result<std::optional<Keys>> keys_for_removal(const std::filesystem::path& path) {
    Result<std::optional<Keys>> keys = read_keys(path);
    if (!keys) return fail(CliError::local(keys.error().message + std::string(not_removed)));
    return keys;
}

// Drops the account from the keys read by keys_for_removal and writes the
// rest back; the file is written only when it held the account.
Result<void> remove_account(const std::filesystem::path& path, std::optional<Keys>& keys, std::string_view account) {
    if (!keys || keys->erase(std::string(account)) == 0) return {};
    if (Result<void> written = write_credentials(path, *keys); !written) {
        return fail(CliError::local(written.error().message + std::string(not_removed)));
    }
    return {};
}

CliError keyring_unreadable() { return CliError::local("the system keyring could not be read"); }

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
    return account_host_of(profile.host) + "/" + profile.workspace_slug;
}

Result<std::filesystem::path> credentials_path() { return in_config_dir("credentials.json"); }

bool is_valid_api_key(std::string_view key) {
    if (key.empty()) return false;
    for (std::size_t pos = 0; pos < key.size();) {
        const Utf8Step step = decode_utf8(key, pos);
        if (!step.valid || is_control(step.code_point) || is_white_space(step.code_point)) return false;
        pos += step.length;
    }
    return true;
}

std::map<std::string, std::string> read_credentials() {
    const Result<std::filesystem::path> path = credentials_path();
    if (!path) return {};
    Result<CredentialsFile> file = load_credentials_file(*path);
    if (!file || !file->keys) return {};
    return std::move(*file->keys);
}

std::string_view intended_key_storage() {
    return !env_present("QIV_NO_KEYCHAIN") && session_bus_known() ? key_storage::keychain : key_storage::file;
}

Result<std::string> store_api_key(ConfigEdit&, std::string_view account, std::string_view key) {
    const Result<std::filesystem::path> where = credentials_path();
    if (!where) return fail(where.error());
    const std::filesystem::path& path = *where;
    if (intended_key_storage() == key_storage::keychain && keyring_write(account, key)) {
        // An older key of the account in the file (from a sign-in without the
        // keyring) would outlive this one there in plain text.
        Result<std::optional<Keys>> keys = keys_for_removal(path);
        if (!keys) return fail(std::move(keys.error()));
        if (Result<void> removed = remove_account(path, *keys, account); !removed) return fail(std::move(removed.error()));
        return std::string(key_storage::keychain);
    }
    Result<CredentialsFile> file = load_credentials_file(path);
    Keys keys;
    if (file && file->keys) {
        keys = std::move(*file->keys);
    } else {
        std::error_code ec;
        // A folder in the file's place is left alone; writing then fails.
        const bool exists = file ? file->exists() : std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        if (exists && !std::filesystem::is_directory(path, ec)) {
            if (Result<void> kept = keep_damaged(path); !kept) return fail(std::move(kept.error()));
        }
    }
    keys[std::string(account)] = std::string(key);
    if (Result<void> written = write_credentials(path, keys); !written) return fail(std::move(written.error()));
    return std::string(key_storage::file);
}

Result<void> delete_api_key(ConfigEdit&, std::string_view account, std::string_view storage) {
    const Result<std::filesystem::path> path = credentials_path();
    if (!path) return fail(path.error());
    Result<std::optional<Keys>> keys = keys_for_removal(*path);
    if (!keys) return fail(std::move(keys.error()));
    // A key kept in the keyring that cannot be reached stays there: its
    // profile must stay too, or nothing would name the key any more.
    if (!keyring_delete(account).has_value() && storage == key_storage::keychain) {
        return fail(keyring_unreadable().with_hint("try again once the system keyring is running"));
    }
    return remove_account(*path, *keys, account);
}

Result<std::optional<std::string>> load_api_key(const Profile& profile) {
    const std::string account = key_account(profile);
    if (profile.storage == key_storage::keychain) {
        auto secret = keyring_read(account);
        if (!secret) return fail(keyring_unreadable());
        return std::move(*secret);
    }
    const Result<std::filesystem::path> path = credentials_path();
    if (!path) return fail(path.error());
    Result<std::optional<Keys>> keys = read_keys(*path);
    if (!keys) return fail(std::move(keys.error()));
    if (!*keys) return std::optional<std::string>();
    auto it = (*keys)->find(account);
    if (it == (*keys)->end()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(it->second));
}

}  // namespace qiv
