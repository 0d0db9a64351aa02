// The signed-in profiles of a configuration: those on one server, and
// forgetting one.
#pragma once

#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.hpp"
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

// Forgets the profile `name` in a change: its key first, then the profile
// and every remote's memory of it as the last one used; when it was the
// current profile, none is current any more. When the key cannot be
// removed (also when it is in a keyring that cannot be reached), nothing is
// forgotten and that error (of delete_api_key) is returned.
Result<void> forget_profile(ConfigEdit& edit, const std::string& name);

}  // namespace qiv
