// The remote subcommands that change the configuration: add, remove,
// rename and use.
#include "main/remote_commands.hpp"

#include <algorithm>
#include <utility>

#include "api/http_client.hpp"
#include "api/server_check.hpp"
#include "config/addresses.hpp"
#include "config/context.hpp"
#include "config/key_store.hpp"
#include "config/profiles.hpp"
#include "main/logout.hpp"
#include "platform/shell_words.hpp"

namespace qiv {
namespace {

CliError invalid_remote_name(std::string_view name) {
    return CliError::usage(framed(name) + " is not a valid remote name (a-z, 0-9, - and _" +
                           (name.starts_with('-') ? ", not beginning with -" : "") + ")");
}

CliError remote_exists(std::string_view name) {
    return CliError::usage("a remote named " + framed(name) + " already exists");
}

// What `remote add` does with a configuration: nothing more when the address
// is a remote already (`existing`), else insert a remote under `name`.
struct AddPlan {
    std::string name;
    bool existing = false;
};

Result<AddPlan> plan_add(const Config& config, const std::optional<std::string>& name, const std::string& url,
                         bool if_missing) {
    if (std::optional<std::string> existing = find_remote_by_url(config, url)) {
        if (if_missing || !name || *name == *existing) return AddPlan{std::move(*existing), true};
        // The name that was asked for where the rename can take it, else a
        // word in its place.
        CommandLine rename = CommandLine().word("remote rename").value(*existing);
        if (is_valid_remote_name(*name) && !config.remotes.contains(*name)) {
            rename.value(*name);
        } else {
            rename.placeholder("NEW_NAME");
        }
        return fail(CliError::usage(url + " is already the remote " + framed(*existing))
                        .with_hint("rename it: " + rename.text()));
    }
    if (!name) return AddPlan{derive_remote_name(config, url), false};
    if (!is_valid_remote_name(*name)) return fail(invalid_remote_name(*name));
    if (config.remotes.contains(*name)) return fail(remote_exists(*name));
    return AddPlan{*name, false};
}

JsonValue add_result(const std::string& name, const std::string& url, bool added) {
    JsonValue result = JsonValue::object();
    result["name"] = name;
    result["url"] = url;
    result["added"] = added;
    return result;
}

// The checks of `remote rename`, in their order: the new name first.
Result<void> check_rename(const Config& config, const RemoteRename& rename) {
    if (!is_valid_remote_name(rename.new_)) return fail(invalid_remote_name(rename.new_));
    if (config.remotes.contains(rename.new_)) return fail(remote_exists(rename.new_));
    if (!config.remotes.contains(rename.old)) return fail(no_remote_error(rename.old));
    return {};
}

Result<void> require_remote(const Config& config, const std::string& name) {
    if (!config.remotes.contains(name)) return fail(no_remote_error(name));
    return {};
}

// The way out of a key the keyring will not let go: forgetting the profile
// `name` of `config` on this machine only.
Message sign_out_here(const Config& config, const std::string& name) {
    const auto it = config.profiles.find(name);
    if (it == config.profiles.end()) return Message();
    const Profile& profile = it->second;
    return ", or sign out of " + Message::server_framed(shown_account(profile)) + " on this machine only with " +
           local_sign_out_command(config, profile).framed();
}

}  // namespace

Result<JsonValue> remote_add(const GlobalOptions& cli, const RemoteAdd& add, const Output& output, ConfigStore& store) {
    if (add.args.empty() || add.args.size() > 2) return fail(CliError::usage("give `[NAME] URL`"));
    const std::optional<std::string> name = add.args.size() == 2 ? std::optional(add.args[0]) : std::nullopt;
    Result<std::string> address = server_address(add.args.back());
    if (!address) return fail(std::move(address.error()));
    const std::string& url = *address;

    Result<const Config*> loaded = store.load();
    if (!loaded) return fail(std::move(loaded.error()));
    Result<AddPlan> plan = plan_add(**loaded, name, url, add.if_missing);
    if (!plan) return fail(std::move(plan.error()));
    if (plan->existing) return add_result(plan->name, url, false);

    if (!add.no_verify) {
        HttpClient http = build_http_client(cli.verbose);
        Result<Discovery> checked = check_server(url, http, store, true);
        if (!checked) return fail(std::move(checked.error()));
    }

    JsonValue result;
    bool made_default = false;
    Result<void> changed = store.change([&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        // Planned again on the configuration as it is now: another run may
        // have changed it since it was read.
        Result<AddPlan> now = plan_add(config, name, url, add.if_missing);
        if (!now) return fail(std::move(now.error()));
        made_default = false;
        if (now->existing) {
            result = add_result(now->name, url, false);
            return {};
        }
        config.remotes[now->name] = Remote{url, std::nullopt};
        made_default = add.default_ || !config.default_remote ||
                       (add.default_if_unused && config.profiles.empty());
        if (made_default) config.default_remote = now->name;
        result = add_result(now->name, url, true);
        result["default"] = made_default;
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    if (result["added"].get<bool>()) {
        const std::string added = result["name"].get<std::string>();
        print_note(output, "Added remote " + framed(added) + " → " + url + (made_default ? " (default)" : "") +
                               ". Sign in with: " + CommandLine().word("login").value(added).text());
    }
    return result;
}

Result<JsonValue> remote_remove(const RemoteRemove& remove, const Output& output, ConfigStore& store) {
    // A profile signed out: its name, as shown, and its workspace's name.
    struct SignedOut {
        std::string account;
        ServerText shown;
        ServerText workspace;
    };
    // Those of the remote, in name order, those a newer sign-in made or
    // replaced since they were read (kept), and the accounts whose key may
    // remain in the keyring.
    std::vector<SignedOut> signed_out;
    std::vector<SignedOut> kept;
    std::vector<std::string> left;
    // The profiles signed out: those on the remote's address.
    auto names_on_remote = [&](const Config& config) {
        const auto it = config.remotes.find(remove.name);
        return it != config.remotes.end() ? profile_names_on(config, it->second.url) : std::vector<std::string>();
    };
    // The keyring is asked before the change, which must not wait on it.
    KeyringAnswers answers;
    if (remove.logout) {
        Result<const Config*> loaded = store.load();
        if (!loaded) return fail(std::move(loaded.error()));
        answers = KeyringAnswers::ask(**loaded, names_on_remote(**loaded));
    }
    auto check = [&](const Config& config) { return require_remote(config, remove.name); };
    Result<void> changed = store.checked_change(check, [&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        signed_out.clear();
        kept.clear();
        left.clear();
        auto it = config.remotes.find(remove.name);
        if (remove.logout) {
            std::vector<std::string> names = names_on_remote(config);
            const auto signed_out_of = [&config](const std::string& name) {
                const Profile& profile = config.profiles.at(name);
                return SignedOut{name, shown_account(profile), profile.workspace_name};
            };
            // They stay, as the profiles of a remote removed without
            // --logout do.
            for (const std::string& name : answers.take_out_newer_sign_ins(config, names)) {
                kept.push_back(signed_out_of(name));
            }
            for (const std::string& name : names) signed_out.push_back(signed_out_of(name));
            // Named in the configuration as it stays when the keyring
            // refuses, where the way out is followed.
            const KeyringWayOut way_out = [&config](const std::string& name) { return sign_out_here(config, name); };
            Result<void> done = forget_profiles(edit, names, answers, OnKeyringFailure::keep, way_out, left);
            if (!done) return done;
        }
        config.remotes.erase(it);
        if (config.default_remote == remove.name) {
            config.default_remote = config.remotes.empty() ? std::nullopt
                                                           : std::optional(config.remotes.begin()->first);
        }
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    // The keys were not revoked: each profile's note says where to do it.
    for (const SignedOut& profile : signed_out) print_note(output, logged_out_here_note(profile.workspace));
    for (const SignedOut& profile : kept) print_note(output, newer_sign_in_kept_note(profile.workspace, false));
    JsonValue result = JsonValue::object();
    std::vector<ServerText> kept_in_keyring;
    for (const SignedOut& profile : signed_out) {
        if (std::find(left.begin(), left.end(), profile.account) != left.end()) kept_in_keyring.push_back(profile.shown);
    }
    tell_keys_left(output, result, "The key of", kept_in_keyring);
    print_note(output, "Removed remote " + framed(remove.name) + ".");
    result["removed"] = remove.name;
    JsonValue logged_out = JsonValue::array();
    for (const SignedOut& profile : signed_out) logged_out.push_back(profile.shown);
    result["logged_out"] = std::move(logged_out);
    return result;
}

Result<JsonValue> remote_rename(const RemoteRename& rename, ConfigStore& store) {
    auto check = [&](const Config& config) { return check_rename(config, rename); };
    Result<void> changed = store.checked_change(check, [&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        auto old = config.remotes.extract(rename.old);
        old.key() = rename.new_;
        config.remotes.insert(std::move(old));
        if (config.default_remote == rename.old) config.default_remote = rename.new_;
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    JsonValue result = JsonValue::object();
    result["renamed"] = rename.old;
    result["to"] = rename.new_;
    return result;
}

Result<JsonValue> remote_use(const RemoteUse& use, const Output& output, ConfigStore& store) {
    bool chosen = false;
    // The name of the current profile as it is shown (on an address with a
    // password, without it): the one chosen on the remote, else the one
    // that stays current elsewhere, which commands keep using until a
    // sign-in on the remote.
    std::optional<ServerText> shown;
    auto check = [&](const Config& config) { return require_remote(config, use.name); };
    Result<void> changed = store.checked_change(check, [&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        chosen = false;
        shown.reset();
        const Remote& remote = config.remotes.at(use.name);
        config.default_remote = use.name;
        if (remote.last_profile && config.profiles.contains(*remote.last_profile)) {
            config.current = remote.last_profile;
            chosen = true;
        } else if (auto on_remote = profiles_on(config, remote.url); !on_remote.empty()) {
            config.current = on_remote.begin()->first;
            chosen = true;
        }
        if (const Profile* current = profile_named(config, config.current)) {
            shown = shown_account(*current);
        }
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    // The sign-in ends the line, where the command a note names stands.
    const std::string sign_in = CommandLine().word("login").value(use.name).text();
    if (chosen) {
        print_note(output, "Now using " + framed(use.name) + " (" + Message::server(*shown) + ").");
    } else if (shown) {
        print_note(output, framed(use.name) + " is the default; commands still go to " +
                               Message::server_framed(*shown) + " until you sign in there with: " + sign_in);
    } else {
        print_note(output, framed(use.name) + " is the default; sign in with: " + sign_in);
    }
    JsonValue result = JsonValue::object();
    result["default"] = use.name;
    result["current"] = shown ? JsonValue(*shown) : JsonValue(nullptr);
    return result;
}

CliError no_remote_error(std::string_view name) {
    return CliError::usage("no remote named " + framed(name))
        .with_hint("see " + CommandLine().word("remote list").framed());
}

}  // namespace qiv
