// Keys kept in the system keyring, through the built binary: a keyring that
// is locked or out of reach is told from a missing key, and whatever a
// command meets there, every key stays named by a profile, or a note says
// which one may remain. Run without a session bus (out of reach) and on a
// private keyring daemon (locked).
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "platform/keyring.hpp"
#include "support/e2e.hpp"
#include "support/private_bus.hpp"
#include "support/scoped_env.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

class KeyringE2eTest : public E2eTest {
protected:
    KeyringE2eTest() {
        unset_selection_env({"QIV_NO_INPUT", "QIV_NO_KEYCHAIN"});
        base_env["QIV_DEVICE_NAME"] = "e2e-box";
        base_env["DBUS_SESSION_BUS_ADDRESS"] = get_env("DBUS_SESSION_BUS_ADDRESS");
        server.on("POST", "/oauth/revoke", Answer::text("", 200));
        server.on_tool("dashboard_get", ToolAnswer::structured({{"open_obligations", 3}}));
    }

    std::string account(const std::string& slug) const { return account_on(server, slug); }

    // Signed in to acme (current) and beta with their keys in the keyring,
    // and to zed with its key in credentials.json, all on the remote "local".
    Json keychain_config() const {
        Json config = signed_in_config(server, {"acme", "beta", "zed"});
        for (const char* slug : {"acme", "beta"}) config["profiles"][account(slug)]["storage"] = "keychain";
        return config;
    }

    // The keyring holds the keys of acme and beta but cannot give them
    // (`message`): the commands that need them fail saying so, and those
    // that would forget them keep everything, naming the way out (`retry`
    // starts the hints); `logout --local-only` is that way out
    // (expect_local_only_way_out).
    void expect_keys_kept(const std::string& message, const std::optional<std::string>& lookup_hint,
                          const std::string& retry) {
        const Json config = keychain_config();
        write_config(config);
        write_credentials({{account("zed"), "key-zed"}});
        const std::string local_only = ", or sign out on this machine only with `qiv logout --local-only`";
        const std::string acme_here =
            ", or sign out of `" + account("acme") + "` on this machine only with `qiv -w acme logout --local-only`";
        struct Case {
            std::vector<std::string> args;
            std::optional<std::string> hint;
        };
        const std::vector<Case> refused = {
            {{"auth", "status"}, lookup_hint},
            {{"dashboard"}, lookup_hint},
            {{"logout"}, retry + local_only},
            {{"remote", "remove", "local", "--logout"}, retry + acme_here},
        };
        for (const Case& c : refused) {
            const RunResult r = run(c.args);
            EXPECT_EQ(r.exit_code, 1) << c.args[0] << ": " << r.err;
            EXPECT_EQ(r.out, "");
            const Json error = parse_json(r.err)["error"];
            EXPECT_EQ(error["code"], "LOCAL") << c.args[0];
            EXPECT_EQ(error["message"], message) << c.args[0];
            EXPECT_EQ(error["hint"], c.hint ? Json(*c.hint) : Json(nullptr)) << c.args[0];
            EXPECT_EQ(read_config(), config) << c.args[0];
            EXPECT_EQ(read_credentials(), (Json{{account("zed"), "key-zed"}})) << c.args[0];
        }
        EXPECT_TRUE(server.tool_calls().empty());
        EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    }

    // With the keys of acme and beta in a keyring that cannot give them:
    // forgotten on this machine only, one after the other; the key may
    // remain in the keyring, and the note says so, or, in JSON, where notes
    // are not shown, the result. Then the remote goes with the profile left,
    // whose key is in the file.
    void expect_local_only_way_out() {
        const Json config = keychain_config();
        write_config(config);
        write_credentials({{account("zed"), "key-zed"}});
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const RunResult noted = run_tty({"-w", "acme", "logout", "--local-only"}, {}, notes);
        ASSERT_EQ(noted.exit_code, 0) << noted.err;
        EXPECT_EQ(noted.err, "Logged out of " + config["profiles"][account("acme")]["workspace_name"].get<std::string>() +
                                 " on this machine. The key wasn't revoked on the server; revoke it in Settings "
                                 "\xE2\x80\xBA Agents & CLI.\nThe key of " + account("acme") +
                                 " may remain in the system keyring; remove it there.\n");
        EXPECT_FALSE(read_config()["profiles"].contains(account("acme")));
        const RunResult piped = run({"-w", "beta", "logout", "--local-only"});
        ASSERT_EQ(piped.exit_code, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        EXPECT_EQ(parse_json(piped.out), (Json{{"logged_out", true},
                                               {"profile", account("beta")},
                                               {"revoked", false},
                                               {"keys_left_in_keyring", {account("beta")}}}));
        EXPECT_FALSE(read_config()["profiles"].contains(account("beta")));
        const RunResult removed = run({"remote", "remove", "local", "--logout"});
        ASSERT_EQ(removed.exit_code, 0) << removed.err;
        EXPECT_EQ(parse_json(removed.out)["logged_out"], (Json{account("zed")}));
        EXPECT_EQ(read_config()["profiles"], Json::object());
        EXPECT_EQ(read_credentials(), Json::object());
        EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    }

    // A sign-in to workspace `slug` on the fake server with `key` from
    // standard input.
    RunResult sign_in_with_key(const std::string& slug, const std::string& key, const TtyOptions* notes = nullptr) {
        Json identity = FakeServer::default_workspace_get();
        identity["workspace"]["slug"] = slug;
        server.on_tool("workspace_get", ToolAnswer::structured(identity));
        RunOptions piped;
        piped.stdin_text = key + "\n";
        const std::vector<std::string> args = {"login", server.url(), "--with-token"};
        return notes != nullptr ? run_tty(args, piped, *notes) : run(args, piped);
    }

    // A sign-in, with the key from standard input, over the keychain profile
    // of `slug`, whose key the keyring cannot give: it completes with the
    // key in the file, and says that the old key may remain in the keyring.
    // In JSON (`json`) the result names it, where notes are not shown.
    void expect_sign_in_leaves_a_note(const std::string& slug, bool json = false) {
        Json config = signed_in_config(server, {slug});
        config["profiles"][account(slug)]["storage"] = "keychain";
        write_config(config);
        write_credentials(Json::object());
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const RunResult r = sign_in_with_key(slug, "qiv_new_key_0123456789", json ? nullptr : &notes);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (json) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(parse_json(r.out)["keys_left_in_keyring"], (Json{account(slug)}));
        } else {
            EXPECT_EQ(r.err, "Logged in to Acme Robotics as Test User (owner).\nThe previous key of " +
                                 account(slug) + " may remain in the system keyring; remove it there.\n");
        }
        EXPECT_EQ(read_config()["profiles"][account(slug)]["storage"], "file");
        EXPECT_EQ(read_credentials(), (Json{{account(slug), "qiv_new_key_0123456789"}}));
    }

    // After expect_sign_in_leaves_a_note(slug), with the keyring still
    // locked: signing out of the profile, whose key is now in the file, says
    // that the older key, locked in the keyring, may remain there.
    void expect_locked_leftover_named(const std::string& slug) {
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const RunResult r = run_tty({"-w", slug, "logout"}, {}, notes);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "Logged out of Acme Robotics. The key is revoked.\nThe key of " + account(slug) +
                             " may remain in the system keyring; remove it there.\n");
        EXPECT_FALSE(read_config()["profiles"].contains(account(slug)));
        EXPECT_FALSE(read_credentials().contains(account(slug)));
    }

    FakeServer server;
};

TEST_F(KeyringE2eTest, AKeyringOutOfReachIsTold) {
    base_env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    base_env["XDG_RUNTIME_DIR"] = std::nullopt;
    expect_keys_kept("the system keyring could not be read",
                     "start the system keyring and try again, or set QIV_API_KEY",
                     "try again once the system keyring is running");
}

TEST_F(KeyringE2eTest, AKeyringOutOfReachLeavesAWayOut) {
    base_env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    base_env["XDG_RUNTIME_DIR"] = std::nullopt;
    expect_local_only_way_out();
}

// `remote remove --logout` asks the keyring before it removes any key: a
// file profile's key is not removed while a keychain profile's cannot be.
TEST_F(KeyringE2eTest, RemovingARemoteAsksTheKeyringFirst) {
    Json config = signed_in_config(server, {"acme", "beta"});
    config["profiles"][account("beta")]["storage"] = "keychain";
    write_config(config);
    write_credentials({{account("acme"), "key-acme"}});
    const RunResult r = run({"remote", "remove", "local", "--logout"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(parse_json(r.err)["error"]["message"], "the system keyring could not be read");
    EXPECT_EQ(read_config(), config);
    EXPECT_EQ(read_credentials(), (Json{{account("acme"), "key-acme"}}));
    const RunResult status = run({"-w", "acme", "auth", "status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
}

// A sign-in over a profile whose key is in a keyring out of reach completes
// (the new key is in hand) and says that the old key may remain there.
TEST_F(KeyringE2eTest, ASignInOverAKeyOutOfReachSaysItMayRemain) {
    base_env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
    base_env["XDG_RUNTIME_DIR"] = std::nullopt;
    expect_sign_in_leaves_a_note("acme");
    expect_sign_in_leaves_a_note("acme", true);
}

// A locked keyring is told from a missing key.
class KeyringOnPrivateKeyring : public RunsOnPrivateBus {};

TEST_P(KeyringOnPrivateKeyring, Passes) {
    expect_passes_on_private_bus("DISABLED_KeyringE2eOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, KeyringOnPrivateKeyring,
                         ::testing::Values("ALockedKeyringIsTold", "ALockedKeyringLeavesAWayOut",
                                           "ASignInOverALockedKeyLeavesANote", "ASignInTheKeyringRefusesEndsInTheFile"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above, each on its own: it
// makes its entries before it locks the keyring, which stays locked.
class DISABLED_KeyringE2eOnPrivateKeyring : public KeyringE2eTest {
protected:
    void lock_with_entries() {
        ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
        for (const char* slug : {"acme", "beta", "gamma"}) ASSERT_TRUE(keyring_write(account(slug), "qiv_ring_key"));
        ASSERT_NO_FATAL_FAILURE(lock_keyring());
    }
};

TEST_F(DISABLED_KeyringE2eOnPrivateKeyring, ALockedKeyringIsTold) {
    ASSERT_NO_FATAL_FAILURE(lock_with_entries());
    expect_keys_kept("the system keyring is locked", "unlock it and try again", "unlock it and try again");
    for (const char* slug : {"acme", "beta"}) {
        EXPECT_EQ(keyring_holds(account(slug)), std::unexpected(KeyringFailure::locked)) << slug;
    }
}

TEST_F(DISABLED_KeyringE2eOnPrivateKeyring, ALockedKeyringLeavesAWayOut) {
    ASSERT_NO_FATAL_FAILURE(lock_with_entries());
    expect_local_only_way_out();
    for (const char* slug : {"acme", "beta"}) {
        EXPECT_EQ(keyring_holds(account(slug)), std::unexpected(KeyringFailure::locked)) << slug;
    }
}

// A sign-in over a profile whose key is locked in the keyring.
TEST_F(DISABLED_KeyringE2eOnPrivateKeyring, ASignInOverALockedKeyLeavesANote) {
    ASSERT_NO_FATAL_FAILURE(lock_with_entries());
    expect_sign_in_leaves_a_note("gamma");
    EXPECT_EQ(keyring_holds(account("gamma")), std::unexpected(KeyringFailure::locked));
    expect_locked_leftover_named("gamma");
    EXPECT_EQ(keyring_holds(account("gamma")), std::unexpected(KeyringFailure::locked));
}

// A keyring that answers but takes no key (its collection is locked): the
// key goes to the file, and a last write says so. A run killed before that
// write leaves a keychain profile whose key is in the file, which works and
// can be logged out of.
TEST_F(DISABLED_KeyringE2eOnPrivateKeyring, ASignInTheKeyringRefusesEndsInTheFile) {
    ASSERT_NO_FATAL_FAILURE(lock_keyring());
    // A workspace of its own: the keyring holds no entry for it.
    Json identity = FakeServer::default_workspace_get();
    identity["workspace"]["slug"] = "delta";
    server.on_tool("workspace_get", ToolAnswer::structured(identity));
    const std::string key = "qiv_delta_key_0123456789";
    RunOptions piped;
    piped.stdin_text = key + "\n";
    const RunResult whole = run({"login", server.url(), "--with-token"}, piped);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(parse_json(whole.out)["storage"], "file");
    EXPECT_EQ(read_config()["profiles"][account("delta")]["storage"], "file");
    EXPECT_EQ(read_credentials(), (Json{{account("delta"), key}}));

    fs::remove(config_path());
    fs::remove(credentials_path());
    // This build of qiv pauses before the last write only: the run is killed
    // in that pause, once the key is in the file, without waiting out a pause
    // before the key is stored.
    piped.env["QIV_TEST_SIGN_IN_PAUSE_MS"] = "0,60000";
    const auto start = std::chrono::steady_clock::now();
    const RunResult cut = run_cut_when(
        QIV_SHORT_LIMITS_BINARY, {"login", server.url(), "--with-token"},
        [&] { return read_credentials().contains(account("delta")); }, SIGKILL, piped);
    EXPECT_EQ(cut.term_signal, SIGKILL) << cut.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_EQ(read_config()["profiles"][account("delta")]["storage"], "keychain");
    ASSERT_EQ(read_credentials(), (Json{{account("delta"), key}}));

    server.clear();
    const RunResult status = run({"auth", "status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    const RunResult dashboard = run({"dashboard"});
    ASSERT_EQ(dashboard.exit_code, 0) << dashboard.err;
    for (const RecordedRequest& call : server.tool_calls()) EXPECT_EQ(call.header("Authorization"), "Bearer " + key);
    const RunResult logout = run({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(parse_json(logout.out)["revoked"], true);
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(read_credentials(), Json::object());
}

// The keyring in the other states users meet: unlocked; locked since its
// daemon started (the usual state over SSH, or after an automatic desktop
// login), where a search that names the entries' schema finds nothing; and
// without any keyring, so without a default collection.
class KeyringStatesOnPrivateKeyring : public RunsOnPrivateBus {};

TEST_P(KeyringStatesOnPrivateKeyring, EachStateIsTold) {
    expect_passes_on_private_bus("DISABLED_KeyringStatesOnPrivateKeyring." + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, KeyringStatesOnPrivateKeyring,
                         ::testing::Values("Unlocked", "LockedSinceTheDaemonStartedIsTold",
                                           "LockedSinceTheDaemonStartedLeavesAWayOut",
                                           "LockedSinceTheDaemonStartedASignInLeavesANote", "WithoutADefaultCollection",
                                           "GDBusDebugOutputIsNoOutputOfQivs"),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above, each on its own; each
// puts the keyring daemon in its state.
class DISABLED_KeyringStatesOnPrivateKeyring : public KeyringE2eTest {
protected:
    void write_entries() {
        for (const char* slug : {"acme", "beta", "gamma"}) {
            ASSERT_TRUE(keyring_write(account(slug), "qiv_ring_key_" + std::string(slug))) << slug;
        }
    }

    // Entries made, then the daemon started anew without a password.
    void locked_since_start() {
        ASSERT_NO_FATAL_FAILURE(write_entries());
        ASSERT_NO_FATAL_FAILURE(restart_keyring(false));
        for (const char* slug : {"acme", "beta", "gamma"}) {
            ASSERT_EQ(keyring_holds(account(slug)), std::unexpected(KeyringFailure::locked)) << slug;
        }
    }

    // Unlocked, the keyring shows that the notes told the truth.
    void expect_entries_kept() {
        ASSERT_NO_FATAL_FAILURE(restart_keyring(true));
        for (const char* slug : {"acme", "beta", "gamma"}) {
            EXPECT_EQ(keyring_read(account(slug)), "qiv_ring_key_" + std::string(slug)) << slug;
        }
    }
};

TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, Unlocked) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_NO_FATAL_FAILURE(write_entries());
    write_config(keychain_config());
    write_credentials({{account("zed"), "key-zed"}});

    const RunResult status = run({"auth", "status"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(server.tool_calls().back().header("Authorization"), "Bearer qiv_ring_key_acme");

    TtyOptions notes;
    notes.tty_stdin = false;
    notes.tty_stderr = false;
    const RunResult local = run_tty({"-w", "beta", "logout", "--local-only"}, {}, notes);
    ASSERT_EQ(local.exit_code, 0) << local.err;
    EXPECT_EQ(local.err.find("may remain"), std::string::npos) << local.err;
    EXPECT_EQ(keyring_holds(account("beta")), false);

    const RunResult logout = run({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    EXPECT_EQ(parse_json(logout.out)["revoked"], true);
    EXPECT_EQ(keyring_holds(account("acme")), false);

    // A sign-in over a keychain profile replaces its entry.
    Json config = read_config();
    config["profiles"][account("gamma")] = keychain_config()["profiles"][account("acme")];
    config["profiles"][account("gamma")]["workspace_slug"] = "gamma";
    write_config(config);
    const RunResult signed_in = sign_in_with_key("gamma", "qiv_new_key_0123456789");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(parse_json(signed_in.out)["storage"], "keychain");
    EXPECT_EQ(keyring_read(account("gamma")), "qiv_new_key_0123456789");

    const RunResult removed = run({"remote", "remove", "local", "--logout"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(keyring_holds(account("gamma")), false);
    EXPECT_EQ(read_config()["profiles"], Json::object());
}

TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, LockedSinceTheDaemonStartedIsTold) {
    ASSERT_NO_FATAL_FAILURE(locked_since_start());
    expect_keys_kept("the system keyring is locked", "unlock it and try again", "unlock it and try again");
    expect_entries_kept();
}

TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, LockedSinceTheDaemonStartedLeavesAWayOut) {
    ASSERT_NO_FATAL_FAILURE(locked_since_start());
    expect_local_only_way_out();
    expect_entries_kept();
}

TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, LockedSinceTheDaemonStartedASignInLeavesANote) {
    ASSERT_NO_FATAL_FAILURE(locked_since_start());
    expect_sign_in_leaves_a_note("gamma", true);
    expect_locked_leftover_named("gamma");
    expect_entries_kept();
}

TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, WithoutADefaultCollection) {
    const RunResult cleared = run_on_bus("rm -rf \"$XDG_DATA_HOME/keyrings\"");
    ASSERT_EQ(cleared.exit_code, 0) << cleared.err;
    ASSERT_NO_FATAL_FAILURE(restart_keyring(false));
    write_config(keychain_config());
    write_credentials({{account("zed"), "key-zed"}});

    // No entry anywhere: a missing key, and the way to sign in again.
    const RunResult status = run({"auth", "status"});
    EXPECT_EQ(status.exit_code, 3) << status.err;
    EXPECT_EQ(parse_json(status.err)["error"]["message"], "no stored key for " + account("acme"));

    // A sign-in, which the keyring cannot take, keeps its key in the file.
    const RunResult signed_in = sign_in_with_key("acme", "qiv_new_key_0123456789");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err;
    EXPECT_EQ(parse_json(signed_in.out)["storage"], "file");
    EXPECT_EQ(read_credentials()[account("acme")], "qiv_new_key_0123456789");

    const RunResult logout = run({"logout"});
    ASSERT_EQ(logout.exit_code, 0) << logout.err;
    const RunResult removed = run({"remote", "remove", "local", "--logout"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(read_config()["profiles"], Json::object());
}

// What GDBus prints of the messages it sends and receives, where
// G_DBUS_DEBUG asks for it, is neither the result on standard output nor a
// line of qiv's: with --verbose each text it prints is a verbose line, and
// it is dropped otherwise. A table of runs on one unlocked keyring.
TEST_F(DISABLED_KeyringStatesOnPrivateKeyring, GDBusDebugOutputIsNoOutputOfQivs) {
    ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_NO_FATAL_FAILURE(write_entries());
    write_config(keychain_config());
    const RunResult plain = run({"--json", "workspace", "show"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    const Json shown = parse_json(plain.out);
    ASSERT_TRUE(shown.is_object()) << plain.out;
    struct Row {
        const char* g_dbus_debug;
        bool verbose;
    };
    for (const Row& row : {Row{"message", false}, Row{"all", false}, Row{"message", true}, Row{"all", true}}) {
        SCOPED_TRACE(std::string(row.g_dbus_debug) + (row.verbose ? ", verbose" : ""));
        RunOptions opts;
        opts.env["G_DBUS_DEBUG"] = row.g_dbus_debug;
        std::vector<std::string> args = {"--json", "workspace", "show"};
        if (row.verbose) args.insert(args.begin(), "-v");
        const RunResult r = run(args, opts);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(parse_json(r.out), shown) << r.out;
        EXPECT_EQ(server.tool_calls().back().header("Authorization"), "Bearer qiv_ring_key_acme");
        if (!row.verbose) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        // Each text GDBus printed is one verbose line, cut to a few hundred
        // characters, its line breaks shown as escapes.
        EXPECT_NE(r.err.find("\xC2\xB7 ========"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\\u000aGDBus-debug:Message:"), std::string::npos) << r.err;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(line.starts_with("\xC2\xB7 ")) << line;
            EXPECT_LE(line.size(), 2 + 500 * 6u) << line;
        }
    }
}

}  // namespace
}  // namespace qiv::test
