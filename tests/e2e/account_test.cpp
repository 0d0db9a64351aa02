// Signed-in commands through the built binary: auth status, auth mcp-headers,
// logout, and the once-a-day update notice of the post-command step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "platform/process.hpp"
#include "support/e2e.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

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

    // A folder of the test's own, outside the configuration folder.
    fs::path keys_folder() const { return scratch_dir() / "keys"; }

    // sign_in() in a configuration folder made anew, keys_folder() gone and
    // the server's log empty.
    void sign_in_afresh() {
        fs::remove_all(config_dir());
        fs::remove_all(keys_folder());
        sign_in();
        server.clear();
    }

    // credentials.json moved to keys_folder(), a link in its place.
    void keys_behind_link() const {
        fs::create_directories(keys_folder());
        fs::rename(credentials_path(), keys_folder() / "credentials.json");
        fs::create_symlink(keys_folder() / "credentials.json", credentials_path());
    }

    // Runs qiv as a user whom permissions bind: the test's own, unless that
    // is root; then nobody, through setpriv, every file of the test made
    // theirs. Nothing when there is no such way (root without setpriv).
    std::optional<RunResult> run_unprivileged(const std::vector<std::string>& args) const {
        if (::geteuid() != 0) return run(args);
        const std::optional<std::string> setpriv = find_program("setpriv");
        if (!setpriv) {
            std::cout << "not run: as root, setpriv is needed to run qiv as a user whom permissions bind\n";
            return std::nullopt;
        }
        const fs::path root = config_dir().parent_path();
        fs::permissions(root, static_cast<fs::perms>(0755));
        EXPECT_EQ(::lchown(root.c_str(), nobody, nobody), 0);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
            EXPECT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
        }
        std::vector<std::string> all = {"--reuid=" + std::to_string(nobody), "--regid=" + std::to_string(nobody),
                                        "--clear-groups", "--", qiv_binary()};
        all.insert(all.end(), args.begin(), args.end());
        return run_other(*setpriv, all);
    }

    static constexpr uid_t nobody = 65534;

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

// A logout that could not forget the key does not revoke it: it fails first,
// and config.json and credentials.json are as they were; the logout that can
// write them does the whole job. Every file the forgetting will replace is
// written anew before the revoke, which finds what no test of permissions
// would: config.json or credentials.json past the size the system lets qiv
// write (a full disk, as far as qiv can tell), and credentials.json a link
// into a folder the user can read but not write.
TEST_F(AccountE2eTest, ALogoutThatCannotForgetTheKeyDoesNotRevokeIt) {
    const std::string account = account_on(server, "acme");
    // Files of more than `blocks` times 512 bytes cannot be written.
    const auto limited = [&](int blocks) {
        return [this, blocks] {
            const std::string script = "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$0\" logout";
            return std::optional(run_other("/bin/sh", {"-c", script, qiv_binary()}));
        };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<std::optional<RunResult>()> logout;
        fs::path unwritable;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"config.json too large to write", [&] {
             ASSERT_GT(read_file(config_path())->size(), 512u);
             ASSERT_LT(read_file(credentials_path())->size(), 512u);
         },
         limited(1), config_path(), "File too large"},
        {"credentials.json too large to write", [&] {
             // Keys of other workspaces, the file past what config.json
             // needs and a kilobyte more.
             Json keys = read_credentials();
             for (int n = 0; n < 80; ++n) {
                 keys["elsewhere.example/w" + std::to_string(n)] = "qiv_other_key_" + std::to_string(n);
             }
             write_credentials(keys);
             ASSERT_LT(read_file(config_path())->size() + 1024, 4u * 512);
             ASSERT_GT(read_file(credentials_path())->size(), 4u * 512);
         },
         limited(4), credentials_path(), "File too large"},
        {"credentials.json in a folder that cannot be written",
         [&] {
             keys_behind_link();
             fs::permissions(keys_folder(), static_cast<fs::perms>(0555));
         },
         [&] { return run_unprivileged({"logout"}); }, credentials_path(), "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in_afresh();
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        const Json config = read_config();
        const Json keys = read_credentials();
        const std::optional<RunResult> refused = c.logout();
        if (!refused) continue;
        EXPECT_EQ(refused->exit_code, 1) << refused->err;
        EXPECT_EQ(parse_json(refused->err)["error"]["message"],
                  "cannot write " + c.unwritable.string() + ": " + c.reason);
        EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
        EXPECT_EQ(read_config(), config);
        EXPECT_EQ(read_credentials(), keys);

        if (fs::exists(keys_folder())) fs::permissions(keys_folder(), static_cast<fs::perms>(0755));
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const RunResult again = run_tty({"logout"}, {}, notes);
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(again.err, "Logged out of Acme. The key is revoked.\n");
        EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 1u);
        EXPECT_EQ(read_config()["profiles"], Json::object());
        Json kept = keys;
        kept.erase(account);
        EXPECT_EQ(read_credentials(), kept);
    }
}

// A key the server has revoked that cannot be forgotten here for a reason a
// second logout would meet as well (its file changed while the revoke was
// answered): the error names the file to fix before that logout, which, once
// it is fixed, does the job.
TEST_F(AccountE2eTest, ARevokedKeyThatCannotBeForgottenNamesTheFileToFix) {
    const fs::path aside = scratch_dir() / "credentials.aside";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> spoil;
        std::function<void()> fix;
        std::function<std::optional<RunResult>()> logout;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a folder in the place of credentials.json", [] {},
         [&] {
             fs::rename(credentials_path(), aside);
             fs::create_directory(credentials_path());
         },
         [&] {
             fs::remove(credentials_path());
             fs::rename(aside, credentials_path());
         },
         [&] { return std::optional(run({"logout"})); },
         "cannot read " + credentials_path().string() + ": Is a directory"},
        {"credentials.json in a folder that can no longer be written", [&] { keys_behind_link(); },
         [&] { fs::permissions(keys_folder(), static_cast<fs::perms>(0555)); },
         [&] { fs::permissions(keys_folder(), static_cast<fs::perms>(0755)); },
         [&] { return run_unprivileged({"logout"}); },
         "cannot write " + credentials_path().string() + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in_afresh();
        c.arrange();
        server.on("POST", "/oauth/revoke",
                  std::vector<Answer>{Answer::text("", 200).once_asked(c.spoil), Answer::text("", 200)});
        const Json config = read_config();
        const std::optional<RunResult> refused = c.logout();
        if (!refused) continue;
        c.fix();
        EXPECT_EQ(refused->exit_code, 1) << refused->err;
        EXPECT_EQ(parse_json(refused->err)["error"]["message"],
                  "The key is revoked on the server, but couldn't be forgotten here: " + c.failure +
                      "; the key was not removed; fix " + credentials_path().string() +
                      ", then run `qiv logout` again");
        EXPECT_EQ(read_config(), config);

        const RunResult again = run({"logout"});
        ASSERT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(server.requests_to("/oauth/revoke").size(), 2u);
        EXPECT_EQ(read_config()["profiles"], Json::object());
        EXPECT_EQ(read_credentials(), Json::object());
    }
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
