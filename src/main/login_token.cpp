// `login --with-token`: the API key arrives on standard input.
#include <cerrno>
#include <cstring>
#include <string>

#include "api/tool_client.hpp"
#include "config/key_store.hpp"
#include "main/login.hpp"
#include "output/text.hpp"
#include "platform/shell_words.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

// Every key of the service begins with the program's name and "_".
constexpr std::string_view key_prefix = "qiv_";

// A copy of the value at `pointer`, or JSON null when nothing is there, so the record always has
// the member. text_at later reads that null as an empty text.
JsonValue copy_at(const JsonValue& root, std::string_view pointer) {
    const JsonValue* value = json_at(root, pointer);
    return value != nullptr ? *value : JsonValue(nullptr);
}

}  // namespace

// The checks run in order: read error, UTF-8, trimmed length, prefix, token. A paste "qiv_abc\n"
// passes as "qiv_abc". EFBIG from the read means the input passed the byte bound.
Result<std::string> api_key_from_input(const ReadAll& input) {
    const auto unreadable = [](const std::string& reason) {
        return fail(CliError::usage("cannot read the key from stdin: " + reason));
    };
    const std::string too_long = "more than " + std::to_string(max_key_input_bytes) + " bytes";
    if (!input) return unreadable(input.error() == EFBIG ? too_long : std::string(std::strerror(input.error())));
    if (!is_valid_utf8(*input)) return unreadable("it is not valid UTF-8");
    // The bound is the key's, not that of the line break that ends a paste.
    const std::string_view key = trim_white_space(*input);
    if (key.size() > max_key_input_bytes) return unreadable(too_long);
    // The prefix is checked before the token check. A wrong paste is then reported as not a key,
    // not as a key holding white space.
    if (!key.starts_with(key_prefix)) {
        return fail(CliError::usage("stdin does not hold an " + std::string(program_name()) + " key (" +
                                    std::string(key_prefix) + "…)"));
    }
    // The key becomes a header line: nothing may carry it unless it is one
    // printable token.
    if (!is_valid_api_key(key)) {
        return fail(CliError::usage("stdin does not hold a valid API key: it holds white space or control characters"));
    }
    return std::string(key);
}

// Builds the record shape that record_login reads from a workspace_get answer. The prefix is the
// key's characters 4 to 12, counted as characters by char_offset. For "qiv_abcdefghXYZ", that is
// "abcdefgh".
JsonValue key_record_from_identity(std::string_view key, const JsonValue& identity) {
    const std::size_t prefix_start = char_offset(key, 4);
    const std::size_t prefix_end = char_offset(key, 12);
    const JsonValue* read_only = json_at(identity, "/key/read_only");

    JsonValue record = JsonValue::object();
    record["id"] = copy_at(identity, "/key/id");
    record["prefix"] = std::string(key.substr(prefix_start, prefix_end - prefix_start));
    record["workspace"] = JsonValue{{"id", copy_at(identity, "/workspace/id")},
                                    {"name", copy_at(identity, "/workspace/name")},
                                    {"slug", copy_at(identity, "/workspace/slug")}};
    record["member_name"] = copy_at(identity, "/member/name");
    record["role"] = copy_at(identity, "/member/role");
    // READ only when /key/read_only is the boolean true; an absent, null or non-boolean member
    // gives WRITE.
    record["scope"] = read_only != nullptr && read_only->is_boolean() && read_only->get<bool>() ? "READ" : "WRITE";
    // The identity carries no expiry, so the profile gets an empty one.
    record["expires_at"] = "";
    return record;
}

Result<JsonValue> login_with_token(ConfigStore& store, const HttpClient& http, const std::string& server,
                                   const ServerText& mcp_url, const Output& output, const ReadAll& input,
                                   const CommandLine& again) {
    Result<std::string> key = api_key_from_input(input);
    if (!key) return fail(std::move(key.error()));
    // The key is stored only once the server has accepted it.
    Result<JsonValue> identity = tools_call(server, mcp_url, *key, http, "workspace_get", JsonValue::object(), true);
    if (!identity) return fail(std::move(identity.error()));
    const JsonValue record = key_record_from_identity(*key, *identity);
    // A missing or empty slug is refused here with a hint toward the browser sign-in. Otherwise
    // check_workspace_names would refuse it later without that hint.
    if (!names_workspace(record)) {
        return fail(CliError::unauthenticated("the login could not be completed")
                        .with_hint("use a key of a workspace, or run " + again.framed() +
                                   " to sign in in the browser"));
    }
    Result<SignIn> signed_in = record_login(store, server, *key, record, again);
    if (!signed_in) return fail(std::move(signed_in.error()));

    const Profile& profile = signed_in->profile;
    // With SignInRoad::key the role is shown as the server gave it and without a scope.
    // key_file_note speaks only when the keyring's libraries could not be loaded.
    print_note(output, sign_in_message(*signed_in, SignInRoad::key));
    if (const std::optional<Message> note = key_file_note(profile, SignInRoad::key)) print_note(output, *note);
    // Unlike device_login_result, this result has no member or expiry. note_previous_key may add
    // keys_left_in_keyring first.
    JsonValue result = JsonValue::object();
    note_previous_key(output, *signed_in, result);
    result["profile"] = key_account(profile);
    result["workspace"] = profile.workspace_name;
    result["role"] = profile.role;
    result["scope"] = profile.scope;
    result["storage"] = profile.storage;
    return result;
}

}  // namespace qiv
