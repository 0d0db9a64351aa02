#include "config/profiles.hpp"

namespace qiv {

std::vector<std::string> profile_names_on(const Config& config, std::string_view server) {
    std::vector<std::string> names;
    for (const auto& [name, profile] : profiles_on(config, server)) names.push_back(name);
    return names;
}

void drop_profile(Config& config, const std::string& name) {
    config.profiles.erase(name);
    for (auto& [remote_name, remote] : config.remotes) {
        if (remote.last_profile == name) remote.last_profile.reset();
    }
    if (config.current == name) config.current.reset();
}

Result<KeyRemoval> forget_profile(ConfigEdit& edit, const std::string& name, OnKeyringFailure on_failure) {
    Config& config = edit.config;
    const auto profile = config.profiles.find(name);
    const std::string storage = profile != config.profiles.end() ? profile->second.storage : std::string();
    Result<KeyFile> keys = KeyFile::for_removal(edit);
    if (!keys) return fail(std::move(keys.error()));
    const KeyRemoval removal = remove_profile_key(*keys, name, storage, on_failure);
    if (removal.keyring_failure && on_failure == OnKeyringFailure::keep) return removal;
    if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));
    drop_profile(config, name);
    return removal;
}

}  // namespace qiv
