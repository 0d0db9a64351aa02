// Where API keys live: the desktop's credential store, or credentials.json
// (owner-only) in the configuration folder. A profile's `storage` records
// which of the two holds its key.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// "{host}/{slug}": the profile's name, its credential-store account and its
// member name in credentials.json.
std::string key_account(const Profile& profile);

// config_dir()/credentials.json.
std::filesystem::path credentials_path();

// Saves a key: in the credential store unless QIV_NO_KEYCHAIN is present
// (any value) and the store accepts it, answering "keychain"; otherwise in
// credentials.json, answering "file". A credentials file that exists but does
// not read as a map of texts is first kept as credentials.json.bak.
// Errors: LOCAL "cannot write {}: {}" naming credentials.json.
Result<std::string> store_api_key(std::string_view account, std::string_view key);

// The profile's key: from the credential store when its storage is exactly
// "keychain", else from credentials.json. Nothing when it cannot be read.
std::optional<std::string> load_api_key(const Profile& profile);

// Forgets the key in both places (credential-store failures are ignored);
// credentials.json is rewritten only when it held the account.
Result<void> delete_api_key(std::string_view account);

// credentials.json as a map account -> key; empty when the file is missing,
// unreadable or not a JSON object of texts.
std::map<std::string, std::string> read_credentials();

}  // namespace qiv
