/*
 * Tests check_server, which returns a server's discovery document from the cache in the
 * configuration or by fetching the well-known document, and read_discovery_document, which
 * validates one. The fixture fixes the clock at now_s and holds a FakeServer and a Config. Its
 * check() runs check_server through a ConfigStore built from that Config, then copies the store's
 * state back, so tests can see what was cached. The cases cover cache age, stored user names and
 * passwords, failure statuses, bad or overlong documents, minimum client versions, an unreachable
 * server and a configuration folder that cannot be written.
 */
#include "api/server_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <utility>

#include "api_test_util.hpp"
#include "config/config_file.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;
using test::Json;

// A fixed now makes ages exact: an entry stamped now_s - 86400 is exactly one day old.
constexpr std::int64_t now_s = 1'700'000'000;

class ServerCheckTest : public test::ConfigDirTest {
protected:
    ServerCheckTest() : http(test::test_client(nullptr)) { http.now = [] { return now_s; }; }

    // A cached entry's mcp_url ends in /cached-mcp, while a fetched one ends in /mcp, so a result
    // shows which source it came from.
    Discovery cached(std::int64_t fetched_at) const {
        Discovery d;
        d.api_url = server.url();
        d.mcp_url = server.url() + "/cached-mcp";
        d.fetched_at = fetched_at;
        return d;
    }
    // Only requests for the discovery document are counted, not other traffic to the server.
    std::size_t fetches() const { return server.requests_to("/.well-known/qiv.json").size(); }

    // check_server in a run whose configuration is `config`; afterwards
    // `config` is the configuration as the run's store holds it.
    Result<Discovery> check(const std::string& url, bool force) {
        ConfigStore store(config);
        Result<Discovery> result = check_server(url, http, store, force);
        // If the store cannot load, config keeps the value it had before the check.
        if (Result<const Config*> now = store.load()) config = **now;
        return result;
    }

    FakeServer server;
    HttpClient http;
    Config config;
};

// An entry younger than 86400 s is used as it is, and one exactly 86400 s old is fetched again. A
// stamp in the future counts as fresh, and force fetches even a fresh entry.
TEST_F(ServerCheckTest, CacheFreshnessDecidesWhetherToFetch) {
    struct Case {
        const char* name;
        std::int64_t age;  // now minus fetched_at
        bool force;
        bool fetched;
    };
    const std::vector<Case> cases = {
        {"one day less a second", 86399, false, false},
        {"a whole day", 86400, false, true},
        {"stamped in the future", -5000, false, false},
        {"forced although fresh", 1, true, true},
    };
    for (const Case& c : cases) {
        server.clear();
        config = Config{};
        config.discovery[server.url()] = cached(now_s - c.age);
        auto result = check(server.url(), c.force);
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(fetches(), c.fetched ? 1u : 0u) << c.name;
        if (c.fetched) {
            EXPECT_EQ(result->mcp_url, server.url() + "/mcp") << c.name;
            EXPECT_EQ(result->fetched_at, now_s) << c.name;
            // A fetch is written through to the store with the new stamp, not only returned.
            EXPECT_EQ(config.discovery.at(server.url()).fetched_at, now_s) << c.name;
        } else {
            EXPECT_EQ(result->mcp_url, server.url() + "/cached-mcp") << c.name;
        }
    }

    // Hand-edited stamps at the ends of the range: the far past is stale,
    // the far future is fresh.
    for (const auto& [fetched_at, fetched] : {std::pair{std::numeric_limits<std::int64_t>::min(), true},
                                              std::pair{std::numeric_limits<std::int64_t>::max(), false}}) {
        server.clear();
        config = Config{};
        config.discovery[server.url()] = cached(fetched_at);
        ASSERT_TRUE(check(server.url(), false)) << fetched_at;
        EXPECT_EQ(fetches(), fetched ? 1u : 0u) << fetched_at;
    }
}

TEST_F(ServerCheckTest, FetchIsCachedAndSaved) {
    Json doc = server.default_discovery();
    doc["fetched_at"] = 5;  // whatever the server says is replaced
    server.set_discovery(doc);
    auto result = check(server.url(), false);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->fetched_at, now_s);
    EXPECT_EQ(result->api_url, server.url());

    // load_config reads the saved file, so the entry on disk must equal the returned document,
    // stamp included.
    Result<Config> saved = load_config();
    ASSERT_TRUE(saved) << saved.error().message;
    ASSERT_TRUE(saved->discovery.contains(server.url()));
    EXPECT_EQ(saved->discovery.at(server.url()), *result);
}

// An address stored with a user name or password (before such addresses
// were refused) is never sent: not fetched, not even when its document is
// cached fresh. The cache drops what it holds under such addresses when it
// is next written.
TEST_F(ServerCheckTest, StoredPasswordsAreNeverSent) {
    const std::string with_user = "http://user:secret@" + server.host();
    // The extra slash after the scheme puts the user name and password in another place; both
    // forms must be caught.
    const std::string third_slash = "http:///user:secret@" + server.host();
    for (const std::string& url : {with_user, third_slash}) {
        // The three pairs are a fresh entry, a stale one, and a fresh one with force. Each is
        // refused the same way, so the address is checked before the cache or a fetch is
        // consulted.
        for (const auto& [age, force] : {std::pair{0, false}, std::pair{100000, false}, std::pair{0, true}}) {
            config = Config{};
            config.remotes["old"] = Remote{url, std::nullopt};
            config.discovery[url] = cached(now_s - age);
            auto result = check(url, force);
            ASSERT_FALSE(result) << url;
            EXPECT_EQ(result.error(), CliError::usage("the address of remote `old` holds a user name or password; "
                                                      "remove the remote with `qiv remote remove old --logout` and "
                                                      "add it again without"));
        }
    }
    EXPECT_TRUE(server.requests().empty());

    // The second part stores three cached entries, two of them under addresses with a password. A
    // forced check of the plain server then rewrites the cache.
    config = Config{};
    for (const std::string& url : {with_user, third_slash, std::string("https://other.example")}) {
        config.discovery[url] = cached(now_s);
    }
    ASSERT_TRUE(save_config(config));
    ASSERT_TRUE(check(server.url(), true));
    Result<Config> saved = load_config();
    ASSERT_TRUE(saved) << saved.error().message;
    std::vector<std::string> kept;
    for (const auto& [url, entry] : saved->discovery) kept.push_back(url);
    // Only the checked server and the plain other address remain.
    EXPECT_EQ(kept, (std::vector<std::string>{server.url(), "https://other.example"}));
}

TEST_F(ServerCheckTest, FailureStatusesOfTheDocument) {
    struct Case {
        int status;
        const char* code;
        int exit_code;
        bool retryable;
    };
    // A status below 500 is a usage error: exit 2, not retryable, with a hint. 500 and 503 are
    // UNAVAILABLE: exit 8, retryable, with no hint. In every case the stale cached entry stays
    // untouched.
    for (const Case& c : std::vector<Case>{{404, "USAGE", 2, false},
                                           {401, "USAGE", 2, false},
                                           {500, "UNAVAILABLE", 8, true},
                                           {503, "UNAVAILABLE", 8, true}}) {
        config = Config{};
        config.discovery[server.url()] = cached(now_s - 100000);  // stale
        server.on("GET", "/.well-known/qiv.json", Answer::json(Json::object(), c.status));
        auto result = check(server.url(), false);
        ASSERT_FALSE(result) << c.status;
        const CliError& e = result.error();
        EXPECT_EQ(e.code, c.code) << c.status;
        EXPECT_EQ(e.exit_code, c.exit_code) << c.status;
        EXPECT_EQ(e.retryable, c.retryable) << c.status;
        const std::string status = std::to_string(c.status);
        if (c.status < 500) {
            EXPECT_EQ(e.message, server.url() + " is not an qiv server (no /.well-known/qiv.json, HTTP " + status + ")");
            EXPECT_EQ(e.hint, std::string("pass the web address you sign in at, e.g. qiv login ") + QIV_DEFAULT_HOST);
        } else {
            EXPECT_EQ(e.message, "server error (HTTP " + status + ")");
            EXPECT_FALSE(e.hint);
        }
        EXPECT_EQ(config.discovery.at(server.url()).mcp_url, server.url() + "/cached-mcp") << "cache untouched";
    }
}

TEST_F(ServerCheckTest, BadDocumentsKeepTheOldEntry) {
    Json no_mcp = server.default_discovery();
    no_mcp.erase("mcp_url");
    // The three documents are one without mcp_url, text that is not JSON, and a JSON array. Each
    // fails as retryable UNAVAILABLE with the same prefix, and leaves the old stamp in place.
    for (const Answer& answer : {Answer::json(no_mcp), Answer::text("not json"), Answer::json(Json::array())}) {
        config = Config{};
        config.discovery[server.url()] = cached(now_s - 100000);
        server.on("GET", "/.well-known/qiv.json", answer);
        auto result = check(server.url(), false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "UNAVAILABLE");
        EXPECT_EQ(result.error().exit_code, 8);
        EXPECT_TRUE(result.error().retryable);
        EXPECT_TRUE(result.error().message.as_sent().starts_with("bad discovery document: ")) << result.error().message;
        EXPECT_EQ(config.discovery.at(server.url()).fetched_at, now_s - 100000);
    }
}

// A server could otherwise grow config.json past what is read back.
TEST_F(ServerCheckTest, OverlongTextsAreRefusedAndNotCached) {
    const std::vector<std::string> members = {"api_url",     "mcp_url",        "activate_url",
                                              "min_version", "latest_version", "download_url"};
    for (const std::string& member : members) {
        // The version members and download_url sit under "cli" in the document; the addresses sit
        // at the top level.
        const bool in_cli = member.find("version") != std::string::npos || member == "download_url";
        auto with_length = [&](std::size_t length) {
            Json doc = server.default_discovery();
            Json& slot = in_cli ? doc["cli"][member] : doc[member];
            // Addresses stay addresses; a version is a run of digits.
            const std::string start = member.ends_with("_url") ? server.url() + "/" : "";
            // The filler makes the whole text exactly `length` bytes. For an address it follows
            // the server URL and a slash, so the text still reads as an address at any length.
            slot = start + std::string(length - start.size(), member.ends_with("_url") ? 'a' : '0');
            return doc;
        };
        config = Config{};
        config.discovery[server.url()] = cached(now_s - 100000);
        server.set_discovery(with_length(max_server_text_bytes + 1));
        auto refused = check(server.url(), false);
        ASSERT_FALSE(refused) << member;
        EXPECT_EQ(refused.error(), CliError::unavailable("bad discovery document: `" + member + "` is too long"));
        EXPECT_EQ(config.discovery.at(server.url()).fetched_at, now_s - 100000) << member;

        // At exactly the bound, the same member is accepted and the entry is stamped now_s.
        server.set_discovery(with_length(max_server_text_bytes));
        auto taken = check(server.url(), false);
        ASSERT_TRUE(taken) << member << ": " << taken.error().message;
        EXPECT_EQ(config.discovery.at(server.url()).fetched_at, now_s) << member;
    }
}

TEST_F(ServerCheckTest, MissingMcpUrlIsNamed) {
    Json doc = server.default_discovery();
    doc.erase("mcp_url");
    server.set_discovery(doc);
    auto result = check(server.url(), false);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.as_sent().find("missing field `mcp_url`"), std::string::npos) << result.error().message;
}

TEST_F(ServerCheckTest, TooOldClientIsRefusedButCached) {
    Json doc = server.default_discovery();
    // 0.5.1 is one step above the client's 0.5.0, so the server's document is refused.
    doc["cli"]["min_version"] = "0.5.1";
    server.set_discovery(doc);
    for (int round = 0; round < 2; ++round) {
        auto result = check(server.url(), false);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, "CLI_TOO_OLD");
        EXPECT_EQ(result.error().exit_code, 9);
        EXPECT_FALSE(result.error().retryable);
        EXPECT_EQ(result.error().message, "this server needs qiv 0.5.1 or newer (you have 0.5.0)");
        EXPECT_EQ(result.error().hint, "upgrade with: curl -fsSL " + server.url() + "/install.sh | sh");
    }
    // The refused document was still cached, so the second round read it from the cache and was
    // refused again without a second fetch.
    EXPECT_EQ(fetches(), 1u) << "the second check used the cache";
    EXPECT_TRUE(config.discovery.contains(server.url()));
}

TEST_F(ServerCheckTest, MinimumVersionsThatPass) {
    // Each of these minimums is accepted against 0.5.0: equal, two parts, lower, a leading v, an
    // empty value and a fourth part.
    for (const char* min : {"0.5.0", "0.5", "0.4.9", "v0.5.0", "", "0.5.0.1"}) {
        Json doc = server.default_discovery();
        doc["cli"]["min_version"] = min;
        server.set_discovery(doc);
        auto result = check(server.url(), true);
        EXPECT_TRUE(result) << min << ": " << result.error().message;
    }
}

TEST_F(ServerCheckTest, RefusedConnectionNamesTheServer) {
    const std::string url = test::stopped_server_url();
    auto result = check(url, false);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.as_sent().starts_with("cannot reach " + url + ": ")) << result.error().message;
    // A failed connection names the server's address, not the path of the discovery document.
    EXPECT_EQ(result.error().message.as_sent().find(".well-known"), std::string::npos);
}

TEST_F(ServerCheckTest, UnwritableConfigurationDoesNotStopTheCheck) {
    // A regular file where the folder should be makes every save fail.
    { std::ofstream(config_dir()) << "not a folder"; }
    // The configuration folder now lies under a regular file, so it cannot be created. The check
    // must still succeed, and no file may appear.
    test::ScopedEnv env("QIV_CONFIG_DIR", (config_dir() / "sub").string());
    auto result = check(server.url(), false);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(std::filesystem::exists(config_dir() / "sub" / "config.json"));
}

TEST_F(ServerCheckTest, VerboseAnnouncesTheGet) {
    http.verbose = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(check(server.url(), false));
    // One verbose line announces the GET of the discovery document and nothing else.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\xC2\xB7 GET " + server.url() + "/.well-known/qiv.json\n");
}

// read_discovery_document takes the server address and the raw text and returns an error text. For
// an https server, api_url and mcp_url must both be https, with the scheme compared without regard
// to case; an http server may name http addresses.
TEST(ReadDiscoveryDocument, HttpsServersMayOnlyNameHttpsAddresses) {
    struct Case {
        const char* server;
        const char* api_url;
        const char* mcp_url;
        const char* fault;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"https://q.example", "https://q.example", "https://q.example/mcp", nullptr},
        {"https://q.example", "https://q.example", "http://q.example/mcp", "`mcp_url` must be an https address"},
        {"https://q.example", "http://evil.example", "https://q.example/mcp", "`api_url` must be an https address"},
        {"https://q.example", "https://q.example", "ftp://q.example/mcp", "`mcp_url` must be an https address"},
        {"https://q.example", "HTTPS://Q.EXAMPLE", "https://q.example/mcp", nullptr},
        {"http://localhost:8080", "http://localhost:8080", "http://localhost:8080/mcp", nullptr},
    };
    for (const Case& c : cases) {
        const Json doc = {{"api_url", c.api_url}, {"mcp_url", c.mcp_url}};
        auto read = read_discovery_document(c.server, doc.dump());
        if (c.fault == nullptr) {
            EXPECT_TRUE(read) << c.server << " " << c.mcp_url << ": " << read.error();
        } else {
            ASSERT_FALSE(read) << c.mcp_url;
            EXPECT_EQ(read.error(), c.fault);
        }
    }
}

}  // namespace
}  // namespace qiv
