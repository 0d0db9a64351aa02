// `login` in process: the whole command against the fake server, the device
// flow on a fake clock and the sign-in with a key from standard input.
#include "main/login.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/api_test_util.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "main/login_test_util.hpp"
#include "support/e2e.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::device_path;
using test::FakeClock;
using test::FakeServer;
using test::Json;
using test::record_for;
using test::ScopedEnv;
using test::token_path;
using test::ToolAnswer;

class LoginTest : public test::SignedInTest {
protected:
    LoginTest() { cli.no_input = true; }

    Result<JsonValue> login(LoginArgs args, Output out = {}) {
        testing::internal::CaptureStderr();
        Result<JsonValue> result = login_command(cli, args, out, fresh_store(), fake.clock());
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    LoginArgs to_server() const { return LoginArgs{.remote = server.url()}; }

    FakeClock fake;
    std::string err;
    ScopedEnv device{"QIV_DEVICE_NAME", "test-box"};
};

TEST_F(LoginTest, DeviceFlowSignsIn) {
    const std::string host = host_of(server.url());
    Result<JsonValue> result = login(to_server());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"profile", host + "/acme"}, {"workspace", "Acme Robotics"}, {"member", "Test User"},
                             {"role", "OWNER"},          {"scope", "WRITE"},             {"expires_at", ""},
                             {"storage", "file"}}));
    EXPECT_EQ(err, "Added remote `127` \xE2\x86\x92 " + server.url() +
                       ".\n"
                       "First, copy your one-time code: WXYZ-1234\n"
                       "Then approve this device at: " + server.url() + "/activate?code=WXYZ-1234\n"
                       "Waiting for approval\xE2\x80\xA6\n"
                       "Logged in to Acme Robotics as Test User (owner, read & write).\n"
                       "Key saved to " + credentials_path()->string() + " (no system keychain here).\n");
    EXPECT_EQ(server.requests_to(device_path)[0].json()["device_name"], "test-box");
    EXPECT_EQ(server.requests_to(token_path)[0].json(), (Json{{"device_code", "device-code-1"}}));
    EXPECT_EQ(read_credentials().at(host + "/acme"), FakeServer::default_api_key());
    EXPECT_EQ(saved().current, host + "/acme");
}

TEST_F(LoginTest, CodeLinesInJsonModeAndWithQuiet) {
    Result<JsonValue> result = login(to_server(), Output{.json = true, .quiet = false});
    ASSERT_TRUE(result);
    EXPECT_EQ(err, "{\"action\":\"approve_in_browser\",\"expires_in\":600,\"url\":\"" + server.url() +
                       "/activate?code=WXYZ-1234\",\"user_code\":\"WXYZ-1234\"}\n");

    result = login(to_server(), Output{.json = false, .quiet = true});
    ASSERT_TRUE(result);
    EXPECT_EQ(err, "First, copy your one-time code: WXYZ-1234\nThen approve this device at: " + server.url() +
                       "/activate?code=WXYZ-1234\n");
}

TEST_F(LoginTest, TheServerIsChosenAndCheckedAnew) {
    // REMOTE wins over --remote; a fresh cached document is fetched again.
    FakeServer other;
    cli.remote = other.url();
    ASSERT_TRUE(login(to_server()));
    ASSERT_TRUE(login(to_server()));
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 2u);
    EXPECT_TRUE(other.requests().empty());
    // The remote was added once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;

    // Without REMOTE: --remote, then the context.
    ASSERT_TRUE(login(LoginArgs{}));
    EXPECT_EQ(other.requests_to(token_path).size(), 1u);
    cli.remote.reset();
    // A workspace not signed in yet is the one being signed in to: the rest
    // of the context (the current profile, on `other`) picks the server. A
    // signed-in workspace still picks its own.
    for (const char* workspace : {"nowhere", "127/nowhere"}) {
        cli.workspace = workspace;
        Result<JsonValue> unknown = login(LoginArgs{});
        ASSERT_TRUE(unknown) << workspace << ": " << unknown.error().message;
    }
    EXPECT_EQ(other.requests_to(token_path).size(), 3u);
    cli.workspace = "127/acme";
    ASSERT_TRUE(login(LoginArgs{}));
    EXPECT_EQ(server.requests_to(token_path).size(), 3u);
    EXPECT_EQ(other.requests_to(token_path).size(), 3u);

    Result<JsonValue> no_remote = login(LoginArgs{.remote = "prod"});
    ASSERT_FALSE(no_remote);
    EXPECT_EQ(no_remote.error().message, "no remote named `prod`");
}

TEST_F(LoginTest, TheAddedRemoteStaysWhenTheStartFails) {
    server.on("POST", device_path, Answer::json(Json::object(), 202));
    Result<JsonValue> result = login(to_server());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "login could not start (HTTP 202)");
    EXPECT_EQ(result.error().exit_code, 8);
    EXPECT_TRUE(find_remote_by_url(saved(), server.url()));
    EXPECT_TRUE(err.starts_with("Added remote `127`")) << err;
}

TEST_F(LoginTest, AStartWithoutCodeFailsAtOnce) {
    for (const Answer& answer : {Answer::json(Json{{"user_code", "U"}, {"interval", 0}}), Answer::text("<html>")}) {
        server.clear();
        server.on("POST", device_path, answer);
        Result<JsonValue> result = login(to_server());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), CliError::unavailable("login could not start (the server sent no code)"));
        EXPECT_TRUE(server.requests_to(token_path).empty());
        EXPECT_TRUE(fake.pauses.empty());
        EXPECT_EQ(err.find("one-time code"), std::string::npos) << err;
    }
}

// A server may send codes of any size: none of a code past the bound of a
// server text reaches the terminal.
TEST_F(LoginTest, AnOverlongCodeIsNeitherShownNorPolled) {
    Json start = server.default_device_start();
    start["user_code"] = std::string(3'000'000, 'W');
    server.on("POST", device_path, Answer::json(start));
    Result<JsonValue> result = login(to_server());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CliError::unavailable("login could not start (`user_code` is too long)").not_retryable());
    EXPECT_EQ(err.find("one-time code"), std::string::npos);
    EXPECT_LT(err.size(), 1024u);
    EXPECT_TRUE(server.requests_to(token_path).empty());
    EXPECT_TRUE(saved().profiles.empty());
}

// A refused sign-in changes no file: config.json, which names the server's
// remote and holds a member this release does not know, keeps its bytes,
// the document read anew uncached.
TEST_F(LoginTest, AnApprovalWithoutUsableKeyStoresNothing) {
    const fs::path config_file = config_dir() / "config.json";
    const std::string text = "{\"from_a_newer_release\": {\"kept\": true},\n \"remotes\": {\"127\": {\"url\": \"" +
                             server.url() + "\", \"last_profile\": null}}}";
    test::write_file(config_file, text);
    Json no_key = server.default_device_approval();
    no_key.erase("api_key");
    Json forged = server.default_device_approval();
    forged["api_key"] = "qiv_k\r\nX-Injected: 1";
    // Kept, such a key would fail every later command and outgrow the
    // credentials file that every later sign-in rewrites.
    Json huge = server.default_device_approval();
    huge["api_key"] = "qiv_" + std::string(16'000'000, 'k');
    // The sign-in the hint names asks the same server again.
    const CliError incomplete_here =
        CliError::unauthenticated("the login could not be completed")
            .with_hint("run `qiv login " + server.url() + "` again; if a key was created, revoke it in Settings");
    for (const Json& approval : {no_key, forged, huge}) {
        server.on("POST", token_path, Answer::json(approval));
        Result<JsonValue> result = login(to_server());
        ASSERT_FALSE(result) << approval.dump();
        EXPECT_EQ(result.error(), incomplete_here);
        EXPECT_EQ(result.error().exit_code, 3);
        EXPECT_EQ(test::read_file(config_file), text);
        EXPECT_FALSE(fs::exists(*credentials_path()));
    }
}

TEST_F(LoginTest, KeySignIn) {
    const std::string host = host_of(server.url());
    ASSERT_TRUE(record_login(fresh_store(), server.url(), "qiv_old", record_for("old", "Old"), plain_login()));
    const Config before = saved();

    // A key the server rejects stores nothing.
    server.on_tool("workspace_get", ToolAnswer::raw(Answer::json(Json::object(), 401)));
    HttpClient http = test::test_client(nullptr);
    testing::internal::CaptureStderr();
    Result<JsonValue> rejected = login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output,
                                                  std::string("qiv_new\n"), plain_login());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().exit_code, 3);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(read_credentials().size(), 1u);

    // A key that breaks the key rule is never sent.
    server.clear();
    Result<JsonValue> forged = login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output,
                                                std::string("qiv_new\r\nX-Injected: 1"), plain_login());
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error().exit_code, 2);
    EXPECT_TRUE(server.requests().empty());

    server.on_tool("workspace_get", ToolAnswer::structured(FakeServer::default_workspace_get()));
    testing::internal::CaptureStderr();
    Result<JsonValue> result = login_with_token(fresh_store(), http, server.url(), server.url() + "/mcp", output,
                                                std::string("  qiv_new_key_0123456789\n"), plain_login());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Logged in to Acme Robotics as Test User (owner).\n");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"profile", host + "/acme"}, {"workspace", "Acme Robotics"}, {"role", "OWNER"},
                             {"scope", "WRITE"},          {"storage", "file"}}));
    const auto calls = server.tool_calls("workspace_get");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer qiv_new_key_0123456789");
    EXPECT_EQ(calls[0].tool_arguments(), Json::object());
    const Profile profile = saved().profiles.at(host + "/acme");
    EXPECT_EQ(profile.key_prefix, "new_key_");
    EXPECT_EQ(profile.key_id, "key-1");
    EXPECT_EQ(profile.expires_at, "");
    EXPECT_EQ(read_credentials().at(host + "/acme"), "qiv_new_key_0123456789");
}

}  // namespace
}  // namespace qiv
