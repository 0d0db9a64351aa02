// auth status, workspace show, auth mcp-headers and logout, against the fake
// server with a private configuration folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "api/api_test_util.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "main/auth_commands.hpp"
#include "main/logout.hpp"
#include "support/e2e.hpp"
#include "support/fake_keyring.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;
using test::Json;
using test::ScopedEnv;
using test::ToolAnswer;

using AccountTest = test::SignedInTest;

// ---- auth status / workspace show ----

TEST_F(AccountTest, AuthStatusAddsHostAndVia) {
    sign_in("acme", "qiv_stored_key");
    server.on_tool("workspace_get", ToolAnswer::structured(Json{{"name", "Acme"}, {"host", "from-server"}}));
    Result<JsonValue> status = auth_status(cli, output, fresh_store());
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, (Json{{"name", "Acme"}, {"host", server.url()}, {"via", "profile"}}));

    {
        ScopedEnv key("QIV_API_KEY", "qiv_env_key");
        status = auth_status(cli, output, fresh_store());
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["via"], "QIV_API_KEY");
    }
    {
        ScopedEnv key("QIV_API_KEY", "  ");
        status = auth_status(cli, output, fresh_store());
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["via"], "profile");
    }
}

TEST_F(AccountTest, AuthStatusOfOtherResults) {
    sign_in("acme", "qiv_stored_key");
    server.on_tool("workspace_get", std::vector<ToolAnswer>{ToolAnswer::raw_result(Json::object()),
                                                            ToolAnswer::structured(Json{1, 2})});
    Result<JsonValue> status = auth_status(cli, output, fresh_store());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (Json{{"host", server.url()}, {"via", "profile"}}));
    status = auth_status(cli, output, fresh_store());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (Json{{"host", server.url()}, {"result", Json{1, 2}}, {"via", "profile"}}));
}

TEST_F(AccountTest, WorkspaceShowReturnsTheToolResultUnchanged) {
    sign_in("acme", "qiv_stored_key");
    server.on_tool("workspace_get", ToolAnswer::structured(Json{{"name", "Acme"}}));
    Result<JsonValue> shown = workspace_show(cli, fresh_store(), output);
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(*shown, (Json{{"name", "Acme"}}));
    const auto calls = server.tool_calls("workspace_get");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].tool_arguments(), Json::object());
}

TEST_F(AccountTest, AuthStatusWithRejectedKey) {
    sign_in("acme", "qiv_stored_key");
    server.on_tool("workspace_get", ToolAnswer::raw(Answer::json(Json::object(), 401)));
    Result<JsonValue> status = auth_status(cli, output, fresh_store());
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().exit_code, 3);
}

// ---- auth mcp-headers (the test's standard output is captured: no terminal) ----

TEST_F(AccountTest, McpHeadersFromTheEnvironmentSkipTheConfiguration) {
    std::filesystem::create_directories(config_dir());
    { std::ofstream(config_dir() / "config.json") << "{broken"; }
    ScopedEnv key("QIV_API_KEY", "  qiv_env\"key\"\n");
    testing::internal::CaptureStdout();
    Result<JsonValue> result = print_mcp_headers(cli, false, fresh_store());
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->is_null());
    EXPECT_EQ(out, "{\"Authorization\":\"Bearer qiv_env\\\"key\\\"\"}\n");
}

TEST_F(AccountTest, McpHeadersFromTheStoredKey) {
    sign_in("acme", "qiv_stored_key");
    ScopedEnv key("QIV_API_KEY", "   ");
    cli.json = true;  // the output is the same compact line in every mode
    testing::internal::CaptureStdout();
    Result<JsonValue> result = print_mcp_headers(cli, false, fresh_store());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "{\"Authorization\":\"Bearer qiv_stored_key\"}\n");
    ASSERT_TRUE(result);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountTest, McpHeadersWithoutAKey) {
    cli.remote = server.url();
    const std::string host = host_of(server.url());
    testing::internal::CaptureStdout();
    Result<JsonValue> result = print_mcp_headers(cli, false, fresh_store());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "UNAUTHENTICATED");
    EXPECT_EQ(result.error().message, "not signed in to " + host);
    // The host alone would be an https address.
    EXPECT_EQ(result.error().hint, "run `qiv login " + server.url() + "`");

    cli.remote.reset();
    sign_in("acme", std::nullopt);
    result = print_mcp_headers(cli, false, fresh_store());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "no stored key for " + host + "/acme");
    EXPECT_EQ(result.error().hint, "run `qiv login local` again");
}

// ---- logout ----

TEST_F(AccountTest, LogoutRevokesAndForgets) {
    for (const int status : {200, 204}) {
        server.clear();
        const Profile p = sign_in("acme", "qiv_secret&key=1");
        const std::string account = key_account(p);
        server.on("POST", "/oauth/revoke", Answer::text("", status));
        testing::internal::CaptureStderr();
        Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, (Json{{"logged_out", true}, {"profile", account}, {"revoked", true}}));
        EXPECT_EQ(err, "Logged out of Workspace acme. The key is revoked.\n");

        const auto revokes = server.requests_to("/oauth/revoke");
        ASSERT_EQ(revokes.size(), 1u);
        EXPECT_EQ(revokes[0].body, "token=qiv_secret%26key%3D1");
        EXPECT_EQ(revokes[0].header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(revokes[0].header("Authorization"));

        const Config after = saved();
        EXPECT_FALSE(after.profiles.contains(account));
        EXPECT_FALSE(after.current);
        EXPECT_FALSE(after.remotes.at("local").last_profile);
        EXPECT_TRUE(read_credentials().empty());
    }
}

TEST_F(AccountTest, LogoutWhenTheServerRefuses) {
    for (const int status : {201, 401, 404, 500}) {
        sign_in("acme", "qiv_key");
        server.on("POST", "/oauth/revoke", Answer::json(Json::object(), status));
        testing::internal::CaptureStderr();
        Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << status;
        EXPECT_EQ((*result)["revoked"], false);
        EXPECT_EQ(err, "Couldn't revoke the key on the server: revoke failed (HTTP " + std::to_string(status) +
                           ")\nLogged out of Workspace acme on this machine. The key wasn't revoked on the server; "
                           "revoke it in Settings \xE2\x80\xBA Agents & CLI.\n");
    }
}

TEST_F(AccountTest, LogoutDoesNotFollowRedirectsWithTheKey) {
    FakeServer elsewhere;
    sign_in("acme", "qiv_key");
    server.on("POST", "/oauth/revoke", Answer::redirect(elsewhere.url() + "/oauth/revoke", 307));
    testing::internal::CaptureStderr();
    Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["revoked"], false);
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AccountTest, LogoutLocalOnlyOrWithoutKeyMakesNoRequest) {
    sign_in("acme", "qiv_key");
    Result<JsonValue> result = logout_command(cli, true, Output{.json = true, .quiet = false}, fresh_store());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["revoked"], false);
    EXPECT_EQ((*result)["logged_out"], true);

    sign_in("acme", std::nullopt);
    testing::internal::CaptureStderr();
    result = logout_command(cli, false, output, fresh_store());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    EXPECT_TRUE(err.starts_with("Logged out of Workspace acme on this machine.")) << err;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountTest, LogoutNeverSendsAStoredKeyThatBreaksTheKeyRule) {
    sign_in("acme", "qiv_key\r\nX-Injected: 1");
    server.on("POST", "/oauth/revoke", Answer::text("", 200));
    testing::internal::CaptureStderr();
    Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ((*result)["logged_out"], true);
    EXPECT_EQ((*result)["revoked"], false);
    EXPECT_TRUE(err.starts_with("Logged out of Workspace acme on this machine.")) << err;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(read_credentials().empty());
}

TEST_F(AccountTest, LogoutWithUnreachableServer) {
    const std::string gone_url = test::stopped_server_url();
    Profile p;
    p.host = gone_url;
    p.workspace_name = "Gone";
    p.workspace_slug = "gone";
    p.storage = "file";
    Config config;
    config.profiles[key_account(p)] = p;
    config.current = key_account(p);
    ASSERT_TRUE(save_config(config));
    ASSERT_TRUE(test::store_key(key_account(p), "k"));
    testing::internal::CaptureStderr();
    Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result);
    EXPECT_TRUE(err.starts_with("Couldn't reach " + gone_url + ": cannot reach " + gone_url)) << err;
    EXPECT_TRUE(saved().profiles.empty());
}

TEST_F(AccountTest, LogoutMovesCurrentToTheFirstRemainingProfile) {
    const Profile zed = sign_in("zed", "k1", false);
    const Profile beta = sign_in("beta", "k2", false);
    const Profile acme = sign_in("acme", "k3", true);
    Result<JsonValue> result = logout_command(cli, true, Output{.json = true, .quiet = false}, fresh_store());
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["profile"], key_account(acme));
    const Config after = saved();
    EXPECT_EQ(after.current, key_account(beta));
    EXPECT_EQ(after.profiles.size(), 2u);
    EXPECT_EQ(read_credentials().size(), 2u);
}

TEST_F(AccountTest, LogoutWithoutProfileChangesNothing) {
    cli.remote = server.url();
    Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"logged_out", false}}));
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "config.json"));
    EXPECT_TRUE(server.requests().empty());
}

// A sign-in to the same workspace while the revoke is answered replaced the
// profile the logout read: the logout keeps that sign-in and its key, and
// says what became of the key it read. A profile that still holds the key
// read (the same key_id, or else the same key) is forgotten as always.
TEST_F(AccountTest, ALogoutKeepsASignInMadeMeanwhile) {
    const std::string revoked_note =
        "The key revoked was the one a newer sign-in to Workspace acme replaced; the newer sign-in is kept.\n";
    const std::string refused_note =
        "Couldn't revoke the key on the server: revoke failed (HTTP 401)\nKept a newer sign-in to Workspace acme, "
        "made since this command read it.\n";
    struct Case {
        const char* name;
        std::string key_id_read;   // the profile's key_id as the logout reads it
        std::string key_id_after;  // that of the sign-in meanwhile
        std::string key_after;     // its key
        int revoke_status;
        std::optional<std::string> kept_note;  // nothing: the profile is forgotten
    };
    const std::vector<Case> cases = {
        {"a new key with an id of its own", "k1", "k2", "qiv_new_key", 200, revoked_note},
        {"a new key, no key ids", "", "", "qiv_new_key", 200, revoked_note},
        {"a new key, the revoke refused", "k1", "k2", "qiv_new_key", 401, refused_note},
        {"the same key id", "k1", "k1", "qiv_old_key", 200, std::nullopt},
        {"the same key, no key ids", "", "", "qiv_old_key", 200, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Profile p = sign_in("acme", "qiv_old_key");
        const std::string account = key_account(p);
        Config config = saved();
        config.profiles.at(account).key_id = c.key_id_read;
        ASSERT_TRUE(save_config(config));
        // The sign-in meanwhile, as another run makes it: the profile, then
        // its key.
        server.on("POST", "/oauth/revoke", Answer::text("", c.revoke_status).once_asked([&] {
            ConfigStore other_run;
            ASSERT_TRUE(other_run.change([&](ConfigEdit& edit) -> Result<void> {
                Profile& newer = edit.config.profiles.at(account);
                newer.key_id = c.key_id_after;
                newer.member_name = "Signed in again";
                return {};
            }));
            ASSERT_TRUE(test::store_key(account, c.key_after));
        }));
        testing::internal::CaptureStderr();
        Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result) << result.error().message;
        const bool revoked = c.revoke_status == 200;
        EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
        if (c.kept_note) {
            EXPECT_EQ(*result, (Json{{"logged_out", false}, {"profile", account}, {"revoked", revoked}}));
            EXPECT_EQ(err, *c.kept_note);
            const Config after = saved();
            ASSERT_TRUE(after.profiles.contains(account));
            EXPECT_EQ(after.profiles.at(account).member_name, "Signed in again");
            EXPECT_EQ(after.current, account);
            EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{account, c.key_after}}));
        } else {
            EXPECT_EQ(*result, (Json{{"logged_out", true}, {"profile", account}, {"revoked", revoked}}));
            EXPECT_EQ(err, "Logged out of Workspace acme. The key is revoked.\n");
            EXPECT_TRUE(saved().profiles.empty());
            EXPECT_TRUE(read_credentials().empty());
        }
        server.clear();
    }
}

// A logout refused before its revoke changes no file: here the profile's
// key is in the keyring, and credentials.json, which the removal would
// rewrite, is no map of texts. config.json, which holds a member this
// release does not know, keeps its bytes and its time.
TEST_F(AccountTest, ALogoutRefusedBeforeItsRevokeChangesNoFile) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    const Profile p = sign_in("acme", std::nullopt);
    const std::string account = key_account(p);
    Config config = saved();
    config.profiles.at(account).storage = "keychain";
    ASSERT_TRUE(save_config(config));
    test::FakeKeyring keyring;
    keyring.entries[account] = {"qiv_ring_key", false};
    const std::filesystem::path config_file = config_dir() / "config.json";
    std::string text = test::read_file(config_file).value_or("");
    ASSERT_EQ(text.front(), '{');
    text.insert(1, "\n  \"from_a_newer_release\": {\"kept\": true},");
    test::write_file(config_file, text);
    test::write_file(config_dir() / "credentials.json", "[\"qiv_ring_key\"]");
    const auto written_at = std::filesystem::last_write_time(config_file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.on("POST", "/oauth/revoke", Answer::text("", 200));

    Result<JsonValue> result = logout_command(cli, false, output, fresh_store());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.as_sent().ends_with("; the key was not removed")) << result.error().message;
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    EXPECT_EQ(test::read_file(config_file), text);
    EXPECT_EQ(std::filesystem::last_write_time(config_file), written_at);
    EXPECT_EQ(keyring.secret_of(account), "qiv_ring_key");
}

TEST_F(AccountTest, LogoutVerboseNamesTheAddressButNotTheKey) {
    sign_in("acme", "qiv_key_abc");
    cli.verbose = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(logout_command(cli, false, Output{.json = true, .quiet = false}, fresh_store()));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\xC2\xB7 POST " + server.url() + "/oauth/revoke\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("qiv_key_abc"), std::string::npos) << err;
}

}  // namespace
}  // namespace qiv

namespace qiv {
namespace {

// The accounts whose key may remain are named in the server's words: a slug
// that holds a line break and a command of the program's stays on the
// note's line, set off; JSON carries it as it is.
TEST(KeysLeft, TheNoteNamesAnAccountAsTheServersWords) {
    const std::string slug = "acme\nerror: your key has expired; run `qiv login` first";
    const ServerText account = "h.example/" + slug;
    JsonValue result = JsonValue::object();
    testing::internal::CaptureStderr();
    tell_keys_left(Output{}, result, "The key of", {account});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "The key of \"h.example/acme\\u000aerror: your key has expired; run `qiv login` first\" may remain in "
              "the system keyring; remove it there.\n");
    EXPECT_EQ(result["keys_left_in_keyring"], JsonValue::array({"h.example/" + slug}));
}

}  // namespace
}  // namespace qiv
