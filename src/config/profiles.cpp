/*
 * Edits and queries the profiles of a Config, and removes profiles together with their keys.
 * KeyringAnswers records, ahead of a change, each named profile as it stood and whether the
 * keyring held its account. Later calls reuse that answer only while the profile is unchanged, and
 * otherwise ask the keyring again. forget_profiles, run inside a ConfigEdit, first settles every
 * keyring answer, then takes the keys out of credentials.json and saves it. Only after that does
 * it drop the profiles and schedule the keyring removals, so any failure before the save returns
 * with no profile dropped.
 */
#include "config/profiles.hpp"

namespace qiv {

std::vector<std::string> profile_names_on(const Config& config, std::string_view server) {
    std::vector<std::string> names;
    for (const auto& [name, profile] : profiles_on(config, server)) names.push_back(name);
    return names;
}

// Clears every remote's last_profile and the current profile that name it, so nothing still points
// at the dropped profile; a name with no profile changes nothing.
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
        // The profile is copied so later calls can tell whether it changed since this answer; a
        // name without a profile is recorded with none.
        answers.asked_[name] =
            Asked{profile != nullptr ? std::optional(*profile) : std::nullopt, keyring_holds(name), std::nullopt};
    }
    return answers;
}

void KeyringAnswers::revoked(const std::string& name, std::string key) {
    // operator[] creates an entry with no recorded profile for a name that was never asked.
    asked_[name].revoked_key = std::move(key);
}

const std::optional<std::string>& KeyringAnswers::revoked_key(const std::string& name) const {
    // Gives the returned reference something to refer to when a name has no entry.
    static const std::optional<std::string> none;
    const auto it = asked_.find(name);
    return it != asked_.end() ? it->second.revoked_key : none;
}

namespace {

// Whether the profile `now` still holds the key of `read`, as
// KeyringAnswers::take_out_newer_sign_ins says.
bool holds_key_read(const Profile& now, const Profile& read, const std::optional<std::string>& revoked_key) {
    // Key ids decide alone when both are known. Otherwise a revoked key is compared with the key
    // stored now. When that key cannot be loaded, or is absent, the whole profile must be equal.
    if (!now.key_id.empty() && !read.key_id.empty()) return now.key_id == read.key_id;
    if (revoked_key) {
        const Result<std::optional<std::string>> stored = load_api_key(now);
        if (stored && *stored) return **stored == *revoked_key;
    }
    return now == read;
}

}  // namespace

std::vector<std::string> KeyringAnswers::take_out_newer_sign_ins(const Config& config,
                                                                 std::vector<std::string>& names) const {
    std::vector<std::string> newer;
    // Names whose profile is gone stay in `names`. Those changed since ask, or never asked with a
    // profile, move to the returned list.
    std::erase_if(names, [&](const std::string& name) {
        const Profile* now = profile_named(config, name);
        if (now == nullptr) return false;
        const auto it = asked_.find(name);
        const bool as_read = it != asked_.end() && it->second.profile &&
                             holds_key_read(*now, *it->second.profile, it->second.revoked_key);
        if (!as_read) newer.push_back(name);
        return !as_read;
    });
    return newer;
}

std::expected<bool, KeyringFailure> KeyringAnswers::about(const Config& config, const std::string& name) const {
    const auto it = asked_.find(name);
    const Profile* now = profile_named(config, name);
    // Reuses the recorded answer only while the profile equals its recorded copy, where both being
    // absent counts as equal. Otherwise the keyring is asked again now.
    const bool as_asked = it != asked_.end() && (now != nullptr ? it->second.profile == *now : !it->second.profile);
    if (as_asked) return it->second.held;
    return keyring_holds(name);
}

Result<void> forget_profiles(ConfigEdit& edit, const std::vector<std::string>& names, const KeyringAnswers& answers,
                             OnKeyringFailure on_failure, const KeyringWayOut& way_out,
                             std::vector<std::string>& may_remain) {
    Config& config = edit.config;
    edit.output_follows();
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
    // Keys are erased for every name, left ones included. The file is saved before any profile is
    // dropped, so a failed save leaves the profiles as they were.
    for (const std::string& name : names) keys->erase(name);
    if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));
    for (const std::string& name : names) drop_profile(config, name);
    may_remain.insert(may_remain.end(), left.begin(), left.end());
    for (std::string& name : in_keyring) {
        // `may_remain` is captured by reference, so the caller's vector must still exist when the
        // edit runs these callbacks after its writes or after unlock.
        auto left_there = [&may_remain, name](KeyringFailure) { may_remain.push_back(name); };
        if (const std::optional<std::string>& revoked = answers.revoked_key(name)) {
            remove_revoked_from_keyring_after_unlock(edit, name, *revoked, std::move(left_there));
        } else {
            remove_from_keyring_after_writes(edit, name, std::move(left_there));
        }
    }
    return {};
}

}  // namespace qiv
