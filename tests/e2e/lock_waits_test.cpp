// Runs that meet config.lock held by another run, through the built binary
// whose wait for the lock is two seconds: what they do before they change
// the configuration (a revoke, a sign-in on the server) and how long, in
// all, they wait.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/e2e.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string busy = "another qiv command is still changing the configuration";
const std::string nothing_changed = "; nothing was changed";
const std::string waiting_note = "Waiting for another qiv command to finish\u2026";

class LockWaitsE2eTest : public E2eTest {
protected:
    LockWaitsE2eTest() {
        unset_selection_env({"QIV_NO_INPUT"});
        base_env["QIV_NO_KEYCHAIN"] = "1";
        base_env["QIV_DEVICE_NAME"] = "e2e-box";
        write_file(lock_file(), "");
    }

    fs::path lock_file() const { return config_dir() / "config.lock"; }

    // Signed in to acme and beta, their keys in credentials.json.
    void sign_in_acme_and_beta() {
        write_config(signed_in_config(server, {"acme", "beta"}));
        write_credentials({{account_on(server, "acme"), "qiv_key_acme"}, {account_on(server, "beta"), "qiv_key_beta"}});
    }

    FakeServer server;
};

// With the configuration held by another run past the wait, logout fails
// before it revokes the key: nothing was changed, and the error says so.
TEST_F(LockWaitsE2eTest, ALogoutThatCannotForgetTheKeyDoesNotRevokeIt) {
    sign_in_acme_and_beta();
    const Json config = read_config();
    const Json keys = read_credentials();
    const HeldLock held(lock_file());
    const RunResult r = run_other(QIV_SHORT_LIMITS_BINARY, {"-w", "beta", "logout"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(parse_json(r.err)["error"]["message"], busy + nothing_changed) << r.err;
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    EXPECT_EQ(read_config(), config);
    EXPECT_EQ(read_credentials(), keys);
}

// Another run takes the lock between the check and the change after the
// revoke (while the revoke is answered): the key is revoked, and the error
// does not say that nothing was changed.
TEST_F(LockWaitsE2eTest, ALogoutThatRevokedTheKeyDoesNotSayNothingChanged) {
    sign_in_acme_and_beta();
    const Json config = read_config();
    std::optional<HeldLock> taken;
    server.on("POST", "/oauth/revoke", Answer::text("", 200).once_asked([&] { taken.emplace(lock_file()); }));
    const RunResult r = run_other(QIV_SHORT_LIMITS_BINARY, {"-w", "beta", "logout"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string message = parse_json(r.err)["error"]["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("The key is revoked on the server, but couldn't be forgotten here: " + busy + ";"))
        << message;
    EXPECT_EQ(message.find(nothing_changed), std::string::npos) << message;
    EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
    EXPECT_EQ(read_config(), config);
}

// A browser sign-in to a new address changes the configuration more than
// once (the remote, the check that it can be written, the record): all its
// waits for the lock share one bound (five seconds here), and the note is
// given once. Here the other run lets go two seconds into the first wait
// and takes the lock again while the sign-in is on the server, whose answer
// takes four seconds, past the bound: the record waits no more.
TEST_F(LockWaitsE2eTest, TheWaitsOfASignInShareOneBound) {
    std::optional<HeldLock> held(std::in_place, lock_file());
    std::promise<void> discovered;
    std::optional<Clock::time_point> taken_again;
    const Answer discovery = Answer::json(server.default_discovery());
    server.on("GET", "/.well-known/qiv.json",
              std::vector<Answer>{discovery.once_asked([&] { discovered.set_value(); }), discovery});
    const Answer device = Answer::json(server.default_device_start()).after(4s);
    server.on("POST", "/api/v1/cli/device", std::vector<Answer>{device.once_asked([&] {
                                                                    held.emplace(lock_file());
                                                                    taken_again = Clock::now();
                                                                }),
                                                                device});
    std::thread other_run([&, discovered_at = discovered.get_future()] {
        discovered_at.wait();
        std::this_thread::sleep_for(2s);
        held.reset();
    });
    RunOptions opts;
    opts.timeout = 30s;
    opts.env["QIV_TEST_CONFIG_LOCK_WAIT_MS"] = "5000";
    TtyOptions tty;
    tty.tty_stdin = false;
    const RunResult r = run_other_tty(QIV_SHORT_LIMITS_BINARY, {"login", server.url(), "--no-browser"}, opts, tty);
    const Clock::time_point ended = Clock::now();
    other_run.join();
    held.reset();

    const std::string shown = normalize_newlines(r.tty);
    EXPECT_EQ(r.exit_code, 1) << shown;
    EXPECT_NE(shown.find("Added remote `127`"), std::string::npos) << shown;
    EXPECT_NE(shown.find("error: " + busy), std::string::npos) << shown;
    const std::size_t note = shown.find(waiting_note);
    EXPECT_NE(note, std::string::npos) << shown;
    EXPECT_EQ(shown.find(waiting_note, note + 1), std::string::npos) << shown;
    // The server's answer alone took four seconds; a fresh wait would take
    // five more.
    ASSERT_TRUE(taken_again);
    EXPECT_LT(ended - *taken_again, 6500ms);
}

}  // namespace
}  // namespace qiv::test
