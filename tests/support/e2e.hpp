// The base fixture of end-to-end tests: a private temporary HOME and
// configuration folder per test, file helpers for config.json and
// credentials.json, and run()/run_tty() that start the built qiv with them.
//
//   class LoginTest : public qiv::test::E2eTest {};
//   TEST_F(LoginTest, SignsIn) {
//       qiv::test::FakeServer server;
//       auto r = run({"login", server.url(), "--no-browser"});
//       EXPECT_EQ(r.exit_code, 0) << r.err;
//       EXPECT_TRUE(read_config().contains("profiles"));
//   }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace qiv::test {

// Whole-file helpers. write_file creates the parent folders; both report a
// failure to GoogleTest (ADD_FAILURE) instead of throwing. read_file gives
// nothing when the file cannot be read.
void write_file(const std::filesystem::path& path, const std::string& text);
std::optional<std::string> read_file(const std::filesystem::path& path);

// `text` parsed as JSON; a discarded value (is_discarded()) when it is not JSON.
Json parse_json(std::string_view text);

// Holds an exclusive flock on `path` (a file or folder that is there) while
// it lives, as another run of qiv would.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& path);
    ~HeldLock();
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int fd_;
};

// The profile name of workspace `slug` on `server` ("127.0.0.1:PORT/slug").
std::string account_on(const FakeServer& server, const std::string& slug);

// A config.json signed in to the workspaces `slugs` of `server` (the first
// one current, each with the profile "Acme" for acme, "Beta" for beta, ...),
// the server's discovery document cached now and merged with
// `discovery_changes`, the server reachable as the default remote "local".
// The keys are the test's own to write.
Json signed_in_config(const FakeServer& server, const std::vector<std::string>& slugs,
                      const Json& discovery_changes = Json::object());

class E2eTest : public ::testing::Test {
protected:
    E2eTest();

    // <tmp>/home (created) and <tmp>/config (not created: the program makes
    // it; the write helpers below make it too).
    const std::filesystem::path& home_dir() const { return home_; }
    const std::filesystem::path& config_dir() const { return config_; }
    std::filesystem::path config_path() const { return config_ / "config.json"; }
    std::filesystem::path credentials_path() const { return config_ / "credentials.json"; }
    // A scratch folder of the test for anything else (input files, ...).
    std::filesystem::path scratch_dir() const { return scratch_; }

    // The settings of runs whose keyring is out of reach: no session bus at
    // all, and a bus address that nobody listens on (each with a time limit
    // that a keyring hanging past its own would break).
    std::vector<RunOptions> keyring_out_of_reach_runs() const;

    // Writes the value as pretty JSON.
    void write_config(const Json& config) const;
    void write_credentials(const Json& credentials) const;
    // The file parsed as JSON; JSON null when it is absent, a discarded
    // value (is_discarded()) when it is not JSON.
    Json read_config() const;
    Json read_credentials() const;

    // Puts an executable `name` with the shell script `body` (after a
    // "#!/bin/sh" line) into a folder that run() puts first on PATH. Handy
    // to stand in for xdg-open, tar, hostname and the like.
    std::filesystem::path stub_program(const std::string& name, const std::string& body) const;

    // Environment settings applied to every run of this test, before the
    // run's own overrides (e.g. base_env["QIV_NO_KEYCHAIN"] = "1").
    std::map<std::string, std::optional<std::string>> base_env;

    // Leaves out of every run the variables that pick a server, workspace or
    // key (QIV_HOST, QIV_REMOTE, QIV_WORKSPACE, QIV_API_KEY) and CI, and
    // `more`, so that the machine's own settings never steer a test.
    void unset_selection_env(std::initializer_list<const char*> more = {}) {
        for (const char* name : {"QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE", "QIV_API_KEY", "CI"}) {
            base_env[name] = std::nullopt;
        }
        for (const char* name : more) base_env[name] = std::nullopt;
    }

    // Runs qiv with HOME and QIV_CONFIG_DIR set to the folders above, PATH
    // led by the stub folder, then `base_env` and `opts.env`.
    RunResult run(const std::vector<std::string>& args, RunOptions opts = {}) const;
    RunResult run_tty(const std::vector<std::string>& args, RunOptions opts = {},
                      const TtyOptions& tty = {}) const;
    // Runs another program (absolute path) in the same environment as run().
    RunResult run_other(const std::string& path, const std::vector<std::string>& args,
                        RunOptions opts = {}) const;
    RunResult run_other_tty(const std::string& path, const std::vector<std::string>& args,
                            RunOptions opts = {}, const TtyOptions& tty = {}) const;

    // Runs `program` with `args` as run_other() does, without core dumps,
    // and sends the run `signal` as soon as `reached()` holds: while it waits
    // on something after what `reached()` sees (the pause of a build of qiv
    // that pauses between the writes of a sign-in for
    // QIV_TEST_SIGN_IN_PAUSE_MS, which `opts.env` sets; a keyring, say).
    // `reached()` is asked every few milliseconds from another thread until
    // then, or until the run ends. Right after the signal, `then()` runs on
    // that thread, while the run may still go on (another run beside it,
    // say); the call returns once both are done.
    RunResult run_cut_when(const std::string& program, const std::vector<std::string>& args,
                           const std::function<bool()>& reached, int signal, RunOptions opts,
                           const std::function<void()>& then = nullptr) const;

    // Runs qiv with `args` (as run_cut_when does, with `opts`), sends it
    // SIGINT once `reached()` holds and runs `beside()` right then (another
    // run that changes the configuration, say). Expects the run ended by the
    // signal, the run beside it exited with 0, and both ended within ten
    // seconds of the signal. Gives the run cut.
    RunResult expect_interrupt_ends_soon(const std::vector<std::string>& args, const std::function<bool()>& reached,
                                    const std::function<RunResult()>& beside, RunOptions opts) const;

private:
    RunOptions prepare(RunOptions opts) const;

    TempDir root_;
    std::filesystem::path home_;
    std::filesystem::path config_;
    std::filesystem::path scratch_;
    std::filesystem::path stubs_;
};

}  // namespace qiv::test
