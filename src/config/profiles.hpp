// The signed-in profiles of a configuration: those on one server, and
// forgetting one.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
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

// The way out a removal names when the keyring keeps the key of the profile
// `account` and cannot be asked: the end of keyring_removal_error's hint.
using KeyringWayOut = std::function<Message(const std::string& account)>;

// The profile of that name, or null when the name is unset or unknown.
const Profile* profile_named(const Config& config, const std::optional<std::string>& name);

// What the keyring answered (keyring_holds) about profiles to be forgotten,
// asked before the change that forgets them: no change holds the lock and
// the signals while the keyring is asked, which may take its whole time-out.
// With each answer, the profile as it was then, and the key of it the
// command revoked on the server meanwhile, if any: a change forgets only
// the profiles as the command read them.
class KeyringAnswers {
public:
    // Nothing asked yet.
    KeyringAnswers() = default;

    // Asks the keyring about each of `names`, as `config` (the run's
    // configuration, read without the lock) has them.
    static KeyringAnswers ask(const Config& config, const std::vector<std::string>& names);

    // Tells that the key of the profile `name` (asked about) was revoked on
    // the server: `key`. Its keyring entry is removed only once the lock is
    // let go (remove_revoked_from_keyring_after_unlock), and only while it
    // holds that key.
    void revoked(const std::string& name, std::string key);

    // Takes out of `names` the profiles that `config` (read under the lock)
    // has other than the command read them, and gives their names: a newer
    // sign-in replaced them (or made one not asked about), which a change
    // that forgets them would undo. A profile still holds what was read when
    // it has the same key_id as then (both having one), or else, where a key
    // was revoked, when the key stored now is that key (read under the
    // lock, within the change's keyring deadline), or else when it is as it
    // was. A profile gone since stays in `names`: there is nothing to keep.
    std::vector<std::string> take_out_newer_sign_ins(const Config& config, std::vector<std::string>& names) const;

    // The answer about the profile `name` as `config` has it now. The answer
    // given before, when the profile is as it was then (or still missing);
    // else another run signed in or out of it meanwhile, and the keyring is
    // asked now: that run's change took the lock between the question and
    // this change, which is rare, and the change's keyring deadline bounds
    // the wait (see keyring.hpp).
    [[nodiscard]] std::expected<bool, KeyringFailure> about(const Config& config, const std::string& name) const;

    // The key of the profile `name` revoked on the server (revoked), if any.
    [[nodiscard]] const std::optional<std::string>& revoked_key(const std::string& name) const;

private:
    struct Asked {
        std::optional<Profile> profile;
        std::expected<bool, KeyringFailure> held;
        std::optional<std::string> revoked_key;
    };
    std::map<std::string, Asked> asked_;
};

// Forgets the profiles `names` in a change: their keys leave credentials.json
// (written at once) and the profiles leave the configuration (written by the
// change), then, once both writes have landed, their keyring entries go
// (that of a key revoked on the server once the lock is let go, see
// KeyringAnswers::revoked). The run's output follows the change
// (ConfigEdit::output_follows): it tells which profiles were forgotten and
// which keys may remain.
// Before anything is written the keyring's answer about every one of them is
// looked at (`answers`, asked before the change): when it keeps a profile's
// key and could not be asked (locked, out of reach), with `on_failure` keep
// nothing is forgotten and the error is keyring_removal_error with
// `way_out`; with go_on the profile is forgotten all the same. The accounts
// whose key may remain in the keyring (that one, a locked entry found for
// any of them, an entry the keyring would not let go after the writes) are
// added to `may_remain`, which must outlive the change. Errors: also those
// of KeyFile::for_removal and save.
Result<void> forget_profiles(ConfigEdit& edit, const std::vector<std::string>& names, const KeyringAnswers& answers,
                             OnKeyringFailure on_failure, const KeyringWayOut& way_out,
                             std::vector<std::string>& may_remain);

}  // namespace qiv
