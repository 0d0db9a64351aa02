// The key store's writing functions as a command uses them: each inside one
// change of the configuration store, under its lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"

namespace qiv::test {

inline Result<std::string> store_key(std::string_view account, std::string_view key) {
    Result<std::string> stored = fail(CliError::local("not run"));
    ConfigStore store;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        std::optional<KeyringFailure> previous_left;
        Result<StoredKey> done = store_api_key(edit, account, key, intended_key_storage(), "", previous_left);
        stored = done ? Result<std::string>(done->storage) : fail(done.error());
        return {};
    });
    if (!changed) return fail(changed.error());
    return stored;
}

// Forgets the profile `account`, whose key is kept as `storage` says, as
// logout does: credentials.json written at once (unless nothing may be
// forgotten), the keyring entry removed after the writes. The keyring is
// asked inside the change, as for a profile that another run changed after
// a command asked about it. The accounts whose key may remain in the keyring.
inline Result<std::vector<std::string>> delete_key(std::string_view account,
                                                   std::string_view storage = key_storage::file,
                                                   OnKeyringFailure on_failure = OnKeyringFailure::keep) {
    std::vector<std::string> left;
    ConfigStore store;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        left.clear();
        edit.config.profiles[std::string(account)].storage = std::string(storage);
        const KeyringWayOut no_way_out = [](const std::string&) { return std::string(); };
        return forget_profiles(edit, {std::string(account)}, KeyringAnswers(), on_failure, no_way_out, left);
    });
    if (!changed) return fail(changed.error());
    return left;
}

}  // namespace qiv::test
