// The signed-in profiles of a configuration: those on one server, and
// forgetting one.
#pragma once

#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.hpp"
#include "config/key_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// The profiles whose host equals `server` byte for byte: the (name, profile)
// entries of `config.profiles`, in name order. A view of `config`, which
// must outlive it.
inline auto profiles_on(const Config& config, std::string_view server) {
    return config.profiles | std::views::filter([server = std::string(server)](const auto& entry) {
               return entry.second.host == server;
           });
}

// The names of profiles_on(config, server), in name order.
std::vector<std::string> profile_names_on(const Config& config, std::string_view server);

// Takes the profile `name` out of the configuration, and every remote's
// memory of it as the last one used; when it was the current profile, none
// is current any more. Its key is not touched.
void drop_profile(Config& config, const std::string& name);

// Forgets the profile `name` in a change: its key first (remove_profile_key,
// credentials.json written at once), then the profile (drop_profile). When
// the keyring that keeps the key cannot be asked and `on_failure` is keep,
// nothing is forgotten; the answer says why either way. Errors: those of
// KeyFile::for_removal and save, and then nothing was forgotten.
Result<KeyRemoval> forget_profile(ConfigEdit& edit, const std::string& name, OnKeyringFailure on_failure);

}  // namespace qiv
