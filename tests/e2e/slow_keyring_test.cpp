// A keyring that answers, but slowly, once a change holds config.lock (a
// daemon under load): the keyring work of the change, however many profiles
// it touches, shares the time of one keyring call, so the lock and the
// signals that end the run are held a few seconds at most. The keys it had
// no time to remove are told as keys that may remain in the keyring, also
// by a run that a Ctrl-C ends. Logouts at once each get their forgetting
// done: none waits for the removal of another's revoked key. And a keyring
// that never answers a removal: what its libraries log about the call given
// up is no line of qiv's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyring.hpp"
#include "support/e2e.hpp"
#include "support/private_bus.hpp"
#include "support/slow_bus.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SlowKeyring : public RunsOnPrivateBus {};

TEST_P(SlowKeyring, Passes) {
    expect_passes_on_private_bus("DISABLED_SlowKeyringOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, SlowKeyring,
                         ::testing::Values("RemovingARemoteEndsOnTime", "LogoutsAtOnceAreAllDone",
                                           "ASignInTheKeyringTakesTooLongForKeepsItsKey",
                                           "ARemovalGivenUpLeavesOnlyQivsLines"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above. Every run of qiv reaches
// the keyring through a bus in front of the daemon's (use_bus).
class DISABLED_SlowKeyringOnPrivateKeyring : public E2eTest {
protected:
    DISABLED_SlowKeyringOnPrivateKeyring() {
        unset_selection_env({"QIV_NO_INPUT", "QIV_NO_KEYCHAIN", "XDG_RUNTIME_DIR", "G_DEBUG"});
        fs::create_directories(scratch_dir());
        for (int i = 1; i <= 30; ++i) slugs.push_back("ws" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    }

    // Every run of qiv reaches the keyring through a bus that passes what
    // it sends and answers as `settings` say.
    void use_bus(SlowBusSettings settings) {
        bus.emplace(scratch_dir() / "slow-bus", std::move(settings));
        base_env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
    }

    std::string account(const std::string& slug) const { return account_on(server, slug); }

    // Thirty profiles on the remote "local", their keys in the keyring, and
    // the remote "other".
    void sign_in_thirty() {
        Json config = signed_in_config(server, slugs);
        for (const std::string& slug : slugs) {
            config["profiles"][account(slug)]["storage"] = "keychain";
            ASSERT_TRUE(keyring_write(account(slug), "qiv_ring_key_" + slug)) << slug;
        }
        config["remotes"]["other"] = {{"url", "http://127.0.0.1:9"}};
        write_config(config);
    }

    // Every profile of the remote is forgotten; a key still in the keyring
    // is one of `left`, those told to remain, and one at least is.
    void expect_forgotten(const std::set<std::string>& left) const {
        const Json after = read_config();
        EXPECT_EQ(after["profiles"], Json::object());
        EXPECT_FALSE(after["remotes"].contains("local"));
        EXPECT_FALSE(left.empty());
        for (const std::string& slug : slugs) {
            if (keyring_holds(account(slug)) != false) {
                EXPECT_TRUE(left.contains(account(slug))) << slug;
            }
        }
    }

    // The JSON result of the remote's removal: every profile signed out, and
    // each key still in the keyring one of those it names.
    void expect_told(const std::string& out) const {
        const Json result = parse_json(out);
        ASSERT_TRUE(result.is_object()) << "nothing told: " << out;
        EXPECT_EQ(result["logged_out"].size(), slugs.size()) << out;
        std::set<std::string> left;
        for (const Json& account : result["keys_left_in_keyring"]) left.insert(account.get<std::string>());
        expect_forgotten(left);
    }

    // Whether config.json holds no profile: the writes of a change that
    // forgets them all have landed.
    bool none_signed_in() const {
        const Json config = read_config();
        return config.is_object() && config["profiles"] == Json::object();
    }

    FakeServer server;
    std::optional<SlowBus> bus;
    std::vector<std::string> slugs;
};

// A table of runs on one keyring: in text and in JSON, each run ends within
// a few seconds and tells the keys it left; a Ctrl-C during the change ends
// the run within a few seconds, once it has told what it did and the keys
// it left (of the remote's profiles, or of one logout's), and a change of
// another run beside it waits no longer than that.
TEST_F(DISABLED_SlowKeyringOnPrivateKeyring, RemovingARemoteEndsOnTime) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    SlowBusSettings late;
    late.slow = [this] { return lock_held(config_dir() / "config.lock"); };
    use_bus(std::move(late));
    const std::vector<std::string> remove = {"remote", "remove", "local", "--logout"};
    RunOptions opts;
    // A run that held the lock for a keyring call per profile would take a
    // minute.
    opts.timeout = 25s;

    {
        SCOPED_TRACE("text");
        ASSERT_NO_FATAL_FAILURE(sign_in_thirty());
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const Clock::time_point start = Clock::now();
        const RunResult r = run_tty(remove, opts, notes);
        EXPECT_LT(Clock::now() - start, 15s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Standard error holds the notes and nothing else: a note per
        // profile, one per key left, the removal's.
        const std::string remain_start = "The key of ";
        const std::string remain_end = " may remain in the system keyring; remove it there.";
        std::set<std::string> left;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(remain_start) && line.ends_with(remain_end)) {
                left.insert(line.substr(remain_start.size(), line.size() - remain_start.size() - remain_end.size()));
            }
        }
        std::string expected;
        for (const std::string& slug : slugs) {
            expected += "Logged out of W" + slug.substr(1) +
                        " on this machine. The key wasn't revoked on the server; revoke it in Settings \xE2\x80\xBA "
                        "Agents & CLI.\n";
        }
        for (const std::string& account : left) expected += remain_start + account + remain_end + "\n";
        expected += "Removed remote `local`.\n";
        EXPECT_EQ(r.err, expected);
        expect_forgotten(left);
    }
    {
        SCOPED_TRACE("json");
        ASSERT_NO_FATAL_FAILURE(sign_in_thirty());
        const Clock::time_point start = Clock::now();
        const RunResult r = run(remove, opts);
        EXPECT_LT(Clock::now() - start, 15s);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        expect_told(r.out);
    }
    {
        SCOPED_TRACE("interrupted, with another change beside it");
        ASSERT_NO_FATAL_FAILURE(sign_in_thirty());
        // Cut inside the change, once its writes have landed: while it
        // removes the keys.
        const RunResult cut = expect_interrupt_ends_soon(
            remove, [&] { return none_signed_in(); },
            [&] { return run({"remote", "rename", "other", "renamed"}, opts); }, opts);
        const Json after = read_config();
        EXPECT_EQ(after["profiles"], Json::object());
        EXPECT_FALSE(after["remotes"].contains("local"));
        EXPECT_TRUE(after["remotes"].contains("renamed"));
        expect_told(cut.out);
    }
    {
        SCOPED_TRACE("a logout on this machine only, interrupted");
        Json config = signed_in_config(server, {"acme"});
        const std::string acme = account("acme");
        config["profiles"][acme]["storage"] = "keychain";
        config["remotes"]["other"] = {{"url", "http://127.0.0.1:9"}};
        write_config(config);
        ASSERT_TRUE(keyring_write(acme, "qiv_ring_key_acme"));
        const RunResult cut = expect_interrupt_ends_soon(
            {"logout", "--local-only"}, [&] { return none_signed_in(); },
            [&] { return run({"remote", "rename", "other", "renamed"}, opts); }, opts);
        const Json result = parse_json(cut.out);
        ASSERT_TRUE(result.is_object()) << "nothing told: " << cut.out;
        EXPECT_EQ(result["logged_out"], true) << cut.out;
        EXPECT_EQ(result["profile"], acme) << cut.out;
        if (keyring_holds(acme) != false) {
            EXPECT_EQ(result["keys_left_in_keyring"], Json::array({acme})) << cut.out;
        }
    }
}

// Logouts at once, each of its own workspace and each revoking its key, on
// a keyring that answers late while any run holds config.lock: each gets
// its forgetting done within the wait for the lock (two seconds in this
// build), as no run holds the lock while the keyring removes a revoked key.
// A key still in the keyring is one its run named.
TEST_F(DISABLED_SlowKeyringOnPrivateKeyring, LogoutsAtOnceAreAllDone) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    SlowBusSettings late;
    late.slow = [this] { return lock_held(config_dir() / "config.lock"); };
    use_bus(std::move(late));
    const std::vector<std::string> four(slugs.begin(), slugs.begin() + 4);
    Json config = signed_in_config(server, four);
    for (const std::string& slug : four) {
        config["profiles"][account(slug)]["storage"] = "keychain";
        ASSERT_TRUE(keyring_write(account(slug), "qiv_ring_key_" + slug)) << slug;
    }
    write_config(config);
    server.on("POST", "/oauth/revoke", Answer::text("", 200));

    std::vector<RunResult> results(four.size());
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < four.size(); ++i) {
        runs.emplace_back([&, i] {
            RunOptions opts;
            opts.timeout = 25s;
            results[i] = run_other(QIV_SHORT_LIMITS_BINARY, {"-w", four[i], "logout"}, opts);
        });
    }
    for (std::thread& r : runs) r.join();
    for (std::size_t i = 0; i < four.size(); ++i) {
        SCOPED_TRACE(four[i]);
        const RunResult& r = results[i];
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const Json result = parse_json(r.out);
        EXPECT_EQ(result["logged_out"], true) << r.out;
        EXPECT_EQ(result["revoked"], true) << r.out;
        if (keyring_holds(account(four[i])) != false) {
            EXPECT_EQ(result["keys_left_in_keyring"], Json::array({account(four[i])})) << r.out;
        }
    }
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(server.requests_to("/oauth/revoke").size(), four.size());
}

// A sign-in whose key the keyring does not take within the change's time
// keeps the key in credentials.json, where the next command finds it.
TEST_F(DISABLED_SlowKeyringOnPrivateKeyring, ASignInTheKeyringTakesTooLongForKeepsItsKey) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    SlowBusSettings later;
    later.slow = [this] { return lock_held(config_dir() / "config.lock"); };
    later.delays = {1500ms};
    use_bus(std::move(later));
    const std::string key = "qiv_slow_key_0123456789";
    RunOptions piped;
    piped.stdin_text = key + "\n";
    piped.timeout = 25s;
    const RunResult signed_in = run({"login", server.url(), "--with-token"}, piped);
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(parse_json(signed_in.out)["storage"], "file");
    EXPECT_GT(bus->held_back(), 0);
    const std::string acme = account("acme");
    EXPECT_EQ(read_config()["profiles"][acme]["storage"], "file");
    EXPECT_EQ(read_credentials(), (Json{{acme, key}}));

    const RunResult status = run({"auth", "status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    ASSERT_FALSE(server.tool_calls().empty());
    EXPECT_EQ(server.tool_calls().back().header("Authorization"), "Bearer " + key);
}

// The removal of a key the keyring never answers is given up at its time,
// and the library's own complaint about that (GLib logs a critical) is shown
// with --verbose only, as a verbose line; it never ends the run, also where
// G_DEBUG makes criticals fatal. A table of runs on one keyring.
TEST_F(DISABLED_SlowKeyringOnPrivateKeyring, ARemovalGivenUpLeavesOnlyQivsLines) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    SlowBusSettings no_removal;
    no_removal.dropped_interface = "org.freedesktop.Secret.Item";
    no_removal.dropped_member = "Delete";
    use_bus(std::move(no_removal));
    const std::string notes = "Logged out of Acme on this machine. The key wasn't revoked on the server; revoke it in "
                              "Settings \xE2\x80\xBA Agents & CLI.\nThe key of " + account("acme") +
                              " may remain in the system keyring; remove it there.\nRemoved remote `local`.\n";
    struct Row {
        const char* name;
        bool json;
        bool verbose;
        std::optional<std::string> g_debug;
    };
    const std::vector<Row> rows = {
        {"json, criticals made fatal", true, false, "fatal-criticals"},
        {"text", false, false, std::nullopt},
        {"verbose, criticals made fatal", false, true, "fatal-criticals"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json config = signed_in_config(server, {"acme"});
        config["profiles"][account("acme")]["storage"] = "keychain";
        write_config(config);
        ASSERT_TRUE(keyring_write(account("acme"), "qiv_ring_key_acme"));
        const int dropped = bus->dropped();
        std::vector<std::string> args = {"remote", "remove", "local", "--logout"};
        if (row.verbose) args.insert(args.begin(), "-v");
        RunOptions opts;
        opts.timeout = 25s;
        if (row.g_debug) opts.env["G_DEBUG"] = *row.g_debug;
        TtyOptions piped_stderr;
        piped_stderr.tty_stdin = false;
        piped_stderr.tty_stderr = false;
        const RunResult r = row.json ? run(args, opts) : run_tty(args, opts, piped_stderr);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // The removal was asked for, and never answered.
        EXPECT_EQ(bus->dropped(), dropped + 1);
        EXPECT_EQ(read_config()["profiles"], Json::object());
        if (row.json) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(parse_json(r.out)["keys_left_in_keyring"], (Json{account("acme")}));
            continue;
        }
        // Verbose lines aside, the notes and nothing else.
        std::string own;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            if (!row.verbose || !line.starts_with("\xC2\xB7 ")) own += line + "\n";
        }
        EXPECT_EQ(own, notes) << r.err;
    }
}

}  // namespace
}  // namespace qiv::test
