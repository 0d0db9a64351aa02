// The remote commands in process: every check in its order, the texts, the
// notes, and what is saved.
#include "main/remote_commands.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "api/api_test_util.hpp"
#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "platform/build_info.hpp"
#include "support/e2e.hpp"
#include "support/fake_keyring.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using test::Answer;
using test::FakeServer;
using test::Json;
using test::ScopedEnv;

class RemoteTest : public test::SignedInTest {
protected:
    // Runs `command` in a new run's store, capturing what it printed.
    template <typename F>
    Result<JsonValue> capture(F command) {
        testing::internal::CaptureStderr();
        Result<JsonValue> result = command(fresh_store());
        err = testing::internal::GetCapturedStderr();
        return result;
    }
    Result<JsonValue> add(std::vector<std::string> args, RemoteAdd flags = {}) {
        flags.args = std::move(args);
        return capture([&](ConfigStore& store) { return remote_add(cli, flags, output, store); });
    }
    Result<JsonValue> remove(std::string name, bool logout = false) {
        return capture([&](ConfigStore& store) { return remote_remove({std::move(name), logout}, output, store); });
    }
    Result<JsonValue> rename(std::string old_name, std::string new_name) {
        return capture([&](ConfigStore& store) { return remote_rename({std::move(old_name), std::move(new_name)}, store); });
    }
    Result<JsonValue> use(std::string name) {
        return capture([&](ConfigStore& store) { return remote_use({std::move(name)}, output, store); });
    }

    // A configuration of remotes (name -> url) with `default_remote`.
    void write(const std::map<std::string, std::string>& remotes, std::optional<std::string> default_remote) {
        Config config;
        for (const auto& [name, url] : remotes) config.remotes[name] = Remote{url, std::nullopt};
        config.default_remote = std::move(default_remote);
        ASSERT_TRUE(save_config(config));
    }
    Profile profile_on(const std::string& url, const std::string& slug) {
        Profile p;
        p.host = url;
        p.workspace_slug = slug;
        p.workspace_name = "Name " + slug;
        p.role = "OWNER";
        p.scope = "READ";
        p.storage = "file";
        return p;
    }
    void add_profile(const Profile& p, bool current = false) {
        Config config = saved();
        config.profiles[key_account(p)] = p;
        if (current) config.current = key_account(p);
        ASSERT_TRUE(save_config(config));
        ASSERT_TRUE(test::store_key(key_account(p), "qiv_" + std::string(p.workspace_slug.sent())));
    }
    std::string config_text() const { return test::read_file(config_dir() / "config.json").value_or(""); }

    std::string err;
};

// Flags of `remote add` with one of them set.
RemoteAdd flag(bool RemoteAdd::*member) {
    RemoteAdd flags;
    flags.*member = true;
    return flags;
}

CliError unknown_remote(const std::string& name) {
    return CliError::usage("no remote named `" + name + "`").with_hint("see `qiv remote list`");
}

// ---- add ----

TEST_F(RemoteTest, AddOfAKnownAddressChangesNothing) {
    write({{"prod", "https://a.example"}}, "prod");
    const std::string before = config_text();
    Result<JsonValue> result = add({" a.example/ "});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"name", "prod"}, {"url", "https://a.example"}, {"added", false}}));
    EXPECT_EQ(add({"prod", "https://a.example"}), result);
    EXPECT_EQ(add({"other", "https://a.example"}, flag(&RemoteAdd::if_missing)), result);
    EXPECT_EQ(err, "");
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(server.requests().empty());

    // The rename takes the name asked for where it can, else a word stands
    // for the new name: no placeholder a shell would read as a redirection.
    for (const auto& [name, rename] : {std::pair{"other", "qiv remote rename prod other"},
                                       std::pair{"Other", "qiv remote rename prod NEW_NAME"},
                                       std::pair{"a&b", "qiv remote rename prod NEW_NAME"}}) {
        Result<JsonValue> taken = add({name, "a.example"});
        ASSERT_FALSE(taken) << name;
        EXPECT_EQ(taken.error(), CliError::usage("https://a.example is already the remote `prod`")
                                     .with_hint("rename it: " + std::string(rename)));
    }
    write({{"prod", "https://a.example"}, {"other", "https://o.example"}}, "prod");
    Result<JsonValue> taken = add({"other", "a.example"});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), CliError::usage("https://a.example is already the remote `prod`")
                                 .with_hint("rename it: qiv remote rename prod NEW_NAME"));
}

TEST_F(RemoteTest, AddChecksTheName) {
    write({{"prod", "https://a.example"}}, "prod");
    const std::string before = config_text();
    struct Case {
        std::vector<std::string> args;
        RemoteAdd flags;
        CliError error;
    };
    const std::string long_name(33, 'a');
    const std::vector<Case> cases = {
        {{}, {}, CliError::usage("give `[NAME] URL`")},
        {{"a", "b", "c"}, {}, CliError::usage("give `[NAME] URL`")},
        {{"Prod2", "b.example"}, {}, CliError::usage("`Prod2` is not a valid remote name (a-z, 0-9, - and _)")},
        {{long_name, "b.example"}, {}, CliError::usage("`" + long_name + "` is not a valid remote name (a-z, 0-9, - and _)")},
        {{"\xC3\xA9t\xC3\xA9", "b.example"}, {}, CliError::usage("`\xC3\xA9t\xC3\xA9` is not a valid remote name (a-z, 0-9, - and _)")},
        {{"prod", "b.example"}, {}, CliError::usage("a remote named `prod` already exists")},
        {{"prod", "b.example"}, flag(&RemoteAdd::if_missing), CliError::usage("a remote named `prod` already exists")},
    };
    for (const Case& c : cases) {
        Result<JsonValue> result = add(c.args, c.flags);
        ASSERT_FALSE(result) << c.error.message;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(config_text(), before);
    EXPECT_TRUE(server.requests().empty());

    Result<JsonValue> longest = add({std::string(32, 'z'), "b.example"}, flag(&RemoteAdd::no_verify));
    ASSERT_TRUE(longest);
    EXPECT_EQ((*longest)["name"], std::string(32, 'z'));
}

TEST_F(RemoteTest, AddWithoutVerifyDerivesTheNameAndMakesNoRequest) {
    write({{"prod", "https://a.example"}}, "prod");
    Result<JsonValue> result = add({"staging.b.example/"}, flag(&RemoteAdd::no_verify));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"name", "staging"}, {"url", "https://staging.b.example"}, {"added", true}, {"default", false}}));
    EXPECT_EQ(err, "Added remote `staging` \xE2\x86\x92 https://staging.b.example. Sign in with: qiv login staging\n");
    EXPECT_EQ(saved().remotes.at("staging"), (Remote{"https://staging.b.example", std::nullopt}));
    EXPECT_EQ(saved().default_remote, "prod");
    EXPECT_TRUE(server.requests().empty());
}

// A host that gives no name characters (an IPv6 literal) names the remote
// "server", then "server-2": a remote with the empty name could never be
// selected again.
TEST_F(RemoteTest, AnAddressWithoutNameCharactersGivesServer) {
    write({{"prod", "https://a.example"}}, "prod");
    const std::pair<std::string, std::string> cases[] = {{"http://[::1]:8080", "server"},
                                                         {"http://[::1]:9090", "server-2"}};
    for (const auto& [address, name] : cases) {
        Result<JsonValue> result = add({address}, flag(&RemoteAdd::no_verify));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ((*result)["name"], name);
        EXPECT_EQ(saved().remotes.at(name).url, address);
    }
    EXPECT_FALSE(saved().remotes.contains(""));
}

TEST_F(RemoteTest, WhenAnAddedRemoteBecomesTheDefault) {
    struct Case {
        const char* what;
        bool has_default;
        bool has_profile;
        RemoteAdd flags;
        bool made_default;
    };
    const std::vector<Case> cases = {
        {"no default yet", false, true, {}, true},
        {"--default", true, true, flag(&RemoteAdd::default_), true},
        {"--default-if-unused, signed in nowhere", true, false, flag(&RemoteAdd::default_if_unused), true},
        {"--default-if-unused, signed in elsewhere", true, true, flag(&RemoteAdd::default_if_unused), false},
        {"no flag", true, false, {}, false},
    };
    for (Case c : cases) {
        write({{"prod", "https://a.example"}}, c.has_default ? std::optional<std::string>("prod") : std::nullopt);
        if (c.has_profile) add_profile(profile_on("https://a.example", "acme"));
        c.flags.no_verify = true;
        Result<JsonValue> result = add({"new", "n.example"}, c.flags);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ((*result)["default"], c.made_default) << c.what;
        EXPECT_EQ(saved().default_remote, c.made_default ? "new" : "prod") << c.what;
        EXPECT_EQ(err, std::string("Added remote `new` \xE2\x86\x92 https://n.example") +
                           (c.made_default ? " (default)" : "") + ". Sign in with: qiv login new\n")
            << c.what;
        fs::remove(config_dir() / "credentials.json");
    }
}

TEST_F(RemoteTest, AddChecksTheServerAnew) {
    write({{"prod", "https://a.example"}}, "prod");
    Config config = saved();
    Discovery cached;
    cached.api_url = server.url();
    cached.mcp_url = server.url() + "/cached-mcp";
    cached.fetched_at = std::time(nullptr);
    config.discovery[server.url()] = cached;
    ASSERT_TRUE(save_config(config));

    Result<JsonValue> result = add({"local", server.url() + "/"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 1u);
    EXPECT_EQ(saved().discovery.at(server.url()).mcp_url, server.url() + "/mcp");
    EXPECT_TRUE(saved().remotes.contains("local"));

    // A server that needs a newer client keeps its document cached but gets
    // no remote.
    FakeServer newer;
    Json document = newer.default_discovery();
    document["cli"]["min_version"] = "99.0.0";
    newer.set_discovery(document);
    Result<JsonValue> refused = add({"newer", newer.url()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "CLI_TOO_OLD");
    EXPECT_FALSE(saved().remotes.contains("newer"));
    EXPECT_TRUE(saved().discovery.contains(newer.url()));

    FakeServer not_ours;
    not_ours.on("GET", "/.well-known/qiv.json", Answer::json(Json::object(), 404));
    Result<JsonValue> missing = add({not_ours.url()});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().exit_code, 2);
    EXPECT_EQ(saved().remotes.size(), 2u);
}

// ---- remove ----

TEST_F(RemoteTest, RemovingTheDefaultPicksTheFirstRemaining) {
    write({{"b", "https://b.example"}, {"c", "https://c.example"}, {"a", "https://a.example"}}, "b");
    Result<JsonValue> result = remove("b");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"removed", "b"}, {"logged_out", Json::array()}}));
    EXPECT_EQ(err, "Removed remote `b`.\n");
    EXPECT_EQ(saved().default_remote, "a");
    ASSERT_TRUE(remove("c"));
    EXPECT_EQ(saved().default_remote, "a");
    ASSERT_TRUE(remove("a"));
    const Json file = test::parse_json(config_text());
    EXPECT_EQ(file["remotes"], Json::object());
    EXPECT_TRUE(file["default_remote"].is_null());

    Result<JsonValue> missing = remove("a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), unknown_remote("a"));
}

TEST_F(RemoteTest, RemoveWithLogoutSignsOutOfThatServerOnly) {
    write({{"prod", "https://a.example"}, {"other", "https://o.example"}}, "prod");
    const Profile zed = profile_on("https://a.example", "zed");
    const Profile acme = profile_on("https://a.example", "acme");
    const Profile elsewhere = profile_on("https://o.example", "acme");
    const Profile http_scheme = profile_on("http://a.example", "plain");
    add_profile(zed);
    add_profile(elsewhere);
    add_profile(http_scheme);
    add_profile(acme, true);

    Result<JsonValue> kept = remove("other");
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["logged_out"], Json::array());
    EXPECT_EQ(saved().profiles.size(), 4u);

    Result<JsonValue> result = remove("prod", true);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"removed", "prod"}, {"logged_out", {"a.example/acme", "a.example/zed"}}}));
    const Config after = saved();
    EXPECT_EQ(after.profiles.size(), 2u);
    EXPECT_FALSE(after.current);
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{"a.example/plain", "qiv_plain"},
                                                                       {"o.example/acme", "qiv_acme"}}));
    // The keys were not revoked: each profile's note says where to do it.
    EXPECT_EQ(err,
              "Logged out of Name acme on this machine. The key wasn't revoked on the server; revoke it in Settings "
              "\xE2\x80\xBA Agents & CLI.\n"
              "Logged out of Name zed on this machine. The key wasn't revoked on the server; revoke it in Settings "
              "\xE2\x80\xBA Agents & CLI.\n"
              "Removed remote `prod`.\n");
}

// Profiles a sign-in made or replaced after the removal read them stay, as
// the profiles of a remote removed without --logout do, and a note says so;
// the profiles as read are signed out.
TEST_F(RemoteTest, RemoveWithLogoutKeepsSignInsMadeMeanwhile) {
    write({{"prod", "https://a.example"}}, "prod");
    for (const std::string slug : {"acme", "beta", "gamma", "epsilon"}) {
        Profile p = profile_on("https://a.example", slug);
        if (slug != "epsilon") p.key_id = "k-" + slug;
        add_profile(p, slug == "acme");
    }
    // The configuration as the removal reads it, before the sign-ins.
    ConfigStore read_before(saved());
    Config now = saved();
    now.profiles.at("a.example/beta").key_id = "k-beta-2";
    now.profiles.at("a.example/gamma").role = "ADMIN";
    now.profiles.at("a.example/epsilon").role = "ADMIN";
    ASSERT_TRUE(save_config(now));
    ASSERT_TRUE(test::store_key("a.example/beta", "qiv_beta_2"));
    add_profile(profile_on("https://a.example", "delta"));

    Result<JsonValue> result =
        capture([&](ConfigStore&) { return remote_remove({"prod", true}, output, read_before); });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (Json{{"removed", "prod"}, {"logged_out", {"a.example/acme", "a.example/gamma"}}}));
    const Config after = saved();
    EXPECT_FALSE(after.remotes.contains("prod"));
    EXPECT_EQ(after.profiles.size(), 3u);
    for (const char* kept : {"a.example/beta", "a.example/delta", "a.example/epsilon"}) {
        EXPECT_TRUE(after.profiles.contains(kept)) << kept;
    }
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{"a.example/beta", "qiv_beta_2"},
                                                                       {"a.example/delta", "qiv_delta"},
                                                                       {"a.example/epsilon", "qiv_epsilon"}}));
    const std::string here = " on this machine. The key wasn't revoked on the server; revoke it in Settings "
                             "\xE2\x80\xBA Agents & CLI.\n";
    const std::string meanwhile = ", made since this command read it.\n";
    EXPECT_EQ(err, "Logged out of Name acme" + here + "Logged out of Name gamma" + here +
                       "Kept a newer sign-in to Name beta" + meanwhile + "Kept a newer sign-in to Name delta" +
                       meanwhile + "Kept a newer sign-in to Name epsilon" + meanwhile + "Removed remote `prod`.\n");
}

TEST_F(RemoteTest, RemoveWithLogoutStopsWhenAKeyCannotBeForgotten) {
    write({{"prod", "https://a.example"}}, "prod");
    add_profile(profile_on("https://a.example", "acme"), true);
    test::write_file(*credentials_path(), "[not a map]");
    Result<JsonValue> result = remove("prod", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "LOCAL");
    EXPECT_TRUE(saved().remotes.contains("prod"));
    EXPECT_EQ(saved().profiles.size(), 1u);
}

// The keyring is asked about every key it keeps before any key is removed,
// and changed only once both files are written: when it stops answering
// then, every profile is forgotten all the same, the remote goes, and a note
// names the key that may remain.
TEST_F(RemoteTest, RemoveWithLogoutKeepsWhatTheKeyringStillHolds) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    write({{"prod", "https://a.example"}, {"other", "https://o.example"}}, "prod");
    Profile acme = profile_on("https://a.example", "acme");
    add_profile(acme, true);
    add_profile(profile_on("https://o.example", "acme"));
    Config config = saved();
    for (const char* slug : {"beta", "gamma"}) {
        Profile p = profile_on("https://a.example", slug);
        p.storage = "keychain";
        config.profiles[key_account(p)] = p;
    }
    ASSERT_TRUE(save_config(config));
    const std::map<std::string, std::string> keys = {{"a.example/acme", "qiv_acme"}, {"o.example/acme", "qiv_acme"}};
    ASSERT_EQ(read_credentials(), keys);

    struct Case {
        const char* name;
        std::optional<int> answers;  // calls the keyring answers
        bool beta_locked;
        CliError error;
    };
    // The way out names the profile by the plainest selector that picks it
    // alone: "acme" is on two servers, "beta" only here.
    const std::string beta_here =
        ", or sign out of `a.example/beta` on this machine only with `qiv -w beta logout --local-only`";
    const std::vector<Case> refused = {
        {"out of reach", 0, false,
         CliError::local("the system keyring could not be read")
             .with_hint("try again once the system keyring is running" + beta_here)},
        {"locked", std::nullopt, true,
         CliError::local("the system keyring is locked").with_hint("unlock it and try again" + beta_here)},
    };
    for (const Case& c : refused) {
        test::FakeKeyring keyring;
        keyring.entries = {{"a.example/beta", {"qiv_beta", c.beta_locked}}, {"a.example/gamma", {"qiv_gamma", false}}};
        keyring.answers_left = c.answers;
        Result<JsonValue> result = remove("prod", true);
        EXPECT_EQ(result, fail(c.error)) << c.name;
        EXPECT_EQ(saved(), config) << c.name;
        EXPECT_EQ(read_credentials(), keys) << c.name;
        EXPECT_EQ(keyring.entries.size(), 2u) << c.name;
    }

    {
        // Asked about acme, beta and gamma, then beta removed (looked for and
        // removed), then no answer.
        test::FakeKeyring keyring;
        keyring.entries = {{"a.example/beta", {"qiv_beta", false}}, {"a.example/gamma", {"qiv_gamma", false}}};
        keyring.answers_left = 5;
        Result<JsonValue> result = remove("prod", true);
        ASSERT_TRUE(result) << result.error().message;
        // The key the keyring did not let go is named where notes are not
        // shown.
        EXPECT_EQ(*result, (Json{{"removed", "prod"},
                                 {"logged_out", {"a.example/acme", "a.example/beta", "a.example/gamma"}},
                                 {"keys_left_in_keyring", {"a.example/gamma"}}}));
        const Config after = saved();
        EXPECT_EQ(after.profiles.size(), 1u);
        EXPECT_TRUE(after.profiles.contains("o.example/acme"));
        EXPECT_FALSE(after.current);
        EXPECT_FALSE(after.remotes.contains("prod"));
        EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{"o.example/acme", "qiv_acme"}}));
        EXPECT_EQ(keyring.entries.size(), 1u);
        EXPECT_TRUE(keyring.entries.contains("a.example/gamma"));
        EXPECT_NE(err.find("The key of a.example/gamma may remain in the system keyring; remove it there.\n"),
                  std::string::npos)
            << err;
    }
}

// ---- rename ----

TEST_F(RemoteTest, RenameChecksTheNewNameFirst) {
    write({{"prod", "https://a.example"}, {"beta", "https://b.example"}}, "prod");
    const std::string before = config_text();
    struct Case {
        std::string old_name, new_name;
        CliError error;
    };
    const std::vector<Case> cases = {
        {"nope", "Bad", CliError::usage("`Bad` is not a valid remote name (a-z, 0-9, - and _)")},
        {"nope", "", CliError::usage("`` is not a valid remote name (a-z, 0-9, - and _)")},
        {"nope", "beta", CliError::usage("a remote named `beta` already exists")},
        {"prod", "prod", CliError::usage("a remote named `prod` already exists")},
        {"nope", "fresh", unknown_remote("nope")},
    };
    for (const Case& c : cases) {
        Result<JsonValue> result = rename(c.old_name, c.new_name);
        ASSERT_FALSE(result) << c.new_name;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(config_text(), before);

    Config config = saved();
    config.remotes.at("prod").last_profile = "a.example/acme";
    ASSERT_TRUE(save_config(config));
    Result<JsonValue> result = rename("prod", "live");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"renamed", "prod"}, {"to", "live"}}));
    EXPECT_EQ(err, "");
    const Config after = saved();
    EXPECT_EQ(after.default_remote, "live");
    EXPECT_FALSE(after.remotes.contains("prod"));
    EXPECT_EQ(after.remotes.at("live"), (Remote{"https://a.example", "a.example/acme"}));
}

// ---- use ----

TEST_F(RemoteTest, UseSwitchesToTheRemotesWorkspace) {
    write({{"prod", "https://a.example"}, {"other", "https://o.example"}}, "other");
    const Profile zed = profile_on("https://a.example", "zed");
    const Profile beta = profile_on("https://a.example", "beta");
    const Profile elsewhere = profile_on("https://o.example", "x");
    add_profile(zed);
    add_profile(beta);
    add_profile(elsewhere, true);

    // The last profile when it still exists.
    Config config = saved();
    config.remotes.at("prod").last_profile = "a.example/zed";
    ASSERT_TRUE(save_config(config));
    Result<JsonValue> result = use("prod");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (Json{{"default", "prod"}, {"current", "a.example/zed"}}));
    EXPECT_EQ(err, "Now using `prod` (a.example/zed).\n");
    EXPECT_EQ(saved().current, "a.example/zed");
    EXPECT_EQ(saved().default_remote, "prod");

    // Otherwise the first profile on its address.
    config = saved();
    config.remotes.at("prod").last_profile = "a.example/gone";
    ASSERT_TRUE(save_config(config));
    result = use("prod");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["current"], "a.example/beta");
    EXPECT_EQ(saved().remotes.at("prod").last_profile, "a.example/gone");
}

// Without a sign-in on the new default, the current profile elsewhere stays
// current, and commands keep going to it: the result names it, and the note
// says so.
TEST_F(RemoteTest, UseOfARemoteWithoutWorkspaces) {
    struct Case {
        const char* what;
        std::vector<Profile> profiles;
        std::optional<std::string> current;
        Json result_current;
        std::string note;
    };
    const std::string sign_in = "`empty` is the default; sign in with: qiv login empty";
    const Profile acme = profile_on("https://a.example", "acme");
    const std::vector<Case> cases = {
        {"signed in on it", {acme, profile_on("https://e.example", "fresh")}, "a.example/acme", "e.example/fresh",
         "Now using `empty` (e.example/fresh).\n"},
        {"current elsewhere", {acme}, "a.example/acme", "a.example/acme",
         "`empty` is the default; commands still go to `a.example/acme` until you sign in there with: qiv login "
         "empty\n"},
        {"current elsewhere, its password hidden", {profile_on("http://u:secret@a.example", "acme")},
         "u:secret@a.example/acme", "***@a.example/acme",
         "`empty` is the default; commands still go to `***@a.example/acme` until you sign in there with: qiv "
         "login empty\n"},
        {"signed in elsewhere, none current", {acme}, std::nullopt, nullptr, sign_in + "\n"},
        {"the current profile gone", {acme}, "a.example/gone", nullptr, sign_in + "\n"},
        {"signed in nowhere", {}, std::nullopt, nullptr, sign_in + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(config_dir() / "credentials.json");
        write({{"prod", "https://a.example"}, {"empty", "https://e.example"}}, "prod");
        for (const Profile& p : c.profiles) add_profile(p);
        Config config = saved();
        config.current = c.current;
        ASSERT_TRUE(save_config(config));

        Result<JsonValue> result = use("empty");
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(*result, (Json{{"default", "empty"}, {"current", c.result_current}}));
        EXPECT_EQ(err, c.note);
        EXPECT_EQ(saved().default_remote, "empty");
        if (!c.note.starts_with("Now using")) {
            EXPECT_EQ(saved().current, c.current);
        }
    }

    Result<JsonValue> missing = use("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), unknown_remote("nope"));
}

TEST_F(RemoteTest, NotesFollowTheOutputMode) {
    write({{"prod", "https://a.example"}}, "prod");
    output.quiet = true;
    ASSERT_TRUE(use("prod"));
    EXPECT_EQ(err, "");
    output = Output{.json = true, .quiet = false};
    ASSERT_TRUE(remove("prod"));
    EXPECT_EQ(err, "");
}

// ---- list and show ----

TEST_F(RemoteTest, ListRows) {
    EXPECT_TRUE(remote_list_rows(Config{}, std::nullopt).empty());

    const std::string builtin(build::default_host);
    write({{"main", builtin}, {"near", builtin + "/x"}, {"prod", "https://a.example"}}, "prod");
    add_profile(profile_on("https://a.example", "zed"));
    add_profile(profile_on("https://a.example", "beta"), true);
    add_profile(profile_on("http://a.example", "plain"));
    Result<CommandResult> list = remote_list(cli, fresh_store());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value, (Json{{"data",
                            {{{"name", "main"}, {"url", builtin}, {"default", false}, {"current", false},
                              {"workspaces", Json::array()}, {"builtin", true}},
                             {{"name", "near"}, {"url", builtin + "/x"}, {"default", false}, {"current", false},
                              {"workspaces", Json::array()}, {"builtin", false}},
                             {{"name", "prod"}, {"url", "https://a.example"}, {"default", true}, {"current", true},
                              {"workspaces", {"beta", "zed"}}, {"builtin", false}}}}}));

    // A context that cannot be resolved leaves nothing current.
    cli.remote = "nope";
    list = remote_list(cli, fresh_store());
    ASSERT_TRUE(list);
    for (const Json& row : list->value["data"]) EXPECT_EQ(row["current"], false);
    cli.remote = "https://elsewhere.example";
    list = remote_list(cli, fresh_store());
    ASSERT_TRUE(list);
    for (const Json& row : list->value["data"]) EXPECT_EQ(row["current"], false);
}

TEST_F(RemoteTest, ShowARemote) {
    write({{"local", server.url()}}, "local");
    Profile p = profile_on(server.url(), "acme");
    add_profile(p);
    Json document = server.default_discovery();
    document["cli"]["min_version"] = "0.1.0";
    server.set_discovery(document);

    Result<JsonValue> shown = remote_show(cli, RemoteShow{"local"}, fresh_store());
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(*shown, (Json{{"name", "local"},
                            {"url", server.url()},
                            {"api_url", server.url()},
                            {"mcp_url", server.url() + "/mcp"},
                            {"cli", {{"min_version", "0.1.0"}, {"latest_version", "0.5.0"}}},
                            {"default", true},
                            {"workspaces", {{{"slug", "acme"}, {"name", "Name acme"}, {"role", "OWNER"}, {"scope", "READ"}}}}}));
    // Fetched once and cached; shown again from the cache.
    ASSERT_TRUE(remote_show(cli, RemoteShow{"local"}, fresh_store()));
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 1u);
    EXPECT_TRUE(saved().discovery.contains(server.url()));

    // An old document is fetched again.
    Config config = saved();
    config.discovery.at(server.url()).fetched_at = 1000;
    ASSERT_TRUE(save_config(config));
    ASSERT_TRUE(remote_show(cli, RemoteShow{"local"}, fresh_store()));
    EXPECT_EQ(server.requests_to("/.well-known/qiv.json").size(), 2u);
    EXPECT_GT(saved().discovery.at(server.url()).fetched_at, 1000);

    Result<JsonValue> missing = remote_show(cli, RemoteShow{"nope"}, fresh_store());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), unknown_remote("nope"));
}

TEST_F(RemoteTest, ShowWithoutNameUsesTheContext) {
    write({{"prod", "https://a.example"}}, "prod");
    FakeServer other;
    {
        ScopedEnv host("QIV_HOST", other.url());
        Result<JsonValue> shown = remote_show(cli, RemoteShow{}, fresh_store());
        ASSERT_TRUE(shown) << shown.error().message;
        EXPECT_EQ((*shown)["name"], "");
        EXPECT_EQ((*shown)["url"], other.url());
        EXPECT_EQ((*shown)["default"], false);
        EXPECT_EQ((*shown)["workspaces"], Json::array());
    }
    cli.remote = "nope";
    Result<JsonValue> unknown = remote_show(cli, RemoteShow{}, fresh_store());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "no remote named `nope`");

    FakeServer newer;
    Json document = newer.default_discovery();
    document["cli"]["min_version"] = "99.0.0";
    newer.set_discovery(document);
    cli.remote = newer.url();
    Result<JsonValue> too_old = remote_show(cli, RemoteShow{}, fresh_store());
    ASSERT_FALSE(too_old);
    EXPECT_EQ(too_old.error().code, "CLI_TOO_OLD");
}

}  // namespace
}  // namespace qiv
