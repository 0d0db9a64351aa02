#include "config/context.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "config/config_file.hpp"
#include "config/profiles.hpp"
#include "platform/urls.hpp"
#include "support/scoped_env.hpp"

namespace qiv {
namespace {

using test::EnvGuard;

Profile profile_on(const std::string& host, const std::string& slug, const std::string& id = "") {
    Profile p;
    p.host = host;
    p.workspace_id = id.empty() ? "id-" + slug : id;
    p.workspace_name = "Name " + slug;
    p.workspace_slug = slug;
    p.storage = "file";
    return p;
}

std::string name_of(const Profile& p) {
    std::string host = p.host.substr(p.host.find("://") + 3);
    return host + "/" + std::string(p.workspace_slug.sent());
}

void add(Config& c, const Profile& p) { c.profiles[name_of(p)] = p; }

// prod and staging are remotes; "acme" is signed in on both, "solo" only on
// prod, "lab" on a server without a remote.
Config sample() {
    Config c;
    c.remotes["prod"] = Remote{"https://prod.example", std::nullopt};
    c.remotes["staging"] = Remote{"https://staging.example", std::nullopt};
    add(c, profile_on("https://prod.example", "acme", "w-prod-acme"));
    add(c, profile_on("https://prod.example", "solo"));
    add(c, profile_on("https://staging.example", "acme", "w-stg-acme"));
    add(c, profile_on("https://lab.example", "lab"));
    return c;
}

class ContextTest : public ::testing::Test {
protected:
    EnvGuard env{"QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE"};
    Config config = sample();

    static ContextRequest cli(std::optional<std::string> remote = std::nullopt,
                              std::optional<std::string> workspace = std::nullopt) {
        return ContextRequest{std::move(remote), std::move(workspace)};
    }
    // The request of a run under QIV_HOST.
    static ContextRequest with_host(ContextRequest request, std::string host) {
        request.host = std::move(host);
        return request;
    }
    std::string resolved_profile(const ContextRequest& c) {
        auto r = resolve_context(c, config);
        if (!r) return "error: " + r.error().message.as_sent();
        return r->profile ? name_of(*r->profile) : "(none)";
    }
};

TEST_F(ContextTest, ExplicitServer) {
    EXPECT_EQ(explicit_server(cli("prod")), "prod");
    EXPECT_EQ(explicit_server(cli(" prod ")), " prod ");  // not trimmed
    EXPECT_EQ(explicit_server(cli()), std::nullopt);
    EXPECT_EQ(explicit_server(with_host(cli(), "qh.example")), "qh.example");
    EXPECT_EQ(explicit_server(with_host(cli("  "), "qh.example")), std::nullopt);  // a blank option does not fall back
    EXPECT_EQ(explicit_server(with_host(cli(), "")), std::nullopt);
    EXPECT_EQ(explicit_server(with_host(cli(), " \t")), std::nullopt);
    // The request carries QIV_HOST; the environment is not read again.
    EnvGuard::set("QIV_HOST", "qh.example");
    EXPECT_EQ(explicit_server(cli()), std::nullopt);
    EXPECT_EQ(environment_selection().host, "qh.example");
}

TEST_F(ContextTest, ExplicitServerPicksItsProfile) {
    // The first profile by name when nothing else says.
    auto r = resolve_context(cli("prod"), config);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->server, "https://prod.example");
    EXPECT_EQ(r->remote, "prod");
    EXPECT_EQ(name_of(*r->profile), "prod.example/acme");

    // The remote's last profile beats the first by name.
    config.remotes["prod"].last_profile = "prod.example/solo";
    EXPECT_EQ(resolved_profile(cli("prod")), "prod.example/solo");

    // The current profile beats both when it is on this server...
    config.current = "prod.example/acme";
    EXPECT_EQ(resolved_profile(cli("prod")), "prod.example/acme");
    // ...and is passed over when it is not.
    config.current = "staging.example/acme";
    EXPECT_EQ(resolved_profile(cli("prod")), "prod.example/solo");

    // An address works too, with or without a remote.
    auto lab = resolve_context(cli("https://lab.example/"), config);
    ASSERT_TRUE(lab);
    EXPECT_EQ(lab->server, "https://lab.example");
    EXPECT_EQ(lab->remote, std::nullopt);
    EXPECT_EQ(name_of(*lab->profile), "lab.example/lab");

    auto nobody = resolve_context(cli("new.example"), config);
    ASSERT_TRUE(nobody);
    EXPECT_EQ(*nobody, (Context{"https://new.example", std::nullopt, std::nullopt}));

    // QIV_HOST names a server when --remote does not.
    EXPECT_EQ(resolved_profile(with_host(cli(), "staging")), "staging.example/acme");
    EXPECT_EQ(resolved_profile(with_host(cli("prod"), "staging")), "prod.example/solo");
}

TEST_F(ContextTest, LastProfileOnAnotherServerIsNotUsed) {
    // A hand-edited entry pointing at a profile of another server must not
    // hand that server's key to this one.
    config.remotes["prod"].last_profile = "staging.example/acme";
    EXPECT_EQ(resolved_profile(cli("prod")), "prod.example/acme");
    config.remotes["prod"].last_profile = "gone.example/x";
    EXPECT_EQ(resolved_profile(cli("prod")), "prod.example/acme");
}

TEST_F(ContextTest, ExplicitServerWithWorkspace) {
    EXPECT_EQ(resolved_profile(cli("staging", "acme")), "staging.example/acme");
    EXPECT_EQ(resolved_profile(cli("prod", "w-prod-acme")), "prod.example/acme");
    EXPECT_EQ(resolved_profile(cli("prod", "prod.example/solo")), "prod.example/solo");
    // Only that server's profiles are searched, and "/" is not split here.
    for (const char* value : {"lab", "prod/solo", "w-stg-acme"}) {
        auto r = resolve_context(cli("prod", value), config);
        ASSERT_FALSE(r) << value;
        EXPECT_EQ(r.error().code, "UNAUTHENTICATED");
        EXPECT_EQ(r.error().exit_code, 3);
        EXPECT_EQ(r.error().message, "not signed in to workspace `" + std::string(value) + "`");
        // The sign-in goes to the server that was asked for.
        EXPECT_EQ(r.error().hint, "run `qiv --remote prod login`, or `qiv workspace list` to see your workspaces");
    }
    // A server that QIV_HOST names is named in the sign-in, which may be run
    // where QIV_HOST is not set.
    auto r = resolve_context(with_host(cli(std::nullopt, "lab"), "prod"), config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().hint, "run `qiv --remote prod login`, or `qiv workspace list` to see your workspaces");
}

TEST_F(ContextTest, UnknownRemoteName) {
    // The hint adds the remote under the name asked for where that is a
    // remote name; words stand for what is not known.
    for (const auto& [value, name] : {std::pair{"nope", "nope"}, std::pair{" prod ", "NAME"},
                                       std::pair{"Prod", "NAME"}, std::pair{"a$b", "NAME"}}) {
        auto r = resolve_context(cli(value), config);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, "USAGE");
        EXPECT_EQ(r.error().message, "no remote named `" + std::string(value) + "`");
        EXPECT_EQ(r.error().hint, "see `qiv remote list`, or add it: qiv remote add " + std::string(name) + " ADDRESS");
    }
    // Blanks around an address are trimmed away.
    auto r = resolve_context(cli("  prod.example  "), config);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->remote, "prod");
}

TEST_F(ContextTest, WorkspaceAlone) {
    config.current = "lab.example/lab";
    struct Case {
        std::string value;
        std::string profile;
        std::optional<std::string> remote;
    } cases[] = {
        {"prod/acme", "prod.example/acme", "prod"},
        {"staging/w-stg-acme", "staging.example/acme", "staging"},
        {"solo", "prod.example/solo", "prod"},
        {"w-stg-acme", "staging.example/acme", "staging"},
        {"prod.example/acme", "prod.example/acme", "prod"},  // a full profile name, no remote of that name
        {"lab", "lab.example/lab", std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = resolve_context(cli(std::nullopt, c.value), config);
        ASSERT_TRUE(r) << c.value << ": " << r.error().message;
        EXPECT_EQ(name_of(*r->profile), c.profile) << c.value;
        EXPECT_EQ(r->server, r->profile->host) << c.value;
        EXPECT_EQ(r->remote, c.remote) << c.value;
    }
}

TEST_F(ContextTest, WorkspaceErrors) {
    struct Case {
        std::string value;
        std::string code;
        std::string message;
        std::string hint;
    } cases[] = {
        {"acme", "USAGE", "`acme` is a workspace on several remotes",
         "pick one with -w <remote>/acme or --remote: prod, staging"},
        // The sign-in goes to the server of the remote named.
        {"staging/solo", "UNAUTHENTICATED", "not signed in to workspace `staging/solo`",
         "run `qiv --remote staging login`, or `qiv workspace list` to see your workspaces"},
        {"nobody", "UNAUTHENTICATED", "not signed in to workspace `nobody`",
         "run `qiv login`, or `qiv workspace list` to see your workspaces"},
        {"", "UNAUTHENTICATED", "not signed in to workspace ``",
         "run `qiv login`, or `qiv workspace list` to see your workspaces"},
    };
    for (const Case& c : cases) {
        auto r = resolve_context(cli(std::nullopt, c.value), config);
        ASSERT_FALSE(r) << c.value;
        EXPECT_EQ(r.error().code, c.code) << c.value;
        EXPECT_EQ(r.error().exit_code, c.code == "USAGE" ? 2 : 3) << c.value;
        EXPECT_EQ(r.error().message, c.message) << c.value;
        EXPECT_EQ(r.error().hint, c.hint) << c.value;
    }
}

// The hint lists every profile the value matches: by its remote as before,
// and a profile whose address has no remote by its name as listings show it
// (the password masked), quoted for the shell.
TEST_F(ContextTest, SeveralRemotesHintListsEveryCandidate) {
    const std::string secret = "http://user:secret@127.0.0.1:8080";
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        std::string value;
        std::string hint;
    };
    const std::vector<Case> cases = {
        {"every one on a remote", [](Config&) {}, "acme", "pick one with -w <remote>/acme or --remote: prod, staging"},
        {"one without a remote",
         [](Config& c) { add(c, profile_on("https://lab.example", "acme")); }, "acme",
         "pick one with -w <remote>/acme or --remote: prod, staging, or with -w lab.example/acme"},
        {"one with a password",
         [&](Config& c) {
             Profile p = profile_on(secret, "acme");
             c.profiles["user:secret@127.0.0.1:8080/acme"] = p;
         },
         "acme", "pick one with -w <remote>/acme or --remote: prod, staging, or with -w '***@127.0.0.1:8080/acme'"},
        {"no remotes left",
         [&](Config& c) {
             c.remotes.clear();
             c.profiles["user:secret@127.0.0.1:8080/acme"] = profile_on(secret, "acme");
         },
         "acme",
         "pick one with -w prod.example/acme or -w staging.example/acme or -w '***@127.0.0.1:8080/acme'"},
        {"a slug a shell would read otherwise",
         [](Config& c) {
             add(c, profile_on("https://prod.example", "a&b"));
             add(c, profile_on("https://staging.example", "a&b"));
         },
         "a&b", "pick one with -w <remote>/'a&b' or --remote: prod, staging"},
        // Names that an older release or a hand edit allowed are quoted as
        // a command carries them; one that can't be typed is not offered.
        {"remote names a shell would read otherwise",
         [](Config& c) {
             c.remotes = {{"$HOME", Remote{"https://prod.example", std::nullopt}},
                          {"my remote", Remote{"https://staging.example", std::nullopt}}};
         },
         "acme", "pick one with -w <remote>/acme or --remote: '$HOME', 'my remote'"},
        {"remote names zsh or a message would read otherwise",
         [](Config& c) {
             c.remotes = {{"=ls", Remote{"https://prod.example", std::nullopt}},
                          {"a`b", Remote{"https://staging.example", std::nullopt}}};
         },
         "acme", "pick one with -w <remote>/acme or --remote: '=ls', 'a`b'"},
        {"a remote name that can't be typed",
         [](Config& c) {
             c.remotes.erase("staging");
             c.remotes["st\nx"] = Remote{"https://staging.example", std::nullopt};
         },
         "acme", "pick one with -w <remote>/acme or --remote: prod, or with -w staging.example/acme"},
        // A value that can't be typed (a slug a script read from a listing)
        // is shown escaped, with the note: raw, a line feed would end the
        // hint's line, and a zero-width space would be typed without.
        {"a slug holding a line feed",
         [](Config& c) {
             add(c, profile_on("https://prod.example", "t\nx"));
             add(c, profile_on("https://staging.example", "t\nx"));
         },
         "t\nx",
         "pick one with -w <remote>/'t\\u000ax' or --remote: prod, staging (the workspace can't be typed here: it "
         "holds a control character)"},
        {"a slug holding a zero-width space, one without a remote",
         [](Config& c) {
             add(c, profile_on("https://prod.example", "acme\u200b"));
             add(c, profile_on("https://lab.example", "acme\u200b"));
         },
         "acme\u200b",
         "pick one with -w <remote>/'acme\\u200b' or --remote: prod, or with -w 'lab.example/acme\\u200b' (the "
         "workspace can't be typed here: it holds a character that can't be seen or told apart from another)"},
    };
    for (const Case& c : cases) {
        Config edited = config;
        c.edit(edited);
        auto r = resolve_context(cli(std::nullopt, c.value), edited);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, framed(c.value) + " is a workspace on several remotes") << c.name;
        EXPECT_EQ(r.error().hint, c.hint) << c.name;
        EXPECT_EQ(r.error().hint->as_sent().find("secret"), std::string::npos) << c.name;
    }
}

// A profile's name with its password masked, as listings show it, picks that
// profile while no other one is shown so; it never needs the password.
TEST_F(ContextTest, TheMaskedNameOfAProfileIsASelector) {
    const std::string one = "http://user:secret@127.0.0.1:8080";
    const std::string other = "http://user:other@127.0.0.1:8080";
    config.profiles["user:secret@127.0.0.1:8080/acme"] = profile_on(one, "acme");
    config.remotes["old"] = Remote{one, std::nullopt};
    const std::string masked = "***@127.0.0.1:8080/acme";
    for (const ContextRequest& request : {cli(std::nullopt, masked), cli("old", masked)}) {
        auto r = resolve_context(request, config);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->profile->host, one);
    }
    EXPECT_EQ(profiles_matching(config, masked).size(), 1u);
    // The password itself is no part of any selector that is shown.
    EXPECT_TRUE(profiles_matching(config, "***").empty());

    // Two profiles shown alike: the masked name picks neither.
    config.profiles["user:other@127.0.0.1:8080/acme"] = profile_on(other, "acme");
    EXPECT_TRUE(profiles_matching(config, masked).empty());
    auto r = resolve_context(cli(std::nullopt, masked), config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "not signed in to workspace `" + masked + "`");
}

TEST(QivCommand, SelectorsComeFirstAndEveryValueIsQuotedForTheShell) {
    struct Case {
        ContextRequest selectors;
        std::string command;
    };
    const std::vector<Case> cases = {
        {{}, "qiv logout --local-only"},
        {{std::nullopt, "beta"}, "qiv -w beta logout --local-only"},
        {{"other", std::nullopt}, "qiv --remote other logout --local-only"},
        {{"other", "local/beta"}, "qiv --remote other -w local/beta logout --local-only"},
        {{"http://127.0.0.1:8080", "127.0.0.1:8080/beta"},
         "qiv --remote http://127.0.0.1:8080 -w 127.0.0.1:8080/beta logout --local-only"},
        {{std::nullopt, "acme$x"}, "qiv -w 'acme$x' logout --local-only"},
        {{std::nullopt, "o'brien"}, "qiv -w 'o'\\''brien' logout --local-only"},
        {{std::nullopt, "acme corp"}, "qiv -w 'acme corp' logout --local-only"},
        {{std::nullopt, "***@127.0.0.1:8080/acme"}, "qiv -w '***@127.0.0.1:8080/acme' logout --local-only"},
        // A value that begins with "-" is joined to its long option, which
        // the parser reads as its value; an empty one is written ''.
        {{std::nullopt, "-x"}, "qiv --workspace=-x logout --local-only"},
        {{"-x", "--help"}, "qiv --remote=-x --workspace=--help logout --local-only"},
        {{std::nullopt, ""}, "qiv -w '' logout --local-only"},
        // QIV_HOST picks the server as --remote would, with its value as it is.
        {{std::nullopt, "beta", false, "http://127.0.0.1:8080"},
         "qiv --remote http://127.0.0.1:8080 -w beta logout --local-only"},
        {{std::nullopt, std::nullopt, false, " prod "}, "qiv --remote ' prod ' logout --local-only"},
        {{"other", std::nullopt, false, "prod"}, "qiv --remote other logout --local-only"},
        {{std::nullopt, std::nullopt, false, " "}, "qiv logout --local-only"},
        // zsh reads a word that begins with "=" as a command's path.
        {{std::nullopt, "=ls"}, "qiv -w '=ls' logout --local-only"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qiv_command(c.selectors).word("logout --local-only").text(), c.command);
    }
}

// The selectors a hint gives for one profile pick exactly that profile under
// the environment in force; the plainest that does is taken.
TEST_F(ContextTest, SelectorsPickingOneProfile) {
    const std::string secret = "http://user:secret@127.0.0.1:8080";
    config.profiles["user:secret@127.0.0.1:8080/acme"] = profile_on(secret, "acme", "w-old-acme");
    config.profiles["user:secret@127.0.0.1:8080/lone"] = profile_on(secret, "lone", "w-lone");
    // Another id of the same workspace elsewhere: the id picks nothing alone.
    config.profiles["staging.example/acme"].workspace_id = "w-old-acme";
    const auto profile = [&](const std::string& name) { return config.profiles.at(name); };
    struct Case {
        const char* name;
        std::string profile;
        std::vector<std::pair<const char*, std::string>> env;
        std::optional<ContextRequest> selectors;
    };
    const std::vector<Case> cases = {
        {"a slug of its own", "prod.example/solo", {}, ContextRequest{std::nullopt, "solo"}},
        {"a slug on several remotes", "staging.example/acme", {}, ContextRequest{std::nullopt, "staging/acme"}},
        {"no remote, a slug of its own", "lab.example/lab", {}, ContextRequest{std::nullopt, "lab"}},
        {"a password, a slug of its own", "user:secret@127.0.0.1:8080/lone", {}, ContextRequest{std::nullopt, "lone"}},
        {"a password, a slug on several servers", "user:secret@127.0.0.1:8080/acme", {},
         ContextRequest{std::nullopt, "***@127.0.0.1:8080/acme"}},
        {"QIV_WORKSPACE names another", "prod.example/solo", {{"QIV_WORKSPACE", "lab"}},
         ContextRequest{std::nullopt, "solo"}},
        {"QIV_REMOTE names another server", "prod.example/solo", {{"QIV_REMOTE", "staging"}},
         ContextRequest{"prod", "solo"}},
        {"QIV_REMOTE names its server", "prod.example/solo", {{"QIV_REMOTE", "prod"}},
         ContextRequest{std::nullopt, "solo"}},
        {"QIV_HOST names another server", "staging.example/acme", {{"QIV_HOST", "https://prod.example"}},
         ContextRequest{"staging", "acme"}},
        {"QIV_HOST, no remote", "lab.example/lab", {{"QIV_HOST", "prod"}},
         ContextRequest{"https://lab.example", "lab"}},
        {"QIV_HOST, a password", "user:secret@127.0.0.1:8080/lone", {{"QIV_HOST", "prod"}}, std::nullopt},
        {"an empty QIV_REMOTE is none", "staging.example/acme", {{"QIV_REMOTE", ""}},
         ContextRequest{std::nullopt, "staging/acme"}},
        // The slug picks it under QIV_REMOTE alone, but not where that is
        // unset: its id picks it in both.
        {"QIV_REMOTE names its server, the slug is on another too", "staging.example/acme",
         {{"QIV_REMOTE", "staging"}}, ContextRequest{std::nullopt, "staging.example/acme"}},
        {"a slug that can't be typed", "prod.example/a\x1b" "b", {}, ContextRequest{std::nullopt, "w-esc"}},
        {"nothing that can be typed", "prod.example/a\u202e" "b", {}, std::nullopt},
        // A selector of printable ASCII picks it before one that is not;
        // one whose characters can't be seen or told apart is not taken.
        {"a slug typed but not in ASCII", "prod.example/caf\u00e9", {}, ContextRequest{std::nullopt, "w-cafe"}},
        {"a slug with a zero-width space", "prod.example/zw\u200b", {}, ContextRequest{std::nullopt, "w-zw"}},
        {"nothing but a name not in ASCII", "prod.example/\u00e9t\u00e9", {},
         ContextRequest{std::nullopt, "\u00e9t\u00e9"}},
        // Its remote alone picks it: it is the only one there.
        {"nothing that can be typed but its remote", "only.example/o\x1b", {}, ContextRequest{"only", std::nullopt}},
    };
    config.profiles["prod.example/a\x1b" "b"] = profile_on("https://prod.example", "a\x1b" "b", "w-esc");
    config.profiles["prod.example/a\u202e" "b"] = profile_on("https://prod.example", "a\u202e" "b", "w-\u202e");
    config.profiles["prod.example/caf\u00e9"] = profile_on("https://prod.example", "caf\u00e9", "w-cafe");
    config.profiles["prod.example/zw\u200b"] = profile_on("https://prod.example", "zw\u200b", "w-zw");
    config.profiles["prod.example/\u00e9t\u00e9"] = profile_on("https://prod.example", "\u00e9t\u00e9", "w-\u00e9t\u00e9");
    config.remotes["only"] = Remote{"https://only.example", std::nullopt};
    config.profiles["only.example/o\x1b"] = profile_on("https://only.example", "o\x1b", "w-o\x1b");
    for (const Case& c : cases) {
        EnvGuard env{"QIV_HOST", "QIV_REMOTE", "QIV_WORKSPACE"};
        for (const auto& [name, value] : c.env) EnvGuard::set(name, value);
        const std::optional<ContextRequest> selectors = selectors_picking(config, profile(c.profile));
        ASSERT_EQ(selectors.has_value(), c.selectors.has_value()) << c.name;
        if (!selectors) continue;
        EXPECT_EQ(selectors->remote, c.selectors->remote) << c.name;
        EXPECT_EQ(selectors->workspace, c.selectors->workspace) << c.name;
        // Typed where the variables are unset, and where they are in force.
        ContextRequest in_environment = environment_selection();
        if (selectors->remote) in_environment.remote = selectors->remote;
        in_environment.workspace = selectors->workspace;
        for (const ContextRequest& request : {*selectors, in_environment}) {
            const auto picked = resolve_context(request, config);
            ASSERT_TRUE(picked) << c.name << ": " << picked.error().message;
            EXPECT_EQ(picked->profile, profile(c.profile)) << c.name;
        }
    }
}

// The selectors a run's printed commands carry pick the run's profile
// alone, as typed in a shell without the selection's variables, or, where
// nothing that can be typed does, are the run's own, shown as what can't be
// typed: never a selector that picks another profile (here the current one,
// prod's acme, on the same remote).
TEST_F(ContextTest, PrintedSelectorsPickTheRunsProfileOrCantBeTyped) {
    config.current = "prod.example/acme";
    config.remotes["prod"].last_profile = "prod.example/acme";
    add(config, profile_on("https://prod.example", "t\nx", "w\x1bt"));
    add(config, profile_on("https://prod.example", "caf\u00e9", "w-cafe"));
    add(config, profile_on("https://prod.example", "zw\u200b", "w-zw"));
    config.remotes["only"] = Remote{"https://only.example", std::nullopt};
    add(config, profile_on("https://only.example", "o\x1b", "w-o\x1b"));
    struct Case {
        const char* name;
        ContextRequest request;
        ActsOn acts_on;
        ContextRequest printed;
    };
    const std::vector<Case> cases = {
        {"its own", cli(std::nullopt, "solo"), ActsOn::profile, cli(std::nullopt, "solo")},
        {"the current profile", cli(), ActsOn::profile, cli()},
        {"its remote", cli("staging"), ActsOn::profile, cli("staging")},
        {"QIV_HOST, as --remote", with_host(cli(std::nullopt, "solo"), "https://prod.example"), ActsOn::profile,
         cli("https://prod.example", "solo")},
        {"nothing can be typed", cli(std::nullopt, "t\nx"), ActsOn::profile, cli(std::nullopt, "t\nx")},
        {"nothing can be typed, the server named", with_host(cli(std::nullopt, "t\nx"), "https://prod.example"),
         ActsOn::profile, cli("https://prod.example", "t\nx")},
        {"nothing can be typed, a sign-in", cli(std::nullopt, "t\nx"), ActsOn::server, cli("prod")},
        {"its id in ASCII", cli(std::nullopt, "caf\u00e9"), ActsOn::profile, cli(std::nullopt, "w-cafe")},
        {"a zero-width space", cli(std::nullopt, "zw\u200b"), ActsOn::profile, cli(std::nullopt, "w-zw")},
        {"its remote alone", cli(std::nullopt, "o\x1b"), ActsOn::profile, cli("only")},
    };
    for (const Case& c : cases) {
        const Result<Context> context = resolve_context(c.request, config);
        ASSERT_TRUE(context) << c.name << ": " << context.error().message;
        const ContextRequest printed = printed_selectors(c.request, *context, config, c.acts_on);
        EXPECT_EQ(printed.remote, c.printed.remote) << c.name;
        EXPECT_EQ(printed.workspace, c.printed.workspace) << c.name;
        EXPECT_FALSE(printed.host) << c.name;
        const CommandLine command = qiv_command(printed).word("logout");
        if (!command.typeable()) {
            EXPECT_NE(command.framed().find("(which can't be typed here"), std::string::npos) << c.name;
            continue;
        }
        const Result<Context> picked = resolve_context(printed, config);
        ASSERT_TRUE(picked) << c.name << ": " << picked.error().message;
        EXPECT_EQ(picked->server, context->server) << c.name;
        if (c.acts_on == ActsOn::profile) {
            EXPECT_EQ(picked->profile, context->profile) << c.name;
        }
    }
}

TEST_F(ContextTest, FallBacks) {
    // The current profile.
    config.current = "staging.example/acme";
    auto current = resolve_context(cli(), config);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->server, "https://staging.example");
    EXPECT_EQ(current->remote, "staging");
    EXPECT_EQ(name_of(*current->profile), "staging.example/acme");

    // The default remote, without a profile.
    config.current = "deleted/x";
    config.default_remote = "prod";
    auto remote = resolve_context(cli(), config);
    ASSERT_TRUE(remote);
    EXPECT_EQ(*remote, (Context{"https://prod.example", "prod", std::nullopt}));

    // The built-in server.
    config.default_remote = "deleted";
    auto builtin = resolve_context(cli(), config);
    ASSERT_TRUE(builtin);
    EXPECT_EQ(*builtin, (Context{builtin_server(), std::nullopt, std::nullopt}));
    config.remotes["home"] = Remote{builtin_server(), std::nullopt};
    EXPECT_EQ(resolve_context(cli(), config)->remote, "home");
}

TEST_F(ContextTest, Helpers) {
    const Profile p = profile_on("https://h.x:8080/", "s", "id1");
    for (const char* yes : {"s", "h.x:8080/s", "id1"}) EXPECT_TRUE(profile_matches(p, yes)) << yes;
    for (const char* no : {"S", "h.x/s", "", "Name s"}) EXPECT_FALSE(profile_matches(p, no)) << no;

    EXPECT_EQ(std::ranges::distance(profiles_on(config, "https://prod.example")), 2);
    EXPECT_TRUE(profiles_on(config, "https://prod.example/").empty());
    const auto acme = profiles_matching(config, "acme");
    ASSERT_EQ(acme.size(), 2u);
    EXPECT_EQ(acme[0].host, "https://prod.example");
    EXPECT_EQ(remote_names_for_profiles(config, {acme[1], acme[0], acme[0]}),
              (std::vector<std::string>{"staging", "prod", "prod"}));
}

// An address stored before it was checked (with a password, a second
// scheme) is refused before any request. The error names the remote of the
// address, else the workspace on it, and how to remove it, never the
// password.
TEST_F(ContextTest, StoredAddressesThatMustNotBeUsed) {
    const std::string secret = "http:///user:secret@127.0.0.1:8080";
    const std::string twice = "http://http://127.0.0.1:8080";
    add(config, profile_on(secret, "acme", "w-old-acme"));
    add(config, profile_on(secret, "zed"));
    add(config, profile_on(twice, "twin"));
    const std::string password = " holds a user name or password; ";
    const std::string second_scheme = " is not a valid server address: it names a second scheme; ";
    const std::string empty_port = " is not a valid server address: it has an empty port; ";
    struct Case {
        const char* name;
        std::function<void(Config&)> edit;
        std::string server;
        std::string message;  // empty: usable
    } cases[] = {
        // The remote goes with the profiles on its address: removing it
        // alone would leave them there, password and all.
        {"remote", [&](Config& c) { c.remotes["old"] = Remote{secret, std::nullopt}; }, secret,
         "the address of remote `old`" + password + "remove the remote with `qiv remote remove old --logout` and add it again without"},
        {"remote with a second scheme", [&](Config& c) { c.remotes["twice"] = Remote{twice, std::nullopt}; }, twice,
         "the address of remote `twice`" + second_scheme + "remove the remote with `qiv remote remove twice --logout` and add it again"},
        // "acme" is also signed in on prod and staging: its id picks it.
        {"first profile on it", [](Config&) {}, secret,
         "the address of workspace `acme`" + password + "log out of it with `qiv -w w-old-acme logout --local-only` and sign in again without"},
        // Its id too: only the name as listings show it picks it.
        {"its id elsewhere too",
         [](Config& c) { c.profiles["staging.example/acme"].workspace_id = "w-old-acme"; }, secret,
         "the address of workspace `acme`" + password + "log out of it with `qiv -w '/***@127.0.0.1:8080/acme' logout --local-only` and sign in again without"},
        {"the current profile on it", [&](Config& c) { c.current = "/user:secret@127.0.0.1:8080/zed"; }, secret,
         "the address of workspace `zed`" + password + "log out of it with `qiv -w zed logout --local-only` and sign in again without"},
        {"profile with a second scheme", [](Config&) {}, twice,
         "the address of workspace `twin`" + second_scheme + "log out of it with `qiv -w twin logout --local-only` and sign in again"},
        {"held by nothing", [](Config&) {}, "http://u:p@127.0.0.1:8080",
         "a server address must not hold a user name or password"},
        // White space before the scheme, as a hand-edited config.json may
        // hold it: the password is still found.
        {"remote with white space before its scheme",
         [](Config& c) { c.remotes["edited"] = Remote{"\thttps://u:secret@127.0.0.1:2", std::nullopt}; },
         "\thttps://u:secret@127.0.0.1:2",
         "the address of remote `edited`" + password + "remove the remote with `qiv remote remove edited --logout` and add it again without"},
        // A byte-order mark before the scheme, which a terminal does not
        // show: the password is found, and without one the mark is named
        // and the way out adds the address without it.
        {"remote with a byte-order mark before its scheme",
         [](Config& c) { c.remotes["edited"] = Remote{"\xEF\xBB\xBFhttp://u:secret@127.0.0.1:2", std::nullopt}; },
         "\xEF\xBB\xBFhttp://u:secret@127.0.0.1:2",
         "the address of remote `edited`" + password + "remove the remote with `qiv remote remove edited --logout` and add it again without"},
        {"remote with a byte-order mark before its scheme, without a password",
         [](Config& c) { c.remotes["edited"] = Remote{"\xEF\xBB\xBFhttp://127.0.0.1:2", std::nullopt}; },
         "\xEF\xBB\xBFhttp://127.0.0.1:2",
         "the address of remote `edited` is not a valid server address: it holds an invisible U+FEFF before the "
         "scheme; remove the remote with `qiv remote remove edited --logout` and add it again with `qiv remote add "
         "edited http://127.0.0.1:2`"},
        {"profile with a language tag before its scheme",
         [](Config& c) { add(c, profile_on("\xF3\xA0\x80\x81 https://a.b", "tag")); }, "\xF3\xA0\x80\x81 https://a.b",
         "the address of workspace `tag` is not a valid server address: it holds an invisible U+E0001 before the "
         "scheme; log out of it with `qiv -w tag logout --local-only` and sign in again with `qiv login https://a.b`"},
        {"white space alone before the scheme", [](Config&) {}, " https://a.b",
         "` https://a.b` is not a valid server address: it does not begin with http:// or https://"},
        // An empty port before a path, stored by an older release: the way
        // out adds the address that names the same server.
        {"remote with an empty port", [](Config& c) { c.remotes["old"] = Remote{"https://a.b:/base", std::nullopt}; },
         "https://a.b:/base",
         "the address of remote `old`" + empty_port + "remove the remote with `qiv remote remove old --logout` and add it again with `qiv remote add old https://a.b/base`"},
        {"remote under a name no longer given, with an empty port",
         [](Config& c) { c.remotes["-x"] = Remote{"https://a.b:/base", std::nullopt}; }, "https://a.b:/base",
         "the address of remote `-x`" + empty_port + "remove the remote with `qiv remote remove --logout -- -x` and add it again with `qiv remote add https://a.b/base`"},
        {"profile with an empty port", [](Config& c) { add(c, profile_on("http://[::1]:/x", "v6")); }, "http://[::1]:/x",
         "the address of workspace `v6`" + empty_port + "log out of it with `qiv -w v6 logout --local-only` and sign in again with `qiv login 'http://[::1]/x'`"},
        {"empty port held by nothing", [](Config&) {}, "http://127.0.0.1:/x",
         "`http://127.0.0.1:/x` is not a valid server address: it has an empty port (`http://127.0.0.1/x` names the same server)"},
        {"empty port with no address to name", [](Config& c) { c.remotes["old"] = Remote{"https://127.1:/x", std::nullopt}; },
         "https://127.1:/x",
         "the address of remote `old`" + empty_port + "remove the remote with `qiv remote remove old --logout` and add it again"},
        {"a remote's", [](Config&) {}, "https://prod.example", ""},
        {"a profile's", [](Config&) {}, "https://lab.example", ""},
        {"the built-in server", [](Config&) {}, builtin_server(), ""},
    };
    for (const Case& c : cases) {
        Config edited = config;
        c.edit(edited);
        const Result<void> checked = check_stored_server(edited, c.server);
        if (c.message.empty()) {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
            continue;
        }
        ASSERT_FALSE(checked) << c.name;
        EXPECT_EQ(checked.error(), CliError::usage(c.message)) << c.name << ": " << checked.error().message;
        EXPECT_EQ(checked.error().message.as_sent().find("secret"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace qiv
