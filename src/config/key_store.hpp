// Where API keys live: the desktop's credential store, or credentials.json
// (owner-only) in the configuration folder. A profile's `storage` records
// which of the two holds its key. Keys are written only inside a change of
// the configuration (ConfigStore::change), under its lock.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "platform/keyring.hpp"

namespace qiv {

// "{host}/{slug}": the profile's name, its credential-store account and its
// member name in credentials.json.
std::string key_account(const Profile& profile);

// The account as messages and listings show it: key_account with the
// password of an address an older release stored masked
// (shown_account_of). It holds the server's slug, so it is the server's text.
ServerText shown_account(const Profile& profile);

// config_dir()/credentials.json; the error of config_dir.
Result<std::filesystem::path> credentials_path();

// The rule for every API key, whatever its source (QIV_API_KEY, standard
// input, the server's answer to a sign-in), applied after the usual trimming
// of white space at its ends: a key goes into the Authorization header, so it
// must be one printable token. True when the key is not empty, is valid
// UTF-8 and holds no white space (Unicode White_Space) and no control
// character (C0, DEL, C1).
bool is_valid_api_key(std::string_view key);

// Where a key would be stored now: "keychain" unless QIV_NO_KEYCHAIN is
// present (any value) or no session bus is known, else "file".
std::string_view intended_key_storage();

// Where the key of `account` goes, decided before a sign-in writes anything:
// intended_key_storage, except that a keyring that does not answer a lookup
// of the account, or keeps its entry locked, is not where the key will go
// ("file").
std::string_view key_storage_for(std::string_view account);

// The error of a keyring that could not be asked for a key: LOCAL "the
// system keyring is locked" with the hint "unlock it and try again", or
// LOCAL "the system keyring could not be read" with the hint "start the
// system keyring and try again, or set QIV_API_KEY"; where it could not be
// reached because its libraries can't be loaded and their package is known,
// their keyring_load_error ("can't load libsecret: …"), its hint "install it
// with: apt install {package}" followed by ", or set QIV_API_KEY".
CliError keyring_error(KeyringFailure failure);

// The error of a key that cannot be removed because the keyring that keeps
// it could not be asked: keyring_error, its hint "unlock it and try again"
// or "try again once the system keyring is running" (where its libraries
// can't be loaded, the install hint) followed by `way_out`.
CliError keyring_removal_error(KeyringFailure failure, const Message& way_out);

// The note on a key left in a keyring that could not be asked: "{whose}
// may remain in the system keyring; remove it there." ("The key of {account}",
// say).
Message key_may_remain_note(const Message& whose);

// credentials.json read for one change of its keys and written back once;
// only inside a change of the configuration (the ConfigEdit).
class KeyFile {
public:
    // The file as read before keys are removed from it (no file: no keys).
    // A file that cannot be read or is no JSON object of texts may hold the
    // key: LOCAL "cannot read {}: {}; the key was not removed" or "{} is not
    // valid: {}; the key was not removed", naming the file.
    static Result<KeyFile> for_removal(ConfigEdit& edit);
    // The file as read before a sign-in whose key goes to the keyring takes
    // the account's older key out of it: as for_removal, but the errors
    // (and those of save) end "; nothing was changed and the previous key is
    // kept" when the sign-in replaces a profile (`replaces_key`), else ";
    // nothing was changed".
    static Result<KeyFile> for_sign_in(ConfigEdit& edit, bool replaces_key);
    // The file as read before a key is added to it. A file that exists but
    // does not read as a map of texts is first kept as credentials.json.bak,
    // and the keys start empty. Errors: LOCAL "cannot write {}: {}" when it
    // cannot be moved aside.
    static Result<KeyFile> for_storing(ConfigEdit& edit);

    [[nodiscard]] bool holds(std::string_view account) const;
    void set(std::string_view account, std::string_view key);
    void erase(std::string_view account);
    // Writes credentials.json, owner-only, when the keys changed. Errors:
    // LOCAL "cannot write {}: {}", followed by "; the key was not removed"
    // for a file read for removal, or the ending of for_sign_in.
    Result<void> save();

private:
    using Bytes = std::optional<std::string>;
    KeyFile(ConfigEdit& edit, std::filesystem::path path, std::optional<Bytes> read,
            std::map<std::string, std::string> keys, std::string failure_end);
    // for_removal and for_sign_in, whose errors end with `failure_end`.
    static Result<KeyFile> read_to_take_out(ConfigEdit& edit, std::string failure_end);

    ConfigEdit* edit_;
    std::filesystem::path path_;
    // The file as read, which the change puts back when it is undone: its
    // bytes, or none when there was no file; not known when it could not be
    // read (a folder in its place, which is left alone).
    std::optional<Bytes> read_;
    std::map<std::string, std::string> keys_;
    // What follows the error of a failed write.
    std::string failure_end_;
    bool changed_ = false;
};

// Before a change that takes the keys of `accounts` out of credentials.json
// (ConfigStore::check_writable): reads the file and, when it holds one of
// them, so that the change will replace it, writes it anew as it is; a
// file that cannot be replaced so fails now rather than then, and so does
// one that is no JSON object of texts, which the removal would refuse. Only
// inside a change (the ConfigEdit). Errors: LOCAL "cannot read {}: {}", "{}
// is not valid: {}; the key was not removed" and the errors of
// write_config_file, naming the file.
Result<void> check_key_file(ConfigEdit& edit, const std::vector<std::string>& accounts);

// Whether the key of a profile is kept in the keyring: its `storage` is
// exactly "keychain" and credentials.json does not hold its account
// (`in_file`). A keychain profile whose key is in the file is one whose
// sign-in was stopped before it could record that the keyring refused the
// key: the key in the file is its key. Every reader and remover of a key
// asks this.
bool key_in_keyring(std::string_view storage, bool in_file);

// What to do when the keyring that keeps a key to be removed cannot be asked
// (it is locked or unreachable).
enum class OnKeyringFailure {
    keep,   // remove nothing
    go_on,  // remove the copy in credentials.json all the same
};

// Removes the keyring entry of `account` once every write of the change has
// landed (ConfigEdit::after_writes): a keyring change cannot be undone with
// the files. When the keyring cannot remove it, `on_failure` is told why
// (the key may remain there).
void remove_from_keyring_after_writes(ConfigEdit& edit, std::string account,
                                      std::function<void(KeyringFailure)> on_failure);

// Removes the keyring entry of `account` that holds `key`, a key revoked on
// the server, once the change is written and the lock let go
// (ConfigEdit::after_unlock): a revoked key left there is harmless, and no
// other run waits for the keyring. An entry that holds another key (that of
// a sign-in made since the lock was let go) stays. When the keyring cannot
// be asked, `on_failure` is told why (the key may remain there).
void remove_revoked_from_keyring_after_unlock(ConfigEdit& edit, std::string account, std::string key,
                                              std::function<void(KeyringFailure)> on_failure);

// A key stored by store_api_key: where it went ("keychain" or "file").
struct StoredKey {
    std::string storage;
};

// Saves the key of `account` where `storage` says, as the second write of a
// sign-in (ConfigStore::change_then): in the keyring when it is "keychain"
// and the keyring takes the key, else in credentials.json. It replaces the
// key of the account's profile, whose storage was `replaced` (empty when
// there was none). Every file write comes before the keyring changes: a key
// that goes to the keyring first takes the account's older key out of
// credentials.json, then replaces the entry, the last step of the change;
// a key that goes to the file is written there, and a replaced key kept in
// the keyring is removed from it only once the change's writes have landed
// (when that fails, `previous_left` says why: it may remain there). Errors:
// those of KeyFile::for_sign_in, KeyFile::for_storing and save.
Result<StoredKey> store_api_key(ConfigEdit& edit, std::string_view account, std::string_view key,
                                std::string_view storage, std::string_view replaced,
                                std::optional<KeyringFailure>& previous_left);

// The profile's key: when its storage is exactly "keychain", from
// credentials.json if it holds the account (key_in_keyring), else from the
// keyring; otherwise from credentials.json. Nothing when there is none: no
// entry in the store, no credentials.json, no member for the account.
// Errors: keyring_error (no session bus, no Secret Service, a lookup refused
// or unanswered, a locked entry); "cannot read {}: {}" or "{} is not valid:
// {}" naming credentials.json.
Result<std::optional<std::string>> load_api_key(const Profile& profile);

// credentials.json as a map account -> key; empty when the file is missing,
// unreadable or not a JSON object of texts.
std::map<std::string, std::string> read_credentials();

}  // namespace qiv
