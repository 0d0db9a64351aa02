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

const Profile* profile_named(const Config& config, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    auto it = config.profiles.find(*name);
    return it == config.profiles.end() ? nullptr : &it->second;
}

KeyringAnswers KeyringAnswers::ask(const Config& config, const std::vector<std::string>& names) {
    KeyringAnswers answers;
    for (const std::string& name : names) {
        const Profile* profile = profile_named(config, name);
        answers.asked_[name] = Asked{profile != nullptr ? std::optional(*profile) : std::nullopt, keyring_holds(name)};
    }
    return answers;
}

std::expected<bool, KeyringFailure> KeyringAnswers::about(const Config& config, const std::string& name) const {
    const auto it = asked_.find(name);
    const Profile* now = profile_named(config, name);
    const bool as_asked = it != asked_.end() && (now != nullptr ? it->second.profile == *now : !it->second.profile);
    if (as_asked) return it->second.held;
    return keyring_holds(name);
}

Result<void> forget_profiles(ConfigEdit& edit, const std::vector<std::string>& names, const KeyringAnswers& answers,
                             OnKeyringFailure on_failure, const KeyringWayOut& way_out,
                             std::vector<std::string>& may_remain) {
    Config& config = edit.config;
    Result<KeyFile> keys = KeyFile::for_removal(edit);
    if (!keys) return fail(std::move(keys.error()));
    // The keyring's answer about every profile is looked at before anything
    // is removed.
    std::vector<std::string> in_keyring;
    std::vector<std::string> left;
    for (const std::string& name : names) {
        const auto profile = config.profiles.find(name);
        const std::string storage = profile != config.profiles.end() ? profile->second.storage : std::string();
        const std::expected<bool, KeyringFailure> held = answers.about(config, name);
        if (held) {
            if (*held) in_keyring.push_back(name);
            continue;
        }
        // A keyring that keeps this profile's key and cannot be asked: unless
        // the caller goes on, the profile stays, or nothing would name it.
        if (key_in_keyring(storage, keys->holds(name))) {
            if (on_failure == OnKeyringFailure::keep) return fail(keyring_removal_error(held.error(), way_out(name)));
            left.push_back(name);
        } else if (held.error() == KeyringFailure::locked) {
            // A key of this account the keyring keeps locked, although the
            // profile's is in the file: an older one, still valid maybe.
            left.push_back(name);
        }
    }
    for (const std::string& name : names) keys->erase(name);
    if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));
    for (const std::string& name : names) drop_profile(config, name);
    may_remain.insert(may_remain.end(), left.begin(), left.end());
    for (std::string& name : in_keyring) {
        remove_from_keyring_after_writes(edit, name, [&may_remain, name](KeyringFailure) { may_remain.push_back(name); });
    }
    return {};
}

}  // namespace qiv
