// Where API keys live: the desktop's credential store, or credentials.json
// (owner-only) in the configuration folder. A profile's `storage` records
// which of the two holds its key. Keys are written only inside a change of
// the configuration (ConfigStore::change), under its lock.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "platform/keyring.hpp"

namespace qiv {

// "{host}/{slug}": the profile's name, its credential-store account and its
// member name in credentials.json.
std::string key_account(const Profile& profile);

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

// The error of a keyring that could not be asked: LOCAL "the system keyring
// is locked" with the hint "unlock it and try again", or LOCAL "the system
// keyring could not be read".
CliError keyring_error(KeyringFailure failure);

// The error of a key that cannot be removed because the keyring that keeps
// it could not be asked: keyring_error, its hint "unlock it and try again"
// or "try again once the system keyring is running" followed by `way_out`.
CliError keyring_removal_error(KeyringFailure failure, std::string_view way_out);

// The note on a key left in a keyring that could not be asked: "{whose}
// may remain in the system keyring; remove it there." ("The key of {account}",
// say).
std::string key_may_remain_note(std::string_view whose);

// credentials.json read for one change of its keys and written back once;
// only inside a change of the configuration (the ConfigEdit).
class KeyFile {
public:
    // The file as read before keys are removed from it (no file: no keys).
    // A file that cannot be read or is no JSON object of texts may hold the
    // key: LOCAL "cannot read {}: {}; the key was not removed" or "{} is not
    // valid: {}; the key was not removed", naming the file.
    static Result<KeyFile> for_removal(ConfigEdit& edit);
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
    // for a file read for removal.
    Result<void> save();

private:
    KeyFile(std::filesystem::path path, std::map<std::string, std::string> keys, bool for_removal);

    std::filesystem::path path_;
    std::map<std::string, std::string> keys_;
    bool for_removal_;
    bool changed_ = false;
};

// Whether the key of a profile is kept in the keyring: its `storage` is
// exactly "keychain" and credentials.json does not hold its account
// (`in_file`). A keychain profile whose key is in the file is one whose
// sign-in was stopped before it could record that the keyring refused the
// key: the key in the file is its key.
bool key_in_keyring(std::string_view storage, bool in_file);

// What to do when the keyring that keeps a key to be removed cannot be asked
// (it is locked or unreachable).
enum class OnKeyringFailure {
    keep,   // remove nothing
    go_on,  // remove the copy in credentials.json all the same
};

// What removing a key did: when the keyring keeps the key and could not be
// asked, why (with OnKeyringFailure::keep nothing was removed; with go_on
// the key may remain in the keyring).
struct KeyRemoval {
    std::optional<KeyringFailure> keyring_failure;

    friend bool operator==(const KeyRemoval&, const KeyRemoval&) = default;
};

// The one way a profile's key is removed: its account's member leaves `keys`
// (which the caller saves) and its entry leaves the keyring, which is asked
// whatever `storage` (the profile's) says. Failures of the keyring are
// ignored unless it keeps the key (key_in_keyring); an entry that is not
// there is no failure.
KeyRemoval remove_profile_key(KeyFile& keys, std::string_view account, std::string_view storage,
                              OnKeyringFailure on_failure);

// Asks the keyring, without removing anything, whether the key of a profile
// can be removed: nothing when the key is not kept there or the keyring
// answers; else why not.
std::optional<KeyringFailure> keyring_blocks_removal(const KeyFile& keys, std::string_view account,
                                                     std::string_view storage);

// A key stored by store_api_key: where it went ("keychain" or "file"), and,
// when it replaced a key kept in the keyring that could not be removed, why.
struct StoredKey {
    std::string storage;
    std::optional<KeyringFailure> previous_left;
};

// Saves the key of `account` where `storage` says: in the keyring when it is
// "keychain" and the keyring takes the key, else in credentials.json. It
// replaces the key of the account's profile, whose storage was `replaced`
// (empty when there was none). A key that goes to the keyring takes the
// account's older key out of credentials.json, with the errors of
// KeyFile::for_removal and save. A key that goes to the file takes a replaced
// key kept in the keyring out of it (remove_profile_key, going on when the
// keyring cannot be asked); errors: those of KeyFile::for_storing and save.
Result<StoredKey> store_api_key(ConfigEdit& edit, std::string_view account, std::string_view key,
                                std::string_view storage, std::string_view replaced);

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
