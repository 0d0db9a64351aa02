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
        stored = store_api_key(edit, account, key);
        return {};
    });
    if (!changed) return fail(changed.error());
    return stored;
}

inline Result<void> delete_key(std::string_view account, std::string_view storage = key_storage::file) {
    ConfigStore store;
    return store.change([&](ConfigEdit& edit) { return delete_api_key(edit, account, storage); });
}

}  // namespace qiv::test
