#include "config/profiles.hpp"

#include <gtest/gtest.h>

#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "support/e2e.hpp"
#include "support/fake_keyring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

using test::EnvGuard;

Profile bare_profile_on(const std::string& host, const std::string& slug) {
    Profile p;
    p.host = host;
    p.workspace_slug = slug;
    p.storage = std::string(key_storage::file);
    return p;
}

// Two profiles on a.example, one on b.example, each with its key in
// credentials.json; "a.example/acme" is current and the last one used on
// both remotes of a.example.
class ProfilesTest : public ::testing::Test {
protected:
    EnvGuard env{"QIV_CONFIG_DIR", "QIV_NO_KEYCHAIN"};
    test::TempDir tmp{"qiv-profiles"};

    void SetUp() override {
        EnvGuard::set("QIV_CONFIG_DIR", (tmp.path() / "cfg").string());
        EnvGuard::set("QIV_NO_KEYCHAIN", "1");
        ConfigStore store;
        ASSERT_TRUE(store.change([](ConfigEdit& edit) -> Result<void> {
            Config& c = edit.config;
            for (const Profile& p : {bare_profile_on("https://a.example", "acme"), bare_profile_on("https://a.example", "zed"),
                                     bare_profile_on("https://b.example", "acme")}) {
                c.profiles[key_account(p)] = p;
                std::optional<KeyringFailure> left;
                if (Result<StoredKey> stored = store_api_key(edit, key_account(p), "qiv_key", p.storage, "", left);
                    !stored) {
                    return fail(stored.error());
                }
            }
            c.remotes["a"] = Remote{"https://a.example", "a.example/acme"};
            c.remotes["a2"] = Remote{"https://a.example", "a.example/acme"};
            c.remotes["b"] = Remote{"https://b.example", "b.example/acme"};
            c.current = "a.example/acme";
            return {};
        }));
    }

    // Forgets the profiles `names` in one change (its config.json made too
    // large to write when `unwritable`); the accounts whose key may remain.
    static Result<std::vector<std::string>> forget_all(const std::vector<std::string>& names,
                                                      OnKeyringFailure on_failure = OnKeyringFailure::keep,
                                                      bool unwritable = false) {
        std::vector<std::string> left;
        ConfigStore store;
        // Asked before the change, as the commands ask.
        const KeyringAnswers answers = KeyringAnswers::ask(*load_config(), names);
        Result<void> done = store.change([&](ConfigEdit& edit) -> Result<void> {
            left.clear();
            const KeyringWayOut way_out = [](const std::string& name) { return ", or see " + name; };
            if (Result<void> forgotten = forget_profiles(edit, names, answers, on_failure, way_out, left); !forgotten) {
                return forgotten;
            }
            if (unwritable) edit.config.remotes["a"].last_profile = std::string(max_config_file_bytes, 'x');
            return {};
        });
        if (!done) return fail(done.error());
        return left;
    }

    static Result<void> forget(const std::string& name) {
        Result<std::vector<std::string>> left = forget_all({name});
        if (!left) return fail(left.error());
        EXPECT_TRUE(left->empty());
        return {};
    }
};

TEST_F(ProfilesTest, ProfilesOnAServerByExactAddress) {
    const Config config = *load_config();
    EXPECT_EQ(profile_names_on(config, "https://a.example"),
              (std::vector<std::string>{"a.example/acme", "a.example/zed"}));
    EXPECT_TRUE(profile_names_on(config, "https://a.example/").empty());
    EXPECT_TRUE(profile_names_on(config, "http://a.example").empty());
    for (const auto& [name, profile] : profiles_on(config, "https://b.example")) EXPECT_EQ(name, "b.example/acme");
}

TEST_F(ProfilesTest, ForgettingTakesTheKeyTheProfileAndEveryMentionOfIt) {
    // A profile that is not current leaves the current one be.
    ASSERT_TRUE(forget("b.example/acme"));
    Config after = *load_config();
    EXPECT_EQ(after.current, "a.example/acme");
    EXPECT_FALSE(after.remotes.at("b").last_profile);
    EXPECT_EQ(after.remotes.at("a").last_profile, "a.example/acme");

    ASSERT_TRUE(forget("a.example/acme"));
    after = *load_config();
    EXPECT_EQ(after.profiles.size(), 1u);
    EXPECT_TRUE(after.profiles.contains("a.example/zed"));
    EXPECT_FALSE(after.current);
    EXPECT_FALSE(after.remotes.at("a").last_profile);
    EXPECT_FALSE(after.remotes.at("a2").last_profile);
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{"a.example/zed", "qiv_key"}}));
}

TEST_F(ProfilesTest, AKeyThatCannotBeRemovedKeepsEverything) {
    const Config before = *load_config();
    test::write_file(*credentials_path(), "[not a map]");
    Result<void> result = forget("a.example/acme");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "LOCAL");
    EXPECT_EQ(*load_config(), before);
}

// Forgetting several profiles is one change: both files are written once,
// and a config.json that cannot be written puts the keys back.
TEST_F(ProfilesTest, SeveralProfilesGoInOneChangeOrNotAtAll) {
    const Config before = *load_config();
    const std::string keys_before = *test::read_file(*credentials_path());
    Result<std::vector<std::string>> failed = forget_all({"a.example/acme", "a.example/zed"}, OnKeyringFailure::keep, true);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.as_sent().ends_with("the file would be too large")) << failed.error().message;
    EXPECT_EQ(*load_config(), before);
    EXPECT_EQ(test::read_file(*credentials_path()), keys_before);

    ASSERT_EQ(forget_all({"a.example/acme", "a.example/zed"}), std::vector<std::string>{});
    EXPECT_EQ(load_config()->profiles.size(), 1u);
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{{"b.example/acme", "qiv_key"}}));
}

// What forgetting does with each state of the keyring: a key the keyring
// keeps and cannot give up keeps everything (or, when asked to go on, is
// named as one that may remain); a locked entry of a profile whose key is in
// the file is named too; the keyring is changed only once both files are
// written, so a failed write leaves its entry where it was.
TEST_F(ProfilesTest, EachStateOfTheKeyring) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    using Left = std::vector<std::string>;
    const std::string acme = "a.example/acme";
    struct Case {
        const char* name;
        std::string storage;          // acme's
        bool key_in_file;             // credentials.json holds acme's key
        std::optional<bool> entry;    // acme's keyring entry: unlocked (false), locked (true), none
        std::optional<int> answers;   // keyring calls answered before it stops
        OnKeyringFailure on_failure;
        bool unwritable;              // config.json cannot be written
        std::optional<Left> left;     // forgotten, these may remain; nothing: refused
        bool entry_after;             // acme's keyring entry is still there
    };
    const auto keep = OnKeyringFailure::keep;
    const auto go_on = OnKeyringFailure::go_on;
    const std::vector<Case> cases = {
        {"keychain, unlocked", "keychain", false, false, std::nullopt, keep, false, Left{}, false},
        {"keychain, unlocked, unwritable", "keychain", false, false, std::nullopt, keep, true, std::nullopt, true},
        {"keychain, locked", "keychain", false, true, std::nullopt, keep, false, std::nullopt, true},
        {"keychain, locked, go on", "keychain", false, true, std::nullopt, go_on, false, Left{acme}, true},
        {"keychain, out of reach", "keychain", false, false, 0, keep, false, std::nullopt, true},
        {"keychain, out of reach, go on", "keychain", false, false, 0, go_on, false, Left{acme}, true},
        {"keychain, gone after the lookup", "keychain", false, false, 1, keep, false, Left{acme}, true},
        {"keychain key in the file, out of reach", "keychain", true, std::nullopt, 0, keep, false, Left{}, false},
        {"file, a locked older entry", "file", true, true, std::nullopt, keep, false, Left{acme}, true},
        {"file, an unlocked older entry", "file", true, false, std::nullopt, keep, false, Left{}, false},
        {"file, out of reach", "file", true, std::nullopt, 0, keep, false, Left{}, false},
    };
    for (const Case& c : cases) {
        SetUp();
        ConfigStore setup;
        ASSERT_TRUE(setup.change([&](ConfigEdit& edit) -> Result<void> {
            edit.config.profiles.at(acme).storage = c.storage;
            return {};
        }));
        if (!c.key_in_file) test::write_file(*credentials_path(), "{\"a.example/zed\": \"qiv_key\"}");
        const Config before = *load_config();
        const std::string keys_before = *test::read_file(*credentials_path());
        test::FakeKeyring keyring;
        if (c.entry) keyring.entries[acme] = {"qiv_ring", *c.entry};
        keyring.answers_left = c.answers;

        const Result<Left> left = forget_all({acme}, c.on_failure, c.unwritable);
        EXPECT_EQ(left.has_value(), c.left.has_value()) << c.name;
        if (left && c.left) {
            EXPECT_EQ(*left, *c.left) << c.name;
        }
        if (!c.left) {
            EXPECT_EQ(*load_config(), before) << c.name;
            EXPECT_EQ(test::read_file(*credentials_path()), keys_before) << c.name;
        } else {
            EXPECT_FALSE(load_config()->profiles.contains(acme)) << c.name;
            EXPECT_FALSE(read_credentials().contains(acme)) << c.name;
        }
        EXPECT_EQ(keyring.entries.contains(acme), c.entry_after) << c.name;
    }
}

// A refusal names the keyring's trouble and the caller's way out.
TEST_F(ProfilesTest, ARefusalNamesTheWayOut) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    ConfigStore setup;
    ASSERT_TRUE(setup.change([](ConfigEdit& edit) -> Result<void> {
        for (const char* name : {"a.example/acme", "a.example/zed"}) edit.config.profiles.at(name).storage = "keychain";
        return {};
    }));
    test::write_file(*credentials_path(), "{}");
    test::FakeKeyring keyring;
    keyring.entries["a.example/acme"] = {"qiv_ring", false};
    keyring.entries["a.example/zed"] = {"qiv_ring", true};
    const Result<std::vector<std::string>> refused = forget_all({"a.example/acme", "a.example/zed"});
    EXPECT_EQ(refused, fail(CliError::local("the system keyring is locked")
                                .with_hint("unlock it and try again, or see a.example/zed")));
    // Nothing was removed, not even the key the keyring could give up.
    EXPECT_EQ(keyring.entries.size(), 2u);
    EXPECT_EQ(load_config()->profiles.size(), 3u);
}

// The keyring is asked before the change: about a profile as it was asked
// about, the change asks nothing more; about one that another run changed
// or added meanwhile, it asks anew.
TEST_F(ProfilesTest, TheKeyringIsAskedAgainOnlyAboutAProfileThatChanged) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    const std::string acme = "a.example/acme";
    const std::string zed = "a.example/zed";
    test::FakeKeyring keyring;
    keyring.entries[acme] = {"qiv_ring", false};
    const Config asked = *load_config();
    const KeyringAnswers answers = KeyringAnswers::ask(asked, {acme});
    EXPECT_EQ(keyring.calls, 1);

    keyring.entries[zed] = {"qiv_ring", true};
    keyring.entries.erase(acme);
    EXPECT_EQ(answers.about(asked, acme), true) << "as asked";
    EXPECT_EQ(keyring.calls, 1);
    Config signed_in_again = asked;
    signed_in_again.profiles.at(acme).key_id = "key-2";
    EXPECT_EQ(answers.about(signed_in_again, acme), false);
    Config signed_out = asked;
    signed_out.profiles.erase(acme);
    EXPECT_EQ(answers.about(signed_out, acme), false);
    EXPECT_EQ(answers.about(asked, zed), std::unexpected(KeyringFailure::locked)) << "not asked before";
    EXPECT_EQ(keyring.calls, 4);

    // Forgetting what was asked about makes no call before the writes: the
    // one call left is the removal after them.
    keyring.entries[acme] = {"qiv_ring", false};
    const int before = keyring.calls;
    ASSERT_EQ(forget_all({acme}), std::vector<std::string>{});
    EXPECT_FALSE(keyring.entries.contains(acme));
    EXPECT_EQ(keyring.calls - before, 1 + 2) << "the question before the change, then the removal's two calls";
}

// A change forgets only the profiles as the command read them: one that a
// newer sign-in replaced since (another key_id; without key ids, another
// key where the command revoked one, or else any change) stays. The keyring
// entry of a revoked key goes once the lock is let go, and only while it
// holds that key; a keyring that cannot be asked then leaves it named.
TEST_F(ProfilesTest, OnlyTheProfilesAsReadAreForgotten) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    using Left = std::vector<std::string>;
    const std::string acme = "a.example/acme";
    struct Case {
        const char* name;
        std::string key_id_read;
        std::string key_id_now;
        std::optional<std::string> revoked;  // the key the command revoked
        std::string key_now;                 // in the keyring when the change is made
        bool role_changed;                   // by the sign-in meanwhile
        std::optional<int> answers;          // keyring calls answered before it stops
        bool kept;
        bool entry_after;
        Left left;
    };
    const std::vector<Case> cases = {
        {"as read", "", "", std::nullopt, "qiv_ring", false, std::nullopt, false, false, {}},
        {"the same key id", "k1", "k1", "qiv_ring", "qiv_ring", true, std::nullopt, false, false, {}},
        {"another key id", "k1", "k2", "qiv_ring", "qiv_new", true, std::nullopt, true, true, {}},
        {"no key ids, the key revoked", "", "", "qiv_ring", "qiv_ring", true, std::nullopt, false, false, {}},
        {"no key ids, another key", "", "", "qiv_ring", "qiv_new", true, std::nullopt, true, true, {}},
        {"no key ids, nothing revoked, changed", "", "", std::nullopt, "qiv_ring", true, std::nullopt, true, true, {}},
        {"the keyring holds another key than the one revoked", "k1", "k1", "qiv_ring", "qiv_new", false, std::nullopt,
         false, true, {}},
        {"the keyring gone after the question", "k1", "k1", "qiv_ring", "qiv_ring", false, 1, false, true, {acme}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::write_file(*credentials_path(), "{\"a.example/zed\": \"qiv_key\"}");
        ConfigStore setup;
        const auto set_acme = [&](std::string key_id, bool role_changed) {
            ASSERT_TRUE(setup.change([&](ConfigEdit& edit) -> Result<void> {
                Profile& p = edit.config.profiles.at(acme);
                p.storage = "keychain";
                p.key_id = key_id;
                if (role_changed) p.role = "ADMIN";
                return {};
            }));
        };
        set_acme(c.key_id_read, false);
        test::FakeKeyring keyring;
        keyring.entries[acme] = {"qiv_ring", false};
        keyring.answers_left = c.answers;
        KeyringAnswers answers = KeyringAnswers::ask(*load_config(), {acme});
        if (c.revoked) answers.revoked(acme, *c.revoked);
        // The sign-in meanwhile.
        set_acme(c.key_id_now, c.role_changed);
        keyring.entries[acme].secret = c.key_now;

        std::vector<std::string> kept;
        Left left;
        ConfigStore store;
        ASSERT_TRUE(store.change([&](ConfigEdit& edit) -> Result<void> {
            std::vector<std::string> names = {acme};
            kept = answers.take_out_newer_sign_ins(edit.config, names);
            const KeyringWayOut way_out = [](const std::string&) { return std::string(); };
            return forget_profiles(edit, names, answers, OnKeyringFailure::keep, way_out, left);
        }));
        EXPECT_EQ(kept, c.kept ? Left{acme} : Left{});
        EXPECT_EQ(load_config()->profiles.contains(acme), c.kept);
        EXPECT_EQ(keyring.entries.contains(acme), c.entry_after);
        EXPECT_EQ(left, c.left);
    }
}

}  // namespace
}  // namespace qiv
