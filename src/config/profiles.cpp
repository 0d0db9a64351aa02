#include "config/profiles.hpp"

#include "config/key_store.hpp"

namespace qiv {

std::vector<std::string> profile_names_on(const Config& config, std::string_view server) {
    std::vector<std::string> names;
    for (const auto& [name, profile] : profiles_on(config, server)) names.push_back(name);
    return names;
}

Result<void> forget_profile(ConfigEdit& edit, const std::string& name) {
    Config& config = edit.config;
    const auto profile = config.profiles.find(name);
    const std::string storage = profile != config.profiles.end() ? profile->second.storage : std::string();
    if (Result<void> deleted = delete_api_key(edit, name, storage); !deleted) return deleted;
    config.profiles.erase(name);
    for (auto& [remote_name, remote] : config.remotes) {
        if (remote.last_profile == name) remote.last_profile.reset();
    }
    if (config.current == name) config.current.reset();
    return {};
}

}  // namespace qiv
