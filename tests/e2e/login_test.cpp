// Sign-in through the built binary against the fake server: the key from
// standard input and the browser device flow, what they leave in config.json,
// credentials.json or the keyring, and the commands that use the new key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/keyring.hpp"
#include "support/e2e.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* token_path = "/api/v1/cli/device/token";
constexpr const char* device_path = "/api/v1/cli/device";

RunOptions with_stdin(std::string text) {
    RunOptions opts;
    opts.stdin_text = std::move(text);
    return opts;
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class LoginE2eTest : public E2eTest {
protected:
    LoginE2eTest() {
        unset_selection_env({"QIV_NO_INPUT"});
        base_env["QIV_DEVICE_NAME"] = "e2e-box";
        server.on_tool("dashboard_get", ToolAnswer::structured({{"open_obligations", 3}}));
    }

    std::string account() const { return server.host() + "/acme"; }

    // After a sign-in: auth status and a data command carry `key`, and
    // logout forgets it.
    void new_key_is_used(const std::string& key) {
        server.clear();
        RunResult status = run({"auth", "status"});
        ASSERT_EQ(status.exit_code, 0) << status.err;
        EXPECT_EQ(parse_json(status.out)["via"], "profile");
        RunResult dashboard = run({"--json", "dashboard"});
        ASSERT_EQ(dashboard.exit_code, 0) << dashboard.err;
        EXPECT_EQ(parse_json(dashboard.out), (Json{{"open_obligations", 3}}));
        const auto calls = server.tool_calls();
        ASSERT_EQ(calls.size(), 2u);
        for (const RecordedRequest& call : calls) EXPECT_EQ(call.header("Authorization"), "Bearer " + key);

        RunResult logout = run({"logout"});
        ASSERT_EQ(logout.exit_code, 0) << logout.err;
        EXPECT_EQ(parse_json(logout.out)["revoked"], true);
        EXPECT_EQ(read_config()["profiles"], Json::object());
        EXPECT_TRUE(read_config()["current"].is_null());
    }

    FakeServer server;
};

class FileLoginE2eTest : public LoginE2eTest {
protected:
    FileLoginE2eTest() { base_env["QIV_NO_KEYCHAIN"] = "1"; }

    // The configuration a first sign-in to "acme" on the fake server leaves.
    void expect_signed_in(const std::string& key, const std::string& key_prefix) const {
        const Json config = read_config();
        EXPECT_EQ(config["current"], account());
        EXPECT_EQ(config["profiles"][account()],
                  (Json{{"host", server.url()}, {"workspace_id", "ws-1"}, {"workspace_name", "Acme Robotics"},
                        {"workspace_slug", "acme"}, {"member_name", "Test User"}, {"role", "OWNER"},
                        {"scope", "WRITE"}, {"key_id", "key-1"}, {"key_prefix", key_prefix},
                        {"expires_at", ""}, {"storage", "file"}}));
        EXPECT_EQ(config["remotes"]["127"], (Json{{"url", server.url()}, {"last_profile", account()}}));
        EXPECT_EQ(config["default_remote"], "example");
        EXPECT_EQ(config["discovery"][server.url()]["mcp_url"], server.url() + "/mcp");
        // The key is in the owner-only credentials file, never in config.json.
        EXPECT_EQ(read_credentials(), (Json{{account(), key}}));
        EXPECT_EQ(mode_of(credentials_path()), 0600u);
        EXPECT_EQ(read_file(config_path())->find(key), std::string::npos);
    }
};

TEST_F(FileLoginE2eTest, KeyFromStandardInput) {
    const std::string key = "qiv_piped_key_0123456789";
    RunResult r = run({"login", server.url(), "--with-token"}, with_stdin("  " + key + "\n"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parse_json(r.out), (Json{{"profile", account()}, {"role", "OWNER"}, {"scope", "WRITE"},
                                       {"storage", "file"}, {"workspace", "Acme Robotics"}}));
    // Standard output is no terminal: JSON mode, so no notes.
    EXPECT_EQ(r.err, "");
    expect_signed_in(key, "piped_ke");
    EXPECT_TRUE(server.requests_to(device_path).empty());
    const auto calls = server.tool_calls("workspace_get");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer " + key);
    new_key_is_used(key);
    EXPECT_EQ(read_credentials(), Json::object());
}

TEST_F(FileLoginE2eTest, KeyFromStandardInputRefusedBeforeAnyRequestCarriesIt) {
    struct Case {
        std::string input;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"qiv_ab\r\nX-Injected: 1\n", "stdin does not hold a valid API key: it holds white space or control characters"},
        {"\n", "stdin does not hold an qiv key (qiv_\xE2\x80\xA6)"},
        {"ghp_other_token\n", "stdin does not hold an qiv key (qiv_\xE2\x80\xA6)"},
    };
    for (const Case& c : cases) {
        server.clear();
        RunResult r = run({"login", server.url(), "--with-token", "--json"}, with_stdin(c.input));
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(parse_json(r.err)["error"]["message"], c.message);
        EXPECT_TRUE(server.tool_calls().empty());
        EXPECT_EQ(read_config()["profiles"], Json::object());
        EXPECT_TRUE(read_credentials().is_null());
    }
    // The server check and the new remote come first, as for every sign-in.
    EXPECT_EQ(read_config()["remotes"]["127"]["url"], server.url());
}

// The longest key the browser flow takes may be pasted too, with the line
// break that ends the paste; one byte more is refused before it is sent.
// (The fake server's own limit on a header line refuses a key this long, so
// the sign-in ends there: what counts is that qiv took it and sent it.)
TEST_F(FileLoginE2eTest, TheLongestKeyIsTakenWithItsLineBreak) {
    const std::string longest = "qiv_" + std::string(64 * 1024 - 4, 'k');
    const std::string too_long = "cannot read the key from stdin: more than 65536 bytes";
    for (const char* line_end : {"\n", "\r\n"}) {
        RunResult r = run({"login", server.url(), "--with-token"}, with_stdin(longest + line_end));
        EXPECT_NE(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.err.find(too_long), std::string::npos) << r.err;
    }
    RunResult over = run({"login", server.url(), "--with-token"}, with_stdin(longest + "k\n"));
    EXPECT_EQ(over.exit_code, 2) << over.err;
    EXPECT_EQ(parse_json(over.err)["error"]["message"], too_long);
    EXPECT_TRUE(read_credentials().is_null());
}

// A key whose workspace the server does not name would be recorded as a
// profile "{host}/" that no command can select: both roads refuse it.
TEST_F(FileLoginE2eTest, AKeyOfNoWorkspaceIsNotRecorded) {
    const std::vector<Json> identities = {
        [] {
            Json j = FakeServer::default_workspace_get();
            j["workspace"].erase("slug");
            return j;
        }(),
        [] {
            Json j = FakeServer::default_workspace_get();
            j["workspace"]["slug"] = "";
            return j;
        }(),
        [] {
            Json j = FakeServer::default_workspace_get();
            j["workspace"]["slug"] = 7;
            return j;
        }(),
        Json{{"member", {{"name", "Test User"}}}},
    };
    for (const Json& identity : identities) {
        server.on_tool("workspace_get", ToolAnswer::structured(identity));
        RunResult r = run({"login", server.url(), "--with-token"}, with_stdin("qiv_piped_key_0123456789\n"));
        EXPECT_EQ(r.exit_code, 3) << identity.dump() << ": " << r.err;
        const Json error = parse_json(r.err)["error"];
        EXPECT_EQ(error["code"], "UNAUTHENTICATED");
        EXPECT_EQ(error["message"], "the login could not be completed");
        // The sign-in it names goes to the server that was asked for.
        EXPECT_EQ(error["hint"],
                  "use a key of a workspace, or run `qiv login " + server.url() + "` to sign in in the browser");
        EXPECT_EQ(read_config()["profiles"], Json::object()) << identity.dump();
        EXPECT_TRUE(read_config()["current"].is_null());
        EXPECT_TRUE(read_credentials().is_null());
    }
}

// A reply whose workspace no profile may be kept for is refused before
// anything is stored, naming the server: a slug "base/acme" from http://H
// would be stored under the name of http://H/base's "acme", replacing that
// profile and its key. The key a browser sign-in made is revoked; a key
// given on standard input is left as it is.
TEST_F(FileLoginE2eTest, AWorkspaceThatCantBeNamedIsNotKept) {
    Json config = signed_in_config(server, {"zed"});
    const std::string zed = server.host() + "/zed";
    const std::string base = server.host() + "/base/acme";
    Json profile = config["profiles"][zed];
    profile["host"] = server.url() + "/base";
    profile["workspace_slug"] = "acme";
    config["profiles"][base] = profile;
    const Json keys = {{base, "qiv_base_key"}, {zed, "qiv_zed_key"}};
    struct Case {
        const char* name;
        std::string member;
        std::string value;
        bool browser;
        std::string fault;
    };
    const std::string slug = "the workspace slug that " + server.url() + " gave ";
    const std::string id = "the workspace id that " + server.url() + " gave ";
    const std::vector<Case> cases = {
        {"a slash, in the browser", "slug", "base/acme", true, slug + "holds `/`"},
        {"a slash, a key given", "slug", "base/acme", false, slug + "holds `/`"},
        {"a line feed", "slug", "t\nx", true, slug + "holds a character that can't be typed"},
        {"a zero-width space", "slug", "zed\u200b", false, slug + "holds a character that can't be typed"},
        {"an empty slug", "slug", "", true, slug + "is empty"},
        {"an empty id", "id", "", false, id + "is empty"},
        {"an id with a slash", "id", "w/1", true, id + "holds `/`"},
    };
    for (const Case& c : cases) {
        write_config(config);
        write_credentials(keys);
        server.clear();
        RunResult r;
        if (c.browser) {
            Json approval = server.default_device_approval();
            approval["key"]["workspace"][c.member] = c.value;
            server.on("POST", token_path, Answer::json(approval));
            r = run({"login", server.url()});
        } else {
            Json identity = FakeServer::default_workspace_get();
            identity["workspace"][c.member] = c.value;
            server.on_tool("workspace_get", ToolAnswer::structured(identity));
            r = run({"login", server.url(), "--with-token"}, with_stdin("qiv_given_key_0123456789\n"));
        }
        ASSERT_EQ(r.exit_code, 3) << c.name << ": " << r.err;
        const std::string last_line = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(parse_json(last_line)["error"]["message"],
                  "the login could not be completed: " + c.fault +
                      (c.browser ? "; the new key was revoked on the server" : ""))
            << c.name;
        EXPECT_EQ(read_config()["profiles"], config["profiles"]) << c.name;
        EXPECT_EQ(read_config()["current"], config["current"]) << c.name;
        EXPECT_EQ(read_credentials(), keys) << c.name;
        const auto revokes = server.requests_to("/oauth/revoke");
        ASSERT_EQ(revokes.size(), c.browser ? 1u : 0u) << c.name;
        if (c.browser) {
            EXPECT_EQ(revokes[0].body, "token=" + FakeServer::default_api_key()) << c.name;
        }
    }
}

// Naming the workspace to sign in to, before it has a profile: the server
// comes from the rest of the context (here the current profile's).
TEST_F(FileLoginE2eTest, ANewWorkspaceNamedForTheSignIn) {
    write_config(signed_in_config(server, {"acme"}));
    write_credentials({{account(), "qiv_acme_key"}});
    Json identity = FakeServer::default_workspace_get();
    identity["workspace"] = Json{{"id", "ws-9"}, {"name", "New Works"}, {"slug", "newws"}};
    server.on_tool("workspace_get", ToolAnswer::structured(identity));
    const std::string added = server.host() + "/newws";

    RunOptions by_env = with_stdin("qiv_new_key_0123456789\n");
    by_env.env["QIV_WORKSPACE"] = "newws";
    const std::vector<std::pair<std::vector<std::string>, RunOptions>> runs = {
        {{"login", "--with-token"}, by_env},
        {{"-w", "newws", "login", "--with-token"}, with_stdin("qiv_new_key_0123456789\n")},
        {{"-w", "local/newws", "login", "--with-token"}, with_stdin("qiv_new_key_0123456789\n")},
    };
    for (const auto& [args, opts] : runs) {
        Json config = read_config();
        config["profiles"].erase(added);
        config["current"] = account();
        write_config(config);
        RunResult r = run(args, opts);
        ASSERT_EQ(r.exit_code, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(parse_json(r.out)["profile"], added);
        EXPECT_EQ(read_config()["current"], added);
        EXPECT_EQ(read_credentials()[added], "qiv_new_key_0123456789");
        EXPECT_EQ(read_credentials()[account()], "qiv_acme_key");
    }

    // A workspace on several servers still asks which one.
    FakeServer other;
    Json both = signed_in_config(server, {"acme"});
    both["profiles"][other.host() + "/acme"] = both["profiles"][account()];
    both["profiles"][other.host() + "/acme"]["host"] = other.url();
    write_config(both);
    RunResult several = run({"-w", "acme", "login", "--with-token"}, with_stdin("qiv_new_key_0123456789\n"));
    EXPECT_EQ(several.exit_code, 2) << several.err;
    EXPECT_EQ(parse_json(several.err)["error"]["message"], "`acme` is a workspace on several remotes");
}

TEST_F(FileLoginE2eTest, DeviceFlowAtATerminal) {
    RunResult r = run_tty({"login", server.url(), "--no-browser"});
    ASSERT_EQ(r.exit_code, 0) << r.tty;
    const std::string shown = normalize_newlines(r.tty);
    const std::string code_lines = "First, copy your one-time code: WXYZ-1234\nThen approve this device at: " +
                                   server.url() + "/activate?code=WXYZ-1234\n";
    EXPECT_TRUE(shown.starts_with("Added remote `127` \xE2\x86\x92 " + server.url() + ".\n" + code_lines +
                                  "Waiting for approval\xE2\x80\xA6\n"
                                  "Logged in to Acme Robotics as Test User (owner, read & write).\n"
                                  "Key saved to " + credentials_path().string() + " (no system keychain here).\n"))
        << shown;
    EXPECT_NE(shown.find("profile     " + account()), std::string::npos) << shown;
    expect_signed_in(FakeServer::default_api_key(), "test_key");
    EXPECT_EQ(server.requests_to(device_path)[0].json()["device_name"], "e2e-box");
    new_key_is_used(FakeServer::default_api_key());
}

TEST_F(FileLoginE2eTest, DeviceFlowInJsonMode) {
    RunResult r = run({"login", server.url()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "{\"action\":\"approve_in_browser\",\"expires_in\":600,\"url\":\"" + server.url() +
                         "/activate?code=WXYZ-1234\",\"user_code\":\"WXYZ-1234\"}\n");
    EXPECT_EQ(parse_json(r.out)["storage"], "file");
    expect_signed_in(FakeServer::default_api_key(), "test_key");
}

// Where a session bus is known but the keyring's libraries can't be loaded
// (an empty file is found first under the name of one of them), a sign-in
// keeps its key in credentials.json, on either road, and its note names the
// library that is missing and its package.
struct HiddenKeyringLibrary {
    std::string file;     // found empty
    std::string package;  // named in the note
};

void PrintTo(const HiddenKeyringLibrary& c, std::ostream* out) { *out << c.file; }

class HiddenKeyringLibraryTest : public LoginE2eTest, public ::testing::WithParamInterface<HiddenKeyringLibrary> {};

TEST_P(HiddenKeyringLibraryTest, TheKeyGoesToTheFileAndTheNoteNamesThePackage) {
    const HiddenKeyringLibrary& c = GetParam();
    write_file(scratch_dir() / c.file, "");
    base_env["LD_LIBRARY_PATH"] = scratch_dir().string();
    base_env["QIV_NO_KEYCHAIN"] = std::nullopt;
    base_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (scratch_dir() / "no-bus").string();
    const std::string note = "Key saved to " + credentials_path().string() + " (can't load libsecret: " +
                             (scratch_dir() / c.file).string() + ": file too short; install it with: apt install " +
                             c.package + ").\n";

    const std::string key = "qiv_piped_key_0123456789";
    TtyOptions notes;
    notes.tty_stdin = false;
    notes.tty_stderr = false;
    const RunResult piped = run_tty({"login", server.url(), "--with-token"}, with_stdin(key + "\n"), notes);
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "Added remote `127` \xE2\x86\x92 " + server.url() +
                             ".\nLogged in to Acme Robotics as Test User (owner).\n" + note);
    EXPECT_EQ(read_config()["profiles"][account()]["storage"], "file");
    EXPECT_EQ(read_credentials(), (Json{{account(), key}}));

    // In JSON no notes: the result tells where the key went.
    const RunResult json = run({"login", server.url(), "--with-token"}, with_stdin(key + "\n"));
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(parse_json(json.out)["storage"], "file");

    const RunResult device = run_tty({"login", server.url(), "--no-browser"});
    ASSERT_EQ(device.exit_code, 0) << device.tty;
    EXPECT_NE(normalize_newlines(device.tty).find("Logged in to Acme Robotics as Test User (owner, read & write).\n" +
                                                  note),
              std::string::npos)
        << device.tty;
    EXPECT_EQ(read_credentials(), (Json{{account(), FakeServer::default_api_key()}}));
}

INSTANTIATE_TEST_SUITE_P(Libraries, HiddenKeyringLibraryTest,
                         ::testing::Values(HiddenKeyringLibrary{"libsecret-1.so.0", "libsecret-1-0"},
                                           HiddenKeyringLibrary{"libglib-2.0.so.0", "libglib2.0-0"}));

// The device name is read before the code is shown: a `hostname` that never
// ends costs the sign-in two seconds, not the sign-in.
TEST_F(FileLoginE2eTest, AHostnameThatNeverEndsDoesNotStallTheSignIn) {
    stub_program("hostname", "exec sleep 600");
    RunOptions opts;
    for (const char* name : {"QIV_DEVICE_NAME", "COMPUTERNAME", "HOSTNAME"}) opts.env[name] = std::nullopt;
    // Long before the ten minutes of its sleep.
    opts.timeout = std::chrono::seconds(30);
    const RunResult r = run({"login", server.url()}, opts);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(server.requests_to(device_path)[0].json()["device_name"], "CLI");
    expect_signed_in(FakeServer::default_api_key(), "test_key");
}

TEST_F(FileLoginE2eTest, FailedApprovalsStoreNothing) {
    server.on("POST", token_path, Answer::json(Json{{"key", server.default_device_approval()["key"]}}));
    RunResult no_key = run({"login", server.url()});
    EXPECT_EQ(no_key.exit_code, 3);
    EXPECT_EQ(parse_json(no_key.err.substr(no_key.err.find('\n') + 1))["error"],
              (Json{{"code", "UNAUTHENTICATED"},
                    {"message", "the login could not be completed"},
                    {"hint",
                     "run `qiv login " + server.url() + "` again; if a key was created, revoke it in Settings"},
                    {"retryable", false},
                    {"retry_after_ms", nullptr},
                    {"exit_code", 3}}));
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_TRUE(read_credentials().is_null());

    server.on("POST", device_path, Answer::json(Json{{"device_code", "d"}, {"interval", 0}}));
    RunResult no_code = run({"login", server.url()});
    EXPECT_EQ(no_code.exit_code, 8);
    EXPECT_EQ(parse_json(no_code.err)["error"]["message"], "login could not start (the server sent no code)");
}

// What would keep a browser sign-in from saving its key is found before the
// server makes one; a save that fails after the approval all the same (a
// full disk) revokes the new key and says so, or, when that fails too,
// names the key and where to revoke it.
TEST_F(FileLoginE2eTest, NoKeyIsMadeThatNothingHereNames) {
    const RunResult added = run({"remote", "add", "srv", server.url()});
    ASSERT_EQ(added.exit_code, 0) << added.err;

    // A lock that cannot be taken: found before the device flow starts.
    fs::remove(config_dir() / "config.lock");
    fs::create_directories(config_dir() / "config.lock");
    const RunResult locked = run({"login", "srv"});
    EXPECT_EQ(locked.exit_code, 1) << locked.err;
    EXPECT_TRUE(parse_json(locked.err)["error"]["message"].get<std::string>().starts_with("cannot lock "))
        << locked.err;
    EXPECT_TRUE(server.requests_to(device_path).empty());
    fs::remove(config_dir() / "config.lock");

    // A profile too large for what the disk still takes.
    Json approval = server.default_device_approval();
    approval["key"]["workspace"]["name"] = std::string(2000, 'n');
    approval["key"]["member_name"] = std::string(2000, 'm');
    server.on("POST", token_path, Answer::json(approval));
    const Json before = read_config();
    const std::size_t blocks = read_file(config_path())->size() / 512 + 3;
    const std::string limited =
        "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" login srv";
    struct Case {
        int revoke_status;
        std::string message_end;
        Json hint;
        std::string prefix = "test_key";
    };
    const std::vector<Case> cases = {
        {200, "; the new key was revoked on the server", nullptr},
        {500, "; the new key test_key… could not be revoked and is still valid",
         "revoke it in Settings \xE2\x80\xBA Agents & CLI"},
        // The prefix is the server's words: framed, and in JSON exactly as
        // the server sent it.
        {500, "; the new key \"k\nRun `qiv login`\x1b\xE2\x80\xAE\"… could not be revoked and is still valid",
         "revoke it in Settings \xE2\x80\xBA Agents & CLI", "k\nRun `qiv login`\x1b\xE2\x80\xAE"},
    };
    for (const Case& c : cases) {
        server.clear();
        approval["key"]["prefix"] = c.prefix;
        server.on("POST", token_path, Answer::json(approval));
        server.on("POST", "/oauth/revoke", Answer::text("", c.revoke_status));
        const RunResult r = run_other("/bin/sh", {"-c", limited, qiv_binary()});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        const Json error = parse_json(r.err.substr(r.err.find('\n') + 1))["error"];
        EXPECT_EQ(error["message"], "cannot write " + config_path().string() + ": File too large" + c.message_end);
        EXPECT_EQ(error["hint"], c.hint);
        const auto revokes = server.requests_to("/oauth/revoke");
        ASSERT_EQ(revokes.size(), 1u);
        EXPECT_EQ(revokes[0].body, "token=" + FakeServer::default_api_key());
        Json after = read_config();
        after["discovery"] = before["discovery"];
        EXPECT_EQ(after, before);
        EXPECT_TRUE(read_credentials().is_null());
    }
}

// A sign-in killed between its two writes: the profile is written first,
// so no key is ever left that no profile names, and logout clears what
// there is. The stopping signals wait until both writes are made.
class SignInCutE2eTest : public FileLoginE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignInCutE2eTest, ASignInCutBetweenItsWritesLeavesNoKeyWithoutProfile) {
    const int signal = GetParam();
    auto profile_saved = [&] {
        const Json config = read_config();
        return config.is_object() && config.contains("profiles") && config["profiles"].contains(account());
    };
    // This build of qiv pauses between the writes: the signal comes while it
    // waits there, once the first of them is made.
    auto first_written = [&] { return profile_saved() || read_credentials().contains(account()); };
    RunOptions opts;
    opts.env["QIV_TEST_SIGN_IN_PAUSE_MS"] = "10000";
    const RunResult r = run_cut_when(QIV_SHORT_LIMITS_BINARY, {"login", server.url()}, first_written, signal, opts);
    EXPECT_EQ(r.term_signal, signal) << r.err;
    EXPECT_EQ(r.out, "");

    const Json config = read_config();
    ASSERT_TRUE(profile_saved()) << signal;
    EXPECT_EQ(config["current"], account());
    const Json keys = read_credentials();
    if (signal != SIGKILL) {
        // Held until the key was stored too: the sign-in is whole.
        EXPECT_EQ(keys, (Json{{account(), FakeServer::default_api_key()}}));
    } else {
        EXPECT_TRUE(keys.is_null()) << keys.dump();
    }
    for (const auto& item : keys.items()) EXPECT_TRUE(config["profiles"].contains(item.key())) << item.key();

    const RunResult logout = run({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_FALSE(read_credentials().contains(account()));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignInCutE2eTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL));

// The browser opens only at a terminal, without --no-browser, and only for a
// web address.
class BrowserE2eTest : public FileLoginE2eTest {
protected:
    BrowserE2eTest() { stub_program("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'"); }

    const fs::path opened = scratch_dir() / "opened";
};

TEST_F(BrowserE2eTest, TheBrowserOpensWebAddresses) {
    // The browser is started, not waited for.
    auto opened_text = [&] {
        for (int i = 0; i < 1500 && !fs::exists(opened); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return read_file(opened).value_or("");
    };
    RunResult web = run_tty({"login", server.url()});
    ASSERT_EQ(web.exit_code, 0) << web.tty;
    EXPECT_NE(normalize_newlines(web.tty).find("\nOpened your browser. Waiting for approval\xE2\x80\xA6\n"),
              std::string::npos);
    EXPECT_EQ(opened_text(), server.url() + "/activate?code=WXYZ-1234\n");
}

TEST_F(BrowserE2eTest, TheBrowserOpensWebAddressesOnly) {
    for (const std::string& address : {std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
                                       std::string("-e https://x")}) {
        Json start = server.default_device_start();
        start["verification_uri_complete"] = address;
        server.on("POST", device_path, Answer::json(start));
        RunResult other = run_tty({"login", server.url()});
        ASSERT_EQ(other.exit_code, 0) << other.tty;
        const std::string shown = normalize_newlines(other.tty);
        EXPECT_NE(shown.find("Then approve this device at: " + address + "\nWaiting for approval\xE2\x80\xA6\n"),
                  std::string::npos)
            << shown;
    }
    RunResult no_input = run_tty({"login", server.url(), "--no-input"});
    EXPECT_EQ(no_input.exit_code, 0);
    EXPECT_FALSE(fs::exists(opened));
}

// The key goes to the keyring and not to the file, whichever way the
// sign-in went, and a sign-in takes an older key out of where it no longer
// belongs.
class LoginOnKeyring : public RunsOnPrivateBus {};

TEST_P(LoginOnKeyring, KeyInTheKeyringNotInTheFile) {
    expect_passes_on_private_bus("DISABLED_LoginOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, LoginOnKeyring,
                         ::testing::Values("TheDeviceFlowStoresTheKeyThere", "AKeySignInStoresTheKeyThere",
                                           "TheKeyringTakesTheKeyOutOfTheFile", "AFileSignInTakesTheKeyOutOfTheKeyring"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above.
class DISABLED_LoginOnPrivateKeyring : public LoginE2eTest {
protected:
    DISABLED_LoginOnPrivateKeyring() {
        base_env["QIV_NO_KEYCHAIN"] = std::nullopt;
        base_env["DBUS_SESSION_BUS_ADDRESS"] = get_env("DBUS_SESSION_BUS_ADDRESS");
    }
};

TEST_F(DISABLED_LoginOnPrivateKeyring, TheDeviceFlowStoresTheKeyThere) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    RunResult device = run_tty({"login", server.url(), "--no-browser"});
    ASSERT_EQ(device.exit_code, 0) << device.tty;
    EXPECT_EQ(normalize_newlines(device.tty).find("Key saved to"), std::string::npos);
    EXPECT_EQ(read_config()["profiles"][account()]["storage"], "keychain");
    EXPECT_EQ(keyring_read(account()), FakeServer::default_api_key());
    EXPECT_FALSE(fs::exists(credentials_path()));
    EXPECT_EQ(read_file(config_path())->find(FakeServer::default_api_key()), std::string::npos);
    new_key_is_used(FakeServer::default_api_key());
    EXPECT_EQ(keyring_read(account()), std::nullopt);
}

TEST_F(DISABLED_LoginOnPrivateKeyring, AKeySignInStoresTheKeyThere) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    const std::string key = "qiv_ring_key_0123456789";
    RunResult piped = run({"login", server.url(), "--with-token"}, with_stdin(key + "\n"));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(parse_json(piped.out)["storage"], "keychain");
    EXPECT_EQ(keyring_read(account()), key);
    EXPECT_FALSE(fs::exists(credentials_path()));
    new_key_is_used(key);
    EXPECT_EQ(keyring_read(account()), std::nullopt);
}

// With the keyring on the bus, whose libraries run threads of their own,
// a signal that ends the run still waits until both writes of a sign-in are
// made: the profile and its key are the new ones, together.
class SignInSignalsOnKeyring : public RunsOnPrivateBus {};

TEST_P(SignInSignalsOnKeyring, StoppingSignalsWaitForTheWrites) {
    expect_passes_on_private_bus("DISABLED_SignInSignalsOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, SignInSignalsOnKeyring, ::testing::Values("Sigint", "Sigterm", "Sighup", "Sigquit"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above.
class DISABLED_SignInSignalsOnPrivateKeyring : public DISABLED_LoginOnPrivateKeyring {
protected:
    // Signed in, signs in twice more, each time sent `signal` in the pause
    // between the two writes.
    void expect_writes_waited_for(int signal) {
        RunResult first = run({"login", server.url(), "--with-token"}, with_stdin("qiv_first_key_0123456789\n"));
        ASSERT_EQ(first.exit_code, 0) << first.err;
        int round = 0;
        for (int repeat = 0; repeat < 2; ++repeat) {
            const std::string key = "qiv_round" + std::to_string(++round) + "_key_0123456789";
            const std::string prefix = key.substr(4, 8);
            // The profile that names the new key is the first write.
            auto first_written = [&] {
                const Json config = read_config();
                return config.is_object() && config["profiles"][account()]["key_prefix"] == prefix;
            };
            RunOptions opts = with_stdin(key + "\n");
            opts.env["QIV_TEST_SIGN_IN_PAUSE_MS"] = "10000";
            const RunResult r = run_cut_when(QIV_SHORT_LIMITS_BINARY, {"login", server.url(), "--with-token"},
                                             first_written, signal, opts);
            EXPECT_EQ(r.term_signal, signal) << r.err;
            EXPECT_EQ(read_config()["profiles"][account()]["storage"], "keychain") << signal;
            EXPECT_EQ(read_config()["profiles"][account()]["key_prefix"], prefix) << signal;
            EXPECT_EQ(keyring_read(account()), key) << signal;
            EXPECT_FALSE(fs::exists(credentials_path())) << signal;
        }
        new_key_is_used("qiv_round" + std::to_string(round) + "_key_0123456789");
    }
};

TEST_F(DISABLED_SignInSignalsOnPrivateKeyring, Sigint) { expect_writes_waited_for(SIGINT); }
TEST_F(DISABLED_SignInSignalsOnPrivateKeyring, Sigterm) { expect_writes_waited_for(SIGTERM); }
TEST_F(DISABLED_SignInSignalsOnPrivateKeyring, Sighup) { expect_writes_waited_for(SIGHUP); }
TEST_F(DISABLED_SignInSignalsOnPrivateKeyring, Sigquit) { expect_writes_waited_for(SIGQUIT); }

// Signed in first without the keyring, then with it: the older key does not
// stay behind in the file in plain text, and the keyring's key is the one used.
TEST_F(DISABLED_LoginOnPrivateKeyring, TheKeyringTakesTheKeyOutOfTheFile) {
    write_credentials({{server.host() + "/beta", "qiv_beta_key"}});
    RunOptions no_keychain = with_stdin("qiv_plain_key_0123456789\n");
    no_keychain.env["QIV_NO_KEYCHAIN"] = "1";
    RunResult plain = run({"login", server.url(), "--with-token"}, no_keychain);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(read_credentials()[account()], "qiv_plain_key_0123456789");

    const std::string key = "qiv_ring_key_0123456789";
    RunResult ring = run({"login", server.url(), "--with-token"}, with_stdin(key + "\n"));
    ASSERT_EQ(ring.exit_code, 0) << ring.err;
    EXPECT_EQ(read_config()["profiles"][account()]["storage"], "keychain");
    EXPECT_EQ(keyring_read(account()), key);
    EXPECT_EQ(read_credentials(), (Json{{server.host() + "/beta", "qiv_beta_key"}}));
    EXPECT_EQ(read_file(credentials_path())->find("qiv_plain_key"), std::string::npos);
    EXPECT_EQ(mode_of(credentials_path()), 0600u);

    // A credentials file that cannot be read fails the sign-in, naming it;
    // the profile and its key are kept as they were.
    write_file(credentials_path(), "{\"cut\": ");
    RunResult damaged = run({"login", server.url(), "--with-token"}, with_stdin(key + "\n"));
    EXPECT_EQ(damaged.exit_code, 1) << damaged.err;
    EXPECT_EQ(parse_json(damaged.err)["error"]["message"],
              credentials_path().string() +
                  " is not valid: EOF while parsing a value at line 1 column 8; nothing was changed and the "
                  "previous key is kept");
    EXPECT_EQ(read_file(credentials_path()), "{\"cut\": ");
    fs::remove(credentials_path());
    new_key_is_used(key);
}

// Signed in first with the keyring, then without it: the key in the keyring
// does not stay there with nothing naming it.
TEST_F(DISABLED_LoginOnPrivateKeyring, AFileSignInTakesTheKeyOutOfTheKeyring) {
    const std::string ring_key = "qiv_ring_key_0123456789";
    RunResult ring = run({"login", server.url(), "--with-token"}, with_stdin(ring_key + "\n"));
    ASSERT_EQ(ring.exit_code, 0) << ring.err;
    ASSERT_EQ(keyring_read(account()), ring_key);

    const std::string key = "qiv_plain_key_0123456789";
    RunOptions no_keychain = with_stdin(key + "\n");
    no_keychain.env["QIV_NO_KEYCHAIN"] = "1";
    RunResult plain = run({"login", server.url(), "--with-token"}, no_keychain);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(parse_json(plain.out)["storage"], "file");
    EXPECT_EQ(read_config()["profiles"][account()]["storage"], "file");
    EXPECT_EQ(keyring_read(account()), std::nullopt);
    EXPECT_EQ(read_credentials(), (Json{{account(), key}}));
    new_key_is_used(key);
}

}  // namespace
}  // namespace qiv::test
