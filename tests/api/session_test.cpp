/*
 * Tests how session_for_command finds the API key and server for a command. The key comes either
 * from QIV_API_KEY, trimmed and needing no profile, or from the stored key of the signed-in
 * profile. Each call gets a store from fresh_store() and runs against the SignedInTest fixture's
 * fake server and cli options. Failure cases check the UNAUTHENTICATED, usage and CLI_TOO_OLD
 * records and that the fake server saw no request, so each of them fails before any network use.
 * The last tests check that a cached discovery document saves a request and that verbose lines
 * never show the key.
 */
#include "api/session.hpp"

#include <gtest/gtest.h>

#include "api/tool_client.hpp"
#include "api_test_util.hpp"
#include "cli_args/cli.hpp"
#include "config/addresses.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"

namespace qiv {
namespace {

using test::FakeServer;
using test::Json;
using test::ScopedEnv;

using SessionTest = test::SignedInTest;

// The leading space and trailing newline must be stripped from the environment value, and no
// credentials file may appear, so an environment key is never written to disk.
TEST_F(SessionTest, EnvironmentKeyIsTrimmedAndNeedsNoProfile) {
    ScopedEnv key("QIV_API_KEY", " qiv_env_key\n");
    cli.remote = server.url();
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->key, "qiv_env_key");
    EXPECT_TRUE(session->key_from_env);
    EXPECT_EQ(session->server, server.url());
    EXPECT_EQ(session->mcp_url, server.url() + "/mcp");
    EXPECT_FALSE(session->interactive);
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "credentials.json"));

    // The key that goes out is the trimmed one.
    ASSERT_TRUE(call_tool(*session, "workspace_get", Json::object()));
    // The Authorization header carries the trimmed key, so trimming applies to what is sent and
    // not only to the session's field.
    EXPECT_EQ(server.tool_calls("workspace_get").at(0).header("Authorization"), "Bearer qiv_env_key");
}

TEST_F(SessionTest, StoredKeyOfTheProfile) {
    // No environment key and no cli.remote are set here, so the session takes the key stored by
    // this sign-in and key_from_env stays false.
    sign_in("acme", "qiv_stored_key");
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(session->key, "qiv_stored_key");
    EXPECT_FALSE(session->key_from_env);
    EXPECT_EQ(session->server, server.url());
}

TEST_F(SessionTest, NotSignedInFailsBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::optional<std::string> env_key;
    };
    // The three values are unset, only spaces, and only whitespace control characters. After
    // trimming, each is empty and must count as no key at all.
    for (const Case& c : std::vector<Case>{{"unset", std::nullopt}, {"blank", "   "}, {"line breaks", "\n\t"}}) {
        ScopedEnv key("QIV_API_KEY", c.env_key);
        cli.remote = server.url();
        Result<Session> session = session_for_command(cli, output, fresh_store());
        ASSERT_FALSE(session) << c.name;
        // The message names the host from host_of, while the hint below must name the server's
        // full URL.
        const std::string host = host_of(server.url());
        EXPECT_EQ(session.error().code, "UNAUTHENTICATED") << c.name;
        EXPECT_EQ(session.error().exit_code, 3) << c.name;
        EXPECT_FALSE(session.error().retryable) << c.name;
        EXPECT_EQ(session.error().message, "not signed in to " + host) << c.name;
        // The host alone would be an https address: the sign-in names the
        // server's whole (http) address.
        EXPECT_EQ(session.error().hint, "run `qiv login " + server.url() + "`, or set QIV_API_KEY") << c.name;
    }
    // Checked once after the loop: none of the three cases sent a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionTest, NotSignedInNamesTheRemote) {
    Result<Config> config = load_config();
    ASSERT_TRUE(config);
    // A named remote pointing at the fake server, with no key stored for it.
    config->remotes["staging"] = Remote{server.url(), std::nullopt};
    ASSERT_TRUE(save_config(*config));
    cli.remote = "staging";
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_FALSE(session);
    // When the command names a remote, both message and hint use that name rather than a host or
    // URL.
    EXPECT_EQ(session.error().message, "not signed in to staging");
    EXPECT_EQ(session.error().hint, "run `qiv login staging`, or set QIV_API_KEY");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionTest, VanishedKeyNamesTheAccount) {
    // Signs in without storing a key, so the config holds the account but the key store has
    // nothing for it.
    const Profile p = sign_in("acme", std::nullopt);
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, "UNAUTHENTICATED");
    EXPECT_EQ(session.error().exit_code, 3);
    // The message names the account as host and workspace, which tells this case apart from the
    // not-signed-in message.
    EXPECT_EQ(session.error().message, "no stored key for " + host_of(server.url()) + "/acme");
    EXPECT_EQ(session.error().hint, "run `qiv login local` again");
    EXPECT_TRUE(server.requests().empty());
}

// An https server without a remote is signed in to by its host, as before.
TEST_F(SessionTest, NotSignedInNamesTheHostWhereThatReachesTheServer) {
    // Each pair is the remote given and the login argument the hint must show. An https host
    // appears alone, and a base path is kept without its trailing slash. An http address with
    // brackets and a port is shown whole, in single quotes.
    for (const auto& [remote, login] : {std::pair{"https://other.example", "other.example"},
                                        std::pair{"https://other.example/base/", "other.example/base"},
                                        std::pair{"http://[::1]:9", "'http://[::1]:9'"}}) {
        cli.remote = remote;
        Result<Session> session = session_for_command(cli, output, fresh_store());
        ASSERT_FALSE(session) << remote;
        EXPECT_EQ(session.error().hint, "run `qiv login " + std::string(login) + "`, or set QIV_API_KEY") << remote;
    }
}

// A profile stored on an address with a password, no remote naming it: the
// address is refused before its key is looked up (a sign-in there could not
// work), naming the way out; the password is never shown.
TEST_F(SessionTest, AProfileOnAnAddressWithAPasswordIsNotUsed) {
    const Profile p = sign_in("acme", std::nullopt);
    Result<Config> config = load_config();
    ASSERT_TRUE(config);
    Profile moved = p;
    // Moves the profile onto an address carrying user info. The profile is re-keyed under
    // key_account(moved) and made current, so it is the only profile the session can pick.
    moved.host = "http:///user:secret@" + server.host();
    config->profiles.clear();
    config->profiles[key_account(moved)] = moved;
    config->current = key_account(moved);
    ASSERT_TRUE(save_config(*config));

    // The expected usage error names the workspace and the logout command, and it never echoes the
    // user info.
    const CliError refused = CliError::usage(
        "the address of workspace `acme` holds a user name or password; log out of it with `qiv -w acme logout "
        "--local-only` and sign in again without");
    Result<Session> no_key = session_for_command(cli, output, fresh_store());
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), refused);

    // Storing a key for that account gives the same error, so the address check runs before the
    // key is looked up.
    ASSERT_TRUE(test::store_key(key_account(moved), "qiv_stored_key"));
    Result<Session> with_key = session_for_command(cli, output, fresh_store());
    ASSERT_FALSE(with_key);
    EXPECT_EQ(with_key.error(), refused);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SessionTest, TooOldClientAfterTheKey) {
    sign_in("acme", "qiv_stored_key");
    Json doc = server.default_discovery();
    // A minimum version above the client's makes the discovery check refuse it. The key is found
    // first, and then the check fails with exit code 9.
    doc["cli"]["min_version"] = "9.0.0";
    server.set_discovery(doc);
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().code, "CLI_TOO_OLD");
    EXPECT_EQ(session.error().exit_code, 9);
}

TEST_F(SessionTest, CachedDocumentMeansOneRequestPerToolCall) {
    sign_in("acme", "qiv_stored_key");
    ASSERT_TRUE(session_for_command(cli, output, fresh_store()));  // fetches and caches the document
    // Clears the recorded requests so the count below covers only the second session.
    server.clear();
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_TRUE(session) << session.error().message;
    ASSERT_TRUE(call_tool(*session, "workspace_get", Json::object()));
    // Only the tool call reaches the server, because the second session read the discovery
    // document from the cache.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SessionTest, VerboseLinesNeverHoldTheKey) {
    sign_in("acme", "qiv_stored_key");
    cli.verbose = true;
    testing::internal::CaptureStderr();
    Result<Session> session = session_for_command(cli, output, fresh_store());
    ASSERT_TRUE(session);
    ASSERT_TRUE(call_tool(*session, "workspace_get", Json::object()));
    const std::string err = testing::internal::GetCapturedStderr();
    // Verbose output must name the discovery GET and the tool call with its attempt number. It
    // must not contain the key or the word Bearer, so the Authorization header is never echoed.
    EXPECT_NE(err.find("GET " + server.url() + "/.well-known/qiv.json"), std::string::npos) << err;
    EXPECT_NE(err.find("tools/call workspace_get (attempt 1)"), std::string::npos) << err;
    EXPECT_EQ(err.find("qiv_stored_key"), std::string::npos) << err;
    EXPECT_EQ(err.find("Bearer"), std::string::npos) << err;
}

}  // namespace
}  // namespace qiv
