// Signed-in commands through the built binary: auth status, auth mcp-headers,
// logout, and the once-a-day update notice of the post-command step.
#include <gtest/gtest.h>


#include "support/e2e.hpp"

namespace qiv::test {
namespace {

RunOptions with_env(const std::string& name, const std::string& value) {
    RunOptions opts;
    opts.env[name] = value;
    return opts;
}

class AccountE2eTest : public E2eTest {
protected:
    AccountE2eTest() { base_env["QIV_NO_KEYCHAIN"] = "1"; }

    // A config signed in to one workspace on the fake server, key in the file.
    void sign_in(const std::string& latest_version = "0.5.0", std::int64_t notice_at = 0) {
        Json config = signed_in_config(server, {"acme"}, {{"cli", {{"latest_version", latest_version}}}});
        config["update_notice_at"] = notice_at;
        write_config(config);
        const std::string account = account_on(server, "acme");
        write_credentials({{account, "stored-key-123"}});
    }

    FakeServer server;
};

TEST_F(AccountE2eTest, AuthStatusTellsWhereTheKeyCameFrom) {
    sign_in();
    RunResult stored = run({"auth", "status"});
    ASSERT_EQ(stored.exit_code, 0) << stored.err;
    Json record = parse_json(stored.out);
    EXPECT_EQ(record["via"], "profile");
    EXPECT_EQ(record["host"], server.url());

    RunResult env = run({"auth", "status"}, with_env("QIV_API_KEY", "  env-key  "));
    ASSERT_EQ(env.exit_code, 0) << env.err;
    EXPECT_EQ(parse_json(env.out)["via"], "QIV_API_KEY");
    auto calls = server.tool_calls("workspace_get");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].header("Authorization"), "Bearer stored-key-123");
    EXPECT_EQ(calls[1].header("Authorization"), "Bearer env-key");
    // With the discovery document cached, one tool call is one request.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(AccountE2eTest, McpHeadersRefuseATerminalWithoutForce) {
    sign_in();
    RunResult piped = run({"auth", "mcp-headers"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "{\"Authorization\":\"Bearer stored-key-123\"}\n");

    RunResult tty = run_tty({"auth", "mcp-headers"});
    EXPECT_EQ(tty.exit_code, 2);
    const std::string text = normalize_newlines(tty.tty);
    EXPECT_NE(text.find("error: refusing to print a secret to the terminal"), std::string::npos) << text;
    EXPECT_EQ(text.find("stored-key-123"), std::string::npos);

    RunResult forced = run_tty({"auth", "mcp-headers", "--force"});
    EXPECT_EQ(forced.exit_code, 0);
    EXPECT_NE(normalize_newlines(forced.tty).find("Bearer stored-key-123"), std::string::npos);
    // No network for this command.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountE2eTest, LogoutRevokesOrStaysLocal) {
    sign_in();
    RunResult local = run({"logout", "--local-only"});
    ASSERT_EQ(local.exit_code, 0) << local.err;
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    EXPECT_TRUE(read_config()["profiles"].empty());
    EXPECT_FALSE(read_credentials().contains(server.host() + "/acme"));

    sign_in();
    RunResult revoked = run({"logout"});
    ASSERT_EQ(revoked.exit_code, 0) << revoked.err;
    auto revokes = server.requests_to("/oauth/revoke");
    ASSERT_EQ(revokes.size(), 1u);
    EXPECT_NE(revokes[0].body.find("stored-key-123"), std::string::npos);
    EXPECT_TRUE(read_config()["profiles"].empty());

    sign_in();
    server.on("POST", "/oauth/revoke", Answer::json({{"error", "nope"}}, 500));
    RunResult refused = run({"logout"});
    EXPECT_EQ(refused.exit_code, 0) << refused.err;
    EXPECT_TRUE(read_config()["profiles"].empty());
}

// A logout that could not forget the key (a full disk) does not revoke it:
// it fails first, and config.json and credentials.json are as they were;
// the logout that has room does the whole job.
TEST_F(AccountE2eTest, ALogoutThatCannotForgetTheKeyDoesNotRevokeIt) {
    sign_in();
    const Json config = read_config();
    const std::string account = account_on(server, "acme");
    ASSERT_GT(read_file(config_path())->size(), 512u);
    ASSERT_LT(read_file(credentials_path())->size(), 512u);
    // Files past 512 bytes cannot be written: credentials.json can,
    // config.json cannot.
    const RunResult full = run_other(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" logout", qiv_binary()});
    EXPECT_EQ(full.exit_code, 1) << full.err;
    const Json error = parse_json(full.err)["error"];
    EXPECT_EQ(error["message"], "cannot write " + config_path().string() + ": File too large");
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    EXPECT_EQ(read_config(), config);
    EXPECT_EQ(read_credentials(), (Json{{account, "stored-key-123"}}));

    TtyOptions notes;
    notes.tty_stdin = false;
    notes.tty_stderr = false;
    const RunResult again = run_tty({"logout"}, {}, notes);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.err, "Logged out of Acme. The key is revoked.\n");
    EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(read_credentials(), Json::object());
}

// A key kept in the keyring cannot be removed while the keyring is out of
// reach: logout keeps the profile then, rather than leave the key with
// nothing naming it, and names the way out: forgetting the profile on this
// machine only, which goes on.
TEST_F(AccountE2eTest, LogoutOfAKeychainProfileWaitsForTheKeyring) {
    sign_in();
    Json config = read_config();
    config["profiles"][account_on(server, "acme")]["storage"] = "keychain";
    std::filesystem::remove(credentials_path());
    for (const RunOptions& opts : keyring_out_of_reach_runs()) {
        write_config(config);
        const RunResult r = run({"logout"}, opts);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, "");
        const Json error = parse_json(r.err)["error"];
        EXPECT_EQ(error["code"], "LOCAL");
        EXPECT_EQ(error["message"], "the system keyring could not be read");
        EXPECT_EQ(error["hint"], "try again once the system keyring is running, or sign out on this machine only "
                                 "with `qiv logout --local-only`");
        EXPECT_EQ(read_config(), config);

        const RunResult local = run({"logout", "--local-only"}, opts);
        EXPECT_EQ(local.exit_code, 0) << local.err;
        EXPECT_EQ(read_config()["profiles"], Json::object());
    }
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
}

const std::string notice = "qiv 0.9.0 is available (you have 0.5.0). Run `qiv upgrade` to update.";

// Never after version/schema, in JSON mode, under CI, or when stderr is no terminal.
TEST_F(AccountE2eTest, NoUpdateNoticeWhereItIsNoUse) {
    sign_in("0.9.0");
    for (const auto& args : std::vector<std::vector<std::string>>{{"version"}, {"schema"}, {"workspace", "list", "--json"}}) {
        RunResult r = run_tty(args);
        EXPECT_EQ(normalize_newlines(r.tty).find(notice), std::string::npos) << args[0];
    }
    RunResult ci = run_tty({"workspace", "list"}, with_env("CI", ""));
    EXPECT_EQ(normalize_newlines(ci.tty).find(notice), std::string::npos);
    RunResult piped = run({"workspace", "list"});
    EXPECT_EQ(piped.err.find(notice), std::string::npos);
    EXPECT_EQ(read_config()["update_notice_at"], 0);
}

// Shown after the result, then not again the same day.
TEST_F(AccountE2eTest, UpdateNoticeOnceADayAtATerminalOnly) {
    sign_in("0.9.0");
    EXPECT_EQ(read_config()["update_notice_at"], 0);
    RunResult first = run_tty({"workspace", "list"});
    ASSERT_EQ(first.exit_code, 0);
    const std::string text = normalize_newlines(first.tty);
    const auto at = text.find(notice);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(text.find("Acme"), at);
    EXPECT_GT(read_config()["update_notice_at"].get<std::int64_t>(), 0);

    RunResult second = run_tty({"workspace", "list"});
    EXPECT_EQ(normalize_newlines(second.tty).find(notice), std::string::npos);
}

TEST_F(AccountE2eTest, FailedCommandShowsNoNotice) {
    sign_in("0.9.0");
    RunResult r = run_tty({"products", "list", "-w", "nowhere"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(normalize_newlines(r.tty).find("is available"), std::string::npos);
}

}  // namespace
}  // namespace qiv::test
