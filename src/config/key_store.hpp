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

// Saves a key: in the credential store unless QIV_NO_KEYCHAIN is present
// (any value) and the store accepts it, answering "keychain"; otherwise in
// credentials.json, answering "file". A credentials file that exists but does
// not read as a map of texts is first kept as credentials.json.bak.
// A key that goes to the credential store takes the account's older key out
// of credentials.json, as delete_api_key does, with its errors.
// Errors: LOCAL "cannot write {}: {}" naming credentials.json.
Result<std::string> store_api_key(ConfigEdit& edit, std::string_view account, std::string_view key);

// Where store_api_key will try to put a key: "keychain" unless
// QIV_NO_KEYCHAIN is present or no session bus is known, else "file". A
// profile saved before its key is stored names this; when the credential
// store then refuses the key, the key goes to the file all the same.
std::string_view intended_key_storage();

// Forgets the key in both places; credentials.json is rewritten only when it
// held the account. The credential store is asked whatever `storage` (the
// profile's) says. When it cannot be asked and `storage` is exactly
// "keychain", the key is there and would outlive its profile: LOCAL "the
// system keyring could not be read", with the hint to try again once the
// keyring runs, and nothing was removed. Any other failure of the store is
// ignored; an entry that is not there is no failure. A credentials.json that
// cannot be read, is not a JSON object of texts or cannot be rewritten is an
// error, and then nothing was removed from it: LOCAL "cannot read {}: {};
// the key was not removed", "{} is not valid: {}; the key was not removed"
// or "cannot write {}: {}; the key was not removed".
Result<void> delete_api_key(ConfigEdit& edit, std::string_view account, std::string_view storage);

// The profile's key: from the credential store when its storage is exactly
// "keychain", else from credentials.json. Nothing when there is none: no
// entry in the store, no credentials.json, no member for the account.
// Errors: LOCAL "the system keyring could not be read" (no session bus, no
// Secret Service, a lookup refused or unanswered); "cannot read {}: {}" or
// "{} is not valid: {}" naming credentials.json.
Result<std::optional<std::string>> load_api_key(const Profile& profile);

// credentials.json as a map account -> key; empty when the file is missing,
// unreadable or not a JSON object of texts.
std::map<std::string, std::string> read_credentials();

}  // namespace qiv
