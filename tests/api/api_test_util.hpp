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
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

// Sets (or unsets) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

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

inline Session test_session(const FakeServer& server, std::vector<std::chrono::milliseconds>* sleeps,
                            bool verbose = false, std::string key = "qiv_secret_key_42") {
    return Session{
        .mcp_url = server.url() + "/mcp",
        .server = server.url(),
        .key = std::move(key),
        .http = test_client(sleeps, verbose),
        .output = Output{},
        .interactive = false,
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

}  // namespace qiv::test
