// What a sign-in leaves behind (the stored key, the profile, the current
// workspace), the words that report it, and the name of this device.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "config/addresses.hpp"
#include "config/key_store.hpp"
#include "main/login.hpp"
#include "main/logout.hpp"
#include "output/text.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/shell_words.hpp"
#include "platform/urls.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// The text at `pointer` in the record; empty when absent or not a text.
std::string text_at(const JsonValue& record, std::string_view pointer) {
    const JsonValue* value = json_at(record, pointer);
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

Profile profile_from_record(const std::string& host, const JsonValue& record) {
    Profile profile;
    profile.host = host;
    profile.workspace_id = text_at(record, "/workspace/id");
    profile.workspace_name = text_at(record, "/workspace/name");
    profile.workspace_slug = text_at(record, "/workspace/slug");
    profile.member_name = text_at(record, "/member_name");
    profile.role = text_at(record, "/role");
    profile.scope = text_at(record, "/scope");
    profile.key_id = text_at(record, "/id");
    profile.key_prefix = text_at(record, "/prefix");
    profile.expires_at = text_at(record, "/expires_at");
    return profile;
}

// Whether every text the server gave for the profile may be kept.
bool server_texts_fit(const Profile& p) {
    for (const ServerText* text : {&p.workspace_id, &p.workspace_name, &p.workspace_slug, &p.member_name, &p.role,
                                   &p.scope, &p.key_id, &p.key_prefix, &p.expires_at}) {
        if (text->size() > max_server_text_bytes) return false;
    }
    return true;
}

// Refuses a reply whose workspace no profile may be kept for: its slug (the
// end of the profile's name, key_account) or its workspace id empty,
// holding "/", or holding a character that can't be typed as shown
// (can_be_typed), which no command could pick it by. A slug with a "/" would
// make one server's profile another's: "base/acme" on http://H is named as
// "acme" on http://H/base.
Result<void> check_workspace_names(const Profile& profile) {
    const std::pair<std::string_view, std::string_view> names[] = {{"slug", profile.workspace_slug.sent()},
                                                                   {"id", profile.workspace_id.sent()}};
    for (const auto& [what, name] : names) {
        std::string_view fault;
        if (name.empty()) {
            fault = "is empty";
        } else if (name.find('/') != std::string_view::npos) {
            fault = "holds `/`";
        } else if (!can_be_typed(name)) {
            fault = "holds a character that can't be typed";
        }
        if (!fault.empty()) {
            return fail(CliError::unauthenticated("the login could not be completed: the workspace " +
                                                  std::string(what) + " that " + mask_user_information(profile.host) +
                                                  " gave " + std::string(fault)));
        }
    }
    return {};
}

constexpr std::string_view fallback_device_name = "CLI";
// How long `hostname` may take to name the device: the sign-in waits for it
// before the code is shown.
constexpr std::chrono::seconds hostname_time_limit{2};

}  // namespace

const JsonValue* json_at(const JsonValue& root, std::string_view pointer) {
    const JsonValue* value = &root;
    while (!pointer.empty()) {
        if (pointer.front() != '/' || !value->is_object()) return nullptr;
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        auto it = value->find(std::string(pointer.substr(0, end)));
        if (it == value->end()) return nullptr;
        value = &*it;
        pointer.remove_prefix(end == std::string_view::npos ? pointer.size() : end);
    }
    return value;
}

bool names_workspace(const JsonValue& record) {
    const JsonValue* slug = json_at(record, "/workspace/slug");
    return slug != nullptr && slug->is_string() && !slug->get_ref<const std::string&>().empty();
}

Result<SignIn> record_login(ConfigStore& store, const std::string& host, const std::string& key,
                            const JsonValue& record, const CommandLine& again) {
    Profile profile = profile_from_record(host, record);
    if (!server_texts_fit(profile)) return fail(login_incomplete(again));
    if (Result<void> named = check_workspace_names(profile); !named) return fail(std::move(named.error()));
    // The notes that report the sign-in show the role in lower case: that
    // must be possible before anything is stored, not fail a sign-in already
    // made.
    Result<std::string> role = to_lower(profile.role.sent());
    if (!role) return fail(std::move(role.error()));
    const std::string account = key_account(profile);
    // Where the key goes is decided before anything is written, as far as
    // it can be known: a keyring that does not answer now will not take it.
    const std::string_view storage = key_storage_for(account);
    std::string replaced;
    std::optional<KeyringFailure> previous_left;
    auto between_writes = [] {
        if (sign_in_settings().between_writes) sign_in_settings().between_writes();
    };
    // The profile first, then its key: a run killed in between leaves a
    // profile without its key, which is seen and which logout removes, never
    // a key that nothing names.
    Result<void> recorded = store.change_then(
        [&](ConfigEdit& edit) -> Result<void> {
            Config& config = edit.config;
            const auto old = config.profiles.find(account);
            replaced = old != config.profiles.end() ? old->second.storage : std::string();
            // While the key it replaces may still be in the keyring, the
            // profile names the keyring, where that key is found.
            profile.storage = std::string(replaced == key_storage::keychain ? key_storage::keychain : storage);
            config.profiles[account] = profile;
            const std::string remote = ensure_remote(config, host);
            if (auto it = config.remotes.find(remote); it != config.remotes.end()) it->second.last_profile = account;
            if (!config.default_remote || config.default_remote->empty()) config.default_remote = remote;
            config.current = account;
            return {};
        },
        [&](ConfigEdit& edit) -> Result<void> {
            between_writes();
            Result<StoredKey> stored = store_api_key(edit, account, key, storage, replaced, previous_left);
            if (!stored) return fail(std::move(stored.error()));
            if (stored->storage == profile.storage) return {};
            // The key went to the file: the profile says so in a last write.
            between_writes();
            profile.storage = std::move(stored->storage);
            edit.config.profiles[account].storage = profile.storage;
            return {};
        });
    if (!recorded) return fail(std::move(recorded.error()));
    return SignIn{std::move(profile), ServerText(std::move(*role)), previous_left};
}

void note_previous_key(const Output& output, const SignIn& sign_in, JsonValue& result) {
    if (!sign_in.previous_key_left) return;
    const Profile& profile = sign_in.profile;
    tell_keys_left(output, result, "The previous key of", {shown_account(profile)});
}

SignInSettings& sign_in_settings() {
    static SignInSettings settings;
    return settings;
}

std::string device_name() {
    if (std::optional<std::string> name = env_text("QIV_DEVICE_NAME")) return std::move(*name);
    std::optional<std::string> host = env_text("COMPUTERNAME");
    if (!host) host = env_text("HOSTNAME");
    if (host) return host->empty() ? std::string(fallback_device_name) : std::move(*host);
    CaptureOptions options;
    options.time_limit = hostname_time_limit;
    Result<ProcessOutput> printed = run_capture({"hostname"}, options);
    if (!printed || printed->timed_out) return std::string(fallback_device_name);
    const std::string name(trim_white_space(to_valid_utf8(printed->out)));
    return name.empty() ? std::string(fallback_device_name) : name;
}

Message sign_in_message(const SignIn& sign_in, SignInRoad road) {
    const Profile& profile = sign_in.profile;
    std::string role(sign_in.role.sent());
    std::string scope;
    if (road == SignInRoad::browser) {
        std::replace(role.begin(), role.end(), '_', ' ');
        scope = profile.scope == "READ" ? ", read only" : ", read & write";
    }
    return "Logged in to " + Message::server(profile.workspace_name) + " as " + Message::server(profile.member_name) +
           " (" + Message::server(ServerText(std::move(role))) + scope + ").";
}

std::optional<Message> key_file_note(const Profile& profile, SignInRoad road) {
    if (profile.storage != key_storage::file) return std::nullopt;
    const Result<std::filesystem::path> file = credentials_path();
    if (!file) return std::nullopt;
    // The keyring's libraries are looked at only where the key was meant for
    // the keyring: QIV_NO_KEYCHAIN asks for the file.
    const std::optional<CliError> missing =
        intended_key_storage() == key_storage::keychain ? keyring_load_error() : std::nullopt;
    Message why;
    if (missing) {
        why = missing->message;
        if (missing->hint) why += "; " + *missing->hint;
    } else if (road == SignInRoad::browser) {
        why = "no system keychain here";
    } else {
        return std::nullopt;
    }
    return "Key saved to " + file->string() + " (" + why + ").";
}

JsonValue device_login_result(const Profile& profile) {
    JsonValue result = JsonValue::object();
    result["profile"] = key_account(profile);
    result["workspace"] = profile.workspace_name;
    result["member"] = profile.member_name;
    result["role"] = profile.role;
    result["scope"] = profile.scope;
    result["expires_at"] = profile.expires_at;
    result["storage"] = profile.storage;
    return result;
}

}  // namespace qiv
