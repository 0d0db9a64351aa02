// Ways out whose values a shell, qiv's parser or a message's own frame would
// read otherwise, and the logout that names itself again once the server has
// revoked the key; each followed as printed (hints.hpp). Every other
// profile's key stays stored and is never revoked.
#include <cctype>
#include <set>

#include "e2e/hints.hpp"

namespace qiv::test {
namespace {

class HintValuesE2eTest : public HintsE2eTest {
protected:
    // Signed in to acme and `slugs` on `server` (acme current) and to gamma
    // on `other`, each key a token of its own in credentials.json.
    Json sign_in_with_keys(const std::vector<std::string>& local_slugs) {
        std::vector<std::string> local = {"acme"};
        local.insert(local.end(), local_slugs.begin(), local_slugs.end());
        const Json config = two_servers(local, {"gamma"});
        write_config(config);
        keys = Json::object();
        int n = 0;
        for (const auto& [name, profile] : config["profiles"].items()) keys[name] = "qiv_key_" + std::to_string(++n);
        write_credentials(keys);
        return config;
    }

    // The tokens both servers were asked to revoke, in order.
    std::vector<std::string> revoked_tokens() const {
        std::vector<std::string> tokens;
        for (const FakeServer* s : {&server, &other}) {
            for (const RecordedRequest& r : s->requests_to("/oauth/revoke")) tokens.push_back(r.body);
        }
        return tokens;
    }

    // Only `gone` is signed out, only its key was ever revoked (`revokes`
    // times), and every other profile keeps its key.
    void expect_only(const std::string& gone, std::size_t revokes, const std::string& where) const {
        std::vector<std::string> left;
        for (const auto& [name, key] : keys.items()) {
            if (name != gone) left.push_back(name);
        }
        EXPECT_EQ(profiles(), left) << where;
        Json kept = keys;
        kept.erase(gone);
        EXPECT_EQ(read_credentials(), kept) << where;
        EXPECT_EQ(revoked_tokens(),
                  std::vector<std::string>(revokes, "token=" + keys[gone].get<std::string>()))
            << where;
    }

    // A logout whose forgetting fails once the server has revoked the key
    // (another run takes the configuration's lock while the server answers,
    // and keeps it past the wait) names the logout again with the selectors
    // that picked the profile: followed, it signs out that profile and no
    // other, and no other key is revoked. Where nothing that picks it can be
    // typed, the logout it names says so, and followed as printed, it acts
    // on no profile.
public:
    struct RevokedCase {
        const char* name;
        std::vector<std::string> args;
        Env env;
        std::string slug;  // on `server`, else gamma on `other`
        bool typed = true;
    };
protected:
    void expect_revoked_logout_named_again(const RevokedCase& c) {
        const fs::path lock = config_dir() / "config.lock";
        sign_in_with_keys({"beta", "-x", "a`b", "t\nx", "e\x1bx"});
        write_file(lock, "");
        std::optional<HeldLock> held;
        const Answer taken = Answer::text("", 200).once_asked([&] { held.emplace(lock); });
        for (FakeServer* s : {&server, &other}) {
            s->clear();
            s->on("POST", "/oauth/revoke", std::vector<Answer>{taken, Answer::text("", 200)});
        }
        const std::string gone = c.slug.empty() ? account_on(other, "gamma") : account_on(server, c.slug);
        const Json config = read_config();
        RunOptions opts;
        opts.env = c.env;
        // The other server's address, which a static table can't know.
        for (auto& [name, value] : opts.env) {
            if (value == "{other}") value = other.url();
        }
        std::vector<std::string> args = c.args;
        args.push_back("logout");
        // The short-limits build waits two seconds for the lock.
        const RunResult refused = run_other(QIV_SHORT_LIMITS_BINARY, args, opts);
        held.reset();
        ASSERT_EQ(refused.exit_code, 1) << c.name << ": " << refused.err;
        const std::string message = error_of(refused)["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("The key is revoked on the server, but couldn't be forgotten here: ")) << message;
        EXPECT_EQ(read_config(), config) << c.name;
        EXPECT_EQ(read_credentials(), keys) << c.name;

        const RunResult followed = follow(message, opts.env);
        if (!c.typed) {
            EXPECT_NE(message.find("(which can't be typed here: it holds a control character) again"),
                      std::string::npos)
                << message;
            EXPECT_NE(followed.exit_code, 0) << c.name << ": " << message;
            EXPECT_EQ(read_config(), config) << c.name << ": " << message;
            EXPECT_EQ(read_credentials(), keys) << c.name << ": " << message;
            EXPECT_EQ(revoked_tokens(), std::vector<std::string>{"token=" + keys[gone].get<std::string>()})
                << c.name << ": " << message;
            return;
        }
        ASSERT_EQ(followed.exit_code, 0) << c.name << ": " << message << "\n" << followed.err;
        EXPECT_EQ(parse_json(followed.out)["profile"], gone) << c.name << ": " << message;
        expect_only(gone, 2, std::string(c.name) + ": " + message);
    }

    Json keys;
};

class RevokedLogoutE2eTest : public HintValuesE2eTest,
                             public testing::WithParamInterface<HintValuesE2eTest::RevokedCase> {};

TEST_P(RevokedLogoutE2eTest, ALogoutRevokedButNotForgottenNamesItselfAgain) {
    expect_revoked_logout_named_again(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    EachSelector, RevokedLogoutE2eTest,
    testing::Values(HintValuesE2eTest::RevokedCase{"-w", {"-w", "beta"}, {}, "beta"},
                    HintValuesE2eTest::RevokedCase{"--remote", {"--remote", "other"}, {}, ""},
                    HintValuesE2eTest::RevokedCase{"QIV_WORKSPACE", {}, {{"QIV_WORKSPACE", "beta"}}, "beta"},
                    HintValuesE2eTest::RevokedCase{"QIV_REMOTE", {}, {{"QIV_REMOTE", "other"}}, ""},
                    HintValuesE2eTest::RevokedCase{"QIV_HOST", {}, {{"QIV_HOST", "{other}"}}, ""},
                    HintValuesE2eTest::RevokedCase{"a slug that begins with a dash", {"--workspace=-x"}, {}, "-x"},
                    HintValuesE2eTest::RevokedCase{"a slug that holds a backquote", {"-w", "a`b"}, {}, "a`b"},
                    // The slug, its id and its name hold a line feed, or an
                    // escape: nothing that can be typed picks it.
                    HintValuesE2eTest::RevokedCase{"nothing typed picks -w", {"-w", "t\nx"}, {}, "t\nx", false},
                    HintValuesE2eTest::RevokedCase{
                        "nothing typed picks QIV_WORKSPACE", {}, {{"QIV_WORKSPACE", "e\x1bx"}}, "e\x1bx", false}),
    [](const testing::TestParamInfo<HintValuesE2eTest::RevokedCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.name)) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += c;
        }
        return name;
    });

// `workspace use SLUG`, the slug signed in on two remotes, names the command
// that picks each as that command takes it, `workspace use REMOTE/SLUG`;
// followed, each makes its own profile current.
TEST_F(HintValuesE2eTest, WorkspaceUseOfASlugOnSeveralRemotesNamesTheFormItTakes) {
    for (const std::string slug : {"brindlow", "-x"}) {
        const Json config = two_servers({"acme", slug}, {slug});
        write_signed_in(config);
        const RunResult ambiguous = run({"workspace", "use", "--", slug});
        ASSERT_EQ(ambiguous.exit_code, 2) << ambiguous.err;
        const std::string hint = hint_of(ambiguous);
        const std::vector<std::string> commands = printed_commands(hint);
        ASSERT_EQ(commands.size(), 2u) << hint;
        std::set<std::string> picked;
        for (const std::string& command : commands) {
            write_signed_in(config);
            const RunResult followed = follow("`" + command + "`");
            ASSERT_EQ(followed.exit_code, 0) << hint << "\n" << followed.err;
            const FakeServer& named = command.find(" other/") != std::string::npos ? other : server;
            EXPECT_EQ(read_config()["current"], account_on(named, slug)) << hint;
            picked.insert(read_config()["current"].get<std::string>());
            EXPECT_EQ(read_config()["profiles"], config["profiles"]) << hint;
        }
        EXPECT_EQ(picked.size(), 2u) << hint;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(other.requests().empty());
}

// A remote whose name begins with a dash, as an older release stored it:
// every command a message names for it works as printed.
TEST_F(HintValuesE2eTest, ARemoteNamedWithADashThatAnOlderReleaseStored) {
    const auto stored = [&] {
        Json config = two_servers({"acme"}, {});
        config["remotes"]["-x"] = {{"url", other.url()}, {"last_profile", nullptr}};
        return config;
    };

    {
        // Not signed in there: the sign-in named goes to that server.
        write_signed_in(stored());
        const RunResult refused = run({"--remote=-x", "dashboard"});
        ASSERT_EQ(refused.exit_code, 3) << refused.err;
        EXPECT_EQ(hint_of(refused), "run `qiv login -- -x`, or set QIV_API_KEY");
        const RunResult followed = follow(hint_of(refused));
        ASSERT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_TRUE(read_config()["profiles"].contains(account_on(other, "acme")));
        EXPECT_TRUE(server.requests().empty());
    }
    {
        // A workspace not signed in there: the same.
        write_signed_in(stored());
        const RunResult refused = run({"--remote=-x", "-w", "ghost", "dashboard"});
        ASSERT_EQ(refused.exit_code, 3) << refused.err;
        EXPECT_EQ(hint_of(refused), "run `qiv --remote=-x login`, or `qiv workspace list` to see your workspaces");
        const RunResult followed = follow(hint_of(refused));
        ASSERT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_TRUE(read_config()["profiles"].contains(account_on(other, "acme")));
    }
    {
        // Made the default: the note's sign-in, at the end of its line,
        // after the workspace that commands still go to.
        write_signed_in(stored());
        TtyOptions notes;
        notes.tty_stdin = false;
        notes.tty_stderr = false;
        const RunResult used = run_tty({"remote", "use", "--", "-x"}, {}, notes);
        ASSERT_EQ(used.exit_code, 0) << used.err;
        EXPECT_EQ(used.err, "`-x` is the default; commands still go to `" + account_on(server, "acme") +
                                "` until you sign in there with: qiv login -- -x\n");
        const RunResult followed = follow(used.err.substr(0, used.err.size() - 1));
        ASSERT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_TRUE(read_config()["profiles"].contains(account_on(other, "acme")));
    }
    {
        // Its address again under another name: the rename named.
        write_signed_in(stored());
        const RunResult refused = run({"remote", "add", "staging", other.url()});
        ASSERT_EQ(refused.exit_code, 2) << refused.err;
        EXPECT_EQ(hint_of(refused), "rename it: qiv remote rename -- -x staging");
        const RunResult followed = follow(hint_of(refused));
        ASSERT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_EQ(read_config()["remotes"]["staging"]["url"], other.url());
        EXPECT_FALSE(read_config()["remotes"].contains("-x"));
    }
    {
        // An address with a password: the removal named takes the remote
        // and its profile, and nothing else.
        Json config = stored();
        const std::string secret = "http://u:secret@" + other.host();
        config["remotes"]["-x"]["url"] = secret;
        Json profile = config["profiles"][account_on(server, "acme")];
        profile["host"] = secret;
        const std::string account = "u:secret@" + other.host() + "/acme";
        config["profiles"][account] = profile;
        config["remotes"]["-x"]["last_profile"] = account;
        write_signed_in(config);
        const Json keys_before = read_credentials();
        const RunResult refused = run({"--remote=-x", "dashboard"});
        ASSERT_EQ(refused.exit_code, 2) << refused.err;
        const std::string message = error_of(refused)["message"].get<std::string>();
        EXPECT_NE(message.find("`qiv remote remove --logout -- -x`"), std::string::npos) << message;
        const RunResult followed = follow(message);
        ASSERT_EQ(followed.exit_code, 0) << followed.err;
        EXPECT_FALSE(read_config()["remotes"].contains("-x"));
        EXPECT_EQ(profiles(), (std::vector<std::string>{account_on(server, "acme")}));
        Json kept = keys_before;
        kept.erase(account);
        EXPECT_EQ(read_credentials(), kept);
    }
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
    EXPECT_TRUE(other.requests_to("/oauth/revoke").empty());
}

// A slug that begins with "=", which zsh expands at the start of a word (to
// a command's path, or refuses): the way out of `-w SLUG logout` quotes it,
// and every common shell hands it back as it is.
TEST_F(HintValuesE2eTest, AWayOutBeginningWithAnEqualsSignRunsInEveryShell) {
    for (const std::string slug : {"=nosuchcmd", "=ls"}) {
        Json config = two_servers({"acme", slug}, {"gamma"});
        config["profiles"][account_on(server, slug)]["storage"] = "keychain";
        for (std::size_t shell = 0; shell < std::size(shells); ++shell) {
            write_signed_in(config);
            RunOptions opts = keyring_out_of_reach_runs()[shell % keyring_out_of_reach_runs().size()];
            const RunResult refused = run({"-w", slug, "logout"}, opts);
            ASSERT_EQ(refused.exit_code, 1) << slug << ": " << refused.err;
            const std::string hint = hint_of(refused);
            EXPECT_NE(hint.find("-w '" + slug + "' logout --local-only"), std::string::npos) << hint;
            follows_ = shell;
            const RunResult followed = follow(hint, opts.env);
            ASSERT_EQ(followed.exit_code, 0) << slug << ": " << hint << "\n" << followed.err;
            EXPECT_EQ(parse_json(followed.out)["profile"], account_on(server, slug)) << hint;
            EXPECT_EQ(profiles().size(), 2u) << hint;
        }
    }
}

// A slug a terminal shows as an escape (a control or bidirectional
// character), typed as shown, would name another workspace: the way out
// names the profile by a selector that can be typed (its workspace id), and
// where none can be, says that the command can't be typed.
TEST_F(HintValuesE2eTest, AWayOutNamesTheProfileBySelectorsThatCanBeTyped) {
    // Also one that shows as another workspace's slug ("ab"), typed as shown.
    for (const std::string slug : {"a\x1b" "b", "a\u202e" "b", "a\u200b" "b"}) {
        Json config = two_servers({"acme", slug}, {"gamma"});
        const std::string target = account_on(server, slug);
        config["profiles"][target]["storage"] = "keychain";
        config["profiles"][target]["workspace_id"] = "ws-0001";
        const Json picked_by_id = config;
        for (const bool own : {true, false}) {
            // The run's own -w, and `remote remove --logout`'s way out.
            write_signed_in(picked_by_id);
            const RunResult refused = own ? run({"-w", slug, "logout"}) : run({"remote", "remove", "local", "--logout"});
            ASSERT_EQ(refused.exit_code, 1) << refused.err;
            const std::string hint = hint_of(refused);
            EXPECT_EQ(printed_command(hint), "qiv -w ws-0001 logout --local-only") << hint;
            const RunResult followed = follow(hint);
            ASSERT_EQ(followed.exit_code, 0) << hint << "\n" << followed.err;
            EXPECT_EQ(parse_json(followed.out)["profile"], target) << hint;
        }
        {
            // A sign-in picked by QIV_WORKSPACE that fails (the key names no
            // workspace) names the sign-in again by the workspace id.
            write_signed_in(picked_by_id);
            Json no_slug = FakeServer::default_workspace_get();
            no_slug["workspace"].erase("slug");
            server.on_tool("workspace_get", ToolAnswer::structured(no_slug));
            RunOptions opts;
            opts.stdin_text = "qiv_piped_key_0123456789\n";
            opts.env["QIV_WORKSPACE"] = slug;
            const RunResult refused = run({"login", "--with-token"}, opts);
            server.on_tool("workspace_get", ToolAnswer::structured(FakeServer::default_workspace_get()));
            ASSERT_EQ(refused.exit_code, 3) << refused.err;
            EXPECT_EQ(printed_command(hint_of(refused)), "qiv -w ws-0001 login") << hint_of(refused);
        }
        // Nothing that picks it can be typed.
        config["profiles"][target]["workspace_id"] = "id-" + slug;
        write_signed_in(config);
        const RunResult refused = run({"remote", "remove", "local", "--logout"});
        ASSERT_EQ(refused.exit_code, 1) << refused.err;
        EXPECT_NE(hint_of(refused).find("(which can't be typed here: it holds a"), std::string::npos)
            << hint_of(refused);
    }
}

// Where nothing that can be typed picks the run's profile (its slug, id and
// name hold a line feed; the current profile is on the same remote), every
// command printed for it says that it can't be typed, and followed as
// printed, acts on no other profile: the way out of a logout, "see …", the
// next page. A sign-in names the server alone, which it goes to.
TEST_F(HintValuesE2eTest, WhereNothingTypedPicksTheProfileNoOtherIsActedOn) {
    const std::string slug = "t\nx";
    const std::string target = account_on(server, slug);
    const Json config = two_servers({"acme", slug}, {"gamma"});
    // Its key is a key (the fixture's would hold the slug's line feed).
    const auto write_signed_in_with_key = [&](const Json& written) {
        write_signed_in(written);
        Json keys = read_credentials();
        if (keys.contains(target)) keys[target] = "key-t";
        write_credentials(keys);
    };
    const std::string note = "(which can't be typed here: it holds a control character)";
    // -w and QIV_WORKSPACE in turn.
    const auto picking = [&](bool by_option, std::vector<std::string> args) {
        RunOptions opts;
        if (by_option) {
            args.insert(args.begin(), {"-w", slug});
        } else {
            opts.env["QIV_WORKSPACE"] = slug;
        }
        return std::pair{args, opts};
    };
    for (const bool by_option : {true, false}) {
        const std::string how = by_option ? "-w" : "QIV_WORKSPACE";
        {
            // The keyring will not let go of the key: the way out.
            Json kept = config;
            kept["profiles"][target]["storage"] = "keychain";
            write_signed_in_with_key(kept);
            auto [args, opts] = picking(by_option, {"logout"});
            const RunOptions keyring = keyring_out_of_reach_runs()[by_option ? 0 : 1];
            opts.env.insert(keyring.env.begin(), keyring.env.end());
            const RunResult refused = run(args, opts);
            ASSERT_EQ(refused.exit_code, 1) << how << ": " << refused.err;
            const std::string hint = hint_of(refused);
            EXPECT_NE(hint.find(note), std::string::npos) << how << ": " << hint;
            const RunResult followed = follow(hint, opts.env);
            EXPECT_NE(followed.exit_code, 0) << how << ": " << hint;
            EXPECT_EQ(read_config()["profiles"], kept["profiles"]) << how << ": " << hint;
        }
        write_signed_in_with_key(config);
        {
            // A product it doesn't have: "see `qiv … products list`".
            server.on_tool("products_list", ToolAnswer::structured({{"data", Json::array()}, {"next_cursor", nullptr}}));
            auto [args, opts] = picking(by_option, {"context", "get", "--product", "nope"});
            const RunResult refused = run(args, opts);
            ASSERT_EQ(refused.exit_code, 5) << how << ": " << refused.err;
            const std::string hint = hint_of(refused);
            EXPECT_NE(hint.find(note), std::string::npos) << how << ": " << hint;
            server.clear();
            const RunResult followed = follow(hint, opts.env);
            EXPECT_NE(followed.exit_code, 0) << how << ": " << hint;
            EXPECT_TRUE(server.tool_calls().empty()) << how << ": " << hint;
        }
        {
            // The next page.
            server.on_tool("team_list", ToolAnswer::structured({{"data", {{{"name", "Ada"}}}}, {"next_cursor", "c2"}}));
            auto [args, opts] = picking(by_option, {"team", "list", "--limit", "1"});
            const RunResult page = run_tty(args, opts);
            ASSERT_EQ(page.exit_code, 0) << how << ": " << page.tty;
            const std::string shown = normalize_newlines(page.tty);
            const std::string pass = "more: pass ";
            const std::size_t from = shown.find(pass);
            ASSERT_NE(from, std::string::npos) << shown;
            const std::string line = shown.substr(from + pass.size(), shown.find('\n', from) - from - pass.size());
            EXPECT_EQ(line, "-w 't\\u000ax' --cursor c2 or -w 't\\u000ax' --all (the workspace can't be typed here: "
                            "it holds a control character)")
                << how;
            server.clear();
            const RunResult followed = follow("`qiv team list --limit 1 " + line.substr(0, line.find(" or ")) + "`");
            EXPECT_NE(followed.exit_code, 0) << how << ": " << line;
            EXPECT_TRUE(server.tool_calls().empty()) << how << ": " << line;
        }
        {
            // A sign-in with a key of no workspace names the browser's sign-in
            // to the same server: followed, it signs in there.
            Json no_slug = FakeServer::default_workspace_get();
            no_slug["workspace"].erase("slug");
            server.on_tool("workspace_get", ToolAnswer::structured(no_slug));
            auto [args, opts] = picking(by_option, {"login", "--with-token"});
            opts.stdin_text = "qiv_piped_key_0123456789\n";
            const RunResult refused = run(args, opts);
            ASSERT_EQ(refused.exit_code, 3) << how << ": " << refused.err;
            const std::string hint = hint_of(refused);
            EXPECT_EQ(printed_command(hint), "qiv --remote local login") << how << ": " << hint;
            server.clear();
            const RunResult followed = follow(hint, opts.env);
            ASSERT_EQ(followed.exit_code, 0) << how << ": " << hint << "\n" << followed.err;
            EXPECT_EQ(server.requests_to("/api/v1/cli/device/token").size(), 1u) << how;
            EXPECT_TRUE(other.requests().empty()) << how;
            server.on_tool("workspace_get", ToolAnswer::structured(FakeServer::default_workspace_get()));
            write_signed_in_with_key(config);
        }
    }
    EXPECT_TRUE(server.requests_to("/oauth/revoke").empty());
}

// `workspace use` of a slug on two remotes that shows as another (it holds a
// zero-width space) names each profile by its workspace id, which is typed as
// shown: followed, each makes its own profile current.
TEST_F(HintValuesE2eTest, WorkspaceUseNamesEachProfileByWhatCanBeTyped) {
    const std::string slug = "z\u200b";
    Json config = two_servers({"acme", slug}, {slug});
    config["profiles"][account_on(server, slug)]["workspace_id"] = "ws-local";
    config["profiles"][account_on(other, slug)]["workspace_id"] = "ws-other";
    write_signed_in(config);
    const RunResult ambiguous = run({"workspace", "use", slug});
    ASSERT_EQ(ambiguous.exit_code, 2) << ambiguous.err;
    const std::string hint = hint_of(ambiguous);
    const std::vector<std::string> commands = printed_commands(hint);
    EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()),
              (std::set<std::string>{"qiv workspace use ws-local", "qiv workspace use ws-other"}))
        << hint;
    for (const std::string& command : commands) {
        write_signed_in(config);
        const RunResult followed = follow("`" + command + "`");
        ASSERT_EQ(followed.exit_code, 0) << command << "\n" << followed.err;
        const FakeServer& named = command.ends_with("other") ? other : server;
        EXPECT_EQ(read_config()["current"], account_on(named, slug)) << command;
    }
}

// A command that every framing mark of a message would cut stands on a line
// of its own: taken to the line's end, it signs out that profile.
TEST_F(HintValuesE2eTest, AWayOutNoMarkFramesStandsOnALineOfItsOwn) {
    const std::string slug = "a`b\"c\u00abd\u2039e";
    Json config = two_servers({"acme", slug}, {"gamma"});
    config["profiles"][account_on(server, slug)]["storage"] = "keychain";
    write_signed_in(config);
    const RunResult refused = run({"-w", slug, "logout"});
    ASSERT_EQ(refused.exit_code, 1) << refused.err;
    const std::string hint = hint_of(refused);
    EXPECT_TRUE(hint.ends_with("\nqiv -w '" + slug + "' logout --local-only\n")) << hint;
    const RunResult followed = follow(hint);
    ASSERT_EQ(followed.exit_code, 0) << hint << "\n" << followed.err;
    EXPECT_EQ(parse_json(followed.out)["profile"], account_on(server, slug));
}

// A slug on several remotes, one of them named with a dash by an older
// release: each form the hint names picks a profile as typed.
TEST_F(HintValuesE2eTest, ASlugOnSeveralRemotesNamesFormsThatRun) {
    Json config = two_servers({"acme", "dup"}, {"dup"});
    config["remotes"]["-x"] = config["remotes"]["other"];
    config["remotes"].erase("other");
    write_signed_in(config);
    const RunResult ambiguous = run({"-w", "dup", "logout", "--local-only"});
    ASSERT_EQ(ambiguous.exit_code, 2) << ambiguous.err;
    EXPECT_EQ(hint_of(ambiguous), "pick one with -w <remote>/dup or --remote: local, or with --workspace=-x/dup");
    const RunResult picked = run({"--workspace=-x/dup", "logout", "--local-only"});
    ASSERT_EQ(picked.exit_code, 0) << picked.err;
    EXPECT_EQ(parse_json(picked.out)["profile"], account_on(other, "dup"));
}

// A cursor that can't be typed as shown is not shown: the paging line says
// where it is, and the JSON result has it.
TEST_F(HintValuesE2eTest, ACursorThatCantBeTypedIsNotShown) {
    write_signed_in(signed_in_config(server, {"acme"}));
    for (const std::string cursor : {"\x1b[31m", "a\nb", "a\u202e" "b"}) {
        server.clear();
        server.on_tool("team_list", ToolAnswer::structured({{"data", {{{"name", "Ada"}}}}, {"next_cursor", cursor}}));
        const RunResult page = run_tty({"team", "list", "--limit", "1"});
        ASSERT_EQ(page.exit_code, 0) << page.tty;
        const std::string shown = normalize_newlines(page.tty);
        EXPECT_NE(shown.find(" more: pass --all, or --cursor with the next_cursor of the --json result (the cursor "
                             "can't be typed here: it holds a control character)\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("--cursor '"), std::string::npos) << shown;
        const RunResult json = run({"team", "list", "--limit", "1"});
        EXPECT_EQ(parse_json(json.out)["next_cursor"], cursor);
    }
}

// A walk of --all that stops at its bound names the options that go on from
// where it stopped, --cursor with --all (--all alone walks the same pages
// again); followed, the walk begins at that cursor.
TEST_F(HintValuesE2eTest, AWalkStoppedAtItsBoundGoesOnFromWhereItStopped) {
    write_signed_in(signed_in_config(server, {"acme"}));
    std::vector<ToolAnswer> pages;
    for (int page = 1; page <= 51; ++page) {
        Json items = Json::array();
        for (int i = 0; i < 200; ++i) items.push_back({{"name", "m" + std::to_string(i)}});
        Json answer = {{"data", items}, {"next_cursor", "c" + std::to_string(page)}};
        if (page == 51) answer["next_cursor"] = nullptr;
        pages.push_back(ToolAnswer::structured(answer));
    }
    server.on_tool("team_list", pages);
    const RunResult walked = run_tty({"team", "list", "--all"});
    ASSERT_EQ(walked.exit_code, 0) << walked.err;
    const std::string shown = normalize_newlines(walked.tty);
    const std::string pass = "more: pass ";
    const std::size_t from = shown.find(pass);
    ASSERT_NE(from, std::string::npos) << shown.substr(shown.size() > 400 ? shown.size() - 400 : 0);
    const std::string printed = shown.substr(from + pass.size(), shown.find('\n', from) - from - pass.size());
    EXPECT_EQ(printed, "--cursor c50 --all");
    const RunResult followed = follow("`qiv team list " + printed + "`");
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    const auto calls = server.tool_calls("team_list");
    ASSERT_EQ(calls.size(), 51u);
    EXPECT_EQ(calls.back().tool_arguments(), (Json{{"limit", 200}, {"cursor", "c50"}}));
    EXPECT_EQ(parse_json(followed.out)["total"], 200);
}

}  // namespace
}  // namespace qiv::test
