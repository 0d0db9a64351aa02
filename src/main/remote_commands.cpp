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
#include "platform/shell_words.hpp"

namespace qiv {
namespace {

CliError invalid_remote_name(std::string_view name) {
    return CliError::usage("`" + std::string(name) + "` is not a valid remote name (a-z, 0-9, - and _)");
}

CliError remote_exists(std::string_view name) {
    return CliError::usage("a remote named `" + std::string(name) + "` already exists");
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
        const std::string new_name =
            is_valid_remote_name(*name) && !config.remotes.contains(*name) ? *name : "NEW_NAME";
        return fail(CliError::usage(url + " is already the remote `" + *existing + "`")
                        .with_hint("rename it: qiv remote rename " + shell_quote(*existing) + " " + new_name));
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
std::string sign_out_here(const Config& config, const std::string& name) {
    const auto it = config.profiles.find(name);
    if (it == config.profiles.end()) return "";
    const Profile& profile = it->second;
    return ", or sign out of `" + shown_account_of(profile.host, profile.workspace_slug) +
           "` on this machine only with `" + local_sign_out_command(config, profile) + "`";
}

// What `remote remove --logout` did to the remote's profiles: those signed
// out, in name order; when the keyring failed part-way, why, and the profiles
// kept.
struct SignOut {
    std::vector<std::string> logged_out;
    std::vector<std::string> kept;
    std::optional<KeyringFailure> stopped;
};

// Removes the keys of the profiles `names` and forgets the profiles, with
// credentials.json written once. Every keyring that keeps one of the keys is
// asked before anything is removed: one that cannot be asked fails the
// change (keyring_removal_error) with nothing removed. The keys in the file
// go first; when the keyring then fails part-way, the profiles whose keys are
// gone are forgotten and the others kept, so that config.json and the keys
// agree. Errors: also those of KeyFile.
Result<SignOut> sign_out_of(ConfigEdit& edit, const std::vector<std::string>& names) {
    Config& config = edit.config;
    Result<KeyFile> keys = KeyFile::for_removal(edit);
    if (!keys) return fail(std::move(keys.error()));
    auto storage_of = [&](const std::string& name) -> const std::string& { return config.profiles.at(name).storage; };
    std::vector<std::string> in_file;
    std::vector<std::string> in_keyring;
    for (const std::string& name : names) {
        if (std::optional<KeyringFailure> blocked = keyring_blocks_removal(*keys, name, storage_of(name))) {
            return fail(keyring_removal_error(*blocked, sign_out_here(config, name)));
        }
        (key_in_keyring(storage_of(name), keys->holds(name)) ? in_keyring : in_file).push_back(name);
    }
    for (const std::string& name : in_file) remove_profile_key(*keys, name, storage_of(name), OnKeyringFailure::keep);
    if (Result<void> saved = keys->save(); !saved) return fail(std::move(saved.error()));

    SignOut signed_out;
    std::vector<std::string> gone = std::move(in_file);
    for (const std::string& name : in_keyring) {
        if (!signed_out.stopped) {
            signed_out.stopped =
                remove_profile_key(*keys, name, storage_of(name), OnKeyringFailure::keep).keyring_failure;
        }
        (signed_out.stopped ? signed_out.kept : gone).push_back(name);
    }
    for (const std::string& name : names) {
        if (std::find(gone.begin(), gone.end(), name) == gone.end()) continue;
        drop_profile(config, name);
        signed_out.logged_out.push_back(name);
    }
    return signed_out;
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
        print_note(output, "Added remote `" + added + "` → " + url + (made_default ? " (default)" : "") +
                               ". Sign in with: qiv login " + shell_quote(added));
    }
    return result;
}

Result<JsonValue> remote_remove(const RemoteRemove& remove, const Output& output, ConfigStore& store) {
    SignOut signed_out;
    auto check = [&](const Config& config) { return require_remote(config, remove.name); };
    Result<void> changed = store.checked_change(check, [&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        signed_out = SignOut{};
        auto it = config.remotes.find(remove.name);
        if (remove.logout) {
            Result<SignOut> done = sign_out_of(edit, profile_names_on(config, it->second.url));
            if (!done) return fail(std::move(done.error()));
            signed_out = std::move(*done);
            // Kept with the profiles kept, so that the same command can
            // finish the work.
            if (signed_out.stopped) return {};
        }
        config.remotes.erase(it);
        if (config.default_remote == remove.name) {
            config.default_remote = config.remotes.empty() ? std::nullopt
                                                           : std::optional(config.remotes.begin()->first);
        }
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    if (signed_out.stopped) {
        // The way out is named in the configuration as the change left it,
        // where it is followed.
        Result<const Config*> now = store.load();
        if (!now) return fail(std::move(now.error()));
        CliError error = keyring_removal_error(*signed_out.stopped, sign_out_here(**now, signed_out.kept.front()));
        error.message += "; kept ";
        for (const std::string& name : signed_out.kept) error.message += "`" + mask_user_information(name) + "`, ";
        error.message.resize(error.message.size() - 2);
        error.message += " and the remote `" + remove.name + "`";
        return fail(std::move(error));
    }
    print_note(output, "Removed remote `" + remove.name + "`.");
    JsonValue result = JsonValue::object();
    result["removed"] = remove.name;
    JsonValue logged_out = JsonValue::array();
    for (const std::string& name : signed_out.logged_out) logged_out.push_back(mask_user_information(name));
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
    std::optional<std::string> chosen;
    // The name of the profile chosen as it is shown: on an address with a
    // password, without it.
    std::optional<std::string> shown;
    auto check = [&](const Config& config) { return require_remote(config, use.name); };
    Result<void> changed = store.checked_change(check, [&](ConfigEdit& edit) -> Result<void> {
        Config& config = edit.config;
        chosen.reset();
        shown.reset();
        const Remote& remote = config.remotes.at(use.name);
        config.default_remote = use.name;
        if (remote.last_profile && config.profiles.contains(*remote.last_profile)) {
            chosen = remote.last_profile;
        } else if (auto on_remote = profiles_on(config, remote.url); !on_remote.empty()) {
            chosen = on_remote.begin()->first;
        }
        if (chosen) {
            config.current = chosen;
            const Profile& profile = config.profiles.at(*chosen);
            shown = shown_account_of(profile.host, profile.workspace_slug);
        }
        return {};
    });
    if (!changed) return fail(std::move(changed.error()));
    if (shown) {
        print_note(output, "Now using `" + use.name + "` (" + *shown + ").");
    } else {
        print_note(output, "`" + use.name + "` is the default; sign in with: qiv login " + shell_quote(use.name));
    }
    JsonValue result = JsonValue::object();
    result["default"] = use.name;
    result["current"] = shown ? JsonValue(*shown) : JsonValue(nullptr);
    return result;
}

CliError no_remote_error(std::string_view name) {
    return CliError::usage("no remote named `" + std::string(name) + "`").with_hint("see `qiv remote list`");
}

}  // namespace qiv
