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
#include <utility>
#include <vector>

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

    // The short-limits build at a terminal (its notes shown, standard input
    // not one), waiting `wait_ms` milliseconds for the lock: what it showed,
    // and its exit code.
    std::pair<std::string, int> run_waiting(const std::vector<std::string>& args, const char* wait_ms) const {
        RunOptions opts;
        opts.timeout = 30s;
        opts.env["QIV_TEST_CONFIG_LOCK_WAIT_MS"] = wait_ms;
        TtyOptions tty;
        tty.tty_stdin = false;
        const RunResult r = run_other_tty(QIV_SHORT_LIMITS_BINARY, args, opts, tty);
        return {normalize_newlines(r.tty), r.exit_code};
    }

    // The note that the run waits is shown once, however often it waited.
    static void expect_one_waiting_note(const std::string& shown) {
        const std::size_t note = shown.find(waiting_note);
        EXPECT_NE(note, std::string::npos) << shown;
        EXPECT_EQ(shown.find(waiting_note, note + 1), std::string::npos) << shown;
    }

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

// A key revoked on the server must be forgotten here, however long the
// logout waited for the lock before the revoke: the forgetting waits as long
// as a first change may (five seconds here). The other run lets go three
// and a half seconds after the logout started, and a third run takes the
// lock while the revoke is answered and keeps it three seconds more: past
// what is left of the first wait, well within a wait of its own. The note is
// given once.
TEST_F(LockWaitsE2eTest, TheForgettingAfterARevokeGetsAWaitOfItsOwn) {
    sign_in_acme_and_beta();
    std::optional<HeldLock> held(std::in_place, lock_file());
    std::optional<HeldLock> third;
    std::promise<void> revoking;
    server.on("POST", "/oauth/revoke", Answer::text("", 200).once_asked([&] {
        third.emplace(lock_file());
        revoking.set_value();
    }));
    std::thread others([&, revoke_asked = revoking.get_future()] {
        std::this_thread::sleep_for(3500ms);
        held.reset();
        if (revoke_asked.wait_for(30s) != std::future_status::ready) return;
        std::this_thread::sleep_for(3s);
        third.reset();
    });
    const auto [shown, exit_code] = run_waiting({"-w", "beta", "logout"}, "5000");
    others.join();

    EXPECT_EQ(exit_code, 0) << shown;
    EXPECT_NE(shown.find("Logged out of Beta. The key is revoked."), std::string::npos) << shown;
    expect_one_waiting_note(shown);
    EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
    EXPECT_EQ(read_config()["profiles"].size(), 1u);
    EXPECT_EQ(read_credentials(), (Json{{account_on(server, "acme"), "qiv_key_acme"}}));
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
    const auto [shown, exit_code] = run_waiting({"login", server.url(), "--no-browser"}, "5000");
    const Clock::time_point ended = Clock::now();
    other_run.join();
    held.reset();

    EXPECT_EQ(exit_code, 1) << shown;
    EXPECT_NE(shown.find("Added remote `127`"), std::string::npos) << shown;
    EXPECT_NE(shown.find("error: " + busy), std::string::npos) << shown;
    expect_one_waiting_note(shown);
    // The server's answer alone took four seconds; a fresh wait would take
    // five more.
    ASSERT_TRUE(taken_again);
    EXPECT_LT(ended - *taken_again, 6500ms);
}

}  // namespace
}  // namespace qiv::test
