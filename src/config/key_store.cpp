#include "config/key_store.hpp"

#include <algorithm>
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
    std::optional<std::string> bytes;
    std::optional<Keys> keys;
    std::optional<std::string> fault;

    [[nodiscard]] bool exists() const { return keys || fault; }
};

Result<CredentialsFile> load_credentials_file(const std::filesystem::path& path) {
    Result<std::optional<std::string>> text = read_config_file(path);
    if (!text) return fail(std::move(text.error()));
    CredentialsFile file;
    if (!*text) return file;
    file.bytes = std::move(*text);
    // The reader refuses any text that is not UTF-8.
    ReadResult<Keys> parsed = deserialize_text_map(*file.bytes);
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

// LOCAL "{path} is not valid: {fault}{end}", of a credentials.json that is no
// JSON object of texts.
CliError not_valid_error(const std::filesystem::path& path, std::string_view fault, std::string_view end) {
    return CliError::local(path.string() + " is not valid: " + std::string(fault) + std::string(end));
}
constexpr std::string_view sign_in_kept_nothing = "; nothing was changed";
constexpr std::string_view previous_key_kept = " and the previous key is kept";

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
    return account_host_of(profile.host) + "/" + std::string(profile.workspace_slug.sent());
}

ServerText shown_account(const Profile& profile) {
    return shown_account_of(profile.host, profile.workspace_slug.sent());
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

std::string_view key_storage_for(std::string_view account) {
    if (intended_key_storage() == key_storage::file) return key_storage::file;
    return keyring_holds(account).has_value() ? key_storage::keychain : key_storage::file;
}

namespace {

// The keyring could not be reached because its libraries can't be loaded,
// and the package to install is known: "can't load libsecret: {loader's
// message}", with that hint.
std::optional<CliError> keyring_library_error(KeyringFailure failure) {
    if (failure != KeyringFailure::unreachable) return std::nullopt;
    std::optional<CliError> error = keyring_load_error();
    if (!error || !error->hint) return std::nullopt;
    return error;
}

}  // namespace

CliError keyring_error(KeyringFailure failure) {
    if (std::optional<CliError> missing = keyring_library_error(failure)) {
        return std::move(*missing).with_hint(*missing->hint + ", or set QIV_API_KEY");
    }
    if (failure == KeyringFailure::locked) {
        return CliError::local("the system keyring is locked").with_hint("unlock it and try again");
    }
    return CliError::local("the system keyring could not be read")
        .with_hint("start the system keyring and try again, or set QIV_API_KEY");
}

CliError keyring_removal_error(KeyringFailure failure, const Message& way_out) {
    if (std::optional<CliError> missing = keyring_library_error(failure)) {
        return std::move(*missing).with_hint(*missing->hint + way_out);
    }
    const std::string_view retry = failure == KeyringFailure::locked ? "unlock it and try again"
                                                                      : "try again once the system keyring is running";
    return keyring_error(failure).with_hint(std::string(retry) + way_out);
}

Message key_may_remain_note(const Message& whose) {
    return whose + " may remain in the system keyring; remove it there.";
}

KeyFile::KeyFile(ConfigEdit& edit, std::filesystem::path path, std::optional<Bytes> read, Keys keys,
                 std::string failure_end)
    : edit_(&edit),
      path_(std::move(path)),
      read_(std::move(read)),
      keys_(std::move(keys)),
      failure_end_(std::move(failure_end)) {}

Result<KeyFile> KeyFile::for_removal(ConfigEdit& edit) { return read_to_take_out(edit, std::string(not_removed)); }

Result<KeyFile> KeyFile::for_sign_in(ConfigEdit& edit, bool replaces_key) {
    std::string end(sign_in_kept_nothing);
    if (replaces_key) end += previous_key_kept;
    return read_to_take_out(edit, std::move(end));
}

Result<KeyFile> KeyFile::read_to_take_out(ConfigEdit& edit, std::string failure_end) {
    const Result<std::filesystem::path> path = credentials_path();
    if (!path) return fail(path.error());
    Result<CredentialsFile> file = load_credentials_file(*path);
    if (!file) return fail(CliError::local(file.error().message + failure_end));
    if (file->fault) return fail(not_valid_error(*path, *file->fault, failure_end));
    return KeyFile(edit, *path, std::move(file->bytes), std::move(file->keys).value_or(Keys{}), std::move(failure_end));
}

Result<KeyFile> KeyFile::for_storing(ConfigEdit& edit) {
    const Result<std::filesystem::path> where = credentials_path();
    if (!where) return fail(where.error());
    const std::filesystem::path& path = *where;
    Result<CredentialsFile> file = load_credentials_file(path);
    if (file && file->keys) return KeyFile(edit, path, std::move(file->bytes), std::move(*file->keys), "");
    if (file && !file->exists()) return KeyFile(edit, path, Bytes(), Keys{}, "");
    std::error_code ec;
    // A folder in the file's place is left alone; writing then fails.
    if (std::filesystem::is_directory(path, ec)) return KeyFile(edit, path, std::nullopt, Keys{}, "");
    // Moved aside as read, it comes back should the change be undone.
    if (file) edit.keys_before_change(file->bytes);
    if (Result<void> kept = keep_damaged(path); !kept) return fail(std::move(kept.error()));
    return KeyFile(edit, path, Bytes(), Keys{}, "");
}

bool KeyFile::holds(std::string_view account) const { return keys_.contains(std::string(account)); }

void KeyFile::set(std::string_view account, std::string_view key) {
    keys_[std::string(account)] = std::string(key);
    changed_ = true;
}

void KeyFile::erase(std::string_view account) {
    if (keys_.erase(std::string(account)) != 0) changed_ = true;
}

Result<void> KeyFile::save() {
    if (!changed_) return {};
    if (read_) edit_->keys_before_change(*read_);
    if (Result<void> written = write_credentials(path_, keys_); !written) {
        return fail(CliError::local(written.error().message + failure_end_));
    }
    changed_ = false;
    return {};
}

Result<void> check_key_file(ConfigEdit&, const std::vector<std::string>& accounts) {
    const Result<std::filesystem::path> path = credentials_path();
    if (!path) return fail(path.error());
    Result<CredentialsFile> file = load_credentials_file(*path);
    if (!file) return fail(std::move(file.error()));
    // A file that is no map of texts stops every removal of a key.
    if (!accounts.empty() && file->fault) return fail(not_valid_error(*path, *file->fault, not_removed));
    const auto held = [&file](const std::string& account) { return file->keys && file->keys->contains(account); };
    if (!std::ranges::any_of(accounts, held)) return {};
    return write_config_file(*path, *file->bytes, true);
}

bool key_in_keyring(std::string_view storage, bool in_file) { return storage == key_storage::keychain && !in_file; }

namespace {

// Removes the keyring entry of `account`; `on_failure` is told why when the
// keyring could not be asked.
void remove_entry(const std::string& account, const std::function<void(KeyringFailure)>& on_failure) {
    const std::expected<bool, KeyringFailure> removed = keyring_delete(account);
    if (!removed && on_failure) on_failure(removed.error());
}

}  // namespace

void remove_from_keyring_after_writes(ConfigEdit& edit, std::string account,
                                      std::function<void(KeyringFailure)> on_failure) {
    edit.after_writes([account = std::move(account), on_failure = std::move(on_failure)] {
        remove_entry(account, on_failure);
    });
}

void remove_revoked_from_keyring_after_unlock(ConfigEdit& edit, std::string account, std::string key,
                                              std::function<void(KeyringFailure)> on_failure) {
    edit.after_unlock([account = std::move(account), key = std::move(key), on_failure = std::move(on_failure)] {
        const std::expected<std::optional<std::string>, KeyringFailure> held = keyring_read(account);
        if (!held) {
            if (on_failure) on_failure(held.error());
            return;
        }
        // None, or the key of a newer sign-in.
        if (*held != key) return;
        remove_entry(account, on_failure);
    });
}

Result<StoredKey> store_api_key(ConfigEdit& edit, std::string_view account, std::string_view key,
                                std::string_view storage, std::string_view replaced,
                                std::optional<KeyringFailure>& previous_left) {
    if (storage == key_storage::keychain) {
        // An older key of the account in the file (from a sign-in without the
        // keyring) would outlive this one there in plain text. It goes first:
        // once the keyring holds the new key, nothing may fail any more.
        Result<KeyFile> keys = KeyFile::for_sign_in(edit, !replaced.empty());
        if (!keys) return fail(std::move(keys.error()));
        keys->erase(account);
        if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));
        if (keyring_write(account, key)) return StoredKey{std::string(key_storage::keychain)};
    }
    Result<KeyFile> keys = KeyFile::for_storing(edit);
    if (!keys) return fail(std::move(keys.error()));
    // The key it replaces would stay in the keyring with nothing naming it;
    // it goes once the file and the profile say where the new key is.
    if (key_in_keyring(replaced, keys->holds(account))) {
        remove_from_keyring_after_writes(edit, std::string(account),
                                         [&previous_left](KeyringFailure failure) { previous_left = failure; });
    }
    keys->set(account, key);
    if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));
    return StoredKey{std::string(key_storage::file)};
}

Result<std::optional<std::string>> load_api_key(const Profile& profile) {
    const std::string account = key_account(profile);
    if (profile.storage == key_storage::keychain) {
        std::map<std::string, std::string> file = read_credentials();
        auto it = file.find(account);
        if (!key_in_keyring(profile.storage, it != file.end())) return std::optional<std::string>(std::move(it->second));
        auto secret = keyring_read(account);
        if (!secret) return fail(keyring_error(secret.error()));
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
