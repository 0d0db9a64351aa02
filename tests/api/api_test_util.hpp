// Helpers shared by the server-access tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "api/session.hpp"
#include "cli_args/cli.hpp"
#include "config/config_file.hpp"
#include "config/config_store.hpp"
#include "config/key_store.hpp"
#include "support/fake_server.hpp"
#include "support/key_changes.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

// A client that records its waits instead of sleeping, with no proxies.
inline HttpClient test_client(std::vector<std::chrono::milliseconds>* sleeps, bool verbose = false,
                              HttpSettings settings = {}) {
    HttpClient http(verbose, settings);
    http.sleep = [sleeps](std::chrono::milliseconds d) {
        if (sleeps != nullptr) sleeps->push_back(d);
    };
    http.env = [](const char*) { return std::optional<std::string>(); };
    return http;
}

// The address of a server that has stopped: connections to it are refused.
inline std::string stopped_server_url() {
    FakeServer gone;  // takes a free port, then closes it
    return gone.url();
}

inline Session test_session(const FakeServer& server, std::vector<std::chrono::milliseconds>* sleeps,
                            bool verbose = false, std::string key = "qiv_secret_key_42") {
    return Session{
        .mcp_url = server.url() + "/mcp",
        .server = server.url(),
        .key = std::move(key),
        .http = test_client(sleeps, verbose),
        .output = Output{},
        .interactive = false,
        .selectors = {},
    };
}

// A private configuration folder for tests that save the configuration.
class ConfigDirTest : public ::testing::Test {
protected:
    ConfigDirTest() : dir_("qiv-api"), env_("QIV_CONFIG_DIR", (dir_.path() / "config").string()) {}
    std::filesystem::path config_dir() const { return dir_.path() / "config"; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// A private configuration folder, a fake server and no outside switches, with
// a helper that signs in to a workspace of the fake server.
class SignedInTest : public ConfigDirTest {
protected:
    SignedInTest() { cli.no_input = true; }

    // A profile for `slug` on the fake server, reachable as the remote "local"
    // (whose last profile it becomes), its key (if any) in the credentials file.
    Profile sign_in(const std::string& slug, const std::optional<std::string>& key, bool make_current = true) {
        Profile p;
        p.host = server.url();
        p.workspace_id = "id-" + slug;
        p.workspace_name = "Workspace " + slug;
        p.workspace_slug = slug;
        p.storage = "file";
        Result<Config> config = load_config();
        EXPECT_TRUE(config);
        config->profiles[key_account(p)] = p;
        if (make_current) config->current = key_account(p);
        config->remotes["local"] = Remote{server.url(), key_account(p)};
        EXPECT_TRUE(save_config(*config));
        if (key) {
            EXPECT_TRUE(test::store_key(key_account(p), *key));
        }
        return p;
    }

    // The store of a new run: nothing of the configuration read yet.
    ConfigStore& fresh_store() {
        store_ = ConfigStore();
        return store_;
    }

    // The configuration as saved now.
    Config saved() const {
        Result<Config> config = load_config();
        EXPECT_TRUE(config);
        return config ? *config : Config{};
    }

    FakeServer server;
    ScopedEnv no_keychain{"QIV_NO_KEYCHAIN", "1"};
    ScopedEnv no_env_key{"QIV_API_KEY", std::nullopt};
    ScopedEnv no_remote{"QIV_REMOTE", std::nullopt};
    ScopedEnv no_host{"QIV_HOST", std::nullopt};
    ScopedEnv no_workspace{"QIV_WORKSPACE", std::nullopt};
    Cli cli;
    Output output;  // text mode, not quiet: notes are printed

private:
    ConfigStore store_;
};

}  // namespace qiv::test
