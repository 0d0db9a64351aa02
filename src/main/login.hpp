// `login`: the browser device flow, the key from standard input, and the
// record both leave behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/device_login.hpp"
#include "api/http_client.hpp"
#include "cli_args/cli.hpp"
#include "config/config_store.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "json/value.hpp"
#include "output/output.hpp"
#include "platform/files.hpp"
#include "platform/keyring.hpp"
#include "platform/shell_words.hpp"

namespace qiv {

// The sign-in that the hints of a failed one name where nothing picked its
// server: `qiv login`. The functions below take the sign-in to name
// (`again`) from their caller, which alone knows what picked the server.
CommandLine plain_login();

// The monotonic clock and the sleep of the wait for an approval; tests
// replace both so that no test waits for real seconds.
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;

    static WaitClock system();
};

// Signs in to one workspace on one server: picks the server (REMOTE, else
// --remote/QIV_REMOTE/QIV_HOST, else the context's, which a -w/QIV_WORKSPACE
// naming no signed-in workspace does not decide), fetches its discovery
// document anew, adds a remote for a new address (saved at once), then takes
// the key from standard input (`with_token`) or runs the device flow, and
// records the sign-in. Returns the result object of the road taken. When
// that road fails, its hint names the sign-in again with what picked the
// server (REMOTE, --remote or -w), so that following it asks the same server.
Result<JsonValue> login_command(const GlobalOptions& cli, const LoginArgs& args, const Output& output,
                                ConfigStore& store, const WaitClock& clock = WaitClock::system());

// The device flow's wait: sleeps the interval (at least a second between
// two polls; only the first may come at once), fails once the code's life
// (at most 30 minutes, whatever the server says) has passed, polls, and acts
// on the outcome (pending: again; slow_down and HTTP 429: 5 s more between
// polls; retryable errors: ignored; other errors, such as a 4xx status or an
// oversized answer: at once; denied, expired and any other refusal:
// UNAUTHENTICATED). Gives the approving answer. A code that ran out after
// polls that all failed gives the last failure's code and exit code, with
// the message "the login code expired while the server could not be asked:
// {its message}" and the hint of an expired code. The hints name the sign-in
// `again` ("run `qiv login` again").
Result<JsonValue> wait_for_approval(const HttpClient& http, const ServerText& api_url, const DeviceCode& code,
                                    const WaitClock& clock, const CommandLine& again);

// UNAUTHENTICATED "the login could not be completed", with the hint to sign
// in again (`again`) and revoke a key that may have been made.
CliError login_incomplete(const CommandLine& again);

// The approval's key and key record, checked before anything keeps them: a
// key that is no usable text (absent, empty, over max_key_input_bytes,
// breaking the key rule) or a record that is no object fails with
// UNAUTHENTICATED "the login could not be completed" and its hint. (The
// workspace the record names is record_login's to check.)
struct Approval {
    std::string key;
    JsonValue record;
};
Result<Approval> read_approval(const JsonValue& answer, const CommandLine& again);

// The key sign-in: `input` is all of standard input (or the errno of reading
// it). The key is the input trimmed; it must be at most max_key_input_bytes
// long, begin with "qiv_" and be one printable token (USAGE otherwise, before
// any request carries it). The
// server names its workspace through `workspace_get`; then it is recorded.
// A result that names no workspace slug is UNAUTHENTICATED "the login could
// not be completed"; nothing is stored.
Result<JsonValue> login_with_token(ConfigStore& store, const HttpClient& http, const std::string& server,
                                   const ServerText& mcp_url, const Output& output, const ReadAll& input,
                                   const CommandLine& again);

// The longest key a sign-in takes, from standard input or from the browser.
inline constexpr std::size_t max_key_input_bytes = 64 * 1024;
// The most of standard input a key sign-in reads: the longest key and the
// line break ("\r\n" at most) that ends a pasted line.
inline constexpr std::size_t max_key_input_read_bytes = max_key_input_bytes + 2;

// The key from the bytes of standard input, as login_with_token checks it.
Result<std::string> api_key_from_input(const ReadAll& input);

// The key record of a key sign-in, built from the `workspace_get` result.
JsonValue key_record_from_identity(std::string_view key, const JsonValue& identity);

// True when the key record names its workspace: "/workspace/slug" is a text
// that is not empty. The key sign-in refuses a key whose record does not
// (UNAUTHENTICATED "the login could not be completed", with the hint to use
// a key of a workspace), before anything is stored.
bool names_workspace(const JsonValue& record);

// A sign-in as record_login kept it: the profile, its role in lower case as
// the notes that report the sign-in show it, and, when the profile it
// replaced kept its key in a keyring that could not be asked, why: that key
// may remain there.
struct SignIn {
    Profile profile;
    ServerText role;  // the server's, in lower case
    std::optional<KeyringFailure> previous_key_left;
};

// Adds (or replaces) the profile made from `record`, makes it current and
// the last profile of its server's remote (added when missing), and the
// remote the default when there is none; then stores the key where
// key_storage_for decided before anything was written. One change of the
// store (ConfigStore::change_then), the profile first, so that no key is
// ever kept that no profile names; stopping signals wait until every write
// is made. The profile names the keyring while the key it replaces is kept
// there. The keyring is changed only after every file write: a key that
// goes there replaces the old entry as the last step; a key that goes to the
// file (and a last write of the profile that says so) comes first, and the
// replaced key leaves the keyring once both files have landed. When the key
// or that last write cannot be stored, credentials.json and the
// configuration are written back as they were, with the error, and the
// keyring is as it was: the previous profile works with its previous key.
// A record text over max_server_text_bytes stores nothing: login_incomplete.
// Nor does a record whose workspace slug or workspace id is empty, holds
// "/" or holds a character that can't be typed (can_be_typed):
// UNAUTHENTICATED "the login could not be completed: the workspace {slug|id}
// that {server} gave {is empty|holds `/`|holds a character that can't be
// typed}". Profiles stored before are used as they are.
// The role is lower-cased first, so that a role that needs ICU where there is
// none (to_lower's error) fails the sign-in before anything is stored.
Result<SignIn> record_login(ConfigStore& store, const std::string& host, const std::string& key,
                            const JsonValue& record, const CommandLine& again);

// Seams for tests of the sign-in; the program sets none, a test build of it
// may.
struct SignInSettings {
    // Called between two writes of record_login: once the profile is saved,
    // before its key is stored; and, when the key went to the file although
    // the profile names the keyring, before the profile is changed to say so.
    std::function<void()> between_writes;
};
SignInSettings& sign_in_settings();

// The note of a sign-in whose replaced key may remain in the keyring: "The
// previous key of {account} may remain in the system keyring; remove it
// there.", and the account in the result's "keys_left_in_keyring"
// (tell_keys_left); nothing for any other sign-in.
void note_previous_key(const Output& output, const SignIn& sign_in, JsonValue& result);

// The name the device flow announces: QIV_DEVICE_NAME (even empty), else
// COMPUTERNAME or HOSTNAME ("CLI" when empty), else what `hostname` prints
// within two seconds (it is killed then), else "CLI".
std::string device_name();

// The value at a JSON Pointer made of object member names only ("/a/b");
// nothing when a step is missing or is no object.
const JsonValue* json_at(const JsonValue& root, std::string_view pointer);

// The road a sign-in took, which its message tells of.
enum class SignInRoad { browser, key };

// The note that reports a sign-in. Through the browser: "Logged in to
// {workspace} as {member} ({role words}, {read only | read & write}).", the
// role words being the lower-case role with each "_" a blank; with a key:
// "Logged in to {workspace} as {member} ({lower-case role})." The server's
// names stand in it as its words (server_words).
Message sign_in_message(const SignIn& sign_in, SignInRoad road);

// The note on a sign-in whose key went to credentials.json: "Key saved to
// {path} ({why})." Where the key was meant for the keyring but its libraries
// can't be loaded, `why` names them and their package, on either road: the
// message and the hint of keyring_load_error ("can't load libsecret: …;
// install it with: apt install libsecret-1-0"). Otherwise the browser's note
// says "no system keychain here", and a key sign-in has none.
std::optional<Message> key_file_note(const Profile& profile, SignInRoad road);

// The result object of a device sign-in.
JsonValue device_login_result(const Profile& profile);

}  // namespace qiv
