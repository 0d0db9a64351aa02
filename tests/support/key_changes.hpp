// The key store's writing functions as a command uses them: each inside one
// change of the configuration store, under its lock.
#pragma once

#include <string>
#include <string_view>

#include "config/config_store.hpp"
#include "config/key_store.hpp"

namespace qiv::test {

inline Result<std::string> store_key(std::string_view account, std::string_view key) {
    Result<std::string> stored = fail(CliError::local("not run"));
    ConfigStore store;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        Result<StoredKey> done = store_api_key(edit, account, key, intended_key_storage(), "");
        stored = done ? Result<std::string>(done->storage) : fail(done.error());
        return {};
    });
    if (!changed) return fail(changed.error());
    return stored;
}

// Removes the key of an account whose profile has `storage`, as logout does,
// credentials.json written at once (unless nothing may be removed); what
// became of the key.
inline Result<KeyRemoval> delete_key(std::string_view account, std::string_view storage = key_storage::file,
                                     OnKeyringFailure on_failure = OnKeyringFailure::keep) {
    Result<KeyRemoval> removal = fail(CliError::local("not run"));
    ConfigStore store;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        Result<KeyFile> keys = KeyFile::for_removal(edit);
        if (!keys) return fail(keys.error());
        removal = remove_profile_key(*keys, account, storage, on_failure);
        if (removal->keyring_failure && on_failure == OnKeyringFailure::keep) return {};
        return keys->save();
    });
    if (!changed) return fail(changed.error());
    return removal;
}

}  // namespace qiv::test
