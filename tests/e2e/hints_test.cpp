// Every way out that a message prints, followed as printed (hints.hpp).
#include "e2e/hints.hpp"

namespace qiv::test {
namespace {

namespace fs = std::filesystem;

// The parts of a long table, each a test.
const auto three_parts = testing::Values(Part{0, 3}, Part{1, 3}, Part{2, 3});

std::string part_name(const Part& part) { return "part" + std::to_string(part.index + 1); }

// The slugs of the logout tables, in a test's name.
const std::vector<std::string> logout_slugs = {"beta", "-x", "a`b"};

std::string slug_name(const std::string& slug) { return slug == "-x" ? "Dash" : slug == "a`b" ? "Backquote" : slug; }

class HintPartsE2eTest : public HintsE2eTest, public testing::WithParamInterface<Part> {
protected:
    Part part() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Rows, HintPartsE2eTest, three_parts,
                         [](const testing::TestParamInfo<Part>& info) { return part_name(info.param); });

// `logout` with the keyring out of reach names `logout --local-only` with the
// selectors of the run: followed, it signs out the profile that was asked for
// and no other. Also for a workspace whose slug qiv's parser would take for
// an option (it is joined to the long option, --workspace=-x), or which holds
// the backquote that frames a command in a message (the command is framed
// otherwise).
struct SlugPart {
    std::string slug;
    Part part;
};

class LogoutWayOutE2eTest : public HintsE2eTest, public testing::WithParamInterface<SlugPart> {};

TEST_P(LogoutWayOutE2eTest, SignsOutTheProfileAskedFor) {
    expect_logout_ways_out(keyring_out_of_reach_runs(), GetParam().slug, GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(EachSlug, LogoutWayOutE2eTest,
                         testing::ValuesIn([] {
                             std::vector<SlugPart> runs;
                             for (const std::string& slug : logout_slugs) {
                                 for (std::size_t i = 0; i < 2; ++i) runs.push_back({slug, Part{i, 2}});
                             }
                             return runs;
                         }()),
                         [](const testing::TestParamInfo<SlugPart>& info) {
                             return slug_name(info.param.slug) + "_" + part_name(info.param.part);
                         });

// `remote remove --logout` with the keyring out of reach names a way out for
// the profile whose key it keeps: whatever its slug, wherever else that slug
// is signed in and whatever the environment names, the command followed as
// printed signs out that profile alone.
TEST_P(HintPartsE2eTest, RemoteRemovesWayOutSignsOutThatProfileAlone) {
    expect_remote_remove_ways_out(keyring_out_of_reach_runs(), part());
}

// A profile signed in through an address with a password: the way out of
// `remote remove --logout` never shows the password, and picks that profile,
// not the one of the same workspace on a clean address.
TEST_F(HintsE2eTest, RemoteRemovesWayOutForAProfileStoredWithAPassword) {
    const std::string secret = "http://user:secret@" + server.host();
    const std::string stored = "user:secret@" + server.host() + "/acme";
    const std::vector<Env> environments = {{}, {{"QIV_REMOTE", "local"}}, {{"QIV_HOST", server.url()}}};
    for (const Env& env : environments) {
        Json config = signed_in_config(server, {"acme"});
        Json profile = config["profiles"][account_on(server, "acme")];
        profile["host"] = secret;
        profile["storage"] = "keychain";
        config["profiles"][stored] = profile;
        config["remotes"]["old"] = {{"url", secret}, {"last_profile", stored}};
        write_signed_in(config);
        RunOptions opts;
        opts.env = env;
        const RunResult refused = run({"remote", "remove", "old", "--logout"}, opts);
        ASSERT_EQ(refused.exit_code, 1) << refused.err;
        const std::string hint = hint_of(refused);
        EXPECT_EQ(hint.find("secret"), std::string::npos) << hint;
        EXPECT_NE(hint.find("or sign out of `***@" + server.host() + "/acme`"), std::string::npos) << hint;
        const RunResult followed = follow(hint, env);
        ASSERT_EQ(followed.exit_code, 0) << hint << "\n" << followed.err;
        EXPECT_EQ(followed.out.find("secret"), std::string::npos) << followed.out;
        EXPECT_EQ(profiles(), (std::vector<std::string>{account_on(server, "acme")})) << hint;
        EXPECT_EQ(read_credentials(), (Json{{account_on(server, "acme"), "key-" + account_on(server, "acme")}}));
    }
}

// Two profiles of one workspace, one stored through an address with a
// password (no remote names it) and one through a clean address. A command
// on the first is refused before its key is looked up, naming a way out that
// signs out that profile and leaves the other and its key; `-w acme` names
// both candidates, with remotes or without.
TEST_F(HintsE2eTest, AProfileStoredWithAPasswordHasAWayOutOfItsOwn) {
    const std::string secret = "http://user:secret@" + server.host();
    const std::string stored = "user:secret@" + server.host() + "/acme";
    const std::string clean = account_on(server, "acme");
    Json config = signed_in_config(server, {"acme"});
    Json profile = config["profiles"][clean];
    profile["host"] = secret;
    config["profiles"][stored] = profile;
    config["current"] = stored;
    const Json no_remotes = [&] {
        Json c = config;
        c["remotes"] = Json::object();
        c["default_remote"] = nullptr;
        return c;
    }();
    const Json clean_key = {{clean, "key-" + clean}};

    struct Case {
        const char* name;
        Json config;
        bool key;  // the profile's key is stored
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"its key stored", config, true, {"auth", "status"}},
        {"its key missing", config, false, {"auth", "status"}},
        {"its key missing, asked for its headers", config, false, {"auth", "mcp-headers", "--force"}},
        {"-w acme", config, true, {"-w", "acme", "dashboard"}},
        {"-w acme, no remotes left", no_remotes, true, {"-w", "acme", "dashboard"}},
    };
    for (const Case& c : cases) {
        write_signed_in(c.config);
        if (!c.key) write_credentials(clean_key);
        const RunResult refused = run(c.args);
        EXPECT_EQ(refused.exit_code, 2) << c.name << ": " << refused.err;
        EXPECT_EQ((refused.out + refused.err).find("secret"), std::string::npos) << c.name << ": " << refused.err;
        const Json error = error_of(refused);
        std::string way_out;
        if (c.args[0] == "-w") {
            // The candidates: a selector each, to be followed with a command.
            const std::string hint = error["hint"].get<std::string>();
            const std::string masked = "-w '***@" + server.host() + "/acme'";
            EXPECT_NE(hint.find(masked), std::string::npos) << c.name << ": " << hint;
            EXPECT_EQ(hint.find("or --remote: local") != std::string::npos, c.config["remotes"].contains("local"))
                << c.name << ": " << hint;
            way_out = "qiv " + masked + " logout --local-only";
        } else {
            EXPECT_EQ(error["message"], "the address of workspace `acme` holds a user name or password; log out of it "
                                        "with `qiv -w '***@" + server.host() + "/acme' logout --local-only` and "
                                        "sign in again without")
                << c.name;
            way_out = error["message"].get<std::string>();
        }
        const RunResult followed = follow(way_out);
        ASSERT_EQ(followed.exit_code, 0) << c.name << ": " << way_out << "\n" << followed.err;
        EXPECT_EQ(profiles(), (std::vector<std::string>{clean})) << c.name;
        EXPECT_EQ(read_credentials(), clean_key) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

// The remote of an address with a password goes with its profiles: the way
// out named removes both, after which a sign-in on the clean address works.
TEST_F(HintsE2eTest, ARemoteStoredWithAPasswordGoesWithItsProfiles) {
    // Written before addresses were checked: a "://" later in the address.
    const std::string secret = "http://u:secret@" + server.host() + "/x://y";
    const std::string stored = "u:secret@" + server.host() + "/x://y/acme";
    const std::string shown = "***@" + server.host() + "/x://y/acme";
    Json config = signed_in_config(server, {"acme"});
    Json profile = config["profiles"][account_on(server, "acme")];
    profile["host"] = secret;
    config["profiles"] = {{stored, profile}};
    config["current"] = stored;
    config["remotes"] = {{"old", {{"url", secret}, {"last_profile", stored}}}};
    config["default_remote"] = "old";
    write_signed_in(config);

    // What shows the profile shows it masked.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"workspace", "use", "acme"}, {"auth", "status"}, {"workspace", "list"}, {"remote", "list"}}) {
        const RunResult r = run(args);
        EXPECT_EQ((r.out + r.err).find("secret"), std::string::npos) << args[0] << ": " << r.out << r.err;
    }
    EXPECT_EQ(parse_json(run({"workspace", "use", "acme"}).out)["current"], shown);

    const RunResult refused = run({"auth", "status"});
    ASSERT_EQ(refused.exit_code, 2) << refused.err;
    const std::string message = error_of(refused)["message"].get<std::string>();
    EXPECT_EQ(message, "the address of remote `old` holds a user name or password; remove the remote with "
                       "`qiv remote remove old --logout` and add it again without");
    const RunResult followed = follow(message);
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(parse_json(followed.out)["logged_out"], (Json{shown}));
    EXPECT_EQ(read_config()["profiles"], Json::object());
    EXPECT_EQ(read_config()["remotes"], Json::object());
    EXPECT_EQ(read_credentials(), Json::object());

    RunOptions key;
    key.stdin_text = "qiv_new_key_0123456789\n";
    const RunResult login = run({"login", server.url(), "--with-token"}, key);
    ASSERT_EQ(login.exit_code, 0) << login.err;
    EXPECT_EQ(profiles(), (std::vector<std::string>{account_on(server, "acme")}));

    // Signed out on this machine only, the profile is named masked too.
    write_signed_in(config);
    const RunResult local = run({"logout", "--local-only"});
    ASSERT_EQ(local.exit_code, 0) << local.err;
    EXPECT_EQ(parse_json(local.out)["profile"], shown);
}

// The paging line's cursor, passed back as printed, is the cursor the server
// gave: the next page, whatever a shell would make of it unquoted.
TEST_P(HintPartsE2eTest, ThePagingLinesCursorIsTheNextPage) {
    write_signed_in(signed_in_config(server, {"acme"}));
    // About one base64url cursor in 64 begins with "-", which qiv's parser
    // never takes as a value after a blank; an empty one is a word too.
    const std::vector<std::string> cursors = {"p=2&t=9", "it's $2", "a b;c", "c2", "-Zm9v", "--all", "", "a`b"};
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        if (!part().has(i)) continue;
        const std::string& cursor = cursors[i];
        server.clear();
        server.on_tool("team_list", ToolAnswer::structured({{"data", {{{"name", "Ada"}}}}, {"next_cursor", cursor}}));
        const RunResult page = run_tty({"team", "list", "--limit", "1"});
        ASSERT_EQ(page.exit_code, 0) << page.tty;
        const std::string shown = normalize_newlines(page.tty);
        const std::string pass = "more: pass ";
        const std::size_t from = shown.find(pass);
        const std::size_t to = shown.find(" or --all\n");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << shown;
        const std::string printed = shown.substr(from + pass.size(), to - from - pass.size());
        EXPECT_TRUE(printed.starts_with("--cursor")) << printed;
        const RunResult next = follow("qiv team list --limit 1 " + printed);
        ASSERT_EQ(next.exit_code, 0) << printed << ": " << next.err;
        const auto calls = server.tool_calls("team_list");
        ASSERT_EQ(calls.size(), 2u) << printed;
        EXPECT_EQ(calls[1].tool_arguments(), (Json{{"limit", 1}, {"cursor", cursor}})) << printed;
    }
}

// "see `qiv products list`" and "see `qiv team list`" list the workspace of
// the run that failed: its selectors come along. So does the paging line,
// so that the cursor goes back to the workspace that gave it: followed in a
// shell without the selection's variables, either way it names asks that
// server with that workspace's key. Picked by nothing but the current
// profile, the line is the plain one.
TEST_P(HintPartsE2eTest, AListingHintAndThePagingLineListTheSameWorkspace) {
    write_signed_in(two_servers({"acme", "beta"}, {"gamma"}));
    const Json empty = {{"data", Json::array()}, {"next_cursor", nullptr}};
    const Json page = {{"data", {{{"name", "Ada"}}}}, {"next_cursor", "c2"}};
    for (FakeServer* s : {&server, &other}) {
        s->on_tool("products_list", ToolAnswer::structured(empty));
        s->on_tool("team_list", ToolAnswer::structured(empty));
    }
    struct Lookup {
        std::vector<std::string> args;
        std::string tool;
    };
    const std::vector<Lookup> lookups = {{{"context", "get", "--product", "nope"}, "products_list"},
                                         {{"obligations", "list", "--owner", "Nobody"}, "team_list"}};
    // The selections made by options with both lookups, the others with one
    // of them in turn.
    const std::vector<Selected> selected = selections("beta", "gamma");
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!part().has(i)) continue;
        const Selected& s = selected[i];
        const std::string used = picked(s, "acme", "beta", "gamma");
        const bool other_named = s.picks == Picks::other_slug;
        FakeServer& asked = other_named ? other : server;
        for (std::size_t j = 0; j < lookups.size(); ++j) {
            if (j != i % lookups.size() && s.args.empty()) continue;
            const Lookup& lookup = lookups[j];
            RunOptions opts;
            opts.env = s.env;
            const RunResult refused = run(with(s.args, lookup.args), opts);
            ASSERT_EQ(refused.exit_code, 5) << s.name << ": " << refused.err;
            server.clear();
            other.clear();
            const RunResult followed = follow(hint_of(refused), s.env);
            ASSERT_EQ(followed.exit_code, 0) << s.name << ": " << hint_of(refused) << "\n" << followed.err;
            const auto calls = asked.tool_calls(lookup.tool);
            ASSERT_EQ(calls.size(), 1u) << s.name << ": " << hint_of(refused);
            EXPECT_EQ(calls[0].header("Authorization"), "Bearer key-" + used) << s.name << ": " << hint_of(refused);
            EXPECT_TRUE((other_named ? server : other).requests().empty()) << s.name;
        }
        // The paging line of a page with more after it.
        for (FakeServer* f : {&server, &other}) f->on_tool("team_list", ToolAnswer::structured(page));
        RunOptions opts;
        opts.env = s.env;
        const RunResult listed = run_tty(with(s.args, {"team", "list", "--limit", "1"}), opts);
        ASSERT_EQ(listed.exit_code, 0) << s.name << ": " << listed.tty;
        const std::string shown = normalize_newlines(listed.tty);
        const std::string pass = "more: pass ";
        const std::size_t from = shown.find(pass);
        ASSERT_NE(from, std::string::npos) << s.name << ": " << shown;
        const std::string line = shown.substr(from + pass.size(), shown.find('\n', from) - from - pass.size());
        const std::size_t or_at = line.find(" or ");
        ASSERT_NE(or_at, std::string::npos) << s.name << ": " << line;
        if (s.args.empty() && s.env.empty()) {
            EXPECT_EQ(line, "--cursor c2 or --all");
        }
        for (const bool next : {true, false}) {
            const std::string options = next ? line.substr(0, or_at) : line.substr(or_at + 4);
            // The walk of --all ends after the page after this one.
            const Json last = {{"data", Json::array()}, {"next_cursor", nullptr}};
            for (FakeServer* f : {&server, &other}) {
                f->on_tool("team_list", std::vector<ToolAnswer>{ToolAnswer::structured(page), ToolAnswer::structured(last)});
            }
            server.clear();
            other.clear();
            const RunResult followed = follow("`qiv team list --limit 1 " + options + "`", s.env);
            ASSERT_EQ(followed.exit_code, 0) << s.name << ": " << line << "\n" << followed.err;
            const auto calls = asked.tool_calls("team_list");
            ASSERT_FALSE(calls.empty()) << s.name << ": " << line;
            EXPECT_EQ(calls[0].header("Authorization"), "Bearer key-" + used) << s.name << ": " << line;
            EXPECT_EQ(calls[0].tool_arguments(), next ? (Json{{"limit", 1}, {"cursor", "c2"}}) : (Json{{"limit", 200}}))
                << s.name << ": " << line;
            EXPECT_TRUE((other_named ? server : other).requests().empty()) << s.name << ": " << line;
        }
        for (FakeServer* f : {&server, &other}) f->on_tool("team_list", ToolAnswer::structured(empty));
    }
}

// The upgrade that `upgrade --check` and the update notice name asks the
// server of the run. Followed (on a copy of qiv, whose release is not to be
// had), it asks that server and no other.
TEST_P(HintPartsE2eTest, TheUpgradeNamedAsksTheSameServer) {
    const fs::path copy = scratch_dir() / "qiv-copy";
    fs::copy_file(qiv_binary(), copy);
    stub_program("qiv", "exec '" + copy.string() + "' \"$@\"");
    for (FakeServer* s : {&server, &other}) {
        Json document = s->default_discovery();
        document["cli"]["latest_version"] = "0.6.0";
        document["cli"]["download_url"] = s->url() + "/releases";
        s->set_discovery(document);
    }
    const Json config = [&] {
        Json c = two_servers({"acme", "beta"}, {"gamma"});
        for (const FakeServer* s : {&server, &other}) c["discovery"][s->url()]["cli"]["latest_version"] = "0.6.0";
        return c;
    }();
    // The note of `upgrade --check` and the notice after another command,
    // each selection with one of them in turn.
    const std::vector<std::vector<std::string>> commands = {{"upgrade", "--check"}, {"workspace", "list"}};
    const std::vector<Selected> selected = selections("beta", "gamma");
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!part().has(i)) continue;
        const Selected& s = selected[i];
        const std::vector<std::string>& command = commands[i % commands.size()];
        const bool other_named = s.picks == Picks::other_slug;
        FakeServer& asked = other_named ? other : server;
        RunOptions opts;
        opts.env = s.env;
        write_signed_in(config);
        const RunResult noted = run_tty(with(s.args, command), opts);
        ASSERT_EQ(noted.exit_code, 0) << s.name << ": " << noted.tty;
        const std::string shown = normalize_newlines(noted.tty);
        ASSERT_NE(shown.find("qiv 0.6.0 is available (you have 0.5.0). Run `qiv "), std::string::npos)
            << s.name << " " << command[0] << ": " << shown;
        server.clear();
        other.clear();
        const RunResult followed = follow(shown, s.env);
        EXPECT_NE(followed.exit_code, 0) << s.name << ": " << followed.err;
        EXPECT_EQ(asked.requests_to("/.well-known/qiv.json").size(), 1u) << s.name << ": " << shown;
        EXPECT_TRUE((other_named ? server : other).requests().empty()) << s.name << ": " << shown;
    }
    EXPECT_EQ(read_file(copy), read_file(qiv_binary()));
}

// A sign-in that fails names the sign-in again with the server it was asked
// for: followed, it signs in there, and the profile of the current server and
// its key are left as they were.
TEST_P(HintPartsE2eTest, AFailedSignInsHintSignsInToTheSameServer) {
    Json no_slug = FakeServer::default_workspace_get();
    no_slug["workspace"].erase("slug");
    other.on_tool("workspace_get", ToolAnswer::structured(no_slug));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
    };
    const std::vector<Case> cases = {
        {"REMOTE", {"login", "other"}, {}},
        {"an address", {"login", other.url()}, {}},
        {"--remote", {"--remote", "other", "login"}, {}},
        {"QIV_REMOTE", {"login"}, {{"QIV_REMOTE", "other"}}},
        {"QIV_HOST", {"login"}, {{"QIV_HOST", other.url()}}},
        {"-w", {"-w", "gamma", "login"}, {}},
        {"QIV_WORKSPACE", {"login"}, {{"QIV_WORKSPACE", "gamma"}}},
    };
    const std::string token_path = "/api/v1/cli/device/token";
    // REMOTE with each way a sign-in fails, the other cases with one of them
    // in turn.
    enum class Failure { key_of_no_workspace, expired_code, unusable_approval };
    const std::vector<Failure> failures = {Failure::key_of_no_workspace, Failure::expired_code,
                                           Failure::unusable_approval};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (!part().has(i)) continue;
        const Case& c = cases[i];
        for (std::size_t j = 0; j < failures.size(); ++j) {
            if (i != 0 && j != i % failures.size()) continue;
            const Failure failure = failures[j];
            const std::string what = c.name + std::string(" #") + std::to_string(j);
            const Json config = two_servers({"acme"}, {"gamma"});
            write_signed_in(config);
            const Json before = read_credentials();
            RunOptions opts;
            opts.env = c.env;
            std::vector<std::string> args = c.args;
            if (failure == Failure::key_of_no_workspace) {
                args.push_back("--with-token");
                opts.stdin_text = "qiv_piped_key_0123456789\n";
            } else {
                const Answer refusal = failure == Failure::expired_code
                                           ? Answer::json({{"error", "expired_token"}}, 400)
                                           : Answer::json({{"key", other.default_device_approval()["key"]}});
                other.on("POST", token_path,
                         std::vector<Answer>{refusal, Answer::json(other.default_device_approval())});
            }
            const RunResult refused = run(args, opts);
            ASSERT_EQ(refused.exit_code, 3) << what << ": " << refused.err;
            const std::string hint = hint_of(refused);
            const RunResult followed = follow(hint, c.env);
            ASSERT_EQ(followed.exit_code, 0) << what << ": " << hint << "\n" << followed.err;
            const Json after = read_config();
            EXPECT_TRUE(after["profiles"].contains(account_on(other, "acme"))) << what << ": " << hint;
            EXPECT_EQ(after["profiles"][account_on(server, "acme")], config["profiles"][account_on(server, "acme")])
                << what;
            EXPECT_EQ(read_credentials()[account_on(server, "acme")], before[account_on(server, "acme")]) << what;
            EXPECT_TRUE(server.requests_to(token_path).empty()) << what;
        }
    }
}

// A workspace not signed in on the server asked for, or a server without a
// profile: the sign-in named goes to that server, by its whole address
// where its host alone would be an https one.
TEST_F(HintsE2eTest, NotSignedInNamesASignInToThatServer) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Env env;
        bool other_has_remote;
    };
    const std::vector<Case> cases = {
        {"--remote and a workspace not signed in", {"--remote", "other", "-w", "ghost", "dashboard"}, {}, true},
        {"a remote's workspace not signed in", {"-w", "other/ghost", "dashboard"}, {}, true},
        {"QIV_REMOTE and a workspace not signed in", {"-w", "ghost", "dashboard"}, {{"QIV_REMOTE", "other"}}, true},
        {"an http address without a profile", {"--remote", other.url(), "dashboard"}, {}, false},
        {"QIV_HOST without a profile", {"dashboard"}, {{"QIV_HOST", other.url()}}, false},
    };
    for (const Case& c : cases) {
        Json config = signed_in_config(server, {"acme"});
        if (c.other_has_remote) config["remotes"]["other"] = {{"url", other.url()}, {"last_profile", nullptr}};
        write_signed_in(config);
        RunOptions opts;
        opts.env = c.env;
        const RunResult refused = run(c.args, opts);
        ASSERT_EQ(refused.exit_code, 3) << c.name << ": " << refused.err;
        const RunResult followed = follow(hint_of(refused), c.env);
        ASSERT_EQ(followed.exit_code, 0) << c.name << ": " << hint_of(refused) << "\n" << followed.err;
        EXPECT_TRUE(read_config()["profiles"].contains(account_on(other, "acme"))) << c.name;
        EXPECT_EQ(read_config()["profiles"].size(), 2u) << c.name;
        EXPECT_TRUE(server.requests().empty()) << c.name;
    }
}

// `remote add NAME URL` for an address that is another remote already: the
// rename it names, followed, gives that remote the name asked for.
TEST_F(HintsE2eTest, TheRenameNamedGivesTheRemoteTheNameAskedFor) {
    write_signed_in(signed_in_config(server, {"acme"}));
    const RunResult refused = run({"remote", "add", "staging", server.url()});
    ASSERT_EQ(refused.exit_code, 2) << refused.err;
    EXPECT_EQ(hint_of(refused), "rename it: qiv remote rename local staging");
    const RunResult followed = follow(hint_of(refused));
    ASSERT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(read_config()["remotes"],
              (Json{{"staging", {{"url", server.url()}, {"last_profile", account_on(server, "acme")}}}}));
    EXPECT_EQ(read_config()["default_remote"], "staging");
}

// A server that needs a newer client names its own install script, which a
// user runs as printed (here, one that leaves a mark).
TEST_F(HintsE2eTest, ATooOldClientIsToldTheInstallScriptOfTheServerThatRefused) {
    const fs::path mark = scratch_dir() / "installed";
    other.on("GET", "/install.sh", Answer::text("touch '" + mark.string() + "'\n"));
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
    };
    const std::vector<Case> cases = {
        {"by its document", [&](Json& c) { c["discovery"][other.url()]["cli"]["min_version"] = "9.9.9"; }},
        {"by its tool", [&](Json&) { other.on_tool("dashboard_get", ToolAnswer::rpc_error(-32601, "too old")); }},
    };
    for (const Case& c : cases) {
        Json config = two_servers({"acme"}, {"gamma"});
        c.edit(config);
        write_signed_in(config);
        const RunResult refused = run({"--remote", "other", "dashboard"});
        ASSERT_EQ(refused.exit_code, 9) << c.name << ": " << refused.err;
        const std::string hint = hint_of(refused);
        // Only a script on this machine is ever run here.
        ASSERT_EQ(hint, "upgrade with: curl -fsSL " + other.url() + "/install.sh | sh") << c.name;
        fs::remove(mark);
        const RunResult followed =
            run_other("/bin/bash", {"-c", hint.substr(std::string("upgrade with: ").size())});
        EXPECT_EQ(followed.exit_code, 0) << c.name << ": " << followed.err;
        EXPECT_TRUE(fs::exists(mark)) << c.name;
    }
}

// The same ways out with the keyring on the bus, locked by the Secret
// Service's Lock call while it runs, or locked since its daemon started (as
// over SSH); each part of each table on a keyring of its own.
struct PrivateRun {
    std::string name;
    bool since_start;  // else locked by the Lock call
    bool logout;       // else remote remove --logout
    std::string slug;  // logout's
    Part part;
};

const std::vector<PrivateRun> private_runs = [] {
    std::vector<PrivateRun> runs;
    for (const bool since_start : {false, true}) {
        const std::string lock = since_start ? "LockedSinceStart" : "Locked";
        for (const std::string& slug : logout_slugs) {
            for (std::size_t i = 0; i < 2; ++i) {
                runs.push_back({"LogoutsWayOutWithTheKeyring" + lock + "_" + slug_name(slug) + "_" +
                                    part_name(Part{i, 2}),
                                since_start, true, slug, Part{i, 2}});
            }
        }
        for (std::size_t i = 0; i < 4; ++i) {
            runs.push_back({"RemoteRemovesWayOutWithTheKeyring" + lock + "_" + part_name(Part{i, 4}), since_start,
                            false, "", Part{i, 4}});
        }
    }
    return runs;
}();

std::vector<std::string> private_run_names() {
    std::vector<std::string> names;
    for (const PrivateRun& run : private_runs) names.push_back(run.name);
    return names;
}

class HintsOnPrivateKeyring : public RunsOnPrivateBus {};

TEST_P(HintsOnPrivateKeyring, Passes) {
    expect_passes_on_private_bus("DISABLED_Each/DISABLED_HintsOnPrivateKeyring.Passes/" + GetParam(), true, 1);
}

INSTANTIATE_TEST_SUITE_P(Each, HintsOnPrivateKeyring, testing::ValuesIn(private_run_names()),
                         RunsOnPrivateBus::name_of);

// Run only on a private keyring by the tests above (the prefix keeps them
// out of a plain run).
class DISABLED_HintsOnPrivateKeyring : public HintsE2eTest, public testing::WithParamInterface<PrivateRun> {
protected:
    DISABLED_HintsOnPrivateKeyring() {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) base_env[name] = get_env(name);
    }

    // The keyring holds the keys of every profile whose key the tables keep
    // there, and is then locked: by the Lock call, or by a restart of its
    // daemon without the password (`since_start`).
    void lock_with_keys(bool since_start) {
        ASSERT_TRUE(get_env("DBUS_SESSION_BUS_ADDRESS"));
        std::vector<std::string> accounts = {account_on(server, "acme"), account_on(server, "beta"),
                                             account_on(other, "gamma")};
        for (const std::string& slug : slugs) accounts.push_back(account_on(server, slug));
        for (const std::string& account : accounts) ASSERT_TRUE(keyring_write(account, "qiv_ring_key")) << account;
        if (since_start) {
            ASSERT_NO_FATAL_FAILURE(restart_keyring(false));
        } else {
            ASSERT_NO_FATAL_FAILURE(lock_keyring());
        }
    }
};

TEST_P(DISABLED_HintsOnPrivateKeyring, Passes) {
    const PrivateRun& run = GetParam();
    ASSERT_NO_FATAL_FAILURE(lock_with_keys(run.since_start));
    if (run.logout) {
        expect_logout_ways_out({RunOptions{}}, run.slug, run.part);
    } else {
        expect_remote_remove_ways_out({RunOptions{}}, run.part);
    }
}

INSTANTIATE_TEST_SUITE_P(DISABLED_Each, DISABLED_HintsOnPrivateKeyring, testing::ValuesIn(private_runs),
                         [](const testing::TestParamInfo<PrivateRun>& info) { return info.param.name; });

}  // namespace
}  // namespace qiv::test
