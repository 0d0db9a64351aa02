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

Profile profile_on(const std::string& host, const std::string& slug) {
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
            for (const Profile& p : {profile_on("https://a.example", "acme"), profile_on("https://a.example", "zed"),
                                     profile_on("https://b.example", "acme")}) {
                c.profiles[key_account(p)] = p;
                if (Result<StoredKey> stored = store_api_key(edit, key_account(p), "qiv_key", p.storage, "");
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

    static Result<void> forget(const std::string& name) {
        ConfigStore store;
        return store.change([&](ConfigEdit& edit) -> Result<void> {
            Result<KeyRemoval> forgotten = forget_profile(edit, name, OnKeyringFailure::keep);
            if (!forgotten) return fail(forgotten.error());
            EXPECT_EQ(*forgotten, KeyRemoval{});
            return {};
        });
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

// A key kept in a keyring that cannot be asked: forgetting keeps everything,
// or, when asked to go on, forgets the profile and says why its key may
// remain. A keychain profile whose key is in the file has it removed there.
TEST_F(ProfilesTest, AKeyTheKeyringKeepsIsForgottenOnlyWhenAsked) {
    if (!test::FakeKeyring::available()) GTEST_SKIP() << "libsecret missing";
    ConfigStore setup;
    ASSERT_TRUE(setup.change([](ConfigEdit& edit) -> Result<void> {
        for (const char* name : {"a.example/acme", "a.example/zed"}) edit.config.profiles.at(name).storage = "keychain";
        return {};
    }));
    Result<KeyRemoval> removal = fail(CliError::local("not run"));
    auto forget_with = [&](const std::string& name, OnKeyringFailure on_failure) {
        ConfigStore store;
        return store.change([&](ConfigEdit& edit) -> Result<void> {
            removal = forget_profile(edit, name, on_failure);
            return removal ? Result<void>() : fail(removal.error());
        });
    };
    test::write_file(*credentials_path(), "{\"a.example/zed\": \"qiv_key\"}");
    test::FakeKeyring keyring;
    keyring.entries["a.example/acme"] = {"qiv_ring", true};

    const Config before = *load_config();
    ASSERT_TRUE(forget_with("a.example/acme", OnKeyringFailure::keep));
    EXPECT_EQ(removal, KeyRemoval{KeyringFailure::locked});
    EXPECT_EQ(*load_config(), before);

    ASSERT_TRUE(forget_with("a.example/acme", OnKeyringFailure::go_on));
    EXPECT_EQ(removal, KeyRemoval{KeyringFailure::locked});
    EXPECT_FALSE(load_config()->profiles.contains("a.example/acme"));
    EXPECT_TRUE(keyring.entries.contains("a.example/acme"));

    keyring.answers_left = 0;
    ASSERT_TRUE(forget_with("a.example/zed", OnKeyringFailure::keep));
    EXPECT_EQ(removal, KeyRemoval{});
    EXPECT_FALSE(load_config()->profiles.contains("a.example/zed"));
    EXPECT_EQ(read_credentials(), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace qiv
